/*
 * Carries out one console request for a session: CheckPermission decides from the session's user
 * account and the operation table whether it may run, and Process performs it against the engine.
 * Listing requests queue one notice per entry on the session's outgoing queue. Upload and modify
 * requests read their data as further frames from the session's channel, after the session has
 * sent the accepted reply. Retrieve requests send whole objects as frames and throw a socket
 * exception when a send fails, so the session answers with an internal-error status. Collections
 * are locked while they are read or changed.
 */
#include "remote/RequestDispatcher.h"

#include "engine/LogFormat.h"
#include "engine/NorvaneEngine.h"
#include "engine/access/AccessFormat.h"
#include "engine/access/AccessStore.h"
#include "engine/access/User.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/Machine.h"
#include "engine/framework/Service.h"
#include "engine/framework/UserAccounts.h"
#include "foundation/Format.h"
#include "foundation/LinkHandshake.h"
#include "foundation/ScopedLock.h"
#include "foundation/X1SocketException.h"
#include "platform/framework/Exception.h"
#include "remote/ConfigurationUploads.h"
#include "remote/RCPFormat.h"
#include "remote/RCPFraming.h"
#include "remote/RCPOperations.h"
#include "remote/RemoteControlSession.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace RCPFormat;
using namespace RCPOperations;

CRequestDispatcher::CRequestDispatcher(CRemoteControlSession& session)
    : m_session(session), m_engine(CNorvaneEngine::Instance()) {}

// --- Permissions -----------------------------------------------------------------------------

BOOL CRequestDispatcher::CheckPermission(const CNVRCPMessage& message) {
    // The session's own user: another console's log-on from this host changes the machine's
    // user, never the rights of this session.
    const std::string userName = m_session.GetUserName();
    // The enabled flag and password are copied out inside the callback for use after it.
    bool enabled = false;
    std::string password;
    const bool known = WithUserAccount(userName, [&](CUser& user) {
        enabled = user.GetAccountEnabled() != FALSE;
        password = user.GetPassword();
    });
    // An unknown or disabled account refuses every request.
    if (!known || !enabled)
        return FALSE;
    // Until the session is logged on, only a password change may pass.
    if (!m_session.IsLoggedOn() && message.Op != kChangePassword)
        return FALSE;
    const Operation* row = Find(message.Op);
    if (row == nullptr)
        return FALSE;
    const Rule& rule = row->mayAsk;
    // Arg1 naming any entry on the row's exception list refuses the request; null entries are
    // skipped.
    for (const char* name : rule.except.names)
        if (name != nullptr && message.Arg1 == name)
            return FALSE;
    switch (rule.permission) {
    case Permission::kGranted:
        return TRUE;
    case Permission::kSystemRight:
        return m_session.IsRightGranted(rule.right);
    case Permission::kServiceRight:
        return IsServiceRightGranted(message.Arg1, rule.right);
    case Permission::kOwnPassword:
        // Arg1 must be the session's own user and Arg2 must match the stored password by SameText,
        // so only one's own password can be changed.
        return message.Arg1 == userName && CLinkHandshake::SameText(message.Arg2, password) ? TRUE
                                                                                            : FALSE;
    case Permission::kNotARequest:
    // Rows that are not requests, or are refused, fall through to FALSE.
    case Permission::kRefused:
        break;
    }
    return FALSE;
}

BOOL CRequestDispatcher::IsServiceRightGranted(const std::string& name, DWORD kind) {
    CRef<CService> service = m_engine.GetServiceManager().FindServiceRef(name);
    if (!service)
        return FALSE;
    // RightEdit selects the service's edit rights, and any other kind its start/stop rights; an
    // unknown service, or an exception from IsGranted, refuses.
    CRight* right = kind == RightEdit ? &service->GetEditRights() : &service->GetStartStopRights();
    try {
        return right->IsGranted(m_session, FALSE);
    } catch (...) {
        DropCurrentException();
    }
    return FALSE;
}

// --- Requests --------------------------------------------------------------------------------

void CRequestDispatcher::Process(const CNVRCPMessage& message) {
    // Each op maps to one action, and an op with no case does nothing. Exceptions propagate to
    // HandleRequest, which replies with an internal error.
    CServiceManager& services = m_engine.GetServiceManager();
    CLocationArray& locations = m_engine.GetLocations();
    CWWWCache& cache = m_engine.GetCache();
    const std::string& arg1 = message.Arg1;
    switch (message.Op) {
    case kCommitConfiguration: m_engine.SaveConfiguration(); break;
    case kReloadConfiguration: m_engine.ReloadConfiguration(); break;

    case kRetrieveUsers: ListUsersAndGroups(); break;
    case kUploadUsers: UploadUsers(); break;
    case kAddUser: AddUserOrGroup(message, false); break;
    case kDeleteUser: m_engine.DeleteUser(arg1); break;
    case kModifyUser: ModifyUserOrGroup(message, false); break;
    case kAddGroup: AddUserOrGroup(message, true); break;
    case kDeleteGroup: DeleteGroup(arg1); break;
    case kModifyGroup: ModifyUserOrGroup(message, true); break;

    case kRetrieveServices: ListServices(); break;
    // Service, location, cache and dialer uploads decode straight into the engine's objects.
    case kUploadServices: m_session.ReceiveObject(services); break;
    case kAddService: AddService(message); break;
    case kDeleteService: services.StopAndDeleteService(arg1); break;
    case kModifyService: ModifyService(message); break;
    case kStartStopService: StartOrStopService(message); break;

    case kRetrievePolicies: SendRights(); break;
    case kUploadPolicies:
    case kModifyPolicies: ReceiveRights(); break;

    case kRetrieveLocations: ListLocations(); break;
    case kUploadLocations: m_session.ReceiveObject(locations); break;
    case kAddLocation:
        ConfigurationUploads::AddLocation(locations, m_session.ReceiveImage());
        break;
    case kDeleteLocation: locations.RemoveLocation(arg1); break;
    case kModifyLocation:
        ConfigurationUploads::ModifyLocation(locations, arg1, m_session.ReceiveImage());
        break;
    case kPromoteLocation: locations.PromoteLocation(arg1); break;
    case kDemoteLocation: locations.DemoteLocation(arg1); break;

    case kRetrieveDialer:
        m_engine.GetDialer().RefreshPhonebook();
        SendWhole(m_engine.GetDialer());
        break;
    case kUploadDialer:
    case kModifyDialer: ReceiveDialer(); break;
    case kDialHangUp: DialOrHangUp(message); break;

    case kRetrieveActivity: ListActivity(); break;
    case kTerminateMachine: m_engine.RemoveMachine(arg1); break;
    case kTerminateSession: TerminateSession(message); break;

    case kSendMessage:
        m_engine.SendToMachineConsoles(arg1, kNotifyMessage, m_session.GetClientAddress(),
                                       m_session.GetUserName(), message.Arg2);
        break;
    case kAttention:
        m_engine.SendToMachineConsoles(arg1, kNotifyAttention, m_session.GetClientAddress(),
                                       m_session.GetUserName(), "");
        break;
    case kChangePassword: m_session.ChangePassword(message); break;

    case kRetrieveCache: SendWhole(cache); break;
    case kUpdateCache: m_session.ReceiveObject(cache); break;
    case kPurgeCache: cache.Purge(); break;
    case kRemoveCacheEntry: cache.RemoveEntryByURL(arg1); break;
    case kRebuildCacheIndex: cache.RebuildIndex(); break;

    case kRegisterEverything:
    case kRegisterAlerts:
    case kRegisterMessages:
    case kRegisterActivity:
    // Every register op registers the session the same way.
    case kRegisterDialer: m_engine.RegisterConsole(&m_session); break;

    // Shutdown is only flagged here; HandleRequest shuts the engine down after the completed reply
    // has been sent.
    case kShutdown: m_session.m_shutDownRequested = true; break;
    default: break;
    }
}

// --- Users and groups ------------------------------------------------------------------------

void CRequestDispatcher::ListUsersAndGroups() {
    CGroupMemberDatabase& users = m_engine.GetUserDatabase();
    CScopedLock lock(users);
    // Entries that are neither CUser nor CGroup are skipped, and the database stays locked while
    // the notices are queued.
    for (const auto& [name, entry] : users) {
        if (dynamic_cast<const CUser*>(entry) != nullptr)
            m_session.QueueMessage(kNotifyUserAdded, name, "", "");
        else if (dynamic_cast<const CGroup*>(entry) != nullptr)
            m_session.QueueMessage(kNotifyGroupAdded, name, "", "");
    }
}

void CRequestDispatcher::UploadUsers() {
    CGroupMemberDatabase& users = m_engine.GetUserDatabase();
    // The received image replaces the whole user database, and OpenAuditFiles then runs on it.
    ConfigurationUploads::ReplaceUserDatabase(users, m_session.ReceiveImage());
    users.OpenAuditFiles();
}

void CRequestDispatcher::AddUserOrGroup(const CNVRCPMessage& message, bool group) {
    // The image is read before the lock is taken, so the channel read does not happen under the
    // lock.
    const std::vector<BYTE> image = m_session.ReceiveImage();
    CGroupMemberDatabase& users = m_engine.GetUserDatabase();
    CScopedLock lock(users);
    CFilterComponent& entry = ConfigurationUploads::AddEntry(users, group, message.Arg1, image);
    // Only a user gets an audit file opened; a group does not.
    if (auto* user = dynamic_cast<CUser*>(&entry))
        user->OpenAuditFile();
}

void CRequestDispatcher::ModifyUserOrGroup(const CNVRCPMessage& message, bool group) {
    const std::vector<BYTE> image = m_session.ReceiveImage();
    CGroupMemberDatabase& users = m_engine.GetUserDatabase();
    CScopedLock lock(users);
    CFilterComponent* entry = ConfigurationUploads::ModifyEntry(users, group, message.Arg1, image);
    // A null entry from ModifyEntry ends the request with nothing saved; otherwise the entry is
    // saved under the user database key by the name in Arg1.
    if (entry == nullptr)
        return;
    if (auto* user = dynamic_cast<CUser*>(entry))
        user->OpenAuditFile();
    entry->SaveToRegistry(SubKeyPath(AccessFormat::kUserDatabaseKey, message.Arg1));
}

void CRequestDispatcher::DeleteGroup(const std::string& name) {
    CGroupMemberDatabase& users = m_engine.GetUserDatabase();
    CScopedLock lock(users);
    // A group only: a user of that name stays.
    if (users.FindGroup(name) != nullptr)
        users.DeleteEntry(name);
}

// --- Services --------------------------------------------------------------------------------

void CRequestDispatcher::ListServices() {
    CServiceManager& services = m_engine.GetServiceManager();
    CScopedLock lock(services);
    // One notice per service name, queued under the manager's lock.
    for (const auto& entry : services)
        m_session.QueueMessage(kNotifyServiceAdded, entry.first, "", "");
}

void CRequestDispatcher::AddService(const CNVRCPMessage& message) {
    std::unique_ptr<CObject> received = m_session.ReceiveTaggedObject(RUNTIME_CLASS(CService));
    // A failed receive or decode yields null and adds nothing.
    if (!received)
        return;
    CServiceManager& services = m_engine.GetServiceManager();
    CScopedLock lock(services);
    CService& service =
        ConfigurationUploads::AddService(services, message.Arg1, std::move(received));
    // A new service has its log file opened and is started only when it is enabled.
    if (service.GetEnabled()) {
        service.OpenLogFile();
        service.StartIfEnabled();
    }
}

void CRequestDispatcher::ModifyService(const CNVRCPMessage& message) {
    const std::vector<BYTE> image = m_session.ReceiveImage();
    CServiceManager& services = m_engine.GetServiceManager();
    CScopedLock lock(services);
    CRef<CService> service = ConfigurationUploads::ModifyService(services, message.Arg1, image);
    if (!service)
        return;
    // The log file is reopened for every modified service, but a restart happens only when the
    // modification asked for one.
    service->OpenLogFile();
    if (service->GetRestartRequested())
        service->Restart();
    service->WriteLog(LogFormat::kLogConfigurationChanged, "%s", "");
}

void CRequestDispatcher::StartOrStopService(const CNVRCPMessage& message) {
    CServiceManager& services = m_engine.GetServiceManager();
    CScopedLock lock(services);
    CService* service = services.FindService(message.Arg1);
    if (service == nullptr)
        return;
    // An Arg2 other than the off or on literal changes nothing, as does an unknown service name.
    if (message.Arg2 == kArgOff)
        service->Stop();
    else if (message.Arg2 == kArgOn)
        service->Start();
}

// --- Rights ----------------------------------------------------------------------------------

void CRequestDispatcher::SendRights() {
    std::vector<std::vector<BYTE>> frames;
    // All right kinds are encoded before any is sent, so an encoding failure sends nothing; a
    // failed send throws, and HandleRequest turns that into an internal-error reply.
    for (DWORD kind = 0; kind < kRightKindCount; ++kind)
        frames.push_back(RCPFraming::Encode(*m_engine.GetRight(kind), false));
    for (const std::vector<BYTE>& frame : frames)
        if (!m_session.SendFrame(frame))
            throw new X1SocketException(0, kCommunicationsFailure);
}

void CRequestDispatcher::SendWhole(CObject& object) {
    const std::vector<BYTE> frame = RCPFraming::Encode(object, false);
    // SendFrame has already logged the failure; the throw makes the request end with an
    // internal-error reply.
    if (!m_session.SendFrame(frame))
        throw new X1SocketException(0, kCommunicationsFailure);
}

void CRequestDispatcher::ReceiveRights() {
    std::vector<ConfigurationUploads::Image> images;
    // One frame per right kind is read in kind order, all before any right is replaced, and
    // ReplaceRights then gets the images and the engine's rights together.
    for (DWORD kind = 0; kind < kRightKindCount; ++kind)
        images.push_back(m_session.ReceiveImage());
    CRight* rights[kRightKindCount];
    for (DWORD kind = 0; kind < kRightKindCount; ++kind)
        rights[kind] = m_engine.GetRight(kind);
    ConfigurationUploads::ReplaceRights(rights, kRightKindCount, images);
}

// --- Locations -------------------------------------------------------------------------------

void CRequestDispatcher::ListLocations() {
    CLocationArray& locations = m_engine.GetLocations();
    CScopedLock lock(locations);
    // Each location is announced by its filter text, in array order.
    for (const CObject* element : locations) {
        const auto* location = static_cast<const CLocation*>(element);
        m_session.QueueMessage(kNotifyLocationAdded, location->GetFilter(), "", "");
    }
}

// --- Activity --------------------------------------------------------------------------------

void CRequestDispatcher::ListActivity() {
    CMachineMap& machines = m_engine.GetMachineMap();
    CScopedLock lock(machines);
    // A snapshot of the map is walked under the map lock. Each machine is locked in turn while its
    // address, user and log-on level are queued, followed by one session-started notice per
    // session with its id and description; entries that are not CMachine are skipped.
    for (const CRef<CObject>& object : machines.Snapshot()) {
        auto* machine = dynamic_cast<CMachine*>(object.Get());
        if (machine == nullptr)
            continue;
        CScopedLock machineLock(*machine);
        const std::string address = machine->GetAddressText();
        const auto level = static_cast<DWORD>(machine->GetLogonState());
        m_session.QueueMessage(kNotifyMachineAdded, address, machine->GetUserName(),
                               FormatText(kNumber, level));
        for (const CRef<CSession>& session : machine->GetSessions())
            m_session.QueueMessage(kNotifySessionStarted, address,
                                   FormatText(kNumber, session->GetSessionId()),
                                   session->GetDescription());
    }
}

void CRequestDispatcher::TerminateSession(const CNVRCPMessage& message) {
    // Arg2 must parse as a decimal session id and Arg1 names the machine; a non-number, or a
    // machine that is not a CMachine, does nothing. The session ends with the idle exit code.
    const std::optional<DWORD> id = ParseDecimalDword(message.Arg2);
    if (!id)
        return;
    CRef<CMachineBase> found = m_engine.GetMachineMap().FindMachineRef(message.Arg1);
    if (auto* machine = dynamic_cast<CMachine*>(found.Get()))
        machine->EndSession(*id, FrameworkFormat::kExitIdle);
}

// --- Dialer ----------------------------------------------------------------------------------

void CRequestDispatcher::ReceiveDialer() {
    // The dialer reads the whole image aside and changes nothing unless all of it is usable.
    CDialer& dialer = m_engine.GetDialer();
    m_session.ReceiveObject(dialer);
    // The dialer's log file is reopened after the upload.
    dialer.OpenLogFile();
}

void CRequestDispatcher::DialOrHangUp(const CNVRCPMessage& message) {
    // Arg2 is parsed as a decimal action number, and an unparsable value makes no request.
    const std::optional<DWORD> action = ParseDecimalDword(message.Arg2);
    if (action)
        m_engine.GetDialer().RequestDialOrHangUp(message.Arg1, *action);
}
