/*
 * Tests of the binary archive: primitive widths and byte order, length prefixes for strings and
 * counts, the class-record and entry-number scheme that lets objects refer back to earlier ones,
 * block-size independence, store positioning, and the failure cause of each kind of damaged
 * stream. StoreBytes runs a lambda on a storing archive and returns the bytes; LoadBytes runs one
 * on a loading archive; LoadFailure returns the cause thrown, or none. The serialisable classes at
 * the top count their live objects, so that failure tests can check that a failed load freed every
 * object it made.
 */
#include "foundation/Archive.h"
#include "foundation/MemFile.h"
#include "support/ArchiveHelpers.h"
#include "support/Bytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

// Serialisable classes of this test. Each counts its live objects so that tests can see that a
// failed load frees what it made.
class CTestPoint : public CObject {
    DECLARE_SERIAL(CTestPoint)
public:
    CTestPoint() { ++live; }
    CTestPoint(DWORD x, std::string label) : x(x), label(std::move(label)) { ++live; }
    ~CTestPoint() override { --live; }
    // Writes x as four bytes, then label with its length prefix, and reads them back in the same
    // order; both branches must stay in step. For x = 5 and "ab" the body is 05 00 00 00 02 61 62.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring())
            ar << x << label;
        else
            ar >> x >> label;
    }
    DWORD x = 0;
    std::string label;
    // Raised by both constructors and lowered by the destructor; tests expect zero after a failed
    // load.
    static inline int live = 0;
};
// Schema 1 must match the schema word in the stream's class record; a record with schema 2 fails
// with badSchema.
IMPLEMENT_SERIAL(CTestPoint, CObject, 1)

class CTestEmpty : public CObject {
    // Has no Serialize body of its own, so each object after the first takes only its two-byte
    // class tag, which is what makes the escape test's stream predictable.
    DECLARE_SERIAL(CTestEmpty)
};
IMPLEMENT_SERIAL(CTestEmpty, CObject, 1)

class CTestOther : public CObject {
    // A second class, so that the escape test can make a new class entry at 0x7FFF.
    DECLARE_SERIAL(CTestOther)
};
IMPLEMENT_SERIAL(CTestOther, CObject, 1)

// Owns one child, read with the owning read.
class CTestNode : public CObject {
    DECLARE_SERIAL(CTestNode)
public:
    CTestNode() { ++live; }
    ~CTestNode() override { --live; }
    // The child goes through WriteObject, so a leaf's missing child is written as 00 00; the
    // owning read with true accepts that null instead of failing.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring())
            ar.WriteObject(child.get());
        else
            child.reset(ar.ReadOwnedObject(nullptr, true));
    }
    // Owns the loaded child, so freeing the top node frees the whole chain.
    std::unique_ptr<CObject> child;
    static inline int live = 0;
};
IMPLEMENT_SERIAL(CTestNode, CObject, 1)

// Two non-owning references: the graph belongs to the test.
class CTestPair : public CObject {
    DECLARE_SERIAL(CTestPair)
public:
    // Reads with the plain ReadObject, which hands back pointers without ownership; the test that
    // loads a pair deletes what it points at.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteObject(first);
            ar.WriteObject(second);
        } else {
            first = ar.ReadObject();
            second = ar.ReadObject();
        }
    }
    CObject* first = nullptr;
    CObject* second = nullptr;
};
IMPLEMENT_SERIAL(CTestPair, CObject, 1)

// Drops a failure of its first reference and goes on, as some of the system's classes do.
class CTestForgiving : public CObject {
    DECLARE_SERIAL(CTestForgiving)
public:
    // Catches the archive exception pointer and frees it with Delete, then keeps reading;
    // FailedLoadFreesTheObjectAndWithdrawsItsEntries relies on this to reach a later reference
    // into the failed part.
    void Serialize(CArchive& ar) override {
        try {
            first.reset(ar.ReadObject());
        } catch (CArchiveException* e) {
            e->Delete();
        }
        second = ar.ReadObject();
    }
    // Owns the first object; second is not owned.
    std::unique_ptr<CObject> first;
    CObject* second = nullptr;
};
IMPLEMENT_SERIAL(CTestForgiving, CObject, 1)

// Created by name, never in a stream.
class CTestSocketLike : public CObject {
    // Registered for creation by name only: storing or loading it throws CNotSupportedException.
    DECLARE_DYNCREATE(CTestSocketLike)
};
IMPLEMENT_DYNCREATE(CTestSocketLike, CObject)

namespace {

using Cause = CArchiveException::Cause;

// The class record of CTestPoint as the first entry: FF FF, schema 1, name length, name.
Bytes PointRecord() {
    // This record is entry 1, so the first object read after it is entry 2 and back-references to
    // it are 02 00.
    return Bytes("FF FF 01 00").Word(10).Text("CTestPoint");
}

TEST(ArchiveTest, PrimitivesHaveTheirExactWidthsLittleEndian) {
    auto bytes = StoreBytes([](CArchive& ar) {
        // Each value keeps its own width: char is one byte, int16 two, int and DWORD four, float
        // four and double eight; 0x1234 is stored as 34 12 and -3 as FD FF FF FF.
        ar << BYTE{0xAB} << 'z' << WORD{0x1234} << std::int16_t{-2} << DWORD{0x89ABCDEF} << -3
           << 1.0f << 2.5;
    });
    EXPECT_EQ(Bytes("AB 7A 34 12 FE FF EF CD AB 89 FD FF FF FF 00 00 80 3F"
                    "00 00 00 00 00 00 04 40"),
              bytes);
    BYTE b;
    char c;
    WORD w;
    std::int16_t s;
    DWORD d;
    int i;
    float f;
    double g;
    EXPECT_TRUE(LoadBytes(bytes, [&](CArchive& ar) { ar >> b >> c >> w >> s >> d >> i >> f >> g; }));
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(s, -2);
    EXPECT_EQ(d, 0x89ABCDEFu);
    EXPECT_EQ(i, -3);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(g, 2.5);
}

// The rule seen in the table: a length below 255 takes one byte; from 255 to 65533 it is FF then a
// word; from 65534 on it is FF, FF FF, then a dword. 70000 is 0x11170, so FF FF FF 70 11 01 00.
TEST(ArchiveTest, StringLengthPrefixesAtEveryThreshold) {
    struct Case {
        std::size_t length;
        const char* prefix;
    } cases[] = {{0, "00"},
                 {1, "01"},
                 {254, "FE"},
                 {255, "FF FF 00"},
                 {65533, "FF FD FF"},
                 {65534, "FF FF FF FE FF 00 00"},
                 {65535, "FF FF FF FF FF 00 00"},
                 {70000, "FF FF FF 70 11 01 00"}};
    for (const Case& c : cases) {
        std::string text(c.length, 'x');
        for (std::size_t i = 0; i < text.size(); i += 7)
            text[i] = static_cast<char>(i % 256);  // NUL and high bytes travel as they are
        auto bytes = StoreBytes([&](CArchive& ar) { ar << text; });
        Bytes expected(c.prefix);
        expected.Text(text);
        EXPECT_EQ(expected, bytes) << "length " << c.length;
        std::string back;
        EXPECT_TRUE(LoadBytes(bytes, [&](CArchive& ar) { ar >> back; }));
        EXPECT_EQ(back, text) << "length " << c.length;
    }
}

TEST(ArchiveTest, WideStringsAreReadAsBytes) {
    std::string text;
    // FF FE FF marks a wide string; the next prefix counts two-byte units, little-endian. Units 61
    // 00 and E9 00 become single bytes, while 0x0100 does not fit one byte and is read as '?'.
    Bytes wide("FF FE FF 04 61 00 E9 00 00 01 62 00");
    EXPECT_TRUE(LoadBytes(wide, [&](CArchive& ar) { ar >> text; }));
    EXPECT_EQ(text, "a\xE9?b");
    // The second prefix follows the ordinary rule, long form included.
    Bytes longWide("FF FE FF FF 00 01");
    // The prefix FF 00 01 says a word follows with 0x0100, so 256 units, 512 bytes.
    longWide.Repeat(Bytes("41 00"), 256);
    EXPECT_TRUE(LoadBytes(longWide, [&](CArchive& ar) { ar >> text; }));
    EXPECT_EQ(text, std::string(256, 'A'));
    // A second wide marker is malformed.
    EXPECT_EQ(LoadFailure(Bytes("FF FE FF FF FE FF 01 41 00"), [&](CArchive& ar) { ar >> text; }),
              CArchiveException::generic);
}

// A count is a word; 0xFFFF is the escape, followed by a dword. So 0xFFFE stays FE FF, 0xFFFF
// becomes FF FF FF FF 00 00, and 0x12345 becomes FF FF 45 23 01 00.
TEST(ArchiveTest, CountPrefix) {
    auto bytes = StoreBytes([](CArchive& ar) {
        ar.WriteCount(0);
        ar.WriteCount(0xFFFE);
        ar.WriteCount(0xFFFF);
        ar.WriteCount(0x12345);
    });
    EXPECT_EQ(Bytes("00 00 FE FF FF FF FF FF 00 00 FF FF 45 23 01 00"), bytes);
    // Reading needs the elements' bytes to be there: give each one byte.
    Bytes withRoom;
    for (std::uint8_t b : bytes)
        withRoom.Byte(b);
    // ReadCount refuses a count larger than the bytes left, so the padding is the sum of the four
    // counts.
    withRoom.Repeat(Bytes("00"), 0x12345 + 0xFFFF + 0xFFFE);
    std::vector<DWORD> counts;
    LoadBytes(withRoom, [&](CArchive& ar) {
        for (int i = 0; i < 4; ++i)
            counts.push_back(ar.ReadCount());
    });
    EXPECT_EQ(counts, (std::vector<DWORD>{0, 0xFFFE, 0xFFFF, 0x12345}));
}

TEST(ArchiveTest, StringListIsCountThenStrings) {
    std::list<std::string> list{"a", "", "bc"};
    auto bytes = StoreBytes([&](CArchive& ar) { ar.WriteStringList(list); });
    EXPECT_EQ(Bytes("03 00 01 61 00 02 62 63"), bytes);
    // ReadStringList appends: the existing "kept" stays at the front.
    std::vector<std::string> back{"kept"};
    EXPECT_TRUE(LoadBytes(bytes, [&](CArchive& ar) { ar.ReadStringList(back); }));
    EXPECT_EQ(back, (std::vector<std::string>{"kept", "a", "", "bc"}));
}

TEST(ArchiveTest, DateTimeAndCurrencyForms) {
    const CDateTime when(1.5);
    const CDateTime invalid(-2.25, CDateTime::invalid);
    const CCurrency amount(0x0000000100000002LL);
    const CCurrency negative(-2);
    auto bytes = StoreBytes([&](CArchive& ar) { ar << when << invalid << amount << negative; });
    // A date-time is a four-byte status (0 valid, 1 invalid) then the double, 1.5 ending F8 3F.
    // Each amount is four leading bytes, here zero, then the high half, then the low half, so -2
    // gives high FF FF FF FF and low FE FF FF FF.
    EXPECT_EQ(Bytes("00 00 00 00  00 00 00 00 00 00 F8 3F"
                    "01 00 00 00  00 00 00 00 00 00 02 C0"
                    "00 00 00 00  01 00 00 00  02 00 00 00"
                    "00 00 00 00  FF FF FF FF  FE FF FF FF"),
              bytes);
    CDateTime a, b;
    CCurrency c, d;
    EXPECT_TRUE(LoadBytes(bytes, [&](CArchive& ar) { ar >> a >> b >> c >> d; }));
    EXPECT_EQ(a, when);
    EXPECT_EQ(b, invalid);
    EXPECT_FALSE(b.IsValid());
    EXPECT_EQ(c, amount);
    EXPECT_EQ(d, negative);
    EXPECT_EQ(d.GetHigh(), -1);
    EXPECT_EQ(d.GetLow(), 0xFFFFFFFEu);
}

// A time is stored as four unsigned bytes, so 0xFFFFFFFF reads back as a large positive value, not
// -1.
TEST(ArchiveTest, TimeStampsAreUnsignedFourBytes) {
    auto bytes = StoreBytes([](CArchive& ar) {
        ar.WriteTime(0x7FFFFFFF);
        ar.WriteTime(std::time_t{0xFFFFFFFF});  // 2106-02-07
        ar.WriteTime(std::time_t{0x80000000});
    });
    EXPECT_EQ(Bytes("FF FF FF 7F FF FF FF FF 00 00 00 80"), bytes);
    std::vector<std::time_t> times;
    LoadBytes(bytes, [&](CArchive& ar) {
        for (int i = 0; i < 3; ++i)
            times.push_back(ar.ReadTime());
    });
    EXPECT_EQ(times, (std::vector<std::time_t>{0x7FFFFFFF, 0xFFFFFFFF, 0x80000000}));
}

TEST(ArchiveTest, ClassRecordThenObject) {
    CTestPoint point(5, "ab");
    auto bytes = StoreBytes([&](CArchive& ar) { ar.WriteObject(&point); });
    // The class record, then the body with no further tag: a new class is announced and the
    // object's data follows.
    EXPECT_EQ(PointRecord().Hex("05 00 00 00 02 61 62"), bytes);
    std::unique_ptr<CObject> back;
    EXPECT_TRUE(LoadBytes(bytes, [&](CArchive& ar) { back.reset(ar.ReadObject()); }));
    auto* p = dynamic_cast<CTestPoint*>(back.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->x, 5u);
    EXPECT_EQ(p->label, "ab");
}

TEST(ArchiveTest, SecondObjectOfAClassRefersToTheClassEntry) {
    CTestPoint first(1, "a"), second(2, "");
    // A null is written as 00 00 and takes no entry number, which is why the class is still entry
    // 1.
    auto bytes = StoreBytes([&](CArchive& ar) {
        ar.WriteObject(nullptr);
        ar.WriteObject(&first);
        ar.WriteObject(&second);
    });
    // Class = entry 1, first = entry 2; the second object is 0x8000 + 1.
    EXPECT_EQ(Bytes("00 00").Append(PointRecord()).Hex("01 00 00 00 01 61  01 80 02 00 00 00 00"),
              bytes);
}

TEST(ArchiveTest, ObjectWrittenTwiceIsReadAsOneSharedObject) {
    CTestPoint point(7, "p");
    CTestPair pair;
    pair.first = &point;
    pair.second = &point;
    // The point is written in full inside the pair the first time and only as back-reference 04 00
    // the second time.
    auto bytes = StoreBytes([&](CArchive& ar) { ar.WriteObject(&pair); });
    // Pair class 1, pair 2, point class 3, point 4, then the back-reference 4.
    Bytes expected("FF FF 01 00");
    expected.Word(9).Text("CTestPair").Hex("FF FF 01 00").Word(10).Text("CTestPoint");
    expected.Hex("07 00 00 00 01 70 04 00");
    EXPECT_EQ(expected, bytes);
    std::unique_ptr<CTestPair> back;
    LoadBytes(bytes, [&](CArchive& ar) { back.reset(ar.ReadObject<CTestPair>()); });
    ASSERT_TRUE(back && back->first);
    EXPECT_EQ(back->first, back->second);
    // The pair does not own what it points at; the one shared point is freed here once.
    delete back->first;
}

TEST(ArchiveTest, ReferenceBackToTheEnclosingObjectResolves) {
    CTestPair pair;
    pair.first = &pair;
    // The pair takes entry 2 before its Serialize runs, so its reference to itself is 02 00 and
    // the null second field is 00 00.
    auto bytes = StoreBytes([&](CArchive& ar) { ar.WriteObject(&pair); });
    EXPECT_EQ(Bytes("FF FF 01 00").Word(9).Text("CTestPair").Hex("02 00 00 00"), bytes);
    std::unique_ptr<CTestPair> back;
    LoadBytes(bytes, [&](CArchive& ar) { back.reset(ar.ReadObject<CTestPair>()); });
    EXPECT_EQ(back->first, back.get());
    EXPECT_EQ(back->second, nullptr);
}

TEST(ArchiveTest, EntriesFrom0x7FFFUseTheEscape) {
    // 0x7FFD empty objects: class entry 1, objects 2 .. 0x7FFE.
    const std::size_t n = 0x7FFD;
    std::vector<std::unique_ptr<CTestEmpty>> empties;
    for (std::size_t i = 0; i < n; ++i)
        empties.push_back(std::make_unique<CTestEmpty>());
    CTestOther other1, other2;
    CTestEmpty extra;
    auto bytes = StoreBytes([&](CArchive& ar) {
        for (auto& e : empties)
            ar.WriteObject(e.get());
        ar.WriteObject(&other1);               // class 0x7FFF, object 0x8000
        ar.WriteObject(&other2);               // object 0x8001 of class 0x7FFF
        ar.WriteObject(empties.back().get());  // entry 0x7FFE
        ar.WriteObject(&other1);               // entry 0x8000
        ar.WriteObject(&extra);                // class 1, object 0x8002
    });
    Bytes expected("FF FF 01 00");
    expected.Word(10).Text("CTestEmpty").Repeat(Bytes("01 80"), n - 1);
    expected.Hex("FF FF 01 00").Word(10).Text("CTestOther");
    // Class 0x7FFF does not fit a plain tag, so the tag is the escape word 7F FF plus a dword:
    // 0x80000000 | 0x7FFF gives FF 7F FF 7F 00 80.
    expected.Hex("FF 7F FF 7F 00 80");
    // Entry 0x7FFE still fits a plain word and needs no escape.
    expected.Hex("FE 7F");
    // A back-reference to 0x8000 would look like a class tag as a word, so it is escaped as the
    // dword 0x00008000.
    expected.Hex("FF 7F 00 80 00 00");
    // Class 1 still fits a plain tag, though the new object becomes entry 0x8002.
    expected.Hex("01 80");
    ASSERT_EQ(expected, bytes) << HexDump(bytes);

    std::vector<std::unique_ptr<CObject>> owned;
    std::vector<CObject*> refs;
    EXPECT_TRUE(LoadBytes(bytes, [&](CArchive& ar) {
        // n empties, then the two CTestOther objects.
        for (std::size_t i = 0; i < n + 2; ++i)
            owned.emplace_back(ar.ReadObject());
        refs.push_back(ar.ReadObject());
        refs.push_back(ar.ReadObject());
        owned.emplace_back(ar.ReadObject());
    }));
    EXPECT_TRUE(owned[n]->IsKindOf(RUNTIME_CLASS(CTestOther)));
    EXPECT_TRUE(owned[n + 1]->IsKindOf(RUNTIME_CLASS(CTestOther)));
    EXPECT_EQ(refs[0], owned[n - 1].get());
    EXPECT_EQ(refs[1], owned[n].get());
    EXPECT_TRUE(owned[n + 2]->IsKindOf(RUNTIME_CLASS(CTestEmpty)));
}

TEST(ArchiveTest, ReaderAcceptsEscapedFormsOfSmallEntries) {
    // New object of class 1 and a back-reference to entry 2, both through the escape.
    Bytes stream = PointRecord().Hex("01 00 00 00 00");
    // FF 7F 01 00 00 80 is the dword 0x80000001, a new object of class 1; FF 7F 02 00 00 00 refers
    // back to entry 2.
    stream.Hex("FF 7F 01 00 00 80  02 00 00 00 00  FF 7F 02 00 00 00");
    std::vector<std::unique_ptr<CObject>> objects;
    CObject* ref = nullptr;
    EXPECT_TRUE(LoadBytes(stream, [&](CArchive& ar) {
        objects.emplace_back(ar.ReadObject());
        objects.emplace_back(ar.ReadObject());
        ref = ar.ReadObject();
    }));
    EXPECT_EQ(static_cast<CTestPoint*>(objects[1].get())->x, 2u);
    EXPECT_EQ(ref, objects[0].get());
}

TEST(ArchiveTest, BlockSizeDoesNotChangeTheBytes) {
    CTestPoint point(9, std::string(300, 'q'));
    auto write = [&](CArchive& ar) {
        for (int i = 0; i < 50; ++i)
            ar << DWORD(i) << std::string(static_cast<std::size_t>(i) * 13, 'z');
        ar.WriteObject(&point);
    };
    const auto reference = StoreBytes(write, 128);
    // Strings of up to 49 * 13 = 637 bytes and the 300-byte label cross block boundaries at every
    // size tried, yet the output is the same.
    EXPECT_EQ(StoreBytes(write, 1), reference);  // raised to 128
    EXPECT_EQ(StoreBytes(write, 4096), reference);
    EXPECT_EQ(StoreBytes(write, 200), reference);
    // Loading with blocks smaller and larger than the writer's must read the same values.
    for (std::size_t size : {1, 200, 32768}) {
        std::unique_ptr<CObject> back;
        EXPECT_TRUE(LoadBytes(
            reference,
            [&](CArchive& ar) {
                for (int i = 0; i < 50; ++i) {
                    DWORD d;
                    std::string s;
                    ar >> d >> s;
                    ASSERT_EQ(d, DWORD(i));
                    ASSERT_EQ(s.size(), static_cast<std::size_t>(i) * 13);
                }
                back.reset(ar.ReadObject());
            },
            size));
        EXPECT_EQ(static_cast<CTestPoint*>(back.get())->label, point.label);
    }
}

TEST(ArchiveTest, FileArchiveRecordsUntilTheCleanEnd) {
    TempDir dir;
    const std::string path = dir.Path() + "/records.idx";
    {
        CFile file;
        ASSERT_TRUE(file.Open(path, CFile::modeWrite | CFile::modeCreate));
        CArchive ar(&file, CArchive::store, 1024);
        for (DWORD i = 0; i < 1000; ++i) {
            CTestPoint record(i, "record " + std::to_string(i));
            // Calling Serialize directly writes only the body, so the file is bare records back to
            // back and reading ends on IsAtEnd.
            record.Serialize(ar);  // records without class information
        }
        ar.Close();
        // Close flushes the last partial block, leaving the file position at its end.
        EXPECT_EQ(file.GetPosition(), file.GetLength());
    }
    CFile file;
    ASSERT_TRUE(file.Open(path, CFile::modeReadWrite));
    CArchive ar(&file, CArchive::load, 32768);
    DWORD count = 0;
    while (!ar.IsAtEnd()) {
        CTestPoint record;
        record.Serialize(ar);
        EXPECT_EQ(record.x, count);
        ++count;
    }
    EXPECT_EQ(count, 1000u);
    ar.Close();
    // Reading ahead in 32768-byte blocks passes the last record, yet Close leaves the position at
    // the end.
    EXPECT_EQ(file.GetPosition(), file.GetLength());
}

// The archive reads ahead a whole block, but closing puts the file position back after the last
// byte actually consumed: 2, not 6.
TEST(ArchiveTest, LoadCloseLeavesTheStoreAtTheFirstUnreadByte) {
    Bytes stream("01 02 03 04 05 06");
    CMemFile file(stream.Get().data(), stream.Size());
    {
        CArchive ar(&file, CArchive::load);
        WORD w;
        ar >> w;
        EXPECT_EQ(w, 0x0201);
    }
    EXPECT_EQ(file.GetPosition(), 2u);
}

// A normal scope exit flushes the buffered bytes; leaving by an exception drops them, so nothing
// reaches the store.
TEST(ArchiveTest, DestructorFlushesUnlessAnExceptionUnwinds) {
    CMemFile kept;
    {
        CArchive ar(&kept, CArchive::store);
        ar << DWORD{1};
    }
    EXPECT_EQ(kept.GetLength(), 4u);
    CMemFile dropped;
    try {
        CArchive ar(&dropped, CArchive::store);
        ar << DWORD{1};
        throw std::runtime_error("abandon");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(dropped.GetLength(), 0u);
}

TEST(ArchiveTest, WrongDirectionAndClosedArchivesFail) {
    CMemFile file;
    CArchive storing(&file, CArchive::store);
    DWORD d;
    // The lambda ignores the archive LoadFailure makes and uses the wrong-direction archive, whose
    // throw it reports.
    EXPECT_EQ(LoadFailure(Bytes(), [&](CArchive&) { storing >> d; }), CArchiveException::writeOnly);
    CArchive loading(&file, CArchive::load);
    EXPECT_EQ(LoadFailure(Bytes(), [&](CArchive&) { loading << d; }), CArchiveException::readOnly);
    storing.Close();
    // After Close any write throws.
    EXPECT_TRUE(ThrowsPtr<CArchiveException>([&] { storing << d; }));
}

// --- failures of hostile and damaged streams ---------------------------------------------

TEST(ArchiveTest, EndOfFileCauses) {
    auto readDword = [](CArchive& ar) {
        DWORD d;
        ar >> d;
    };
    auto readString = [](CArchive& ar) { ar.ReadString(); };
    auto readObject = [](CArchive& ar) { delete ar.ReadObject(); };
    // A dword with three bytes, a string claiming five with two, and a class name claiming ten
    // with three all end early.
    EXPECT_EQ(LoadFailure(Bytes("01 02 03"), readDword), CArchiveException::endOfFile);
    EXPECT_EQ(LoadFailure(Bytes("05 61 62"), readString), CArchiveException::endOfFile);
    EXPECT_EQ(LoadFailure(Bytes("FF FF 01 00 0A 00 43 54 65"), readObject),
              CArchiveException::endOfFile);
    // The label claims five bytes with one left; the point made for it is freed, as the live count
    // shows.
    EXPECT_EQ(LoadFailure(PointRecord().Hex("01 00 00 00 05 61"), readObject),
              CArchiveException::endOfFile);
    EXPECT_EQ(CTestPoint::live, 0);
}

TEST(ArchiveTest, ClaimedLengthsAndCountsBeyondTheStreamAreRefusedBeforeAllocating) {
    auto readString = [](CArchive& ar) { ar.ReadString(); };
    // The prefix claims 0x7FFFFFFF bytes; the check against the bytes left fails before any buffer
    // of that size is made.
    EXPECT_EQ(LoadFailure(Bytes("FF FF FF FF FF FF 7F 41 41"), readString),
              CArchiveException::endOfFile);
    EXPECT_EQ(LoadFailure(Bytes("FF FE FF FF FF FF FF FF 7F 41 00"), readString),
              CArchiveException::endOfFile);
    EXPECT_EQ(LoadFailure(Bytes("FF FF FF FF FF FF"), [](CArchive& ar) { ar.ReadCount(); }),
              CArchiveException::endOfFile);
    // A count of 0x10 with two bytes per element needs 32 bytes: 31 fails and exactly 32 passes.
    EXPECT_EQ(LoadFailure(Bytes("10 00").Repeat(Bytes("00"), 31),
                          [](CArchive& ar) { ar.ReadCount(2); }),
              CArchiveException::endOfFile);
    EXPECT_EQ(LoadFailure(Bytes("10 00").Repeat(Bytes("00"), 32),
                          [](CArchive& ar) { ar.ReadCount(2); }),
              CArchiveException::none);
    std::vector<std::string> list;
    EXPECT_EQ(LoadFailure(Bytes("FF FF 00 00 00 10 00"),
                          [&](CArchive& ar) { ar.ReadStringList(list); }),
              CArchiveException::endOfFile);
}

TEST(ArchiveTest, BadIndexCauses) {
    auto readObject = [](CArchive& ar) { delete ar.ReadObject(); };
    // A reference to an entry not read yet.
    EXPECT_EQ(LoadFailure(Bytes("01 00"), readObject), CArchiveException::badIndex);
    EXPECT_EQ(LoadFailure(Bytes("FF 7F 00 00 01 00"), readObject), CArchiveException::badIndex);
    // Class entry 0, and a class entry not read yet.
    EXPECT_EQ(LoadFailure(Bytes("00 80"), readObject), CArchiveException::badIndex);
    EXPECT_EQ(LoadFailure(Bytes("05 80"), readObject), CArchiveException::badIndex);
    EXPECT_EQ(LoadFailure(Bytes("FF 7F FF FF FF FF"), readObject), CArchiveException::badIndex);
    // An object entry where a class belongs, and a class entry where an object belongs.
    auto readTwo = [](CArchive& ar) {
        std::unique_ptr<CObject> first(ar.ReadObject());
        delete ar.ReadObject();
    };
    // Entry 2 is the point, an object, but 02 80 uses it as a class; in the next case 01 00 uses
    // the class entry 1 as an object.
    EXPECT_EQ(LoadFailure(PointRecord().Hex("01 00 00 00 00 02 80"), readTwo),
              CArchiveException::badIndex);
    EXPECT_EQ(LoadFailure(PointRecord().Hex("01 00 00 00 00 01 00"), readTwo),
              CArchiveException::badIndex);
    EXPECT_EQ(CTestPoint::live, 0);
}

TEST(ArchiveTest, TooManyEntriesFailWithBadIndex) {
    // Class 1, point 2 and point 3: three entries in all.
    Bytes stream = PointRecord().Hex("01 00 00 00 00").Hex("01 80 02 00 00 00 00");
    auto readTwo = [](CArchiveException::Cause* cause, const Bytes& bytes, DWORD limit) {
        CMemFile file(bytes.Get().data(), bytes.Size());
        CArchive ar(&file, CArchive::load);
        ar.LimitEntries(limit);
        std::vector<std::unique_ptr<CObject>> objects;
        try {
            objects.emplace_back(ar.ReadObject());
            objects.emplace_back(ar.ReadObject());
            *cause = CArchiveException::none;
        } catch (CArchiveException* e) {
            *cause = e->GetCause();
            e->Delete();
        }
    };
    Cause cause;
    // A limit of three entries admits both objects; a limit of two fails on the third entry.
    readTwo(&cause, stream, 3);
    EXPECT_EQ(cause, CArchiveException::none);
    readTwo(&cause, stream, 2);
    EXPECT_EQ(cause, CArchiveException::badIndex);
    EXPECT_EQ(CTestPoint::live, 0);

    CMemFile file;
    CArchive ar(&file, CArchive::store);
    // The class and a fill the two entries, so writing b must throw.
    ar.LimitEntries(2);
    CTestPoint a, b;
    ar.WriteObject(&a);
    EXPECT_TRUE(ThrowsPtr<CArchiveException>([&] { ar.WriteObject(&b); }));
}

TEST(ArchiveTest, BadClassCauses) {
    auto readObject = [](CArchive& ar) { delete ar.ReadObject(); };
    EXPECT_EQ(LoadFailure(Bytes("FF FF 01 00 07 00").Text("CNoSuch"), readObject),
              CArchiveException::badClass);
    // Names are exact and case-sensitive.
    EXPECT_EQ(LoadFailure(Bytes("FF FF 01 00 0A 00").Text("ctestpoint").Hex("00 00 00 00 00"),
                          readObject),
              CArchiveException::badClass);
    // A name of 64 bytes or more is refused before it is read.
    EXPECT_EQ(LoadFailure(Bytes("FF FF 01 00 40 00").Repeat(Bytes("41"), 64), readObject),
              CArchiveException::badClass);
    // A class other than the one expected, new or already read.
    Bytes point = PointRecord().Hex("01 00 00 00 00");
    EXPECT_EQ(LoadFailure(point, [](CArchive& ar) { delete ar.ReadObject<CTestNode>(); }),
              CArchiveException::badClass);
    // Even a back-reference is checked against the expected class: entry 2 is a point, not a node.
    EXPECT_EQ(LoadFailure(Bytes(point).Hex("02 00"),
                          [](CArchive& ar) {
                              std::unique_ptr<CObject> first(ar.ReadObject());
                              ar.ReadObject(RUNTIME_CLASS(CTestNode));
                          }),
              CArchiveException::badClass);
    EXPECT_EQ(CTestPoint::live, 0);
    EXPECT_EQ(CTestNode::live, 0);
}

TEST(ArchiveTest, BadSchemaAndClassesThatNeverTravel) {
    auto readObject = [](CArchive& ar) { delete ar.ReadObject(); };
    // The record's schema word is 2 while CTestPoint is registered with schema 1.
    EXPECT_EQ(LoadFailure(Bytes("FF FF 02 00 0A 00").Text("CTestPoint").Hex("00 00 00 00 00"),
                          readObject),
              CArchiveException::badSchema);
    Bytes socketLike("FF FF FF FF 0F 00");
    socketLike.Text("CTestSocketLike");
    EXPECT_TRUE(ThrowsPtr<CNotSupportedException>([&] { LoadBytes(socketLike, readObject); }));
    CTestSocketLike object;
    EXPECT_TRUE(ThrowsPtr<CNotSupportedException>(
        [&] { StoreBytes([&](CArchive& ar) { ar.WriteObject(&object); }); }));
    // Classes known to run-time checks only are not even registered.
    EXPECT_EQ(LoadFailure(Bytes("FF FF FF FF 07 00").Text("CObject"), readObject),
              CArchiveException::badClass);
}

TEST(ArchiveTest, NestingDeeperThanTheLimitFailsAndFreesEveryLevel) {
    auto chain = [](int depth) {
        auto top = std::make_unique<CTestNode>();
        CTestNode* last = top.get();
        for (int i = 1; i < depth; ++i) {
            auto next = std::make_unique<CTestNode>();
            CTestNode* raw = next.get();
            last->child = std::move(next);
            last = raw;
        }
        return top;
    };
    // A chain exactly as deep as the limit stores and loads, leaving that many live nodes.
    auto ok = chain(ArchiveFormat::kMaxNestingDepth);
    auto bytes = StoreBytes([&](CArchive& ar) { ar.WriteObject(ok.get()); });
    ok.reset();
    std::unique_ptr<CTestNode> back;
    EXPECT_TRUE(LoadBytes(bytes, [&](CArchive& ar) { back = ar.ReadOwnedObject<CTestNode>(); }));
    EXPECT_EQ(CTestNode::live, ArchiveFormat::kMaxNestingDepth);
    back.reset();

    // One level more: the writer refuses, and a hand-made stream is refused by the reader.
    auto deep = chain(ArchiveFormat::kMaxNestingDepth + 1);
    EXPECT_TRUE(ThrowsPtr<CArchiveException>(
        [&] { StoreBytes([&](CArchive& ar) { ar.WriteObject(deep.get()); }); }));
    deep.reset();
    Bytes stream("FF FF 01 00");
    // The node in the class record plus kMaxNestingDepth more nodes gives one level past the
    // limit; 00 00 ends the chain.
    stream.Word(9).Text("CTestNode").Repeat(Bytes("01 80"), ArchiveFormat::kMaxNestingDepth);
    stream.Hex("00 00");
    EXPECT_EQ(LoadFailure(stream, [](CArchive& ar) { delete ar.ReadObject(); }),
              CArchiveException::badIndex);
    // The live count shows every level made before the refusal was freed.
    EXPECT_EQ(CTestNode::live, 0);
}

TEST(ArchiveTest, OwningReadRefusesBackReferencesNullAndForeignClasses) {
    // A node whose child refers back to the node itself: one object with two owners.
    Bytes selfOwned("FF FF 01 00");
    // 02 00 is the node's own entry, which would give the node two owners.
    selfOwned.Word(9).Text("CTestNode").Hex("02 00");
    EXPECT_EQ(LoadFailure(selfOwned, [](CArchive& ar) { ar.ReadOwnedObject<CTestNode>(); }),
              CArchiveException::badIndex);
    // Two owning reads of one object.
    Bytes twice = PointRecord().Hex("01 00 00 00 00 02 00");
    std::unique_ptr<CTestPoint> first;
    EXPECT_EQ(LoadFailure(twice,
                          [&](CArchive& ar) {
                              first = ar.ReadOwnedObject<CTestPoint>();
                              ar.ReadOwnedObject<CTestPoint>();
                          }),
              CArchiveException::badIndex);
    // The first owning read succeeded before the second failed, so the caller still owns its
    // result.
    EXPECT_TRUE(first);
    first.reset();
    // A null without the allow flag is refused; with it, the read returns empty and nothing
    // throws.
    EXPECT_EQ(LoadFailure(Bytes("00 00"), [](CArchive& ar) { ar.ReadOwnedObject<CTestPoint>(); }),
              CArchiveException::badClass);
    EXPECT_EQ(LoadFailure(Bytes("00 00"),
                          [](CArchive& ar) { EXPECT_FALSE(ar.ReadOwnedObject<CTestPoint>(true)); }),
              CArchiveException::none);
    // The class is checked before the object is made.
    EXPECT_EQ(LoadFailure(PointRecord().Hex("01 00 00 00 00"),
                          [](CArchive& ar) { ar.ReadOwnedObject<CTestNode>(); }),
              CArchiveException::badClass);
    // The class mismatch was caught before any object was made, so no point ever lived.
    EXPECT_EQ(CTestPoint::live, 0);
    EXPECT_EQ(CTestNode::live, 0);
}

TEST(ArchiveTest, FailedLoadFreesTheObjectAndWithdrawsItsEntries) {
    // A forgiving object drops the failure of a node whose inner node has a bad child
    // reference, then refers back to that inner node: the reference must fail, not reach the
    // freed node.
    Bytes broken("FF FF 01 00");
    broken.Word(14).Text("CTestForgiving");               // class 1, forgiving object 2
    broken.Hex("FF FF 01 00").Word(9).Text("CTestNode");  // class 3, node 4
    broken.Hex("03 80 09 00");                            // node 4 holds node 5, whose child refers to entry 9
    // Node 5 failed on entry 9, so nodes 4 and 5 were freed and their entries withdrawn; 05 00
    // must then fail with badIndex instead of handing back the freed node.
    broken.Hex("05 00");                                  // back to the withdrawn inner node
    EXPECT_EQ(LoadFailure(broken, [](CArchive& ar) { delete ar.ReadObject(); }),
              CArchiveException::badIndex);
    EXPECT_EQ(CTestNode::live, 0);

    // A failure inside a nested object frees every level.
    Bytes nested("FF FF 01 00");
    // The point's label claims seven bytes with none left, so reading ends inside the node's
    // child.
    nested.Word(9).Text("CTestNode").Hex("01 80").Append(PointRecord()).Hex("01 00 00 00 07");
    EXPECT_EQ(LoadFailure(nested, [](CArchive& ar) { delete ar.ReadObject(); }),
              CArchiveException::endOfFile);
    // Both the point and the node that held it are freed.
    EXPECT_EQ(CTestNode::live, 0);
    EXPECT_EQ(CTestPoint::live, 0);
}

}  // namespace
