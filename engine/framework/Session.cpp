/*
 * Implements the shared session base: numbering from a process-wide counter, the client, user and
 * service settings kept under one leaf mutex, the access check, the service-log and audit writers,
 * the idle time-out and the archive form. Most methods copy what they need under that mutex and
 * call out to the machine, the user database, the log manager or the host only after releasing it,
 * so the mutex is never held across another lock. Ending runs Terminate, then the machine's
 * EndSession or EndOnce, then EndSession and LogEnd, with a counter and a flag keeping it to one
 * run. Log writers test cheap bits first, find the audit file under the user database's lock, then
 * PostLogLines copies the texts once under the session mutex and posts the entries.
 */
#include "engine/framework/Session.h"

#include "engine/LogEntry.h"
#include "engine/LogFormat.h"
#include "engine/LogManager.h"
#include "engine/LogWriters.h"
#include "engine/access/AccessSession.h"
#include "engine/access/Right.h"
#include "engine/access/User.h"
#include "engine/framework/DisplayText.h"
#include "engine/framework/EngineHost.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/Machine.h"
#include "engine/framework/Service.h"
#include "engine/framework/UserAccounts.h"
#include "foundation/Archive.h"
#include "foundation/NVDataObject.h"
#include "foundation/ScopedLock.h"
#include "platform/framework/Exception.h"
#include "platform/kernel/Clock.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

using namespace FrameworkFormat;

IMPLEMENT_SERIAL(CSession, CObject, 1)

std::atomic<DWORD> CSession::s_lastSessionId{0};
// Null means Now falls back to GetTickCount64.
std::atomic<CSession::TickSource> CSession::s_tickSource{nullptr};

// The wall-clock start goes to the archive; the monotonic tick start feeds GetSecondsConnected, so
// clock changes do not skew it.
CSession::CSession() : m_startTime(std::time(nullptr)), m_startTick(Now()) {}

CSession::~CSession() = default;

// --- Clock and numbers ----------------------------------------------------------------------

void CSession::SetTickSource(TickSource source) { s_tickSource = source; }

std::uint64_t CSession::Now() {
    TickSource source = s_tickSource.load();
    return source != nullptr ? source() : GetTickCount64();
}

// fetch_add returns the old value, so +1 is this caller's number; if the counter wraps, the 0 is
// skipped and the loop takes the next, e.g. after 4294967295 the next caller gets 1.
DWORD CSession::NextSessionId() {
    for (;;) {
        const DWORD id = s_lastSessionId.fetch_add(1) + 1;
        if (id != 0)
            return id;
    }
}

// --- Life cycle -----------------------------------------------------------------------------

void CSession::StartSession() { ResetIdleTimer(); }

// Only the first caller passes; later calls just raise the count that GetTerminateCount and
// IsEnding read.
void CSession::Terminate(int reason) {
    if (!CountTerminate())
        return;
    CRef<CMachine> machine = GetMachine();
    // The machine ends the session only if it still holds it; one that let it go (closing
    // all its sessions at the same moment) has ended it already, or it was never admitted.
    if (!machine || !machine->EndSession(GetSessionId(), reason))
        EndOnce(reason);
}

// fetch_add returns the previous count, so exactly one caller sees 0, whatever the thread.
bool CSession::CountTerminate() { return m_terminateCount.fetch_add(1) == 0; }

void CSession::EndOnce(int code) {
    // exchange returns the old flag, so EndSession runs once even when the machine and Terminate
    // race to end the session.
    if (m_ended.exchange(true))
        return;
    EndSession(code);
}

void CSession::EndSession(int code) { LogEnd(code); }

void CSession::AttachToMachine(CMachine* machine, const std::string& userName, int level) {
    // Cleared before the lock because the flag is atomic; a grant for the previous user must not
    // carry over to this one.
    m_grantedForAnyRequest = false;  // a decision for the user before
    std::lock_guard<std::mutex> lock(m_mutex);
    m_machine = CRef<CMachine>(machine);
    m_userName = userName;
    m_logonLevel = level;
}

void CSession::DetachFromMachine() {
    CRef<CMachine> machine;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Moving leaves m_machine empty, so GetMachine returns empty from here on.
        machine = std::move(m_machine);
    }
    // The machine's reference is given up after the session's own mutex.
}

// The successor keeps a lease of its own if it has one; otherwise the two share this one, so the
// place is freed only when both are destroyed.
BOOL CSession::HandOverTo(CSession& successor, int code) {
    // The connection keeps its place among the live sessions until both have gone.
    if (!successor.HoldsLease())
        successor.m_aliveLease = m_aliveLease;
    CRef<CMachine> machine = GetMachine();
    return machine ? machine->HandOver(*this, successor, code) : FALSE;
}

BOOL CSession::LogOnToMachine(const std::string& userName, int level) {
    // The machine reference is taken under the session mutex, but the call is made without it,
    // since the machine ranks before the session's mutex and LogOn sets the session's user back
    // through SetUser.
    CRef<CMachine> machine = GetMachine();
    if (!machine)
        return FALSE;
    machine->LogOn(*this, userName, level);
    return TRUE;
}

void CSession::SetUser(const std::string& userName, int level) {
    // The old grant was decided for the previous user, so it is dropped before the new name is
    // stored.
    m_grantedForAnyRequest = false;  // a decision for the user before
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userName = userName;
    m_logonLevel = level;
}

CRef<CMachine> CSession::GetMachine() const {
    // A counted copy is returned so the caller can use the machine after the mutex is released.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_machine;
}

// --- Settings from the service --------------------------------------------------------------

void CSession::SetService(CService& service) {
    // The service's settings are read before the mutex is taken, keeping the session mutex a leaf.
    const CService::Settings settings = service.GetSettings();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nonProxyAction = settings.nonProxyRequestAction;
    m_nonProxyHost = settings.nonProxyRequestHost;
    m_nonProxyPort = settings.nonProxyRequestPort;
    m_serviceRef = CRef<CObject>(&service);
}

void CSession::SetAccessRight(CRight* right, CObject* owner) {
    m_grantedForAnyRequest = false;  // another right's decision
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accessRight = right;
    // The owner's reference keeps the object holding the raw right alive as long as the session
    // points at it.
    m_rightOwner = CRef<CObject>(owner);
}

void CSession::SetAccessRights(CService& service) {
    SetAccessRight(&service.GetAccessRights(), &service);
}

void CSession::SetAccessRightsOf(const CSession& other) {
    CRight* right;
    CRef<CObject> owner;
    {
        // Only the other session's mutex is held while copying; it is released before
        // SetAccessRight takes this one, so two session mutexes are never held together, even when
        // other is this session.
        std::lock_guard<std::mutex> lock(other.m_mutex);
        right = other.m_accessRight;
        owner = other.m_rightOwner;
    }
    SetAccessRight(right, owner.Get());
}

void CSession::SetLoggingValues(DWORD options, CLogFileRef file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without a log file every service-log bit reads as unchosen, so WriteServiceLog returns at
    // its first test.
    m_serviceLogBits = file ? options : 0;
    m_logOptions = options;
    m_logFile = std::move(file);
}

void CSession::SetLogging(CService& service) {
    SetLoggingValues(service.GetSettings().logOptions, service.GetLogFile());
}

DWORD CSession::GetNonProxyRequestAction() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nonProxyAction;
}

std::string CSession::GetNonProxyRequestHost() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nonProxyHost;
}

DWORD CSession::GetNonProxyRequestPort() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nonProxyPort;
}

DWORD CSession::GetLogOptions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logOptions;
}

CLogFileRef CSession::GetServiceLogFile() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logFile;
}

// --- Texts ----------------------------------------------------------------------------------

BOOL CSession::IsOwnAddress(const std::string&) { return FALSE; }

std::string CSession::GetDescription() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_description;
}

void CSession::SetDescription(std::string text) {
    // Sanitising happens before the lock so the mutex is held only for the move.
    if (!IsCleanDisplayText(text))
        text = SanitizeDisplayText(text);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_description = std::move(text);
}

void CSession::ReportStatus(std::string_view text) {
    // Address and number are read separately; the text is sanitised on every call.
    IEngineHost::Instance().NotifySessionStatus(GetClientAddress(), GetSessionId(),
                                                SanitizeDisplayText(text));
}

CAccessContext& CSession::GetAccessContext() const { return IEngineHost::Instance(); }

std::string CSession::GetUserName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_userName;
}

int CSession::GetLogonLevel() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logonLevel;
}

std::string CSession::GetClientAddress() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clientAddress;
}

UINT CSession::GetClientPort() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clientPort;
}

void CSession::SetClientAddress(const std::string& address, UINT port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clientAddress = address;
    m_clientPort = port;
}

DWORD CSession::GetSecondsConnected() const {
    // Integer division drops the fraction: 5,999 ms gives 5; the result is clamped at the largest
    // DWORD instead of wrapping.
    const std::uint64_t elapsed = (Now() - m_startTick) / 1000;
    return static_cast<DWORD>(std::min<std::uint64_t>(elapsed, std::numeric_limits<DWORD>::max()));
}

// --- Request variables ----------------------------------------------------------------------

void CSession::GetVariable(const std::string&, CNVDataObject&) {}

void CSession::GetValue(DWORD id, CNVDataObject& value) {
    switch (id) {
    case 0: value.SetString(GetClientAddress()); return;
    case 1: value.SetDWORD(GetClientPort()); return;
    case 4: value.SetString(GetUserName()); return;
    case 5: value.SetInt(GetLogonLevel()); return;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
        // Ids 6 to 11 are all answered from the user database by the user's name; ids 2 and 3 fall
        // to the default.
        GetUserRequestValue(IEngineHost::Instance().GetUserDatabase(), GetUserName(), id, value);
        return;
    default: value.SetInt(0); return;
    }
}

// --- Access ---------------------------------------------------------------------------------

BOOL CSession::IsAccessGranted(BOOL skipRequestTest) {
    // The right is copied under the mutex and asked without it, since the decision calls back into
    // the session's getters that take the mutex.
    CRight* right;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        right = m_accessRight;
    }
    // Cleared first so a refusal, a missing right or a thrown decision leaves no stale grant for
    // CheckRequestAccess.
    m_grantedForAnyRequest = false;
    if (right == nullptr)
        return FALSE;
    try {
        bool requestFree = false;
        if (right->IsGranted(*this, skipRequestTest, &requestFree) == FALSE)
            return FALSE;
        // Set only for a start check that skipped the request test and was told no request
        // restriction applies.
        m_grantedForAnyRequest = skipRequestTest != FALSE && requestFree;
        return TRUE;
    } catch (...) {
        DropCurrentException();
    }
    return FALSE;
}

BOOL CSession::CheckRequestAccess() {
    // exchange consumes the grant: the first call after a qualifying start check returns TRUE
    // without asking; any later call runs CheckAccess(FALSE).
    return m_grantedForAnyRequest.exchange(false) ? TRUE : CheckAccess(FALSE);
}

BOOL CSession::CheckAccess(BOOL skipRequestTest) {
    if (IsAccessGranted(skipRequestTest))
        return TRUE;
    try {
        // A throwing refusal is swallowed so the log lines and Terminate below still run.
        SendAccessDenied();
    } catch (...) {
        DropCurrentException();
    }
    const std::string description = GetDescription();
    WriteAudit(LogFormat::kAuditFailedAuthorisation, "%s", description.c_str());
    WriteServiceLog(LogFormat::kLogFailedAuthorisation, "%s", description.c_str());
    Terminate(kExitError);
    return FALSE;
}

// --- Logs ---------------------------------------------------------------------------------

// One line to post: its form, whether it goes to the audit file `auditFile` (else to the
// service log, if still chosen when the texts are taken), and its message.
struct CSession::LogLine {
    // The line's form, giving its event bit and which field it shows.
    const LogFormat::LogLineForm* form = nullptr;
    // Points at the caller's audit file handle, which must outlive the post; null sends the line
    // to the service log.
    const CLogFileRef* auditFile = nullptr;
    std::string_view message;
};

namespace {

// The audit file of the session's user when the user audits any of `bits`, with those it
// audits in `*audited`; null (and 0) when it audits none of them or its file is not open.
CLogFileRef FindAuditFile(const CSession& session, DWORD bits, DWORD* audited) {
    *audited = 0;
    // While no audit file is open anywhere, no user name is read and the database is not locked.
    if (!CLogFile::AnyAuditLogOpen())
        return nullptr;  // the usual case, nobody audits, costs no lookup
    // The name is read before the database lock, so the session mutex is never held under it.
    const std::string userName = session.GetUserName();
    CGroupMemberDatabase& users = IEngineHost::Instance().GetUserDatabase();
    CScopedLock lock(users);
    const CUser* user = users.FindUserAccount(userName);
    if (user == nullptr || !user->GetAuditUser() || (user->GetAuditOptions() & bits) == 0)
        return nullptr;
    CLogFileRef file = user->GetAuditFile();
    // audited stays 0 when the file is not open, so callers testing audited skip the line.
    if (file)
        *audited = user->GetAuditOptions() & bits;
    return file;
}

std::string_view FormatMessage(std::span<char, LogFormat::kMessageBuffer> buffer, const char* format, ...)
    NV_PRINTF_FORMAT(2, 3);
// Wraps the va_list formatter so LogEnd can format with ordinary arguments into a fixed-size span.
std::string_view FormatMessage(std::span<char, LogFormat::kMessageBuffer> buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string_view message = FormatLogMessageInto(buffer, format, args);
    va_end(args);
    return message;
}

}  // namespace

LogTraffic CSession::GetLogTraffic() const {
    // The traffic field is the four byte counters plus seconds connected, read without the session
    // mutex.
    return {GetClientBytesSent(), GetClientBytesReceived(), GetRemoteBytesSent(),
            GetRemoteBytesReceived(), GetSecondsConnected()};
}

void CSession::PostLogLines(const LogLine* lines, std::size_t count, const LogTraffic& traffic) {
    constexpr std::size_t kMostLines = 4;
    // Lines past four are dropped; files and the callers' arrays hold four.
    count = std::min(count, kMostLines);
    // The texts are copied out under the lock, onto the stack when they fit (they nearly always
    // do); the entries are made after it, so the lock is not held while their memory is filled.
    std::array<char, 1024> nearby;
    std::string farther;
    std::string_view address;
    std::string_view user;
    std::string_view description;
    std::array<CLogFileRef, kMostLines> files;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // E.g. address 15, user 8, description 1,200 bytes: 1,223 exceeds the 1,024 on the stack,
        // so one heap string holds all three.
        const std::size_t size = m_clientAddress.size() + m_userName.size() + m_description.size();
        char* at = nearby.data();
        if (size > nearby.size()) {
            farther.resize(size);
            at = farther.data();
        }
        // Each view points into the chosen buffer, valid only until this function returns.
        const auto keep = [&at](const std::string& text) {
            const std::string_view kept(at, text.size());
            at = std::copy(text.begin(), text.end(), at);
            return kept;
        };
        address = keep(m_clientAddress);
        user = keep(m_userName);
        description = keep(m_description);
        for (std::size_t i = 0; i < count; ++i) {
            // The service-log choice is confirmed here under the mutex against the current options
            // and file; a form's bit must be fully set, and an unchosen line keeps an empty file
            // and is skipped below.
            if (lines[i].auditFile == nullptr && (m_logOptions & lines[i].form->bit) == lines[i].form->bit)
                files[i] = m_logFile;
        }
    }
    SessionLogFields fields;
    fields.clientAddress = address;
    fields.userName = user;
    fields.sessionId = GetSessionId();
    fields.description = description;
    fields.traffic = traffic;
    CLogManager& manager = IEngineHost::Instance().GetLogManager();
    for (std::size_t i = 0; i < count; ++i) {
        const LogLine& line = lines[i];
        // Audit lines were decided by the caller and are always posted.
        if (line.auditFile != nullptr)
            manager.PostLogEntry(MakeAuditLogEntry(*line.auditFile, *line.form, fields, line.message));
        else if (files[i])
            manager.PostLogEntry(MakeSessionLogEntry(std::move(files[i]), *line.form, fields, line.message));
    }
}

void CSession::PostLogLineV(const LogFormat::LogLineForm& form, const CLogFileRef* auditFile,
                            const char* format, va_list args) {
    // Lines that do not show the message leave it unformatted.
    std::array<char, LogFormat::kMessageBuffer> buffer;
    // An empty message is left for forms that do not show text, so their arguments are never
    // formatted.
    LogLine line{&form, auditFile, {}};
    if (form.field == LogFormat::LogField::kText)
        line.message = FormatLogMessageInto(buffer, format, args);
    // Counters are read only for a traffic line; other forms get zeroed traffic.
    PostLogLines(&line, 1, form.field == LogFormat::LogField::kTraffic ? GetLogTraffic() : LogTraffic{});
}

void CSession::WriteAudit(DWORD eventBit, const char* format, ...) {
    const LogFormat::LogLineForm* form = FindAuditLineForm(eventBit);
    if (form == nullptr)
        return;
    DWORD audited;
    const CLogFileRef file = FindAuditFile(*this, eventBit, &audited);
    // Posts only when the user audits every bit of eventBit and its file is open; a closed file or
    // an unaudited user gives 0 and returns.
    if (audited != eventBit)
        return;  // most users audit nothing: no line is made
    va_list args;
    va_start(args, format);
    PostLogLineV(*form, &file, format, args);
    va_end(args);
}

void CSession::WriteServiceLog(DWORD eventBit, const char* format, ...) {
    // An unchosen line costs one load; the choice is confirmed under the lock with the texts.
    if ((m_serviceLogBits.load(std::memory_order_relaxed) & eventBit) != eventBit)
        return;
    const LogFormat::LogLineForm* form = FindSessionLineForm(eventBit);
    if (form == nullptr)
        return;
    va_list args;
    va_start(args, format);
    PostLogLineV(*form, nullptr, format, args);
    va_end(args);
}

void CSession::LogEnd(int code) {
    using namespace LogFormat;
    DWORD audited;
    // One lookup answers both audit lines, so the database is locked once per end.
    const CLogFileRef auditFile = FindAuditFile(*this, kAuditTraffic | kAuditTerminated, &audited);
    const DWORD logged = m_serviceLogBits.load(std::memory_order_relaxed) & (kLogTraffic | kLogTerminated);
    // When nothing is chosen, no buffer is filled and no counters are read.
    if (audited == 0 && logged == 0)
        return;
    std::array<char, kMessageBuffer> buffer;
    std::string_view exitText;
    // Formatted once and shared by both Terminated lines; the code is cast to unsigned, so -2 is
    // written 4294967294.
    if ((audited & kAuditTerminated) != 0 || (logged & kLogTerminated) != 0)
        exitText = FormatMessage(buffer, kExitCodeText, static_cast<unsigned>(code));
    // Four slots cover the four possible lines; the order is audit traffic, audit end, service
    // traffic, service end.
    std::array<LogLine, 4> lines;
    std::size_t count = 0;
    if ((audited & kAuditTraffic) != 0)
        lines[count++] = {FindAuditLineForm(kAuditTraffic), &auditFile, {}};
    if ((audited & kAuditTerminated) != 0)
        lines[count++] = {FindAuditLineForm(kAuditTerminated), &auditFile, exitText};
    if ((logged & kLogTraffic) != 0)
        lines[count++] = {FindSessionLineForm(kLogTraffic), nullptr, {}};
    if ((logged & kLogTerminated) != 0)
        lines[count++] = {FindSessionLineForm(kLogTerminated), nullptr, exitText};
    const bool traffic = (audited & kAuditTraffic) != 0 || (logged & kLogTraffic) != 0;
    // Counters are read once for both traffic lines.
    PostLogLines(lines.data(), count, traffic ? GetLogTraffic() : LogTraffic{});
}

// --- Idle time-out --------------------------------------------------------------------------

void CSession::SetSessionTimeout(BOOL enabled, DWORD seconds) {
    m_idleEnabled = enabled;
    m_idleSeconds = seconds;
    // Rearming uses the new seconds; a disabled time-out still moves the deadline, though
    // HasIdleExpired ignores it.
    ResetIdleTimer();
}

void CSession::ResetIdleTimer() {
    // Widening before multiplying keeps large values whole: 5,000,000 seconds gives 5,000,000,000
    // ms, past the 32-bit range.
    m_idleDeadline = Now() + static_cast<std::uint64_t>(m_idleSeconds.load()) * 1000;
}

std::uint64_t CSession::GetActivityCount() const {
    // Widened first so four DWORD counters add without overflow.
    return static_cast<std::uint64_t>(GetClientBytesSent()) + GetClientBytesReceived() +
           GetRemoteBytesSent() + GetRemoteBytesReceived();
}

bool CSession::HasIdleExpired() {
    const std::uint64_t message = GetMessageDeadline();
    // A message deadline applies even with the idle time-out disabled.
    if (message != 0 && Now() > message)
        return true;
    const std::uint64_t activity = GetActivityCount();
    // exchange stores the new count and returns the old; any change means traffic since the last
    // check, so the deadline moves and the session is not idle. The first check after the start
    // sees 0 as the last count.
    if (m_lastActivity.exchange(activity) != activity) {
        ResetIdleTimer();
        return false;
    }
    // Reached only when no bytes moved since the previous check.
    return m_idleEnabled.load() && Now() > m_idleDeadline.load();
}

void CSession::CheckIdleTimeout() {
    if (HasIdleExpired())
        Terminate(kExitIdle);
}

// --- Archive --------------------------------------------------------------------------------

void CSession::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // Fields are written under the mutex; the port is widened to DWORD for a fixed four-byte
        // form.
        std::lock_guard<std::mutex> lock(m_mutex);
        ar << m_sessionId.load();
        ar.WriteTime(m_startTime);
        ar << m_description << m_clientAddress << static_cast<DWORD>(m_clientPort);
        return;
    }
    // Everything is read into locals first, so the mutex is not held while the archive reads.
    DWORD id;
    ar >> id;
    const std::time_t start = ar.ReadTime();
    std::string description;
    std::string address;
    DWORD port;
    ar >> description >> address >> port;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessionId = id;
    m_startTime = start;
    // Archived descriptions are sanitised again, as SetDescription would.
    m_description = SanitizeDisplayText(description);
    m_clientAddress = std::move(address);
    m_clientPort = port;
}

std::time_t CSession::GetStartTime() const {
    // The start time is guarded by the mutex because Serialize can replace it.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_startTime;
}
