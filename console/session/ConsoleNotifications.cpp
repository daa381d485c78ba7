/*
 * Applies the server's notification messages to the console's copy of the configuration and tells
 * the views what changed. Process switches on the op and passes each message to a handler. The
 * handler reads the message's arguments and, for most adds and modifications, a serialized image
 * taken from the frame source. It changes the user database, services, locations, dialer profiles,
 * machines and sessions, or rights under that container's lock. It then posts a view notice naming
 * the target, the op and the changed object, always after the lock is released. Machine and
 * session endings also add usage to the user's account.
 */
#include "console/session/ConsoleNotifications.h"

#include "console/session/MessageBoxStyles.h"
#include "console/session/SessionTexts.h"
#include "console/session/WHTreeItem.h"
#include "dialer/Dialer.h"
#include "engine/NorvaneEngine.h"
#include "engine/access/Right.h"
#include "engine/framework/Machine.h"
#include "engine/framework/Service.h"
#include "engine/framework/Session.h"
#include "foundation/ArchiveException.h"
#include "foundation/Format.h"
#include "foundation/ScopedLock.h"
#include "remote/NVRCPMessage.h"
#include "remote/RCPFormat.h"
#include "remote/RCPFraming.h"
#include "remote/RCPOperations.h"

#include <array>
#include <memory>
#include <optional>

using namespace RCPOperations;
using namespace ViewTargets;

namespace {

void Decode(const std::vector<BYTE>& image, CObject& object) {
    RCPFraming::DecodeInto(image.data(), image.size(), object);
}

// Thrown as a heap pointer; AddService shows how a catcher disposes of one with Delete.
[[noreturn]] void Refuse() { throw new CArchiveException(CArchiveException::generic); }

// Reads `image` into `target`, an object the copy holds, only when the record names `name`
// (read aside first): a record under another name would leave the object under a key that is
// not its own. Throws the archive's exception for a malformed or misnamed record.
template <class T, class NameOf>
void ReadInPlace(const std::vector<BYTE>& image, T& target, const std::string& name, NameOf nameOf) {
    // A fresh object of the target's exact runtime class takes the trial decode, so the target
    // itself is touched only after the name check passes; a class that is not a T is refused.
    std::unique_ptr<CObject> aside(target.GetRuntimeClass()->CreateObject());
    auto* typed = dynamic_cast<T*>(aside.get());
    if (typed == nullptr)
        Refuse();
    Decode(image, *typed);
    // Example: a modify for "sales" whose record decodes with the name "staff" throws, and "sales"
    // keeps its old contents.
    if (nameOf(*typed) != name)
        Refuse();
    // The image is decoded a second time, this time into the target itself.
    Decode(image, target);
}

// The four counters of a session's end, "%u %u %u %u"; none unless all four are numbers.
std::optional<std::array<DWORD, 4>> ParseTraffic(const std::string& text) {
    // Each of the first three fields ends at the next space, and the fourth takes all the rest.
    // Example: "10 20 30 40" gives {10, 20, 30, 40}; with only "10 20 30", the fourth is parsed
    // from empty text.
    std::array<DWORD, 4> counters{};
    std::string_view rest = text;
    for (std::size_t n = 0; n < counters.size(); ++n) {
        const std::size_t space = n + 1 < counters.size() ? rest.find(' ') : std::string_view::npos;
        const std::optional<DWORD> value = ParseDecimalDword(rest.substr(0, space));
        if (!value)
            return std::nullopt;
        counters[n] = *value;
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    return counters;
}

// Stores a new object in a container of the copy, under the container's lock: `store` hands the
// container a reference of its own (FALSE: refused, and the reference is given back). The
// record for the object's new tree item, or none when the container refused it.
template <class Container, class T, class Store>
CRef<CObject> StoreNew(Container& container, const CRef<T>& object, Store store) {
    // The lock covers both the store and the item's creation. On refusal only the caller's
    // reference remains, so a refused object goes when the handler drops it.
    CScopedLock lock(container);
    object->AddRef();
    if (!store(object.Get())) {
        object->Release();
        return {};
    }
    return CRef<CObject>::Adopt(new CWHTreeItem(object, ""));
}

// Null when the address is unknown or its entry is not a CMachine.
CRef<CMachine> FindMachine(CMachineMap& machines, const std::string& address) {
    return CRef<CMachine>(dynamic_cast<CMachine*>(machines.FindMachineRef(address).Get()));
}

}  // namespace

CConsoleNotifications::CConsoleNotifications(CNorvaneEngine& configuration, IWardenhallHost& host,
                                             IFrameSource& frames, RequestQueue queue)
    : m_configuration(configuration), m_host(host), m_frames(frames), m_queue(std::move(queue)) {}

void CConsoleNotifications::UpdateViews(int target, UINT code, CRef<CObject> object) {
    m_host.Views().Post(CViewNotice{target, code, std::move(object)});
}

void CConsoleNotifications::MustChangePassword() { m_host.ChangePassword(SessionTexts::kMustChangePassword); }

void CConsoleNotifications::Process(const CNVRCPMessage& message) {
    const WORD op = message.Op;
    switch (op) {
    // Logging on marks the console and queues each request of kLogOnRequests in order.
    case kNotifyLoggedOn:
        m_loggedOn = true;
        for (WORD request : kLogOnRequests)
            m_queue(request);
        return;
    case kNotifyUserAdded: AddEntry(message, false); return;
    case kNotifyGroupAdded: AddEntry(message, true); return;
    case kNotifyUserDeleted: RemoveEntry(message, false); return;
    case kNotifyGroupDeleted: RemoveEntry(message, true); return;
    case kNotifyUserModified: ModifyEntry(message, false); return;
    case kNotifyGroupModified: ModifyEntry(message, true); return;
    case kNotifyServiceAdded: AddService(message); return;
    case kNotifyServiceDeleted: RemoveService(message); return;
    case kNotifyServiceModified: ModifyService(message); return;
    case kNotifyServiceState: SetServiceState(message); return;
    case kUploadPolicies:  // an upload of another console, had it been echoed
    case kNotifyPolicies: ReceiveRights(); return;
    case kNotifyLocationAdded: AddLocation(message); return;
    case kNotifyLocationDeleted: RemoveLocation(message); return;
    case kNotifyLocationModified: ModifyLocation(message); return;
    case kNotifyLocationPromoted:
    case kNotifyLocationDemoted: MoveLocation(message); return;
    // The dialer and cache payloads are decoded first; their sheets are then told, with no object.
    case kNotifyDialer:
        ReceiveDialer();
        UpdateViews(kDialerSheet, op, {});
        return;
    case kNotifyDialerState: SetDialerStatus(message); return;
    case kNotifyMachineAdded: AddMachine(message); return;
    case kNotifyMachineChanged: ChangeMachine(message); return;
    case kNotifyMachineRemoved: RemoveMachine(message); return;
    case kNotifySessionStarted: AddSession(message); return;
    case kNotifySessionStatus: ChangeSession(message); return;
    case kNotifySessionEnded: RemoveSession(message); return;
    // These register ops and kNotifyAlert all end in the same message box built from Arg1 and
    // Arg2.
    case kRegisterEverything:
    case kRegisterAlerts:
    case kRegisterMessages:
    case kRegisterActivity:
    case kRegisterDialer:
    case kNotifyAlert:
        m_host.Alert(AlertMode::kMessageBox, MB::kIconExclamation, message.Arg1, message.Arg2);
        return;
    // For a received message, the title formats Arg2 and Arg1 into kMessageFrom, the body is Arg3,
    // and Arg1 is passed again as the last argument.
    case kNotifyMessage:
        m_host.Alert(AlertMode::kReceivedMessage, MB::kOk,
                     FormatText(SessionTexts::kMessageFrom, message.Arg2.c_str(), message.Arg1.c_str()),
                     message.Arg3, message.Arg1);
        return;
    case kNotifyMustChangePassword: MustChangePassword(); return;
    case kNotifyCache:
        ReceiveCache();
        UpdateViews(kCacheSheet, op, {});
        return;
    // Ops not handled above go on to the table check below; any other op is ignored.
    default: break;
    }
    // Before the console has logged on, these make it ask for a new password: afterwards
    // anyone's request 100 could.
    const Operation* row = Find(op);
    if (row != nullptr && row->console == ConsoleUse::kAsksPassword && !m_loggedOn)
        MustChangePassword();
}

// --- Shared payloads ---------------------------------------------------------------------------

void CConsoleNotifications::ReceiveRights() {
    // All images are received before any is decoded, and every right is decoded into a fresh
    // object before the first Copy, so a decode that throws leaves every configured right as it
    // was.
    std::array<std::vector<BYTE>, kRightKindCount> images;
    for (std::vector<BYTE>& image : images)
        image = m_frames.ReceiveImage();
    std::array<std::unique_ptr<CRight>, kRightKindCount> rights;
    for (DWORD kind = 0; kind < kRightKindCount; ++kind) {
        rights[kind] = std::make_unique<CRight>();
        Decode(images[kind], *rights[kind]);
    }
    for (DWORD kind = 0; kind < kRightKindCount; ++kind)
        m_configuration.GetRight(kind)->Copy(*rights[kind]);
}

// Decodes straight into the configuration's dialer, with no lock and no name check.
void CConsoleNotifications::ReceiveDialer() { Decode(m_frames.ReceiveImage(), m_configuration.GetDialer()); }

void CConsoleNotifications::ReceiveCache() { Decode(m_frames.ReceiveImage(), m_configuration.GetCache()); }

// --- Users and groups --------------------------------------------------------------------------

void CConsoleNotifications::AddEntry(const CNVRCPMessage& message, bool group) {
    // The image is decoded into a new CUser or a new CGroup, as the op says. Adopt makes the
    // handler's CRef its only reference until StoreNew adds the database's own.
    const std::vector<BYTE> image = m_frames.ReceiveImage();
    CRef<CFilterComponent> entry = CRef<CFilterComponent>::Adopt(
        group ? static_cast<CFilterComponent*>(new CGroup) : new CUser);
    Decode(image, *entry);
    CGroupMemberDatabase& users = m_configuration.GetUserDatabase();
    auto store = [&users](CFilterComponent* stored) { return users.AddEntry(stored); };
    // A view notice goes out only when the database accepted the entry.
    if (CRef<CObject> item = StoreNew(users, entry, store))
        UpdateViews(kConfigurationView, message.Op, std::move(item));
}

void CConsoleNotifications::RemoveEntry(const CNVRCPMessage& message, bool group) {
    // The reference taken under the lock keeps the entry alive past DeleteEntry for the notice. A
    // name the database does not hold, as a user or as a group per the op, ends here.
    CRef<CObject> removed;
    {
        CGroupMemberDatabase& users = m_configuration.GetUserDatabase();
        CScopedLock lock(users);
        removed = CRef<CObject>(users.FindUser(message.Arg1, group ? TRUE : FALSE));
        if (!removed)
            return;
        users.DeleteEntry(message.Arg1);
    }
    UpdateViews(kConfigurationView, message.Op, std::move(removed));
}

void CConsoleNotifications::ModifyEntry(const CNVRCPMessage& message, bool group) {
    // The image is received before the lookup, so it is taken even when no entry matches. The
    // whole read runs under the database lock, and a misnamed record throws out of this handler.
    const std::vector<BYTE> image = m_frames.ReceiveImage();
    CGroupMemberDatabase& users = m_configuration.GetUserDatabase();
    CScopedLock lock(users);
    if (CFilterComponent* entry = users.FindUser(message.Arg1, group ? TRUE : FALSE))
        ReadInPlace(image, *entry, message.Arg1, [](const CFilterComponent& e) { return e.GetName(); });
}

// --- Services ----------------------------------------------------------------------------------

void CConsoleNotifications::AddService(const CNVRCPMessage& message) {
    // Received before decoding, so the frame is taken whether or not a service can be read from
    // it; a failed decode leaves everything as it was.
    const std::vector<BYTE> image = m_frames.ReceiveImage();
    std::unique_ptr<CObject> object;
    try {
        object = RCPFraming::DecodeTagged(image.data(), image.size(), RUNTIME_CLASS(CService));
    } catch (CArchiveException* e) {
        e->Delete();  // no service came: nothing else happens
        return;
    }
    // The decoded object's single reference passes to the CRef; StoreNew adds the manager's.
    CRef<CService> service = CRef<CService>::Adopt(static_cast<CService*>(object.release()));
    CServiceManager& services = m_configuration.GetServiceManager();
    auto store = [&services](CService* stored) { return services.AddService(stored); };
    if (CRef<CObject> item = StoreNew(services, service, store))
        UpdateViews(kConfigurationView, message.Op, std::move(item));
}

void CConsoleNotifications::RemoveService(const CNVRCPMessage& message) {
    // The reference from FindServiceRef is kept for the notice. After RemoveService, the manager's
    // own reference is dropped, so the service lives until this handler is done with it.
    CRef<CService> service;
    {
        CServiceManager& services = m_configuration.GetServiceManager();
        CScopedLock lock(services);
        service = services.FindServiceRef(message.Arg1);
        if (!service)
            return;
        services.RemoveService(message.Arg1);
        service->Release();  // the manager's
    }
    UpdateViews(kConfigurationView, message.Op, std::move(service));
}

void CConsoleNotifications::ModifyService(const CNVRCPMessage& message) {
    // Received before the lookup, like the other modifications. The record must carry the name it
    // is filed under, and the notice goes out after the lock is released.
    const std::vector<BYTE> image = m_frames.ReceiveImage();
    CRef<CService> service;
    {
        CServiceManager& services = m_configuration.GetServiceManager();
        CScopedLock lock(services);
        service = services.FindServiceRef(message.Arg1);
        if (!service)
            return;
        ReadInPlace(image, *service, message.Arg1, [](const CService& s) { return s.GetName(); });
    }
    UpdateViews(kConfigurationView, message.Op, std::move(service));
}

void CConsoleNotifications::SetServiceState(const CNVRCPMessage& message) {
    // A state that is not a decimal number, or an unknown service, changes nothing; this lookup
    // takes no manager lock.
    const std::optional<int> state = ParseDecimalInt(message.Arg2);
    if (!state)
        return;
    CRef<CService> service = m_configuration.GetServiceManager().FindServiceRef(message.Arg1);
    if (!service)
        return;
    service->SetRunState(*state);
    UpdateViews(kConfigurationView, message.Op, std::move(service));
}

// --- Locations ---------------------------------------------------------------------------------

void CConsoleNotifications::AddLocation(const CNVRCPMessage& message) {
    const std::vector<BYTE> image = m_frames.ReceiveImage();
    CRef<CLocation> location = CRef<CLocation>::Adopt(new CLocation);
    Decode(image, *location);
    CLocationArray& locations = m_configuration.GetLocations();
    auto store = [&locations](CLocation* stored) { return locations.AddLocation(stored); };
    if (CRef<CObject> item = StoreNew(locations, location, store))
        UpdateViews(kConfigurationView, message.Op, std::move(item));
}

void CConsoleNotifications::RemoveLocation(const CNVRCPMessage& message) {
    CRef<CLocation> removed;
    {
        CLocationArray& locations = m_configuration.GetLocations();
        CScopedLock lock(locations);
        removed = CRef<CLocation>(locations.FindLocation(message.Arg1));
        if (!removed)
            return;
        locations.RemoveLocation(message.Arg1);
    }
    UpdateViews(kConfigurationView, message.Op, std::move(removed));
}

// Arg1 is looked up and Arg2 is the filter the record must carry. When they differ, Arg2 is tried
// first and Arg1 after. Example: Arg1 "a" and Arg2 "b" find the location under "b" if one exists,
// otherwise under "a", and refuse a record whose filter is not "b".
void CConsoleNotifications::ModifyLocation(const CNVRCPMessage& message) {
    const std::vector<BYTE> image = m_frames.ReceiveImage();
    CRef<CLocation> location;
    {
        CLocationArray& locations = m_configuration.GetLocations();
        CScopedLock lock(locations);
        if (message.Arg1 != message.Arg2)
            location = CRef<CLocation>(locations.FindLocation(message.Arg2));
        if (!location)
            location = CRef<CLocation>(locations.FindLocation(message.Arg1));
        if (!location)
            return;
        ReadInPlace(image, *location, message.Arg2, [](const CLocation& l) { return l.GetFilter(); });
    }
    UpdateViews(kConfigurationView, message.Op, std::move(location));
}

// Promotions and demotions both come here; the op picks the direction, and an unknown location
// changes nothing.
void CConsoleNotifications::MoveLocation(const CNVRCPMessage& message) {
    CRef<CLocation> location;
    {
        CLocationArray& locations = m_configuration.GetLocations();
        CScopedLock lock(locations);
        location = CRef<CLocation>(locations.FindLocation(message.Arg1));
        if (!location)
            return;
        if (message.Op == kNotifyLocationPromoted)
            locations.PromoteLocation(message.Arg1);
        else
            locations.DemoteLocation(message.Arg1);
    }
    UpdateViews(kConfigurationView, message.Op, std::move(location));
}

// --- Dialer ------------------------------------------------------------------------------------

void CConsoleNotifications::SetDialerStatus(const CNVRCPMessage& message) {
    // The status text is stored under the profile map's lock. The notice is posted even when no
    // profile matches, and then it carries no object.
    CDialer& dialer = m_configuration.GetDialer();
    CRef<CDialerProfile> profile;
    {
        CScopedLock lock(dialer.GetProfileMap());
        profile = dialer.FindProfile(message.Arg1);
        if (profile)
            profile->StoreStatusText(message.Arg3);
    }
    UpdateViews(kDialerSheet, message.Op, std::move(profile));
}

// --- Machines and sessions ---------------------------------------------------------------------

void CConsoleNotifications::AddMachine(const CNVRCPMessage& message) {
    // Arg1 is the machine's address and Arg2 its user name; Arg3 is stored as the logon state only
    // when it is a decimal number. An address already in the map is updated in place rather than
    // added twice.
    const std::optional<DWORD> level = ParseDecimalDword(message.Arg3);
    CRef<CObject> item;
    {
        CMachineMap& machines = m_configuration.GetMachineMap();
        CScopedLock lock(machines);
        CRef<CMachine> machine = FindMachine(machines, message.Arg1);
        if (!machine) {
            // Adopt gives this function the new machine's first reference; the AddRef is the one
            // the map keeps.
            machine = CRef<CMachine>::Adopt(new CMachine(message.Arg1));
            machine->AddRef();  // the map's
            machines.AddMachine(machine.Get());
        }
        machine->SetUserName(message.Arg2);
        if (level)
            machine->StoreLogonState(static_cast<int>(*level));
        item = CRef<CObject>::Adopt(new CWHTreeItem(machine, ""));
    }
    UpdateViews(kActivity, message.Op, std::move(item));
}

void CConsoleNotifications::ChangeMachine(const CNVRCPMessage& message) {
    // Unlike in AddMachine, an unknown address is ignored here.
    const std::optional<DWORD> level = ParseDecimalDword(message.Arg3);
    CRef<CMachine> machine = FindMachine(m_configuration.GetMachineMap(), message.Arg1);
    if (!machine)
        return;
    machine->SetUserName(message.Arg2);
    if (level)
        machine->StoreLogonState(static_cast<int>(*level));
    UpdateViews(kActivity, message.Op, std::move(machine));
}

// Nothing happens unless the map holds the machine and agrees to remove it. The map's reference is
// then dropped, and this one keeps the machine alive for the session cleanup, the notice and the
// user name.
void CConsoleNotifications::RemoveMachine(const CNVRCPMessage& message) {
    CRef<CMachine> machine;
    {
        CMachineMap& machines = m_configuration.GetMachineMap();
        CScopedLock lock(machines);
        machine = FindMachine(machines, message.Arg1);
        if (!machine || !machines.RemoveMachine(machine.Get()))
            return;
        machine->Release();  // the map's
    }
    machine->DeleteAllSessions();
    UpdateViews(kActivity, message.Op, machine);
    // When Arg2 is a decimal number, it is added as seconds to the usage of the machine's user,
    // with zero traffic; for example, "3600" adds 3600 seconds.
    if (const std::optional<DWORD> seconds = ParseDecimalDword(message.Arg2))
        AddUsage(machine->GetUserName(), {0, 0, 0, 0}, *seconds);
}

void CConsoleNotifications::AddSession(const CNVRCPMessage& message) {
    // Arg1 is the machine's address, Arg2 the session id and Arg3 the description; the tree item
    // also gets Arg1 as its second argument.
    const std::optional<DWORD> id = ParseDecimalDword(message.Arg2);
    if (!id)
        return;
    CRef<CMachine> machine = FindMachine(m_configuration.GetMachineMap(), message.Arg1);
    if (!machine)
        return;
    CRef<CSession> session = CRef<CSession>::Adopt(new CSession);
    session->SetDescription(message.Arg3);
    machine->AddSessionRecord(*session, *id);
    UpdateViews(kActivity, message.Op, CRef<CObject>::Adopt(new CWHTreeItem(session, message.Arg1)));
}

void CConsoleNotifications::ChangeSession(const CNVRCPMessage& message) {
    // The id and the machine are both looked up before either is checked, and a missing one ends
    // the update.
    const std::optional<DWORD> id = ParseDecimalDword(message.Arg2);
    CRef<CMachine> machine = FindMachine(m_configuration.GetMachineMap(), message.Arg1);
    if (!id || !machine)
        return;
    CRef<CSession> session = machine->FindSessionRef(*id);
    if (!session)
        return;
    // The session takes the machine's present user before its description is replaced.
    machine->CopyUserTo(*session);
    session->SetDescription(message.Arg3);
    UpdateViews(kActivity, message.Op, std::move(session));
}

void CConsoleNotifications::RemoveSession(const CNVRCPMessage& message) {
    const std::optional<DWORD> id = ParseDecimalDword(message.Arg2);
    CRef<CMachine> machine = FindMachine(m_configuration.GetMachineMap(), message.Arg1);
    if (!id || !machine)
        return;
    // The session's reference outlives RemoveSession, for the notice and for the user name.
    CRef<CSession> session = machine->FindSessionRef(*id);
    if (!session)
        return;
    machine->RemoveSession(*id);
    UpdateViews(kActivity, message.Op, session);
    // An empty Arg3 adds no usage. Otherwise the four counters go to the session user's account,
    // with zero seconds, only when all four parse; for example, "100 200 300 400".
    if (message.Arg3.empty())
        return;
    if (const std::optional<std::array<DWORD, 4>> traffic = ParseTraffic(message.Arg3))
        AddUsage(session->GetUserName(), {(*traffic)[0], (*traffic)[1], (*traffic)[2], (*traffic)[3]}, 0);
}

// Under the database lock, the named account gains the traffic and seconds. An unknown name
// changes nothing and posts no notice; otherwise the user goes to the user-sheet target with the
// counters code.
void CConsoleNotifications::AddUsage(const std::string& userName, const DWORD (&traffic)[4], DWORD seconds) {
    CRef<CUser> user;
    {
        CGroupMemberDatabase& users = m_configuration.GetUserDatabase();
        CScopedLock lock(users);
        user = CRef<CUser>(users.FindUserAccount(userName));
        if (!user)
            return;
        user->AddUsage(traffic[0], traffic[1], traffic[2], traffic[3], seconds);
    }
    UpdateViews(kUserSheet, ViewCodes::kUserCounters, std::move(user));
}
