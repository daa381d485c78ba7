/*
 * Implements the typed value's setters, its comparisons, its archive form and its registry form.
 * One private Compare yields -1, 0, 1 or kUnordered, and IsEqual, IsGreater and IsLess each test
 * for one exact result. A kUnordered result (different types, an unknown type or a NaN) makes all
 * three FALSE. Storing and loading use the same field order in both the archive and the registry.
 */
#include "foundation/NVDataObject.h"

#include "foundation/Archive.h"
#include "foundation/DataObjectValues.h"
#include "foundation/RegistryStore.h"

IMPLEMENT_SERIAL(CNVDataObject, CObject, 1)

void CNVDataObject::Copy(const CNVDataObject& other) {
    // Copies every field whatever the type, so values left in inactive fields come along too.
    DataType = other.DataType;
    dwData = other.dwData;
    nData = other.nData;
    dData = other.dData;
    strData = other.strData;
}

void CNVDataObject::SetInt(std::int32_t value) {
    DataType = TypeInt;
    nData = value;
}

void CNVDataObject::SetDWORD(DWORD value) {
    DataType = TypeDWORD;
    dwData = value;
}

void CNVDataObject::SetString(const std::string& text) {
    DataType = TypeString;
    strData = text;
}

void CNVDataObject::SetDouble(double value) {
    DataType = TypeDouble;
    dData = value;
}

namespace {

template <class T>
int Order(const T& a, const T& b) {
    if (a < b)
        return -1;
    if (b < a)
        return 1;
    // A double NaN against 1.0 yields 2 here, so IsEqual, IsGreater and IsLess are all FALSE.
    return a == b ? 0 : 2;  // a NaN is neither
}

}  // namespace

int CNVDataObject::Compare(const CNVDataObject& other) const {
    // An int 5 and a DWORD 5 have different types, so they are unordered, not equal.
    if (DataType != other.DataType)
        return kUnordered;
    switch (DataType) {
    case TypeInt: return Order(nData, other.nData);
    case TypeDWORD: return Order(dwData, other.dwData);
    case TypeDouble: return Order(dData, other.dData);
    case TypeString: {
        // std::string compares chars as unsigned bytes: the order of strcmp, over every byte.
        int c = strData.compare(other.strData);
        // std::string::compare may return any magnitude; it is reduced to -1, 0 or 1 because
        // IsGreater and IsLess test for exactly 1 and -1.
        return c < 0 ? -1 : c > 0 ? 1
                                  : 0;
    }
    default: return kUnordered;
    }
}

BOOL CNVDataObject::IsEqual(const CNVDataObject& other) const { return Compare(other) == 0; }

BOOL CNVDataObject::IsGreater(const CNVDataObject& other) const { return Compare(other) == 1; }

BOOL CNVDataObject::IsLess(const CNVDataObject& other) const { return Compare(other) == -1; }

void CNVDataObject::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // This order must match ReadFields exactly, or loaded fields land in the wrong members.
        ar << DataType << dwData << nData << dData << strData;
        return;
    }
    try {
        ReadFields(ar);
    } catch (CException* e) {
        // Only CException pointers are contained, and each is freed here; other exceptions pass
        // on.
        e->Delete();
    }
}

void CNVDataObject::ReadFields(CArchive& ar) {
    ar >> DataType >> dwData >> nData >> dData >> strData;
}

BOOL CNVDataObject::SaveToRegistry(const std::string& subKeyPath) const {
    namespace V = DataObjectValues;
    BOOL ok = RegWriteDWORD(subKeyPath, V::DataType, static_cast<DWORD>(DataType));
    // Every write is still attempted after an earlier one fails; ok only records that some write
    // failed.
    ok &= RegWriteDWORD(subKeyPath, V::DWordData, dwData);
    // The int is stored bit for bit as a DWORD and cast back when loading, so -1 becomes
    // 0xFFFFFFFF and then -1 again.
    ok &= RegWriteDWORD(subKeyPath, V::IntData, static_cast<DWORD>(nData));
    ok &= RegWriteDouble(subKeyPath, V::DoubleData, dData);
    ok &= RegWriteString(subKeyPath, V::StringData, strData);
    return ok;
}

void CNVDataObject::LoadFromRegistry(const std::string& subKeyPath) {
    namespace V = DataObjectValues;
    // A missing value reads as 0, which is TypeInt.
    DataType = static_cast<std::int32_t>(RegReadDWORD(subKeyPath, V::DataType, 0));
    dwData = RegReadDWORD(subKeyPath, V::DWordData, 0);
    nData = static_cast<std::int32_t>(RegReadDWORD(subKeyPath, V::IntData, 0));
    dData = RegReadDouble(subKeyPath, V::DoubleData, 0.0);
    strData = RegReadString(subKeyPath, V::StringData, "");
}
