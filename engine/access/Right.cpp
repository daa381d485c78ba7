/*
 * Implements a right as a kind, a description, an include-default flag and an owned, ordered
 * recipient list. IsGranted checks the user's account, may consult the context's default right of
 * the same kind, then walks the recipients through FirstSatisfied. Copy and both loads build the
 * new recipients before taking this right's mutex, then swap them in under one hold together with
 * the other fields.
 */
#include "engine/access/Right.h"

#include "engine/access/AccessFormat.h"
#include "engine/access/AccessStore.h"
#include "engine/access/GroupMemberDatabase.h"
#include "foundation/Archive.h"
#include "foundation/RegistryStore.h"
#include "foundation/ScopedLock.h"

#include <memory>
#include <vector>

IMPLEMENT_SERIAL(CRight, CObject, 1)

namespace {

using RecipientVector = std::vector<std::unique_ptr<CRecipient>>;

}  // namespace

// Deleting the recipients here is what makes the right their owner: anything AddRecipient took
// ends with the right.
CRight::~CRight() { RemoveAll(); }

DWORD CRight::GetRightType() const { return m_rightType.load(); }

void CRight::SetRightType(DWORD kind) {
    CScopedLock lock(*this);
    m_rightType = kind;
}

std::string CRight::GetDescription() const {
    CScopedLock lock(*this);
    return m_description;
}

void CRight::SetDescription(std::string description) {
    CScopedLock lock(*this);
    m_description = std::move(description);
}

DWORD CRight::GetIncludeDefaultRights() const { return m_includeDefaultRights.load(); }

void CRight::SetIncludeDefaultRights(DWORD flag) {
    CScopedLock lock(*this);
    m_includeDefaultRights = flag;
}

// For callers that do not need to know whether the grant depended on a request; the flag is
// dropped.
BOOL CRight::IsGranted(CAccessSession& session, BOOL skipRequestTest) const {
    bool requestFree = false;
    return IsGranted(session, skipRequestTest, &requestFree);
}

BOOL CRight::IsGranted(CAccessSession& session, BOOL skipRequestTest, bool* requestFree) const {
    *requestFree = false;
    CAccessContext& context = session.GetAccessContext();
    // The user is looked up once: the default right consulted below decides for the same
    // account.
    const std::string userName = session.GetUserName();
    // A missing or disabled account ends the decision before any default right or recipient is
    // looked at.
    if (!context.GetUserDatabase().IsEnabledAccount(userName))
        return FALSE;
    const DWORD kind = m_rightType.load();
    // Only kinds 0-2 have default rights; a RightShutdown right with the flag set goes straight to
    // its own list.
    if (m_includeDefaultRights.load() != 0 && kind <= kLastDefaultRightKind) {
        if (const CRight* defaultRight = context.GetDefaultRight(kind)) {
            // Written only when set: the flag is read by every decision of every session.
            if (defaultRight->m_includeDefaultRights.load() != 0) {
                // The default right's own mutex is held for the clear, while this right's mutex is
                // not held at all.
                CScopedLock lock(*defaultRight);
                defaultRight->m_includeDefaultRights.store(0);
            }
            // The self test stops a default right from consulting itself; on its grant,
            // requestFree was set by its satisfied recipient.
            if (defaultRight != this &&
                defaultRight->FirstSatisfied(session, skipRequestTest, userName, requestFree) != nullptr)
                return TRUE;
        }
    }
    return FirstSatisfied(session, skipRequestTest, userName, requestFree) != nullptr ? TRUE : FALSE;
}

const CRecipient* CRight::FirstSatisfied(CAccessSession& session, BOOL skipRequestTest,
                                         const std::string& userName, bool* requestFree) const {
    CScopedLock lock(*this);
    for (const CObject* element : m_recipients) {
        const auto* recipient = static_cast<const CRecipient*>(element);
        // The first satisfied recipient decides, so an unrestricted recipient early in the list
        // makes the grant request-free even when a restricted one follows.
        if (recipient->IsSatisfiedBy(session, skipRequestTest, userName)) {
            *requestFree = recipient->GetSpecifyRequest() == 0;
            return recipient;
        }
    }
    return nullptr;
}

BOOL CRight::AddRecipient(CRecipient* recipient) {
    CScopedLock lock(*this);
    // Membership is by pointer, so two distinct recipients of the same name may both be listed.
    if (recipient == nullptr || m_recipients.Contains(recipient))
        return FALSE;
    m_recipients.AddTail(recipient);
    return TRUE;
}

void CRight::AddRecipientFor(const std::string& name) {
    // A fresh recipient is neither null nor listed, so AddRecipient takes it and release hands
    // ownership to the list; if AddRecipient throws, the unique_ptr still deletes it.
    auto recipient = std::make_unique<CRecipient>(name);
    AddRecipient(recipient.get());
    recipient.release();
}

CRecipient* CRight::FindRecipient(std::string_view name) const {
    CScopedLock lock(*this);
    for (CObject* element : m_recipients) {
        auto* recipient = static_cast<CRecipient*>(element);
        if (recipient->GetUserName() == name)
            return recipient;
    }
    return nullptr;
}

BOOL CRight::RemoveRecipient(std::string_view name) {
    CRecipient* recipient = nullptr;
    {
        CScopedLock lock(*this);
        // The mutex is re-entrant, so FindRecipient can take it again and the lookup and unlink
        // happen under one hold.
        recipient = FindRecipient(name);
        if (recipient == nullptr)
            return FALSE;
        m_recipients.Remove(recipient);
    }
    // The recipient is released after the mutex is dropped, when the list no longer reaches it.
    recipient->Release();
    return TRUE;
}

BOOL CRight::RemoveRecipient(const CRecipient* recipient) {
    {
        CScopedLock lock(*this);
        if (recipient == nullptr || !m_recipients.Remove(recipient))
            return FALSE;
    }
    recipient->Release();
    return TRUE;
}

void CRight::RemoveAll() {
    CScopedLock lock(*this);
    m_recipients.DeleteElements();
}

void CRight::Copy(const CRight& other) {
    if (&other == this)
        return;
    // Only the source is locked while its recipients are copied, so two rights copying into each
    // other never hold both mutexes.
    RecipientVector copies;
    DWORD kind, includeDefault;
    std::string description;
    {
        CScopedLock lock(other);
        kind = other.m_rightType.load();
        description = other.m_description;
        includeDefault = other.m_includeDefaultRights.load();
        for (const CObject* element : other.m_recipients) {
            auto copy = std::make_unique<CRecipient>();
            copy->Copy(*static_cast<const CRecipient*>(element));
            copies.push_back(std::move(copy));
        }
    }
    CScopedLock lock(*this);
    ReplaceOwnedElements(m_recipients, copies);
    m_rightType = kind;
    m_description = std::move(description);
    m_includeDefaultRights = includeDefault;
}

BOOL CRight::SaveToRegistry(const std::string& keyPath) const {
    using namespace AccessFormat;
    CScopedLock lock(*this);
    // Deleting the tree first keeps recipients beyond the new count from surviving as stale
    // Recipient sub-keys.
    if (!RegDeleteKeyTree(keyPath))
        return FALSE;
    // &= still writes the later values after a failure but reports it.
    BOOL ok = RegWriteDWORD(keyPath, kRightType, m_rightType.load());
    ok &= RegWriteString(keyPath, kDescription, m_description);
    ok &= RegWriteDWORD(keyPath, kIncludeDefaultRights, m_includeDefaultRights.load());
    return ok && SaveNumberedElements<CRecipient>(
                     m_recipients, keyPath, kRecipientKey,
                     [](const CRecipient& recipient, const std::string& path) {
                         return recipient.SaveToRegistry(path);
                     });
}

void CRight::LoadFromRegistry(const std::string& keyPath) {
    using namespace AccessFormat;
    const DWORD kind = RegReadDWORD(keyPath, kRightType, RightAccess);
    std::string description = RegReadString(keyPath, kDescription, "");
    const DWORD includeDefault = RegReadDWORD(keyPath, kIncludeDefaultRights, 1);
    // Recipients are built before the lock, so readers wait only for the swap.
    RecipientVector loaded =
        LoadSubKeyElements<CRecipient>(keyPath, kRecipientKey, [](const std::string& path) {
            auto recipient = std::make_unique<CRecipient>();
            recipient->LoadFromRegistry(path);
            return recipient;
        });
    CScopedLock lock(*this);
    ReplaceOwnedElements(m_recipients, loaded);
    m_rightType = kind;
    m_description = std::move(description);
    m_includeDefaultRights = includeDefault;
}

void CRight::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        CScopedLock lock(*this);
        ar << m_rightType.load() << m_description << m_includeDefaultRights.load();
        WriteElements(ar, m_recipients);
        return;
    }
    DWORD kind, includeDefault;
    std::string description;
    // Read into locals, so the right stays as it was until the recipients too have been read.
    ar >> kind >> description >> includeDefault;
    RecipientVector loaded = ReadOwnedElements<CRecipient>(ar);
    CScopedLock lock(*this);
    ReplaceOwnedElements(m_recipients, loaded);
    m_rightType = kind;
    m_description = std::move(description);
    m_includeDefaultRights = includeDefault;
}
