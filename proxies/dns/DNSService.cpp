#include "proxies/dns/DNSService.h"

#include "engine/LogFormat.h"
#include "engine/NorvaneEngine.h"
#include "engine/framework/DatagramOutlet.h"
#include "engine/framework/FrameworkFormat.h"
#include "foundation/Archive.h"
#include "foundation/RegistryStore.h"
#include "foundation/X1SocketException.h"
#include "platform/framework/Exception.h"
#include "platform/net/AsyncResolver.h"
#include "proxies/dns/DNSFormat.h"
#include "proxies/dns/DNSQueryPool.h"
#include "proxies/dns/DNSSession.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

using namespace DNSFormat;

namespace {

// Datagrams received for one read notice, at most.
constexpr int kDatagramsPerNotice = 64;

}  // namespace

IMPLEMENT_SERIAL(CDNSService, CUDPService, 1)

CDNSService::CDNSService()
    : CUDPService(kServicePort, kServiceName, kServiceName, FALSE),
      m_allowAutodial(kDefaultAllowAutodial),
      m_resolver(&CAsyncResolver::Instance()) {
    SetServiceKind(FrameworkFormat::kKindDNS);
}

CDNSService::~CDNSService() = default;

void CDNSService::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        CMutexLock lock(SettingsMutex());
        StoreRecord(ar);
        ar << m_allowAutodial;
        return;
    }
    std::unique_ptr<Record> record = ReadRecord(ar);
    DWORD allow = 0;
    ar >> allow;
    CMutexLock lock(SettingsMutex());
    ApplyRecord(*record);
    m_allowAutodial = allow;
}

BOOL CDNSService::SaveToRegistry(const std::string& keyPath) const {
    CMutexLock lock(SettingsMutex());
    bool ok = CUDPService::SaveToRegistry(keyPath) != FALSE;
    ok &= RegWriteDWORD(keyPath, kAllowAutodialValue, m_allowAutodial) != FALSE;
    return ok ? TRUE : FALSE;
}

void CDNSService::LoadFromRegistry(const std::string& keyPath) {
    CMutexLock lock(SettingsMutex());
    CUDPService::LoadFromRegistry(keyPath);
    m_allowAutodial = RegReadDWORD(keyPath, kAllowAutodialValue, kDefaultAllowAutodial);
}

DWORD CDNSService::GetAllowAutodial() const {
    CMutexLock lock(SettingsMutex());
    return m_allowAutodial;
}

void CDNSService::SetAllowAutodial(DWORD allow) {
    CMutexLock lock(SettingsMutex());
    m_allowAutodial = allow;
}

// --- Queries --------------------------------------------------------------------------------

namespace {

// Ends the sessions of replies that were sent (or failed): each counts its reply, then ends
// with code 0 when it went, 1 when it did not. Gives up the references.
void EndReplied(CRef<CDNSSession>* sessions, const NetOutgoingDatagram* replies, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const CRef<CDNSSession> session = std::move(sessions[i]);
        try {
            if (replies[i].sent >= 0) {
                session->CountReplySent(replies[i]);
                session->Terminate(FrameworkFormat::kExitNormal);
            } else {
                session->Terminate(FrameworkFormat::kExitError);
            }
        } catch (...) {
            DropCurrentException();  // its end is logged as far as it went
        }
    }
}

}  // namespace

void CDNSService::OnDatagram(int socketHandle) {
    if (socketHandle < 0 || socketHandle != GetSocket().GetHandle())
        return;
    // Every datagram waiting is served, many per receive, up to a bound that keeps the lookup
    // results behind this notice from waiting long (a read notice follows while more wait).
    // The lookups they start wake the lookup threads once, at the end.
    CAsyncResolver::Batch lookups(GetResolver());
    const SessionSettings settings = GetSessionSettings();
    for (int received = 0; received < kDatagramsPerNotice;) {
        if (!m_received)
            m_received = std::make_unique<QueryBatch>();
        QueryBatch& batch = *m_received;
        for (std::size_t i = 0; i < kDatagramsPerReceive; ++i) {
            batch.datagrams[i] = NetDatagram{};
            batch.datagrams[i].buffer = batch.buffers[i].data();
            batch.datagrams[i].size = batch.buffers[i].size();
        }
        int got = 0;
        try {
            got = GetSocket().ReceiveDatagrams(batch.datagrams.data(), static_cast<int>(kDatagramsPerReceive));
        } catch (X1SocketException* e) {
            e->Delete();
            return;
        }
        batch.count = static_cast<std::size_t>(std::max(got, 0));
        received += got;
        // While more wait, a pool thread serves these as this one takes the next. Otherwise
        // they are served at once, which spares them a pool thread's wake-up.
        const bool full = batch.count == kDatagramsPerReceive;
        if (!full || !m_pool || !m_pool->Hand(m_received))
            ServeReceived(batch, settings, true);
        if (!full)
            return;  // nothing more was waiting
    }
}

void CDNSService::ServeBatch(QueryBatch& batch) {
    ServeReceived(batch, GetSessionSettings(), false);
}

void CDNSService::ServeReceived(QueryBatch& batch, const SessionSettings& settings,
                                bool onServiceThread) {
    // The replies ready at once, sent together.
    std::array<CRef<CDNSSession>, kDatagramsPerReceive> answered;
    std::array<NetOutgoingDatagram, kDatagramsPerReceive> replies;
    std::size_t ready = 0;
    for (std::size_t i = 0; i < batch.count; ++i) {
        const NetDatagram& datagram = batch.datagrams[i];
        // An empty datagram asks nothing; one over 512 bytes arrives cut, and is dropped.
        if (datagram.length == 0 || datagram.truncated)
            continue;
        CRef<CDNSSession> session =
            ServeDatagram(batch.buffers[i].data(), datagram.length, datagram.from, settings, onServiceThread);
        if (!session)
            continue;
        if (session->TakeReply(&replies[ready]))
            answered[ready++] = std::move(session);
        else
            session->Terminate(FrameworkFormat::kExitNormal);  // nothing to send
    }
    SendReplies(answered.data(), replies.data(), ready);
}

void CDNSService::SendReplies(CRef<CDNSSession>* sessions, NetOutgoingDatagram* replies,
                              std::size_t count) {
    if (count == 0)
        return;
    SendDatagrams(replies, count);
    EndReplied(sessions, replies, count);
}

void CDNSService::SendDatagrams(NetOutgoingDatagram* datagrams, std::size_t count) {
    int error = 0;
    if (IsServiceThread()) {
        try {
            GetSocket().SendDatagrams(datagrams, static_cast<int>(count));
        } catch (X1SocketException* e) {
            error = e->GetErrorCode();  // the socket is closed: nothing went
            e->Delete();
        }
    } else {
        // Another thread never touches the socket itself: it may be closing.
        const std::shared_ptr<CDatagramOutlet> outlet = GetOutlet();
        if (!outlet || outlet->Send(datagrams, static_cast<int>(count)) < 0)
            error = WSAENOTSOCK;  // the service has stopped
    }
    if (error == 0)
        return;
    for (std::size_t i = 0; i < count; ++i) {
        datagrams[i].sent = -1;
        datagrams[i].error = error;
    }
}

void CDNSService::OnServiceThreadStart() {
    m_pool = std::make_unique<CDNSQueryPool>(*this);
}

void CDNSService::OnServiceThreadEnd() {
    m_pool.reset();  // what its threads hold is served (or, once stopped, not sent) and ended
    StartHandedLookups(true);
}

CDNSService::SessionSettings CDNSService::GetSessionSettings() const {
    CMutexLock lock(SettingsMutex());
    const Settings settings = GetSettings();
    SessionSettings taken;
    taken.logOptions = settings.logOptions;
    taken.logFile = GetLogFile();
    taken.timeOutSessions = settings.timeOutSessions;
    taken.sessionTimeout = settings.sessionTimeout;
    taken.allowAutodial = m_allowAutodial;
    return taken;
}

CRef<CDNSSession> CDNSService::ServeDatagram(const BYTE* bytes, std::size_t length,
                                             const NetAddress& from,
                                             const SessionSettings& settings,
                                             bool onServiceThread) {
    CRef<CDNSSession> session = CRef<CDNSSession>::Adopt(new CDNSSession(this));
    try {
        session->SetAccessRights(*this);
        session->SetLoggingValues(settings.logOptions, settings.logFile);
        session->SetSessionTimeout(settings.timeOutSessions, settings.sessionTimeout);
        session->Message().Assign(bytes, length);
        session->SetClient(from);
        session->AddClientBytesReceived(static_cast<DWORD>(length));

        if (!CNorvaneEngine::Instance().RegisterSession(session.Get()))
            return {};  // refused: the engine ended it
        session->WriteAudit(LogFormat::kAuditSessionCreated, "%s", "");
        session->WriteServiceLog(LogFormat::kLogSessionCreated, "%s", "");
        if (!session->CheckAccess(TRUE))
            return {};  // refused: answered and ended
        session->SetAllowAutodial(settings.allowAutodial);
        if (session->ProcessQuery(onServiceThread)) {
            if (onServiceThread)
                AddSession(session.Get());
            else
                HandLookup(std::move(session));
            return {};
        }
        return session;  // its reply, if any, is ready
    } catch (X1SocketException* e) {
        e->Delete();
    } catch (...) {
        DropCurrentException();
        WriteLog(LogFormat::kLogError, "%s", kOnReadUnknownException);
    }
    FailQuery(*session);
    return {};
}

void CDNSService::FailQuery(CDNSSession& session) {
    try {
        session.BuildRefusal(kRcodeServerFailure);
        session.SendReply();
    } catch (X1SocketException* e) {
        e->Delete();
    } catch (...) {
        DropCurrentException();
    }
    session.Terminate(FrameworkFormat::kExitError);
}

void CDNSService::HandLookup(CRef<CDNSSession> session) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_handedMutex);
        m_handedLookups.push_back(std::move(session));
        wake = !std::exchange(m_handedWakePosted, true);
    }
    if (!wake)
        return;
    // Run by the service thread while it runs (it holds the service), or never.
    if (!PostThreadCall(ThreadId(), [this] { StartHandedLookups(false); })) {
        // The service thread has ended: nobody starts the lookups.
        StartHandedLookups(true);
    }
}

void CDNSService::StartHandedLookups(bool ending) {
    std::vector<CRef<CDNSSession>> handed;
    {
        std::lock_guard<std::mutex> lock(m_handedMutex);
        handed.swap(m_handedLookups);
        m_handedWakePosted = false;
    }
    CAsyncResolver::Batch lookups(GetResolver());
    // The server failures of lookups that could not start (their client's share is full) go
    // together, as the replies of a receive do.
    std::vector<CRef<CDNSSession>> refused;
    std::vector<NetOutgoingDatagram> replies;
    refused.reserve(handed.size());
    replies.reserve(handed.size());
    for (CRef<CDNSSession>& session : handed) {
        try {
            if (ending || session->IsEnding()) {
                session->Terminate(FrameworkFormat::kExitNormal);  // ends it if nothing did
                continue;
            }
            if (!session->StartHandedLookup()) {
                NetOutgoingDatagram reply;
                if (session->TakeReply(&reply)) {
                    replies.push_back(reply);
                    refused.push_back(std::move(session));
                } else {
                    session->Terminate(FrameworkFormat::kExitNormal);
                }
                continue;
            }
            AddSession(session.Get());
            // Ended between the look above and its entry: nothing else would take it out.
            if (session->IsEnding())
                session->AbandonLookup();
        } catch (X1SocketException* e) {
            e->Delete();
            session->Terminate(FrameworkFormat::kExitError);
        } catch (...) {
            DropCurrentException();
            WriteLog(LogFormat::kLogError, "%s", kOnReadUnknownException);
            FailQuery(*session);
        }
    }
    SendReplies(refused.data(), replies.data(), refused.size());
}

void CDNSService::OnHostLookupResult(std::uintptr_t wParam, std::intptr_t lParam) {
    // The lookup of wParam is taken with every other that finished meanwhile (the error comes
    // with each result): the lookups are started with one completion per take. Their replies
    // have gone from the resolver's threads; what is left is ending their sessions.
    (void)wParam;
    (void)lParam;
    std::vector<CAsyncResolver::FinishedLookup> finished;
    finished.swap(m_finishedLookups);  // a call nested in an ending session finds it empty
    finished.clear();
    GetResolver().TakeFinished(ThreadId(), &finished);
    for (const CAsyncResolver::FinishedLookup& result : finished) {
        // The map holds the sessions ServeDatagram made: DNS sessions only.
        CRef<CUDPSession> found = FindSessionRef(static_cast<DWORD>(result.id));
        auto* session = static_cast<CDNSSession*>(found.Get());
        if (session == nullptr)
            continue;  // its session has ended
        int replyError = 0;
        if (!session->FinishLookup(result.id, &replyError))
            continue;  // another lookup's session, or one that has ended
        if (replyError == CDNSSession::kUnknownReplyFailure) {
            WriteLog(LogFormat::kLogError, "%s", kLookupUnknownException);
        } else if (replyError != 0) {
            const X1SocketException failure(replyError);
            WriteLog(LogFormat::kLogError, kLookupSocketException, failure.GetErrorText().c_str());
        }
        session->Terminate(FrameworkFormat::kExitNormal);
    }
    finished.clear();
    m_finishedLookups.swap(finished);
}
