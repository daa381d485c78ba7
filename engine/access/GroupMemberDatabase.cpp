/*
 * Keeps the user database: a lockable map from entry name to the user or group it owns, with each
 * group pointed back at the database that holds it. A name is admitted only when it is valid,
 * differs in letter case from every other held name, and respects the built-in names. Entries can
 * be added, replaced and deleted one at a time, with each change written under UserDatabase unless
 * the database is storeless. The whole database can also be replaced from an archive or the store:
 * the new map is built unlocked, checked, then swapped in under the lock, so a failed load leaves
 * the held entries unchanged. Entries leaving the map are let go (groups detached, users' audit
 * files closed) before they are given up.
 */
#include "engine/access/GroupMemberDatabase.h"

#include "engine/LogFile.h"
#include "engine/access/AccessFormat.h"
#include "engine/access/AccessStore.h"
#include "engine/access/AccessTexts.h"
#include "foundation/Archive.h"
#include "foundation/RegistryStore.h"
#include "foundation/ScopedLock.h"
#include "platform/kernel/Paths.h"

#include <memory>
#include <unordered_set>

IMPLEMENT_SERIAL(CGroupMemberDatabase, CLockableMap, 1)

namespace {

// A built-in name and the kind of entry it must be, used by ClashesWithBuiltIn and
// HoldsBuiltInEntries.
struct BuiltInName {
    const char* name;
    bool isGroup;
};
constexpr BuiltInName kBuiltInNames[] = {
    {AccessTexts::kAdministrator, false},
    {AccessTexts::kGuest, false},
    {AccessTexts::kAdministrators, true},
    {AccessTexts::kUsers, true},
};

// A built-in name belongs to its built-in entry alone: no other letter case of it, and no
// entry of the other kind, may take it (the built-ins are re-created at every start).
bool ClashesWithBuiltIn(std::string_view name, bool isGroup) {
    // Example: a user "guest" or a group "Guest" clashes with the built-in user Guest, but a user
    // named exactly "Guest" does not, so that built-in can be replaced in place.
    for (const BuiltInName& builtIn : kBuiltInNames) {
        if (RegNamesEqual(name, builtIn.name) && (name != builtIn.name || isGroup != builtIn.isGroup))
            return true;
    }
    return false;
}

// The entry as a user or group of the database, or null for anything else: for objects
// that are not yet known to be entries (offered or freshly loaded).
CFilterComponent* AsEntry(CObject* object) {
    auto* entry = dynamic_cast<CFilterComponent*>(object);
    // The cast alone is not enough: components of kind other pass it but are refused here.
    if (entry == nullptr || entry->GetEntryKind() == CFilterComponent::EntryKind::other)
        return nullptr;
    return entry;
}

// A value the map of a database in use holds: always a user or a group (AddEntry, the loads
// and CheckLoaded admit nothing else), so it is taken as an entry without asking the run-time
// type.
CFilterComponent* HeldEntry(CObject* value) { return static_cast<CFilterComponent*>(value); }

bool IsGroup(const CFilterComponent* entry) {
    return entry->GetEntryKind() == CFilterComponent::EntryKind::group;
}

std::string EntryKeyPath(std::string_view name) {
    return SubKeyPath(AccessFormat::kUserDatabaseKey, name);
}

}  // namespace

CGroupMemberDatabase::~CGroupMemberDatabase() { RemoveAll(); }

bool CGroupMemberDatabase::IsValidName(std::string_view name) {
    // The length limit keeps the name usable as a single key name under UserDatabase.
    return name.size() <= REG_MAX_KEY_NAME && IsSafeName(std::string(name));
}

// The caller holds the lock. On TRUE, *replacing is the held entry of the same name and kind that
// the new one would displace, or null. Example: with user "Alice" held, a user "Alice" may take
// the name (replacing her), but a group "Alice" or a user "alice" may not.
bool CGroupMemberDatabase::MayTake(std::string_view name, bool isGroup, CFilterComponent** replacing) const {
    *replacing = nullptr;
    if (!IsValidName(name) || ClashesWithBuiltIn(name, isGroup))
        return false;
    for (const auto& [key, entry] : *this) {
        if (key == name) {
            if (IsGroup(HeldEntry(entry)) != isGroup)
                return false;
            *replacing = HeldEntry(entry);
        } else if (RegNamesEqual(key, name)) {
            return false;
        }
    }
    return true;
}

// The answer holds only for the moment; AddEntry checks again under its own lock.
BOOL CGroupMemberDatabase::CanTakeName(std::string_view name, bool isGroup) const {
    CScopedLock lock(*this);
    CFilterComponent* replacing = nullptr;
    return MayTake(name, isGroup, &replacing) ? TRUE : FALSE;
}

void CGroupMemberDatabase::Adopt(CFilterComponent* entry) {
    // The map files the entry under its current name, so a later rename is caught by AddEntry's
    // held check.
    SetAt(entry->GetName(), entry);
    if (IsGroup(entry))
        static_cast<CGroup*>(entry)->SetDatabase(this);
}

void CGroupMemberDatabase::LetGo(CObject* value) {
    // Also called for what a refused upload left in a fresh map, which may be anything.
    CFilterComponent* entry = AsEntry(value);
    if (entry == nullptr)
        return;
    if (IsGroup(entry))
        static_cast<CGroup*>(entry)->SetDatabase(nullptr);
    else
        static_cast<CUser*>(entry)->CloseAuditFile();
}

// TRUE means the database now holds and owns the entry; on FALSE the caller keeps it. A failed
// store write still returns TRUE and shows only in *saved, which stays FALSE for a storeless
// database.
BOOL CGroupMemberDatabase::AddEntry(CFilterComponent* entry, BOOL* saved) {
    if (saved != nullptr)
        *saved = FALSE;
    if (entry == nullptr || AsEntry(entry) == nullptr)
        return FALSE;
    CScopedLock lock(*this);
    const std::string& name = entry->GetName();
    bool held = false;
    for (const auto& [key, value] : *this) {
        if (value == entry) {
            if (key != name)
                return FALSE;  // renamed while held: it would sit under two names
            held = true;
        }
    }
    // An entry already held under its own name is not admitted again, only saved again.
    if (!held) {
        CFilterComponent* replacing = nullptr;
        if (!MayTake(name, IsGroup(entry), &replacing))
            return FALSE;
        Adopt(entry);  // the only step that may throw (allocation), before anything is given up
        // Adopt has already overwritten the replaced entry's slot, so it is let go and released
        // only here.
        if (replacing != nullptr) {
            LetGo(replacing);
            replacing->Release();
        }
    }
    const BOOL stored = m_storeless ? FALSE : entry->SaveToRegistry(EntryKeyPath(name));
    if (saved != nullptr)
        *saved = stored;
    return TRUE;
}

// Returns TRUE only when an entry of exactly that name was removed; when none was, the store key
// is still deleted, clearing a leftover key.
BOOL CGroupMemberDatabase::DeleteEntry(std::string_view name) {
    if (!IsValidName(name))
        return FALSE;  // such a name is never held, and as a key path it could reach others
    CScopedLock lock(*this);
    CObject* entry = Lookup(name);
    const bool present = entry != nullptr;
    if (present) {
        RemoveKey(name);
        LetGo(entry);
        entry->Release();
    }
    if (m_storeless)
        return present ? TRUE : FALSE;
    for (const auto& [key, value] : *this) {
        // Example: deleting "alice" while "Alice" is held removes nothing and keeps the key that
        // Alice uses.
        if (RegNamesEqual(key, name))
            return present ? TRUE : FALSE;  // the store's key is that entry's
    }
    RegDeleteKeyTree(EntryKeyPath(name));
    return present ? TRUE : FALSE;
}

// The lock ends on return, so a caller that keeps using the pointer must hold the database's lock
// across both, as IsEnabledAccount and GetUserRequestValue do.
CFilterComponent* CGroupMemberDatabase::FindEntry(std::string_view name) const {
    CScopedLock lock(*this);
    CObject* value = Lookup(name);
    return value != nullptr ? HeldEntry(value) : nullptr;
}

CFilterComponent* CGroupMemberDatabase::FindUser(std::string_view name, BOOL wantGroup) const {
    CScopedLock lock(*this);
    CObject* value = Lookup(name);
    // An entry of the other kind under that name yields null, just as an absent one does.
    if (value == nullptr || IsGroup(HeldEntry(value)) != (wantGroup != FALSE))
        return nullptr;
    return HeldEntry(value);
}

CUser* CGroupMemberDatabase::FindUserAccount(std::string_view name) const {
    return static_cast<CUser*>(FindUser(name, FALSE));
}

bool CGroupMemberDatabase::IsEnabledAccount(std::string_view name) const {
    CScopedLock lock(*this);
    const CUser* user = FindUserAccount(name);
    return user != nullptr && user->GetAccountEnabled() != FALSE;
}

CGroup* CGroupMemberDatabase::FindGroup(std::string_view name) const {
    return static_cast<CGroup*>(FindUser(name, TRUE));
}

void CGroupMemberDatabase::RemoveAll() {
    CScopedLock lock(*this);
    // Entries are let go before DeleteElements gives them up, so no group still points at this
    // database.
    for (const auto& [key, entry] : *this)
        LetGo(entry);
    DeleteElements();
}

// Locks this database, then fresh. After the swap, fresh holds the previous entries, and its
// RemoveAll disposes of them.
void CGroupMemberDatabase::ReplaceWith(CGroupMemberDatabase& fresh) {
    CScopedLock lock(*this);
    CScopedLock freshLock(fresh);
    TakeEntriesOf(fresh);
    fresh.RemoveAll();
}

bool CGroupMemberDatabase::HoldsBuiltInEntries() const {
    CScopedLock lock(*this);
    for (const BuiltInName& builtIn : kBuiltInNames) {
        // An entry with the right name but the wrong kind counts as missing.
        if (FindUser(builtIn.name, builtIn.isGroup ? TRUE : FALSE) == nullptr)
            return false;
    }
    return true;
}

// Adds only the built-ins that are missing, users first so the groups can list them as members.
// Each new entry is saved through AddEntry.
void CGroupMemberDatabase::CreateBuiltInAccounts() {
    using namespace AccessTexts;
    CScopedLock lock(*this);
    auto addUser = [&](const char* name, const char* description, BOOL mustChangePassword) {
        if (FindEntry(name) != nullptr)
            return;
        auto user = std::make_unique<CUser>(name, "", "", description);
        user->SetUserMustChangePassword(mustChangePassword);
        // Ownership passes only when AddEntry accepts; otherwise the unique_ptr deletes the
        // account.
        if (AddEntry(user.get()))
            user.release();
    };
    auto addGroup = [&](const char* name, const char* description,
                        std::initializer_list<const char*> members) {
        if (FindEntry(name) != nullptr)
            return;
        auto group = std::make_unique<CGroup>(name, description);
        for (const char* member : members) {
            // A member that could not be found is left out rather than failing the group.
            if (const CFilterComponent* entry = FindEntry(member))
                group->AddMember(*entry);
        }
        if (AddEntry(group.get()))
            group.release();
    };
    addUser(kAdministrator, kAdministratorDescription, TRUE);
    addUser(kGuest, kGuestDescription, FALSE);
    addGroup(kAdministrators, kAdministratorsDescription, {kAdministrator});
    addGroup(kUsers, kUsersDescription, {kAdministrator, kGuest});
}

void CGroupMemberDatabase::OpenAuditFiles() {
    CScopedLock lock(*this);
    for (const auto& [key, entry] : *this) {
        if (!IsGroup(HeldEntry(entry)))
            static_cast<CUser*>(HeldEntry(entry))->OpenAuditFile();
    }
}

BOOL CGroupMemberDatabase::WriteAudit(CLogManager& manager, const std::string& userName,
                                      DWORD eventBit, const SessionLogFields& session,
                                      const char* format, ...) const {
    va_list args;
    va_start(args, format);
    const BOOL posted = WriteAuditV(manager, userName, eventBit, session, format, args);
    va_end(args);
    return posted;
}

BOOL CGroupMemberDatabase::WriteAuditV(CLogManager& manager, const std::string& userName,
                                       DWORD eventBit, const SessionLogFields& session,
                                       const char* format, va_list args) const {
    // Checked before the lock is taken, so with no audit log open the call costs no lock.
    if (!CLogFile::AnyAuditLogOpen())
        return FALSE;  // no audit file is open: no line could be written
    CScopedLock lock(*this);
    const CUser* user = FindUserAccount(userName);
    if (user == nullptr || !user->GetAuditUser())
        return FALSE;
    return PostAuditLogLineV(manager, user->GetAuditFile(), user->GetAuditOptions(), eventBit,
                             session, format, args);
}

// The caller holds this database's lock. After the swap, fresh holds the previous entries, which
// are let go and later disposed of with fresh; the groups now held are pointed at this database.
void CGroupMemberDatabase::TakeEntriesOf(CGroupMemberDatabase& fresh) {
    SwapEntries(fresh);
    for (const auto& [key, entry] : fresh)
        LetGo(entry);
    for (const auto& [key, entry] : *this) {
        if (IsGroup(HeldEntry(entry)))
            static_cast<CGroup*>(HeldEntry(entry))->SetDatabase(this);
    }
}

void CGroupMemberDatabase::CheckLoaded() const {
    std::unordered_set<std::string> folded;
    for (const auto& [key, object] : *this) {
        const CFilterComponent* entry = AsEntry(object);
        // Rejects a non-entry, an entry filed under a key other than its own name, an invalid or
        // clashing name, and any name repeated in letter case.
        if (entry == nullptr || entry->GetName() != key || !IsValidName(key) ||
            ClashesWithBuiltIn(key, IsGroup(entry)) || !folded.insert(RegFoldName(key)).second)
            throw new CArchiveException(CArchiveException::generic);
    }
}

void CGroupMemberDatabase::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        CScopedLock lock(*this);
        CObjectMap::Serialize(ar);
        return;
    }
    // Users have the lockable object as their run-time base, groups the filter component:
    // the common class admits both, and CheckLoaded refuses every other.
    CGroupMemberDatabase fresh;
    fresh.LoadOwned<CFilterComponent>(ar, RUNTIME_CLASS(CLockableObject));
    fresh.CheckLoaded();
    CScopedLock lock(*this);
    TakeEntriesOf(fresh);
}

BOOL CGroupMemberDatabase::SaveToRegistry(const std::string& keyPath) const {
    CScopedLock lock(*this);
    std::unordered_set<std::string> names;
    for (const auto& [key, entry] : *this)
        names.insert(RegFoldName(key));
    // Deletes each sub-key whose folded name matches no held entry, such as a deleted account's
    // key or one of unknown Type. The first failure stops the save with FALSE, possibly after some
    // keys have already changed.
    for (const std::string& subKey : RegEnumSubKeys(keyPath)) {
        if (names.count(RegFoldName(subKey)) == 0 && !RegDeleteKeyTree(SubKeyPath(keyPath, subKey)))
            return FALSE;
    }
    for (const auto& [key, entry] : *this) {
        if (!HeldEntry(entry)->SaveToRegistry(SubKeyPath(keyPath, key)))
            return FALSE;
    }
    return TRUE;
}

// Only users have statistics; the save stops at the first failure.
BOOL CGroupMemberDatabase::SaveStatistics(const std::string& keyPath) const {
    CScopedLock lock(*this);
    for (const auto& [key, entry] : *this) {
        const CFilterComponent* held = HeldEntry(entry);
        if (!IsGroup(held) && !static_cast<const CUser*>(held)->SaveStatistics(SubKeyPath(keyPath, key)))
            return FALSE;
    }
    return TRUE;
}

void CGroupMemberDatabase::LoadFromRegistry(const std::string& keyPath) {
    using namespace AccessFormat;
    CGroupMemberDatabase fresh;
    std::unordered_set<std::string> folded;
    // The store is read without this database's lock. Each entry is filed under its Name value,
    // not under its sub-key's name.
    for (const std::string& subKey : RegEnumSubKeys(keyPath)) {
        const std::string path = SubKeyPath(keyPath, subKey);
        const std::string type = RegReadString(path, kType, "");
        std::unique_ptr<CFilterComponent> entry;
        if (type == kTypeUser)
            entry = std::make_unique<CUser>();
        else if (type == kTypeGroup)
            entry = std::make_unique<CGroup>();
        else
            continue;
        entry->LoadFromRegistry(path);
        const std::string& name = entry->GetName();
        // A skipped sub-key stays in the store until the next save; among names that differ only
        // in letter case, the first one enumerated wins.
        if (!IsValidName(name) || ClashesWithBuiltIn(name, IsGroup(entry.get())) ||
            !folded.insert(RegFoldName(name)).second)
            continue;
        fresh.SetAt(name, entry.get());
        // Released only after SetAt has stored it, so an exception from SetAt leaves the
        // unique_ptr owning the entry.
        entry.release();
    }
    CScopedLock lock(*this);
    // The previous entries are disposed of with fresh when this returns.
    TakeEntriesOf(fresh);
}
