/*
 * Keeps the engine's services in a lockable name-keyed map that holds one reference to each.
 * Services are created by registered class name, both for the registry's ServiceType and for the
 * remote-control service. They are loaded from the registry, saved back to it, or replaced
 * wholesale from a console archive. A replacement first validates the whole incoming set, then
 * swaps it in. When the manager is live, it then stops the old services, waits for their threads,
 * re-ensures the remote-control service and starts everything.
 */
#include "engine/framework/ServiceManager.h"

#include "engine/access/User.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/Service.h"
#include "engine/framework/UserAccounts.h"
#include "foundation/Archive.h"
#include "foundation/RegistryStore.h"
#include "foundation/ScopedLock.h"
#include "platform/framework/Exception.h"
#include "platform/framework/RuntimeClass.h"
#include "platform/kernel/Paths.h"

#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

using namespace FrameworkFormat;

IMPLEMENT_SERIAL(CServiceManager, CLockableMap, 1)

namespace {

CService* AsService(CObject* object) { return dynamic_cast<CService*>(object); }

// A new service of the registered class of that name; null when no service class has it.
std::unique_ptr<CService> NewService(std::string_view className) {
    // The class is checked to derive from CService before it is created, and the object is checked
    // again after creation; the unique_ptr<CObject> deletes an object that is still not a
    // CService.
    const CRuntimeClass* cls = CRuntimeClass::FromName(className);
    if (cls == nullptr || !cls->IsDerivedFrom(RUNTIME_CLASS(CService)))
        return nullptr;
    std::unique_ptr<CObject> object(cls->CreateObject());
    if (AsService(object.get()) == nullptr)
        return nullptr;
    return std::unique_ptr<CService>(AsService(object.release()));
}

// Services held by a map that is being thrown away: each reference given up.
void ReleaseAll(CObjectMap& map) {
    for (auto& entry : map)
        if (entry.second != nullptr)
            entry.second->Release();
    map.RemoveAll();
}

}  // namespace

// Gives up the map's reference to every service still held.
CServiceManager::~CServiceManager() {
    CScopedLock lock(*this);
    ReleaseAll(*this);
}

BOOL CServiceManager::AddService(CService* service) {
    if (service == nullptr)
        return FALSE;
    // The name is read before the map lock is taken; an unsafe name is refused without touching
    // the map.
    const std::string name = service->GetName();
    if (!IsSafeName(name))
        return FALSE;
    CScopedLock lock(*this);
    CService* replaced = AsService(Lookup(name));
    // Adding the object already stored under the name changes nothing. A different object replaces
    // it, and the old one is stopped and its map reference given up only after the new one is in
    // place.
    if (replaced == service)
        return TRUE;
    SetAt(name, service);
    if (replaced != nullptr)
        replaced->StopAndDelete();
    return TRUE;
}

void CServiceManager::RemoveService(std::string_view name) {
    CScopedLock lock(*this);
    RemoveKey(name);
}

CService* CServiceManager::FindService(std::string_view name) const {
    CScopedLock lock(*this);
    return AsService(Lookup(name));
}

// The reference is made while the map lock is held.
CRef<CService> CServiceManager::FindServiceRef(std::string_view name) const {
    CScopedLock lock(*this);
    return CRef<CService>(AsService(Lookup(name)));
}

BOOL CServiceManager::StopAndDeleteService(std::string_view name) {
    CScopedLock lock(*this);
    CService* service = AsService(Lookup(name));
    if (service == nullptr)
        return FALSE;
    // The entry leaves the map before StopAndDelete gives up its reference, so the map never
    // points at a released service.
    RemoveKey(name);
    service->StopAndDelete();
    return TRUE;
}

void CServiceManager::EnsureRemoteControlService() {
    CScopedLock lock(*this);
    CService* service = AsService(Lookup(kRemoteControlName));
    if (service == nullptr) {
        // Its class belongs to the remote-control protocol (remote/), which builds on this
        // layer: it is made by its registered name, as stored services are. Its default
        // object listens on port 808 under that name.
        std::unique_ptr<CService> created = NewService(kRemoteControlClass);
        if (!created)
            throw std::logic_error(std::string("no service class ") + kRemoteControlClass);
        // A newly made console service includes the default rights in all three of its rights.
        created->GetAccessRights().SetIncludeDefaultRights(TRUE);
        created->GetStartStopRights().SetIncludeDefaultRights(TRUE);
        created->GetEditRights().SetIncludeDefaultRights(TRUE);
        // The unique_ptr is released only after SetAt, so it still frees the object if SetAt
        // throws.
        SetAt(kRemoteControlName, created.get());
        service = created.release();
    }
    // Without an Administrator account anybody could log on as it once it is made: the
    // console port then stays on this host, as it does for an empty password.
    bool emptyPassword = true;
    // emptyPassword stays true unless the callback runs and sees a non-empty password, so the
    // loopback binding applies in every other case.
    WithUserAccount(kAdministrator, [&](CUser& user) { emptyPassword = user.GetPassword().empty(); });
    if (emptyPassword)
        service->SetInterfaceAddress(TRUE, kLoopback);
    // The console service is enabled whether it was just made or was loaded disabled.
    service->SetEnabled(TRUE);
}

void CServiceManager::StartServices() {
    CScopedLock lock(*this);
    for (auto& entry : *this) {
        CService* service = AsService(entry.second);
        if (service == nullptr)
            continue;
        // Each service gets its own try, so one that throws does not stop the rest from starting.
        // The log file is opened before the start so start messages have a file to go to.
        try {
            service->OpenLogFile();
            service->StartIfEnabled();
        } catch (...) {
            DropCurrentException();
        }
    }
}

void CServiceManager::StopAndDeleteAll() {
    CScopedLock lock(*this);
    std::vector<CService*> services;
    for (auto& entry : *this)
        if (CService* service = AsService(entry.second))
            services.push_back(service);
    // The map is emptied before any service is stopped, so no lookup during a stop finds a service
    // whose reference is being given up.
    RemoveAll();
    for (CService* service : services) {
        try {
            service->StopAndDelete();
        } catch (...) {
            DropCurrentException();
        }
    }
}

BOOL CServiceManager::SaveToRegistry(const std::string& keyPath) {
    CScopedLock lock(*this);
    bool ok = true;
    try {
        // Names are compared after RegFoldName. Only sub-keys that this manager loaded or saved
        // before, and no longer holds, are deleted: a stored Web that left the map goes, while a
        // sub-key never in m_storedKeys stays.
        std::set<std::string> held;
        for (const auto& entry : *this)
            held.insert(RegFoldName(entry.first));
        for (const std::string& stored : RegEnumSubKeys(keyPath)) {
            const std::string folded = RegFoldName(stored);
            if (m_storedKeys.count(folded) != 0 && held.count(folded) == 0)
                ok &= RegDeleteKeyTree(FormatText(kChildKey, keyPath.c_str(), stored.c_str())) != FALSE;
        }
        // The record becomes the set of names about to be written, before the writes run.
        m_storedKeys = held;
        for (const auto& entry : *this) {
            if (CService* service = AsService(entry.second))
                ok &= service->SaveToRegistry(
                          FormatText(kChildKey, keyPath.c_str(), entry.first.c_str())) != FALSE;
        }
    } catch (...) {
        // Any exception marks the save as failed without escaping.
        DropCurrentException();
        ok = false;
    }
    return ok ? TRUE : FALSE;
}

void CServiceManager::LoadFromRegistry(const std::string& keyPath) {
    CScopedLock lock(*this);
    // Each sub-key becomes a service of its stored ServiceType. Unknown types, failed loads,
    // unsafe names and names already in the map are skipped, and the unique_ptr frees each skipped
    // object; of two sub-keys naming the same service, the one enumerated first wins.
    for (const std::string& subKey : RegEnumSubKeys(keyPath)) {
        const std::string childKey = FormatText(kChildKey, keyPath.c_str(), subKey.c_str());
        const std::string type = RegReadString(childKey, kServiceType, "");
        std::unique_ptr<CService> object = NewService(type);
        CService* service = object.get();
        if (service == nullptr)
            continue;
        try {
            service->LoadFromRegistry(childKey);
        } catch (...) {
            DropCurrentException();
            continue;
        }
        const std::string name = service->GetName();
        if (!IsSafeName(name) || Lookup(name) != nullptr)
            continue;
        SetAt(name, service);
        object.release();
        // The folded sub-key name is recorded so that SaveToRegistry may later delete it; skipped
        // sub-keys are never recorded and so are never deleted.
        m_storedKeys.insert(RegFoldName(subKey));
    }
}

void CServiceManager::Serialize(CArchive& ar) {
    CScopedLock lock(*this);
    if (ar.IsStoring()) {
        CObjectMap::Serialize(ar);
        return;
    }
    // Loading builds a separate manager and checks every entry before the live map changes. Each
    // entry must be a service under a safe name equal to its own name, and the console's name may
    // hold only the remote-control class.
    CServiceManager fresh;
    try {
        fresh.LoadOwned<CService>(ar);
        for (const auto& entry : fresh) {
            CService* service = AsService(entry.second);
            const bool foreignConsoleService =
                service != nullptr && entry.first == kRemoteControlName &&
                !service->IsKindOf(CRuntimeClass::FromName(kRemoteControlClass));
            if (service == nullptr || !IsSafeName(entry.first) ||
                service->GetName() != entry.first || foreignConsoleService)
                throw new CArchiveException(CArchiveException::generic);
        }
    } catch (...) {
        // On any failure the incoming services are released and the exception is rethrown, leaving
        // the live services untouched.
        ReleaseAll(fresh);
        throw;
    }
    // false keeps this manager's record of stored keys, because the loaded services did not come
    // from the registry.
    ReplaceWith(fresh, false);
}

void CServiceManager::ReplaceWith(CServiceManager& fresh, bool takeStoredKeys) {
    CScopedLock lock(*this);
    // Locks this map first, then the fresh one.
    CScopedLock freshLock(fresh);
    if (takeStoredKeys)
        m_storedKeys = std::move(fresh.m_storedKeys);
    fresh.m_storedKeys.clear();
    TakeServicesOf(fresh);
}

void CServiceManager::TakeServicesOf(CObjectMap& fresh) {
    std::vector<CService*> old;
    for (auto& entry : *this)
        if (CService* service = AsService(entry.second))
            old.push_back(service);
    RemoveAll();
    // Pointers move from fresh to this map without Release or AddRef, so the references move with
    // them.
    for (auto& entry : fresh)
        SetAt(entry.first, entry.second);
    fresh.RemoveAll();

    // A manager that is not live only gives up the old references.
    if (!m_live) {
        for (CService* service : old)
            service->Release();
        return;
    }
    // The replaced services stop, and their threads end, before the new ones take their
    // ports.
    std::vector<std::shared_ptr<CEvent>> threadsEnded;
    for (CService* service : old) {
        // The ended event is taken before StopAndDelete, which may free the service.
        if (service->HasStarted())
            threadsEnded.push_back(service->EndedEvent());
        try {
            service->StopAndDelete();
        } catch (...) {
            DropCurrentException();
        }
    }
    // The waits run only after every stop, so the old threads end in parallel; each wait is
    // bounded by kServiceThreadEndWaitMs.
    for (const auto& ended : threadsEnded)
        ended->Wait(kServiceThreadEndWaitMs);
    // The remote-control service is ensured again because the incoming set may lack it, and then
    // every service is started.
    EnsureRemoteControlService();
    StartServices();
}
