/*
 * Holds the configuration every proxy service shares behind one re-entrant settings mutex. It
 * moves that configuration between the live object, registry values and an archive record. A load
 * from either source builds a complete Settings value aside and swaps it in under the lock, so
 * readers never see half a load. Sessions get their place through TakeSessionPlace, which stacks
 * the service's own ceiling and, for every kind but remote control, the engine's; refusals go to
 * WriteLog and the event log. The socket helpers bind, report failed starts, and keep the
 * listening port registered with the outbound target guard until the service stops or is
 * destroyed.
 */
#include "engine/framework/Service.h"

#include "engine/LogFormat.h"
#include "engine/LogWriters.h"
#include "engine/framework/EngineHost.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/QuietClose.h"
#include "foundation/Archive.h"
#include "foundation/RegistryStore.h"
#include "platform/net/Resolver.h"
#include "platform/net/SocketErrors.h"
#include "platform/service/EventLog.h"

#include <algorithm>
#include <climits>
#include <utility>

using namespace FrameworkFormat;

// Registers the class under its runtime name, which SaveToRegistry stores as ServiceType and the
// service manager uses to recreate the object.
IMPLEMENT_SERIAL(CService, CObject, 1)

namespace {

// Builds a sub-key path from a format that embeds the parent key; used for the three rights'
// sub-keys.
std::string ChildKey(const char* format, const std::string& keyPath) {
    return FormatText(format, keyPath.c_str());
}

}  // namespace

CService::CService() { ApplyRightIdentities(); }

// The non-proxy-request port starts equal to the listening port; every other setting keeps the
// Settings defaults.
CService::CService(UINT port, std::string name, std::string description, BOOL critical) {
    m_settings.portNumber = port;
    m_settings.nonProxyRequestPort = port;
    m_settings.name = std::move(name);
    m_settings.description = std::move(description);
    m_settings.criticalService = critical;
    ApplyRightIdentities();
}

// Unregisters a still-remembered port in case the last reference goes without StopListening having
// run; ForgetListeningPort returns at once when the port was already cleared.
CService::~CService() {
    CloseQuietly(m_socket);
    ForgetListeningPort();
}

// Gives each right its fixed kind and description; called after construction and again after every
// registry load, so the three keep these identities whatever a right's load read.
void CService::ApplyRightIdentities() {
    m_accessRights.SetRightType(kAccessRightKind);
    m_accessRights.SetDescription(kAccessRightsDescription);
    m_startStopRights.SetRightType(kStartStopRightKind);
    m_startStopRights.SetDescription(kStartStopRightsDescription);
    m_editRights.SetRightType(kEditRightKind);
    m_editRights.SetDescription(kEditRightsDescription);
}

// --- Virtual operations ---------------------------------------------------------------------

void CService::StartIfEnabled() {}

// Release gives up the caller's reference and may destroy this object, so nothing may touch
// members after it.
void CService::StopAndDelete() {
    Stop();
    Release();
}

void CService::Start() {}

void CService::Stop() {}

// The restart flag is cleared only after Start returns.
void CService::Restart() {
    Stop();
    Start();
    SetRestartRequested(FALSE);
    WriteLog(LogFormat::kLogServiceEvent, "%s", kServiceRestarted);
}

std::string CService::GetName() const {
    CMutexLock lock(m_settingsMutex);
    return m_settings.name;
}

void CService::SetName(const std::string& name) {
    CMutexLock lock(m_settingsMutex);
    m_settings.name = name;
}

std::string CService::GetDescription() const {
    CMutexLock lock(m_settingsMutex);
    return m_settings.description;
}

void CService::SetDescription(const std::string& description) {
    CMutexLock lock(m_settingsMutex);
    m_settings.description = description;
}

BOOL CService::SaveToRegistry(const std::string& keyPath) const {
    CMutexLock lock(m_settingsMutex);
    const Settings& s = m_settings;
    // The runtime class name goes first so a loader can choose the class before reading the rest.
    // Each later write uses &= rather than &&, so every value is still written after an earlier
    // failure, and the result only records that something failed.
    bool ok = RegWriteString(keyPath, kServiceType, GetRuntimeClass()->GetName());
    ok &= RegWriteString(keyPath, kName, s.name) != FALSE;
    ok &= RegWriteString(keyPath, kDescription, s.description) != FALSE;
    ok &= RegWriteDWORD(keyPath, kPortNumber, s.portNumber) != FALSE;
    ok &= RegWriteDWORD(keyPath, kSpecifiedInterfaceAddress, s.specifiedInterfaceAddress) != FALSE;
    ok &= RegWriteString(keyPath, kInterfaceAddress, s.interfaceAddress) != FALSE;
    ok &= RegWriteDWORD(keyPath, kEnabled, s.enabled) != FALSE;
    ok &= RegWriteDWORD(keyPath, kCriticalService, s.criticalService) != FALSE;
    ok &= RegWriteDWORD(keyPath, kTimeOutSessions, s.timeOutSessions) != FALSE;
    ok &= RegWriteDWORD(keyPath, kSessionTimeout, s.sessionTimeout) != FALSE;
    ok &= RegWriteDWORD(keyPath, kNonProxyRequestAction, s.nonProxyRequestAction) != FALSE;
    ok &= RegWriteString(keyPath, kNonProxyRequestHost, s.nonProxyRequestHost) != FALSE;
    ok &= RegWriteDWORD(keyPath, kNonProxyRequestPort, s.nonProxyRequestPort) != FALSE;
    ok &= RegWriteDWORD(keyPath, kLoggingEnabled, s.loggingEnabled) != FALSE;
    ok &= RegWriteDWORD(keyPath, kLogOptions, s.logOptions) != FALSE;
    ok &= RegWriteDWORD(keyPath, kLimitSessions, s.limitSessions) != FALSE;
    ok &= RegWriteDWORD(keyPath, kSessionLimit, s.sessionLimit) != FALSE;
    // Rights are saved while the settings mutex is held, keeping the lock order of settings, then
    // rights.
    ok &= m_accessRights.SaveToRegistry(ChildKey(kAccessRightsKey, keyPath)) != FALSE;
    ok &= m_startStopRights.SaveToRegistry(ChildKey(kStartStopRightsKey, keyPath)) != FALSE;
    ok &= m_editRights.SaveToRegistry(ChildKey(kEditRightsKey, keyPath)) != FALSE;
    return ok ? TRUE : FALSE;
}

void CService::LoadFromRegistry(const std::string& keyPath) {
    // Values are read into a local Settings without the lock, so registry reads never block
    // readers. ServiceType is not read here because the manager already used it to choose the
    // class.
    Settings s;
    s.name = RegReadString(keyPath, kName, "");
    s.description = RegReadString(keyPath, kDescription, "");
    s.portNumber = RegReadDWORD(keyPath, kPortNumber, 0);
    s.specifiedInterfaceAddress = RegReadDWORD(keyPath, kSpecifiedInterfaceAddress, 0);
    s.interfaceAddress = RegReadString(keyPath, kInterfaceAddress, kAnyInterface);
    s.enabled = RegReadDWORD(keyPath, kEnabled, 1);
    s.criticalService = RegReadDWORD(keyPath, kCriticalService, 0);
    s.timeOutSessions = RegReadDWORD(keyPath, kTimeOutSessions, 1);
    s.sessionTimeout = RegReadDWORD(keyPath, kSessionTimeout, kLoadedSessionTimeout);
    s.nonProxyRequestAction = RegReadDWORD(keyPath, kNonProxyRequestAction, 0);
    s.nonProxyRequestHost = RegReadString(keyPath, kNonProxyRequestHost, "");
    // The default is the port just read, so a key with PortNumber 8080 and no NonProxyRequestPort
    // loads 8080 for both.
    s.nonProxyRequestPort = RegReadDWORD(keyPath, kNonProxyRequestPort, s.portNumber);
    s.loggingEnabled = RegReadDWORD(keyPath, kLoggingEnabled, 1);
    s.logOptions = RegReadDWORD(keyPath, kLogOptions, 219);
    s.limitSessions = RegReadDWORD(keyPath, kLimitSessions, 0);
    s.sessionLimit = RegReadDWORD(keyPath, kSessionLimit, kLoadedSessionLimit);

    CMutexLock lock(m_settingsMutex);
    // restartRequested has no registry value, so a reload carries the live flag over rather than
    // resetting it.
    s.restartRequested = m_settings.restartRequested;
    m_settings = std::move(s);
    m_accessRights.LoadFromRegistry(ChildKey(kAccessRightsKey, keyPath));
    m_startStopRights.LoadFromRegistry(ChildKey(kStartStopRightsKey, keyPath));
    m_editRights.LoadFromRegistry(ChildKey(kEditRightsKey, keyPath));
    ApplyRightIdentities();
}

// An exception from ReadRecord propagates before ApplyRecord runs, and the unique_ptr frees the
// partial record.
void CService::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        StoreRecord(ar);
        return;
    }
    std::unique_ptr<Record> record = ReadRecord(ar);
    ApplyRecord(*record);
}

void CService::StoreRecord(CArchive& ar) {
    CMutexLock lock(m_settingsMutex);
    const Settings& s = m_settings;
    // This field order must stay identical to ReadRecord's. Unlike the registry form, the archive
    // carries restartRequested.
    ar << s.name << s.description << s.portNumber << s.specifiedInterfaceAddress
       << s.interfaceAddress << s.enabled << s.criticalService << s.timeOutSessions
       << s.sessionTimeout << s.nonProxyRequestAction << s.nonProxyRequestHost
       << s.nonProxyRequestPort << s.loggingEnabled << s.logOptions << s.restartRequested
       << s.limitSessions << s.sessionLimit;
    m_accessRights.Serialize(ar);
    m_startStopRights.Serialize(ar);
    m_editRights.Serialize(ar);
}

// Takes no lock: it writes only into the new record, never the live settings.
std::unique_ptr<CService::Record> CService::ReadRecord(CArchive& ar) const {
    auto record = std::make_unique<Record>();
    Settings& s = record->settings;
    ar >> s.name >> s.description >> s.portNumber >> s.specifiedInterfaceAddress >>
        s.interfaceAddress >> s.enabled >> s.criticalService >> s.timeOutSessions >>
        s.sessionTimeout >> s.nonProxyRequestAction >> s.nonProxyRequestHost >>
        s.nonProxyRequestPort >> s.loggingEnabled >> s.logOptions >> s.restartRequested >>
        s.limitSessions >> s.sessionLimit;
    record->accessRights.Serialize(ar);
    record->startStopRights.Serialize(ar);
    record->editRights.Serialize(ar);
    return record;
}

// Settings and all three rights change under one hold of the settings mutex, so a reader never
// sees new settings paired with old rights.
void CService::ApplyRecord(Record& record) {
    CMutexLock lock(m_settingsMutex);
    m_settings = std::move(record.settings);
    m_accessRights.Copy(record.accessRights);
    m_startStopRights.Copy(record.startStopRights);
    m_editRights.Copy(record.editRights);
}

// --- Settings -------------------------------------------------------------------------------

CService::Settings CService::GetSettings() const {
    CMutexLock lock(m_settingsMutex);
    return m_settings;
}

void CService::SetSettings(const Settings& settings) {
    CMutexLock lock(m_settingsMutex);
    m_settings = settings;
}

DWORD CService::GetPortNumber() const {
    CMutexLock lock(m_settingsMutex);
    return m_settings.portNumber;
}

void CService::SetPortNumber(DWORD port) {
    CMutexLock lock(m_settingsMutex);
    m_settings.portNumber = port;
}

void CService::SetInterfaceAddress(BOOL specified, const std::string& address) {
    CMutexLock lock(m_settingsMutex);
    m_settings.specifiedInterfaceAddress = specified;
    m_settings.interfaceAddress = address;
}

BOOL CService::GetEnabled() const {
    CMutexLock lock(m_settingsMutex);
    return m_settings.enabled;
}

void CService::SetEnabled(BOOL enabled) {
    CMutexLock lock(m_settingsMutex);
    m_settings.enabled = enabled;
}

BOOL CService::GetCriticalService() const {
    CMutexLock lock(m_settingsMutex);
    return m_settings.criticalService;
}

void CService::SetCriticalService(BOOL critical) {
    CMutexLock lock(m_settingsMutex);
    m_settings.criticalService = critical;
}

void CService::SetSessionTimeout(BOOL timeOutSessions, DWORD seconds) {
    CMutexLock lock(m_settingsMutex);
    m_settings.timeOutSessions = timeOutSessions;
    m_settings.sessionTimeout = seconds;
}

void CService::SetLogging(BOOL enabled, DWORD options) {
    CMutexLock lock(m_settingsMutex);
    m_settings.loggingEnabled = enabled;
    m_settings.logOptions = options;
}

void CService::SetNonProxyRequest(DWORD action, const std::string& host, DWORD port) {
    CMutexLock lock(m_settingsMutex);
    m_settings.nonProxyRequestAction = action;
    m_settings.nonProxyRequestHost = host;
    m_settings.nonProxyRequestPort = port;
}

BOOL CService::GetRestartRequested() const {
    CMutexLock lock(m_settingsMutex);
    return m_settings.restartRequested;
}

void CService::SetRestartRequested(BOOL requested) {
    CMutexLock lock(m_settingsMutex);
    m_settings.restartRequested = requested;
}

// --- Log ------------------------------------------------------------------------------------

void CService::OpenLogFile() {
    // The old file is dropped first, so a service with logging off, or whose open fails, ends with
    // no log file.
    CMutexLock lock(m_settingsMutex);
    m_logFile.reset();
    if (!m_settings.loggingEnabled)
        return;
    try {
        // A thrown CException pointer is deleted, and any other exception is absorbed too, so a
        // failed open never escapes to the caller.
        m_logFile = CLogFile::OpenServiceLog(m_settings.name);
    } catch (CException* e) {
        e->Delete();
        m_logFile.reset();
    } catch (...) {
        m_logFile.reset();
    }
    // Turning LoggingEnabled off records the failure in the settings; a later SaveToRegistry
    // stores it as off.
    if (!m_logFile)
        m_settings.loggingEnabled = FALSE;
}

CLogFileRef CService::GetLogFile() const {
    CMutexLock lock(m_settingsMutex);
    return m_logFile;
}

// The file reference and options are copied under the lock, and the lock is released before
// formatting and posting, so logging never holds the settings mutex. If OpenLogFile swaps the file
// meanwhile, this line still goes to the copy taken.
void CService::WriteLog(DWORD eventBit, const char* format, ...) {
    CLogFileRef file;
    DWORD options;
    {
        CMutexLock lock(m_settingsMutex);
        file = m_logFile;
        options = m_settings.logOptions;
    }
    // The line is dropped when no file is open or eventBit is not among the LogOptions bits.
    if (!file || (options & eventBit) == 0)
        return;
    va_list args;
    va_start(args, format);
    PostServiceLogLineV(IEngineHost::Instance().GetLogManager(), file, options, eventBit, format,
                        args);
    va_end(args);
}

// --- Ceilings -------------------------------------------------------------------------------

bool CService::UsesEngineCeiling() const { return GetServiceKind() != kKindRemoteControl; }

// Sets both the bound and the current ceiling; FitSessionCeiling always recomputes from this
// bound, never from an earlier fitted value.
void CService::SetSessionCeilingBound(std::size_t bound) {
    m_sessionCeilingBound = bound;
    m_sessionCeiling.SetCeiling(bound);
}

void CService::FitSessionCeiling() {
    // Starts from the bound and, for services inside the engine's ceiling, allows at most engine /
    // kServiceShareDivisor, raised to at least 1. With a bound of 200, the result is min(200,
    // engine / kServiceShareDivisor). An engine ceiling below the divisor divides to 0, which the
    // max turns into 1, so the service can still accept one session.
    std::size_t ceiling = m_sessionCeilingBound;
    if (UsesEngineCeiling()) {
        const std::size_t engine = IEngineHost::Instance().GetSessionCeiling().GetCeiling();
        ceiling = std::min(ceiling, std::max<std::size_t>(1, engine / kServiceShareDivisor));
    }
    m_sessionCeiling.SetCeiling(ceiling);
}

std::shared_ptr<void> CService::TakeSessionPlace(DWORD address) {
    // The service's own ceiling is asked first; its place stays held in `own` while the engine is
    // asked.
    CSessionCeiling::STaken own = m_sessionCeiling.Take(address);
    if (!own.place) {
        ReportRefusal(own, address, false);
        return nullptr;
    }
    // Remote-control sessions take only the service's place, so a full engine ceiling does not
    // refuse them.
    if (!UsesEngineCeiling())
        return std::move(own.place);
    CSessionCeiling::STaken engine = IEngineHost::Instance().GetSessionCeiling().Take(address);
    if (!engine.place) {
        ReportRefusal(engine, address, true);
        return nullptr;  // the service's place goes back with `own`
    }
    using Both = std::pair<std::shared_ptr<void>, std::shared_ptr<void>>;
    // Both leases are bundled in one shared pair, so dropping the returned pointer releases both
    // places together.
    return std::make_shared<Both>(std::move(own.place), std::move(engine.place));
}

void CService::ReportRefusal(const CSessionCeiling::STaken& taken, DWORD address, bool engine) {
    // Refusals that the ceiling did not mark for reporting return without any log line or event.
    if (!taken.report)
        return;
    // Clamped to UINT_MAX so the size_t limit fits the unsigned argument the format text takes.
    const auto limit = static_cast<unsigned>(std::min<std::size_t>(taken.limit, UINT_MAX));
    const std::string client = FormatDottedAddress(address);
    std::string text;
    // A share refusal names the client address as well as the limit, while a ceiling refusal names
    // only the limit; `engine` picks the engine's wording.
    if (taken.refusal == CSessionCeiling::ERefusal::share)
        text = FormatText(engine ? kEngineClientShareReached : kClientShareReached, client.c_str(),
                          limit);
    else
        text = FormatText(engine ? kEngineCeilingReached : kSessionCeilingReached, limit);
    WriteLog(LogFormat::kLogError, "%s", text.c_str());
    IEngineHost::Instance().ReportEvent(
        EVENTLOG_WARNING_TYPE, FormatText(kCeilingEvent, GetName().c_str(), text.c_str()));
}

// --- Listening ------------------------------------------------------------------------------

std::string CService::GetBindAddress() const {
    CMutexLock lock(m_settingsMutex);
    return m_settings.specifiedInterfaceAddress ? m_settings.interfaceAddress : std::string();
}

void CService::BindServiceSocket() {
    const DWORD port = GetPortNumber();
    if (port < kMinPort || port > kMaxPort)
        throw new X1SocketException(kInvalidArgument);
    m_socket.Bind(port, GetBindAddress());
}

void CService::ReportStartFailure(int code, const std::string& text, const char* transport) {
    WriteLog(LogFormat::kLogError, kServiceFailedStartup, text.c_str());
    const std::string words = SocketErrorReason(code);
    // When SocketErrorReason has no words for the code, the caller's text stands as the reason;
    // otherwise the words are shown with the numeric code.
    const std::string reason = words.empty() ? text : FormatText(kSocketReason, words.c_str(), code);
    const std::string address = GetBindAddress();
    // An empty bind address is reported as kEveryAddress, matching GetBindAddress's use of empty
    // for every interface.
    IEngineHost::Instance().ReportEvent(
        EVENTLOG_ERROR_TYPE,
        FormatText(kStartFailedEvent, GetName().c_str(), transport,
                   address.empty() ? kEveryAddress : address.c_str(),
                   static_cast<unsigned>(GetPortNumber()), reason.c_str()));
}

void CService::StopListening() {
    // The run mutex serialises this stop with Start; the settings mutex is not held across the
    // close.
    CMutexLock run(m_runMutex);
    CloseQuietly(m_socket);
    ForgetListeningPort();
    SetRunState(kStopped);
    WriteLog(LogFormat::kLogServiceEvent, "%s", kServiceStopped);
}

void CService::RememberListeningPort(UINT port, OutboundTransport transport) {
    // Any earlier registration is dropped first, so a service has at most one registered port.
    ForgetListeningPort();
    COutboundTargetGuard::Instance().RegisterListeningPort(port, transport);
    m_listeningPort = port;
    m_listeningTransport = transport;
}

void CService::ForgetListeningPort() {
    // Zero means nothing is registered, so a repeated call, such as StopListening followed by the
    // destructor, does nothing.
    if (m_listeningPort == 0)
        return;
    COutboundTargetGuard::Instance().UnregisterListeningPort(m_listeningPort, m_listeningTransport);
    m_listeningPort = 0;
}
