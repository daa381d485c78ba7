/*
 * Keeps the dialer's named dial profiles in a locked map, and its local sites and phonebook
 * entries under a mutex. It saves and loads all of them through an archive or the store, and runs
 * a dialer thread that handles timer ticks, the library's dial events and console dial or reset
 * requests. Start creates the thread, whose InitInstance loads the library and sets the timer.
 * Library callbacks post each event back to that thread, where it is matched against the one
 * published dial attempt. Sessions call CheckDialFirst before connecting; callers queue on one
 * mutex while a chosen profile dials. Loading settings always swaps in the new profile set first
 * and hangs up the replaced profiles afterwards, outside the map's lock.
 */
#include "dialer/Dialer.h"

#include "dialer/DialerFormat.h"
#include "engine/EngineFormat.h"
#include "engine/LogFormat.h"
#include "engine/LogWriters.h"
#include "engine/NorvaneEngine.h"
#include "engine/framework/Session.h"
#include "engine/framework/TwoEndTCPSession.h"
#include "foundation/Archive.h"
#include "foundation/NVDataObject.h"
#include "foundation/RegistryStore.h"
#include "foundation/ScopedLock.h"
#include "foundation/X1SocketException.h"
#include "platform/framework/Exception.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Paths.h"
#include "platform/service/DebugTrace.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <utility>

IMPLEMENT_SERIAL(CDialer, CObject, 1)

using namespace DialerFormat;
using LogFormat::kDialerDebug;
using LogFormat::kDialerNormal;

namespace {

// Names the store can keep apart: the key names of profiles and the value names of local sites.
constexpr std::size_t kMaxStoredName = 255;
// Enumerations of more records than this are refused as nonsense from the library.
constexpr std::size_t kMaxRecords = 4096;

// True when no two names are equal but for letter case (the store could not keep them apart).
bool DistinctInStore(const std::vector<std::string>& names) {
    // Insertion fails on the second name with the same folded form, e.g. "Office" then "OFFICE"
    // returns false.
    std::unordered_set<std::string> folded;
    for (const std::string& name : names)
        if (!folded.insert(RegFoldName(name)).second)
            return false;
    return true;
}

// Joins with a backslash: Child("Root", "Profiles") gives "Root\Profiles".
std::string Child(const std::string& key, const char* name) { return key + "\\" + name; }

// The two-call protocol of the library's enumerations: `call(records, bytes, count)` into a
// buffer of whole records, grown to what the library asks for while the list keeps growing
// between calls. On success `records` holds exactly the records the library wrote.
template <class Record, class Call>
DWORD Enumerate(std::vector<Record>& records, Call call) {
    // Starts with room for a single record, so the first call usually only learns how many bytes
    // are needed.
    records.assign(1, Record{});
    for (unsigned tries = 0;; ++tries) {
        // Set again on each try because assign replaced the buffer with zeroed records, and the
        // library reads the first record's dwSize to learn the record size.
        records[0].dwSize = sizeof(Record);
        std::uint32_t bytes = static_cast<std::uint32_t>(records.size() * sizeof(Record));
        std::uint32_t count = 0;
        const DWORD result = call(records.data(), &bytes, &count);
        // Grows only while tries remain; a too-small answer on the last try falls through to the
        // error branch and is returned.
        if (result == ERROR_BUFFER_TOO_SMALL && tries + 1 < kEnumerationTries) {
            // Rounds the asked bytes up to whole records and always grows by at least one, e.g.
            // bytes 1000 with 264-byte records gives 4.
            const std::size_t wanted =
                std::max<std::size_t>((bytes + sizeof(Record) - 1) / sizeof(Record), records.size() + 1);
            // The buffer is dropped and the caller sees ERROR_NOT_ENOUGH_MEMORY rather than a
            // partial list.
            if (wanted > kMaxRecords) {
                records.clear();
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            records.assign(wanted, Record{});
            continue;
        }
        if (result != 0) {
            records.clear();
            return result;
        }
        // Never more than the buffer given could hold, whatever the count says.
        records.resize(std::min<std::size_t>({count, records.size(), bytes / sizeof(Record)}));
        return 0;
    }
}

}  // namespace

// --- The dialer thread and the console's dial workers -----------------------------------------

class CDialer::CDialerThread : public CThread {
public:
    // Forwards each stage of the thread's life to the dialer, so all of its work runs on this
    // thread.
    explicit CDialerThread(CDialer& dialer) : m_dialer(dialer) {}

protected:
    bool InitInstance() override { return m_dialer.InitInstance(); }
    int ExitInstance() override {
        m_dialer.ExitInstance();
        return 0;
    }
    void OnThreadMessage(const ThreadMessage& msg) override { m_dialer.OnMessage(msg); }
    void OnMessageException() override { m_dialer.OnLoopException(); }

private:
    CDialer& m_dialer;
};

// Runs one dial sequence of a profile for a console, then ends (and deletes itself).
class CDialer::CDialWorker : public CThread {
public:
    // The held reference keeps the profile alive while it dials, even if the profile is removed
    // from the map meanwhile.
    explicit CDialWorker(CRef<CDialerProfile> profile) : m_profile(std::move(profile)) {
        m_bAutoDelete = true;
    }

protected:
    // The dial happens inside InitInstance and any exception is dropped; returning false ends the
    // thread once the dial is over.
    bool InitInstance() override {
        CNorvaneEngine::Instance().GetThreadRoster().Enter(*this);
        try {
            m_profile->Dial();
        } catch (...) {
            DropCurrentException();
        }
        return false;
    }
    int ExitInstance() override { return 0; }

private:
    CRef<CDialerProfile> m_profile;
};

// --- Construction ------------------------------------------------------------------------------

CDialer::CDialer()
    : m_loggingEnabled(kDefaultLoggingEnabled),
      m_logOptions(kDefaultLogOptions),
      m_timerInterval(kDefaultTimerInterval),
      m_rasdialTimeout(kDefaultRasdialTimeoutMs),
      m_useSynchronous(kDefaultUseSynchronousRasdial) {}

// Setting the stop event first ends any pause in progress, so the infinite wait below can finish.
CDialer::~CDialer() {
    // The engine's shut-down has hung the lines up; a thread still running only ends here.
    m_stopping = true;
    m_stopEvent.Set();
    if (const DWORD thread = m_threadId.load())
        ::PostThreadMessage(thread, WM_QUIT, 0, 0);
    WaitForThread(INFINITE);
    CScopedLock lock(m_profiles);
    // The map's own references are released here, under its lock.
    m_profiles.DeleteElements();
}

// --- Settings ----------------------------------------------------------------------------------

bool CDialer::IsUsableProfileName(const std::string& name) {
    // Besides IsSafeName, the length limit is what the store can hold as a key name.
    return IsSafeName(name) && name.size() <= kMaxStoredName;
}

bool CDialer::IsUsableLocalSite(const std::string& site) {
    // Empty sites are refused because an empty string is found in every host, which would match
    // all destinations.
    if (site.empty() || site.size() > kMaxStoredName)
        return false;
    return std::none_of(site.begin(), site.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Only control bytes 0x00–0x1F and 0x7F are refused; bytes from 0x80 up are accepted.
        return byte < 0x20 || byte == 0x7F;
    });
}

std::vector<std::string> CDialer::GetLocalSites() const {
    std::lock_guard<std::mutex> lock(m_listsMutex);
    return m_localSites;
}

void CDialer::SetLocalSites(std::vector<std::string> sites) {
    std::lock_guard<std::mutex> lock(m_listsMutex);
    m_localSites = std::move(sites);
}

std::vector<std::string> CDialer::GetPhonebookEntries() const {
    std::lock_guard<std::mutex> lock(m_listsMutex);
    return m_phonebookEntries;
}

void CDialer::Serialize(CArchive& ar) {
    // Writes the profile count, then each key with its profile, then phonebook, sites and three
    // DWORDs; the dial timeout and synchronous flag are not part of the archive. Loading must read
    // the same order.
    if (ar.IsStoring()) {
        {
            CScopedLock lock(m_profiles);
            ar << static_cast<DWORD>(m_profiles.GetCount());
            for (const auto& [name, object] : m_profiles) {
                ar << name;
                static_cast<CDialerProfile*>(object)->Serialize(ar);
            }
        }
        ar.WriteStringList(GetPhonebookEntries());
        ar.WriteStringList(GetLocalSites());
        ar << m_loggingEnabled.load() << m_logOptions.load() << m_timerInterval.load();
        return;
    }
    // Read aside, checked, then applied.
    DWORD count;
    ar >> count;
    std::vector<std::string> keys;
    std::vector<CRef<CDialerProfile>> received;
    for (DWORD i = 0; i < count; ++i) {
        // The key is the name the profile had in the map; the profile's own name is read from its
        // data and checked below.
        keys.push_back(ar.ReadString());
        received.push_back(CRef<CDialerProfile>::Adopt(new CDialerProfile));
        received.back()->Serialize(ar);
    }
    std::vector<std::string> phonebook, sites;
    ar.ReadStringList(phonebook);
    ar.ReadStringList(sites);
    DWORD loggingEnabled, logOptions, timerInterval;
    ar >> loggingEnabled >> logOptions >> timerInterval;

    std::vector<std::string> names;
    for (const CRef<CDialerProfile>& profile : received)
        names.push_back(profile->GetName());
    // The whole archive is refused before anything is applied, so a bad archive leaves the current
    // settings untouched.
    if (!std::all_of(names.begin(), names.end(), IsUsableProfileName) || !DistinctInStore(names) ||
        !std::all_of(sites.begin(), sites.end(), IsUsableLocalSite) || !DistinctInStore(sites))
        throw new CArchiveException(CArchiveException::generic);

    // The replaced profiles are hung up only after the map's lock has been released by
    // ReplaceProfiles.
    DropProfiles(ReplaceProfiles(received, keys));
    {
        std::lock_guard<std::mutex> lock(m_listsMutex);
        m_phonebookEntries = std::move(phonebook);
        m_localSites = std::move(sites);
    }
    // Values are taken as they came; a timer interval of 0 is allowed and handled in OnTimer.
    m_loggingEnabled = loggingEnabled;
    m_logOptions = logOptions;
    m_timerInterval = timerInterval;
}

BOOL CDialer::SaveToRegistry(const std::string& keyPath) const {
    // Deletes stored profiles that are gone, writes every current profile, then rewrites the local
    // sites. Returns FALSE at the first failing step, and steps already done stay written.
    const std::string profilesKey = Child(keyPath, kProfilesKey);
    const std::vector<CRef<CDialerProfile>> profiles = GetProfiles();
    std::unordered_set<std::string> kept;
    for (const CRef<CDialerProfile>& profile : profiles)
        kept.insert(RegFoldName(profile->GetName()));
    for (const std::string& stored : RegEnumSubKeys(profilesKey)) {
        // Compared by folded name because the store does not tell names apart by letter case.
        if (!kept.count(RegFoldName(stored)) && !RegDeleteKeyTree(profilesKey + "\\" + stored))
            return FALSE;
    }
    for (const CRef<CDialerProfile>& profile : profiles) {
        if (!profile->SaveToRegistry(profilesKey + "\\" + profile->GetName()))
            return FALSE;
    }
    const std::string sitesKey = Child(keyPath, kLocalSitesKey);
    // The key is cleared and rewritten so that removed sites disappear; each site is a value name
    // with data 0.
    if (!RegDeleteKeyTree(sitesKey))
        return FALSE;
    for (const std::string& site : GetLocalSites()) {
        if (!RegWriteDWORD(sitesKey, site, 0))
            return FALSE;
    }
    // The chain of && stops at the first failing write, so later values are not written.
    return RegWriteDWORD(keyPath, kLoggingEnabledValue, m_loggingEnabled) &&
                   RegWriteDWORD(keyPath, kLogOptionsValue, m_logOptions) &&
                   RegWriteDWORD(keyPath, kTimerIntervalValue, m_timerInterval) &&
                   RegWriteDWORD(keyPath, kRasdialTimeoutValue, m_rasdialTimeout) &&
                   RegWriteDWORD(keyPath, kUseSynchronousRasdialValue, m_useSynchronous)
               ? TRUE
               : FALSE;
}

void CDialer::LoadFromRegistry(const std::string& keyPath) {
    const std::string profilesKey = Child(keyPath, kProfilesKey);
    std::vector<std::string> keys, folded;
    std::vector<CRef<CDialerProfile>> loaded;
    // Names come from the loaded profile data, not from the subkey names. Among names equal but
    // for case, the first in enumeration order wins.
    for (const std::string& stored : RegEnumSubKeys(profilesKey)) {
        auto profile = CRef<CDialerProfile>::Adopt(new CDialerProfile);
        profile->LoadFromRegistry(profilesKey + "\\" + stored);
        const std::string& name = profile->GetName();
        // A profile whose name the store could not keep, or that another one took, is skipped.
        if (!IsUsableProfileName(name) ||
            std::find(folded.begin(), folded.end(), RegFoldName(name)) != folded.end())
            continue;
        folded.push_back(RegFoldName(name));
        keys.push_back(name);
        loaded.push_back(std::move(profile));
    }
    std::vector<std::string> sites;
    // Sites are the value names of the key; their data is ignored.
    for (const RegTreeValue& value : RegEnumValues(Child(keyPath, kLocalSitesKey))) {
        if (IsUsableLocalSite(value.name))
            sites.push_back(value.name);
    }
    // Each missing value falls back to its default.
    const DWORD loggingEnabled = RegReadDWORD(keyPath, kLoggingEnabledValue, kDefaultLoggingEnabled);
    const DWORD logOptions = RegReadDWORD(keyPath, kLogOptionsValue, kDefaultLogOptions);
    const DWORD timerInterval = RegReadDWORD(keyPath, kTimerIntervalValue, kDefaultTimerInterval);
    const DWORD timeout = RegReadDWORD(keyPath, kRasdialTimeoutValue, kDefaultRasdialTimeoutMs);
    const DWORD synchronous =
        RegReadDWORD(keyPath, kUseSynchronousRasdialValue, kDefaultUseSynchronousRasdial);

    // Applied only after everything has been read, in the same order as in Serialize.
    DropProfiles(ReplaceProfiles(loaded, keys));
    SetLocalSites(std::move(sites));
    m_loggingEnabled = loggingEnabled;
    m_logOptions = logOptions;
    m_timerInterval = timerInterval;
    m_rasdialTimeout = timeout;
    m_useSynchronous = synchronous;
}

// --- Profiles ----------------------------------------------------------------------------------

std::vector<CRef<CDialerProfile>> CDialer::GetProfiles() const {
    std::vector<CRef<CDialerProfile>> profiles;
    // The snapshot holds references, so the map's lock is not kept while callers use the profiles;
    // entries that are not profiles are skipped.
    for (const CRef<CObject>& object : m_profiles.Snapshot()) {
        if (auto* profile = dynamic_cast<CDialerProfile*>(object.Get()))
            profiles.emplace_back(profile);
    }
    return profiles;
}

bool CDialer::IsProfileNameTaken(const std::string& name) const {
    // Folds letter case, unlike FindProfile, which looks up the exact key.
    const std::string folded = RegFoldName(name);
    CScopedLock lock(m_profiles);
    for (const auto& [key, object] : m_profiles)
        if (RegFoldName(key) == folded)
            return true;
    return false;
}

CRef<CDialerProfile> CDialer::FindProfile(const std::string& name) const {
    // Returns a null reference if no entry has this exact key or the entry is not a profile.
    CRef<CObject> object = m_profiles.LookupRef(name);
    return CRef<CDialerProfile>(dynamic_cast<CDialerProfile*>(object.Get()));
}

void CDialer::AddProfile(CDialerProfile* profile) {
    // Adding the same pointer again changes nothing.
    if (profile == nullptr)
        return;
    CRef<CObject> replaced;
    {
        CScopedLock lock(m_profiles);
        CObject* old = m_profiles.Lookup(profile->GetName());
        if (old == profile)
            return;
        // The map's reference to the profile being replaced is taken over here. It is released
        // when the block ends, after the lock, so the old profile is never destroyed while the map
        // is locked.
        replaced = CRef<CObject>::Adopt(old);
        m_profiles.SetAt(profile->GetName(), profile);
    }
}

BOOL CDialer::RemoveProfile(const std::string& name) {
    CRef<CObject> removed;
    {
        CScopedLock lock(m_profiles);
        CObject* object = m_profiles.Lookup(name);
        // FALSE when the name is absent; the removed profile's reference is released after the
        // lock.
        if (object == nullptr || !m_profiles.RemoveKey(name))
            return FALSE;
        removed = CRef<CObject>::Adopt(object);
    }
    return TRUE;
}

std::vector<CRef<CDialerProfile>> CDialer::ReplaceProfiles(
    std::vector<CRef<CDialerProfile>>& received, const std::vector<std::string>& keys) {
    std::vector<CRef<CDialerProfile>> removed;
    CObjectMap next;
    {
        CScopedLock lock(m_profiles);
        for (std::size_t i = 0; i < received.size(); ++i) {
            CDialerProfile& fresh = *received[i];
            auto* kept = dynamic_cast<CDialerProfile*>(m_profiles.Lookup(keys[i]));
            if (kept != nullptr && kept->GetName() == fresh.GetName() &&
                next.Lookup(kept->GetName()) == nullptr) {
                // The same profile: its line and status stay, its settings are replaced.
                kept->CopySettings(fresh);
                // Taken out of the old map so that it is not returned as removed.
                m_profiles.RemoveKey(keys[i]);
                next.SetAt(kept->GetName(), kept);
            } else {
                // New, or renamed: a profile of its own (the old name, if any, goes below).
                next.SetAt(fresh.GetName(), received[i].Detach());
            }
        }
        for (const auto& [name, object] : m_profiles)
            removed.push_back(CRef<CDialerProfile>::Adopt(static_cast<CDialerProfile*>(object)));
        m_profiles.RemoveAll();
        // The new set becomes m_profiles; the emptied old map is left in next and discarded at the
        // end of the function.
        m_profiles.SwapEntries(next);
    }
    // The caller's vector is left empty.
    received.clear();
    return removed;
}

void CDialer::DropProfiles(const std::vector<CRef<CDialerProfile>>& removed) {
    // Without the library nothing is hung up; the references still go when the caller's vector
    // does.
    if (!IsRasAvailable())
        return;
    for (const CRef<CDialerProfile>& profile : removed) {
        try {
            // Each profile's exceptions are dropped on their own, so one failing hang-up does not
            // stop the rest.
            profile->HangUp();
        } catch (...) {
            DropCurrentException();
        }
    }
}

CRef<CDialerProfile> CDialer::ChooseProfile(CSession& session) const {
    try {
        // Takes the first profile in snapshot order that connects automatically and grants the
        // session access; null if none does or an exception is thrown.
        for (const CRef<CDialerProfile>& profile : GetProfiles()) {
            if (profile->GetSettings().autoConnect &&
                profile->GetAccessRights().IsGranted(session, FALSE))
                return profile;
        }
    } catch (...) {
        DropCurrentException();
    }
    return {};
}

// --- Thread ------------------------------------------------------------------------------------

BOOL CDialer::Start() {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // A running thread that is not stopping is kept; one that is stopping is waited for before a
    // new one starts.
    if (m_thread && !m_thread->HasEnded()) {
        if (!m_stopping)
            return TRUE;
        m_thread->WaitForExit(INFINITE);
    }
    // The stop state is reset first, so the new thread's pauses do not end at once.
    m_stopping = false;
    m_stopEvent.Reset();
    auto thread = std::make_unique<CDialerThread>(*this);
    m_threadId = thread->ThreadId();
    if (!thread->CreateThread()) {
        m_threadId = 0;
        return FALSE;
    }
    m_thread = std::move(thread);
    return TRUE;
}

void CDialer::HangUpAll() {
    // Without a thread id there is no dialer thread to stop.
    const DWORD thread = m_threadId.load();
    if (thread == 0)
        return;
    m_stopping = true;
    m_stopEvent.Set();
    // The exchange makes only the first call hang lines up; new requests and dial checks are
    // refused from here on.
    const bool available = m_rasAvailable.exchange(false);
    if (const DWORD timer = m_timerId.exchange(0))
        KillTimer(timer);
    // A dial in progress stops waiting, gives its line back and ends.
    {
        std::lock_guard<std::mutex> lock(m_dialMutex);
        // Setting the published dial's event stops its wait, so the dial can end.
        if (m_published.event)
            m_published.event->Set();
    }
    // Polls every 10 ms until the dial flag clears or kStopDialWaitMs has passed.
    for (const std::uint64_t start = GetTickCount64();
         IsDialInProgress() && GetTickCount64() - start < kStopDialWaitMs;)
        Sleep(10);
    if (available) {
        for (const CRef<CDialerProfile>& profile : GetProfiles()) {
            try {
                if (profile->IsOnLine()) {
                    WriteLog(kDialerDebug, kLogHangingUp, profile->GetName().c_str());
                    profile->HangUp();
                }
            } catch (...) {
                DropCurrentException();
            }
        }
    }
    ::PostThreadMessage(thread, WM_QUIT, 0, 0);
    // Called on the dialer thread itself, waiting would be for its own end, so it is skipped.
    if (GetCurrentThreadId() != thread)
        WaitForThread(EngineFormat::kThreadEndWaitMs);
}

BOOL CDialer::WaitForThread(DWORD timeoutMs) const {
    std::shared_ptr<CEvent> ended;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        // No thread, or one never started, counts as ended.
        if (!m_thread || !m_thread->HasStarted())
            return TRUE;
        // The event is copied under the lock and waited on without it, since Start holds the same
        // mutex.
        ended = m_thread->EndedEvent();
    }
    return ended->Wait(timeoutMs) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

bool CDialer::InitInstance() {
    try {
        // Runs on the dialer thread; the counters start from zero each time the thread starts.
        m_ticks = 0;
        m_exceptionsThisSecond = 0;
        // Opened first, so that a library that cannot be loaded says so in the log.
        OpenLogFile();
        if (!LoadRasApi())
            return false;
        if (m_timerInterval == 0)
            m_timerInterval = kDefaultTimerInterval;
        // OnTimer counts these ticks and works only every m_timerInterval of them.
        m_timerId = SetTimer(kTimerPeriodMs);
        RefreshPhonebook();
        WriteLog(kDialerDebug, "%s", kLogThreadStarted);
        // Set only when no stop was asked for meanwhile, so a HangUpAll during start leaves the
        // library unavailable.
        m_rasAvailable = !m_stopping;
        return true;
    } catch (...) {
        DropCurrentException();
        WriteLog(kDialerDebug, "%s", kLogInitException);
        return false;
    }
}

void CDialer::ExitInstance() {
    m_rasAvailable = false;
    if (const DWORD timer = m_timerId.exchange(0))
        KillTimer(timer);
    {
        std::lock_guard<std::mutex> lock(m_requestsMutex);
        // Pending requests are dropped with their profile references; their messages then find
        // nothing.
        m_requests.clear();
    }
    WriteLog(kDialerDebug, "%s", kLogThreadStopping);
}

bool CDialer::LoadRasApi() {
    // An already loaded library is kept.
    if (Ras() != nullptr)
        return true;
    const RasLoadResult loaded = LoadRasLibrary();
    if (loaded.status != RasLoadStatus::kLoaded) {
        // The failure goes to the log, and its detail goes to the debug output.
        WriteLog(kDialerDebug, "%s", loaded.message.c_str());
        OutputDebugString(("CDialer: " + loaded.detail).c_str());
        return false;
    }
    m_ras = loaded.api;
    return true;
}

void CDialer::OnMessage(const ThreadMessage& msg) {
    switch (msg.message) {
    case WM_TIMER:
        // Only this dialer's own timer counts; an id of 0 means no timer and is ignored.
        if (msg.wParam != 0 && msg.wParam == m_timerId.load())
            OnTimer();
        break;
    case kRasDialEventMessage:
        OnDialEvent(msg.wParam, msg.lParam);
        break;
    case kDialOrHangUpMessage:
        DialOrHangUp(msg.wParam, msg.lParam);
        break;
    default:
        break;
    }
}

void CDialer::OnLoopException() {
    DropCurrentException();
    WriteLog(kDialerDebug, kLogLoopException, m_exceptionsThisSecond);
    // The counter is reset on every timer tick, so this counts exceptions between two ticks; one
    // more than kMaxExceptionsPerSecond asks for a restart.
    if (++m_exceptionsThisSecond > kMaxExceptionsPerSecond) {
        m_exceptionsThisSecond = 0;
        WriteLog(kDialerDebug, "%s", kLogTooManyExceptions);
        RequestRestart();
    }
}

void CDialer::OnTimer() {
    try {
        m_exceptionsThisSecond = 0;
        ++m_ticks;
        // E.g. an interval of 3 checks idle lines on ticks 3, 6, 9, and so on, unless a dial is in
        // progress.
        const DWORD interval = m_timerInterval.load();
        // An interval of 0 (a console may send one) checks nothing until the next start.
        if (interval == 0 || m_ticks % interval != 0 || IsDialInProgress())
            return;
    } catch (...) {
        DropCurrentException();
        WriteLog(kDialerDebug, "%s", kLogTimerException1);
        return;
    }
    try {
        for (const CRef<CDialerProfile>& profile : GetProfiles()) {
            if (profile->IsOnLine())
                profile->CheckIdle();
        }
    } catch (...) {
        DropCurrentException();
        WriteLog(kDialerDebug, "%s", kLogTimerException2);
    }
}

void CDialer::DialOrHangUp(std::uintptr_t action, std::intptr_t request) {
    CRef<CDialerProfile> profile;
    {
        std::lock_guard<std::mutex> lock(m_requestsMutex);
        // The request is taken out of the map, so each request is carried out at most once.
        auto found = m_requests.find(request);
        if (found == m_requests.end())
            return;
        profile = std::move(found->second);
        m_requests.erase(found);
    }
    try {
        if (action == kActionReset) {
            // A reset runs on the dialer thread; any action other than reset or dial only drops
            // the request.
            profile->Reset();
        } else if (action == kActionDial) {
            // The dial runs on its own thread, so the dialer thread stays free to handle that
            // dial's events.
            auto* worker = new CDialWorker(std::move(profile));
            // A worker that never started is not deleted by itself, so it is deleted here.
            if (!worker->CreateThread())
                delete worker;
        }
    } catch (...) {
        DropCurrentException();
    }
}

// --- Dial events -------------------------------------------------------------------------------

bool CDialer::BeginDial() {
    bool expected = false;
    // True only for the one caller that changed the flag from false; any other caller gets false
    // while a dial is in progress.
    return m_dialInProgress.compare_exchange_strong(expected, true);
}

void CDialer::EndDial() { m_dialInProgress = false; }

std::uint32_t CDialer::PublishDial(CDialerProfile& profile, std::shared_ptr<CEvent> event) {
    std::lock_guard<std::mutex> lock(m_dialMutex);
    // Attempt numbers skip 0 when they wrap, since 0 means no attempt and OnDialEvent refuses it.
    if (++m_nextAttempt == 0)
        m_nextAttempt = 1;
    m_published.attempt = m_nextAttempt;
    m_published.profile = CRef<CDialerProfile>(&profile);
    m_published.event = std::move(event);
    m_published.result = 0;
    return m_published.attempt;
}

DWORD CDialer::WithdrawDial(std::uint32_t attempt) {
    std::lock_guard<std::mutex> lock(m_dialMutex);
    // A different attempt was published since, so this one has no result to give and 0 is
    // returned.
    if (m_published.attempt != attempt)
        return 0;
    const DWORD result = m_published.result;
    // Clearing the slot makes later events of this attempt be dropped.
    m_published = PublishedDial{};
    return result;
}

void* CDialer::NotifierContext(std::uint32_t attempt) const {
    // The thread id is in the upper 32 bits and the attempt in the lower 32, so the callback needs
    // no dialer object, e.g. thread 0x1A4 and attempt 7 give 0x000001A400000007.
    const std::uintptr_t packed = (static_cast<std::uintptr_t>(m_threadId.load()) << 32) | attempt;
    return reinterpret_cast<void*>(packed);
}

void CDialer::OnRasNotify(void* context, HRASCONN connection, std::uint32_t state,
                          std::uint32_t error) {
    // On a thread of the library: the event is handed to the dialer thread, nothing waited for.
    const auto packed = reinterpret_cast<std::uintptr_t>(context);
    // Unpacks the context made by NotifierContext.
    const auto thread = static_cast<DWORD>(packed >> 32);
    const auto attempt = static_cast<std::uint32_t>(packed);
    ::PostThreadMessage(thread, kRasDialEventMessage,
                        (static_cast<std::uintptr_t>(attempt) << 32) | connection,
                        static_cast<std::intptr_t>((static_cast<std::uint64_t>(state) << 32) | error));
}

void CDialer::OnDialEvent(std::uintptr_t wParam, std::intptr_t lParam) {
    const auto attempt = static_cast<std::uint32_t>(wParam >> 32);
    const auto connection = static_cast<HRASCONN>(wParam);
    const auto state = static_cast<DWORD>(static_cast<std::uint64_t>(lParam) >> 32);
    const auto error = static_cast<DWORD>(lParam);
    CRef<CDialerProfile> profile;
    std::shared_ptr<CEvent> event;
    {
        std::lock_guard<std::mutex> lock(m_dialMutex);
        // Events of a withdrawn or replaced attempt are dropped.
        if (attempt == 0 || m_published.attempt != attempt)
            return;  // no longer the dial in progress
        profile = m_published.profile;
        event = m_published.event;
    }
    // If ApplyDialEvent throws, a nonzero error still ends the dial.
    bool ends = error != 0;
    try {
        // Runs without the lock, on the profile copied above.
        ends = profile->ApplyDialEvent(connection, state, error);
    } catch (...) {
        DropCurrentException();
    }
    if (!ends)
        return;
    {
        std::lock_guard<std::mutex> lock(m_dialMutex);
        // The result is stored only if the attempt is still published.
        if (m_published.attempt == attempt)
            m_published.result = error;
    }
    // Wakes the dial waiting on this attempt.
    event->Set();
}

// True when the whole pause passed; false once a stop was asked for.
bool CDialer::PauseUnlessStopping(DWORD ms) { return m_stopEvent.Wait(ms) != WAIT_OBJECT_0; }

void CDialer::RequestRestart() {
    // The engine is asked to restart the dialer; nothing here waits for it.
    CNorvaneEngine::Instance().PostThreadMessage(EngineFormat::kRestartDialerMessage, 0, 0);
}

// --- Library helpers ---------------------------------------------------------------------------

std::vector<RASCONNA> CDialer::EnumConnections() {
    std::vector<RASCONNA> records;
    // Empty when the library is not loaded or the enumeration fails; failures are only logged.
    if (const RasEntryPoints* ras = Ras()) {
        const DWORD result = Enumerate(records, [&](RASCONNA* buffer, std::uint32_t* bytes,
                                                    std::uint32_t* count) {
            return ras->RasEnumConnectionsA(buffer, bytes, count);
        });
        if (result == ERROR_NOT_ENOUGH_MEMORY)
            WriteLog(kDialerDebug, "%s", kLogEnumNoMemory);
        else if (result != 0)
            WriteLog(kDialerDebug, kLogEnumError, result);
    }
    return records;
}

std::optional<RASCONNA> CDialer::FindConnection(const std::string& entryName) {
    for (const RASCONNA& connection : EnumConnections()) {
        // strnlen keeps the comparison inside the field when the name fills it without a
        // terminator.
        if (std::string(connection.szEntryName, strnlen(connection.szEntryName, sizeof connection.szEntryName)) ==
            entryName)
            return connection;
    }
    return std::nullopt;
}

std::string CDialer::ErrorText(DWORD code) const {
    char buffer[kErrorTextBuffer] = {};
    const RasEntryPoints* ras = Ras();
    // Falls back to a formatted unknown-error text when the library is missing or has no text for
    // the code.
    if (ras != nullptr && ras->RasGetErrorStringA(code, buffer, sizeof buffer) == 0)
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    return FormatText(kUnknownErrorText, code);
}

void CDialer::RefreshPhonebook() {
    const RasEntryPoints* ras = Ras();
    // Without the library, the old list is kept.
    if (ras == nullptr)
        return;
    WriteLog(kDialerDebug, "%s", kLogRefreshingPhonebook);
    std::vector<RASENTRYNAMEA> records;
    std::vector<std::string> entries;
    // A failed enumeration leaves the list empty.
    if (Enumerate(records, [&](RASENTRYNAMEA* buffer, std::uint32_t* bytes, std::uint32_t* count) {
            return ras->RasEnumEntriesA(nullptr, nullptr, buffer, bytes, count);
        }) == 0) {
        for (const RASENTRYNAMEA& record : records)
            entries.emplace_back(record.szEntryName, strnlen(record.szEntryName, sizeof record.szEntryName));
    }
    std::lock_guard<std::mutex> lock(m_listsMutex);
    m_phonebookEntries = std::move(entries);
}

// --- Log ---------------------------------------------------------------------------------------

void CDialer::OpenLogFile() {
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        // The current file is closed first, so disabled logging leaves no file open.
        m_logFile.reset();
    }
    if (!m_loggingEnabled)
        return;
    CLogFileRef file;
    try {
        file = CLogFile::OpenServiceLog(LogFormat::kDialerLogName);
    } catch (CException* e) {
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    if (!file) {
        // A file that cannot be opened turns logging off, and SaveToRegistry stores it as off.
        m_loggingEnabled = 0;
        return;
    }
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_logFile = std::move(file);
}

CLogFileRef CDialer::GetLogFile() const {
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_logFile;
}

void CDialer::WriteLog(DWORD type, const char* format, ...) {
    // A line not chosen (the debug lines, asked for on every DNS query and connection) is
    // passed over before the file is looked up.
    const DWORD options = m_logOptions.load();
    // Every bit of type must be set in the options, e.g. options 0x3 write a type of 0x2 but skip
    // 0x4.
    if ((options & type) != type)
        return;
    const CLogFileRef file = GetLogFile();
    if (!file)
        return;
    va_list args;
    va_start(args, format);
    PostDialerLogLineV(CNorvaneEngine::Instance().GetLogManager(), file, options, type, format, args);
    va_end(args);
}

// --- Dial on demand ----------------------------------------------------------------------------

bool CDialer::AllDisabled(const std::vector<CRef<CDialerProfile>>& profiles) {
    // Logs only when no profile connects automatically.
    if (std::any_of(profiles.begin(), profiles.end(), [](const CRef<CDialerProfile>& p) {
            return p->GetSettings().autoConnect != 0;
        }))
        return false;
    WriteLog(kDialerDebug, "%s", kLogAllDisabled);
    return true;
}

bool CDialer::CheckDialFirstAtOnce(CSession* session) {
    // True means the connection goes ahead without a dial.
    if (session == nullptr || !IsRasAvailable())
        return true;
    // Asked for every outbound connection and DNS query: the destination is worked out only
    // when there are local sites to match.
    const std::vector<std::string> sites = GetLocalSites();
    if (!sites.empty()) {
        std::string host;
        auto* twoEnd = dynamic_cast<CTwoEndTCPSession*>(session);
        const COutboundSettings upstream = twoEnd ? twoEnd->GetUpstream() : COutboundSettings{};
        // For a two-end session with a connect method, the proxy server is matched; otherwise the
        // session's value 2 is, when it holds a string.
        if (twoEnd != nullptr && upstream.ConnectMethod != 0) {
            host = upstream.ProxyServer;
        } else {
            CNVDataObject value;
            session->GetValue(2, value);
            // A value that is not a string leaves host empty, and an empty host matches no site.
            if (value.DataType == CNVDataObject::TypeString)
                host = value.strData;
        }
        for (const std::string& site : sites) {
            // A substring match: the site "corp" matches the host "mail.corp.lan".
            if (host.find(site) != std::string::npos) {
                WriteLog(kDialerDebug, kLogLocalSite, host.c_str(), site.c_str());
                return true;
            }
        }
    }
    // Without a profile to dial, connections go ahead without waiting for one another.
    return AllDisabled(GetProfiles());
}

void CDialer::CheckDialFirst(CSession* session) {
    if (CheckDialFirstAtOnce(session))
        return;
    enum class Outcome {
        kGoAhead,
        kDenied,
        kFailed
    } outcome = Outcome::kGoAhead;
    {
        // Callers wait here for a dial in progress, then find its line up.
        std::lock_guard<std::mutex> demand(m_demandMutex);
        const std::vector<CRef<CDialerProfile>> profiles = GetProfiles();
        // Checked again under the lock, since a hang-up may have come while waiting.
        if (!IsRasAvailable() || AllDisabled(profiles))
            return;
        try {
            const std::string who = session->GetDescription();
            for (const CRef<CDialerProfile>& profile : profiles) {
                // A line that is already up and grants this session lets it go ahead.
                if (profile->IsOnLine() && profile->GetAccessRights().IsGranted(*session, FALSE)) {
                    WriteLog(kDialerDebug, kLogOnLineGrants, profile->GetName().c_str(), who.c_str());
                    return;
                }
            }
            const CRef<CDialerProfile> chosen = ChooseProfile(*session);
            if (!chosen) {
                WriteLog(kDialerDebug, kLogNoProfile, who.c_str());
                outcome = Outcome::kDenied;
            } else {
                WriteLog(kDialerNormal, kLogDialingProfile, chosen->GetName().c_str());
                WriteLog(kDialerDebug, kLogDialingProfile, chosen->GetName().c_str());
                // Dials on the caller's own thread and returns when the dial is over.
                chosen->Dial();
                if (!chosen->IsOnLine()) {
                    WriteLog(kDialerDebug, kLogProfileFailed, chosen->GetName().c_str());
                    outcome = Outcome::kFailed;
                }
            }
        } catch (...) {
            // After an exception the outcome stays kGoAhead, so the connection goes ahead.
            DropCurrentException();
            WriteLog(kDialerDebug, "%s", kLogCheckDialFirstException);
        }
    }
    // Thrown only after the lock is released.
    if (outcome == Outcome::kDenied)
        throw new X1SocketException(0, kNoAccessText);
    if (outcome == Outcome::kFailed)
        throw new X1SocketException(0, kFailedConnectionText);
}

BOOL CDialer::RequestDialOrHangUp(const std::string& profileName, DWORD action) {
    const DWORD thread = m_threadId.load();
    // Refused while a dial is in progress, without a dialer thread, or without the library.
    if (IsDialInProgress() || thread == 0 || !IsRasAvailable())
        return FALSE;
    CRef<CDialerProfile> profile = FindProfile(profileName);
    if (!profile)
        return FALSE;
    std::intptr_t request;
    {
        std::lock_guard<std::mutex> lock(m_requestsMutex);
        // Each request gets a new id, under which the profile is held until the dialer thread
        // takes it.
        request = ++m_nextRequest;
        m_requests.emplace(request, std::move(profile));
    }
    if (::PostThreadMessage(thread, kDialOrHangUpMessage, action, request))
        return TRUE;
    std::lock_guard<std::mutex> lock(m_requestsMutex);
    // A message that could not be posted leaves no request behind.
    m_requests.erase(request);
    return FALSE;
}
