// The response half of CWWWSession: the cache's decision before the request goes out, the
// server's response head collected, parsed and judged, the body relayed (and kept in the cache
// as it passes), and the end of the server's connection.

#include "engine/NorvaneEngine.h"
#include "engine/framework/FrameworkFormat.h"
#include "engine/framework/QuietClose.h"
#include "foundation/Format.h"
#include "platform/kernel/File.h"
#include "platform/service/EventLog.h"
#include "proxies/web/HTTPDate.h"
#include "proxies/web/ResponseHead.h"
#include "proxies/web/WWWSession.h"
#include "proxies/web/cache/Freshness.h"
#include "proxies/web/cache/ResponseDecision.h"
#include "proxies/web/cache/WWWCache.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

using FrameworkFormat::kExitError;
using FrameworkFormat::kExitNormal;

namespace {

CWWWCache& Cache() { return CNorvaneEngine::Instance().GetCache(); }

// An interim answer, which a real head follows (101 switches protocols: it is the answer).
bool IsInterimCode(DWORD code) { return code >= 100 && code < 200 && code != 101; }

constexpr DWORD kCodeOK = 200;
constexpr DWORD kCodeNotModified = 304;

}  // namespace

void CWWWSession::CheckCache() {
    m_cacheState = kCacheFetch;
    m_cacheConsidered = false;
    m_cacheCheck = {};
    m_cacheEntry.Reset();
    m_storedHead.reset();
    CWWWCache& cache = Cache();
    // Nothing the cache holds may answer: a client that wants a cached copy only gets none.
    const auto passBy = [this] {
        if (ParseRequestDirectives(m_request.headers).onlyIfCached)
            m_cacheState = kCacheNotCached;
    };
    if (!MayUseCache(m_request, m_cacheNonProxyRequests != 0, cache.IsLookupEnabled(),
                     cache.IsCacheable(*this) != FALSE)) {
        passBy();
        return;
    }
    const std::int64_t now = std::time(nullptr);
    CCacheEntryRef entry = cache.Lookup(m_request.cacheKey);
    std::optional<SCachedCopy> copy;
    if (entry) {
        // The head is read once here; serving the copy takes it from m_storedHead.
        SStoredHead head;
        switch (cache.ReadHead(*entry, head)) {
        case CWWWCache::EHeadRead::found: m_storedHead = std::move(head); break;
        case CWWWCache::EHeadRead::absent: break;
        case CWWWCache::EHeadRead::damaged:
            if (cache.DropDamagedEntry(*entry))
                ReportCacheDamage(kCacheHeadDamagedText);
            entry.Reset();  // as if there were none: a new response replaces it
            break;
        }
    }
    if (m_storedHead && !AcceptsStoredCoding(m_request.headers, *m_storedHead)) {
        // A copy in a coding this client cannot take: it stays as it is for those who can,
        // and this response is neither stored over it nor makes it out of date.
        m_storedHead.reset();
        passBy();
        return;
    }
    if (entry)
        copy = DescribeCopy(*entry, now);
    m_cacheCheck = ::CheckCache(m_request, copy ? &*copy : nullptr);
    m_cacheState = m_cacheCheck.state;
    m_cacheConsidered = m_cacheCheck.considered;
    m_cacheEntry = entry;
}

SCachedCopy CWWWSession::DescribeCopy(const CCacheEntry& entry, std::int64_t now) const {
    const std::int64_t period = Cache().GetRecheckPeriod(entry.GetContentType());
    SCachedCopy copy;
    copy.lastModified = entry.GetLastModified();
    if (m_storedHead) {
        // Without a Last-Modified the copy's date stands for it (conditionals are judged, and
        // the cache's own recheck asks, against the Date it came with).
        std::int64_t date = 0;
        if (!m_storedHead->headers.Contains("Last-Modified") &&
            ParseHTTPDate(m_storedHead->headers.Get("Date"), date))
            copy.lastModified = date;
        copy.lifetime =
            FreshnessLifetime(m_storedHead->headers, m_storedHead->responseTime, period);
        copy.age = StoredCurrentAge(*m_storedHead, now);
        copy.etag = m_storedHead->headers.Get("ETag");
        copy.stale = StalePermits(m_storedHead->headers);
    } else {
        // Stored without the server's head: the recheck period from its last confirmation.
        copy.lifetime = period;
        copy.age = std::max<std::int64_t>(now - entry.GetLastChecked(), 0);
    }
    return copy;
}

void CWWWSession::OpenCacheFile() {
    CloseCacheFile(CCacheDownload::EEnd::abandoned);
    CWWWCache& cache = Cache();
    SContentFile file;  // the file, when the cache has it open already
    CCacheEntryRef entry = cache.AllocateEntry(m_request.cacheKey, &m_staleCacheFiles, &file);
    if (!entry)
        return;
    const std::string path = cache.GetContentPath(*entry);
    if (path.empty() || !m_cacheDownload.Open(path, m_response, std::move(file))) {
        cache.DiscardEntry(entry);
        return;
    }
    m_cacheDownload.KeepHead(
        MakeStoredHead(m_response, m_request.cacheKey, m_requestTime, m_responseTime,
                       m_request.headers));
    m_downloadEntry = entry;
}

void CWWWSession::CloseCacheFile(CCacheDownload::EEnd end) {
    // The copy this download replaced goes now, off the client's path.
    for (const std::string& path : m_staleCacheFiles)
        RemoveFile(path);
    m_staleCacheFiles.clear();
    if (!m_downloadEntry)
        return;
    const CCacheEntryRef entry = std::move(m_downloadEntry);
    m_downloadEntry.Reset();
    std::optional<SCompletedDownload> download =
        m_cacheDownload.Finish(end, m_request.path, std::time(nullptr));
    if (download)
        Cache().AddEntry(entry, std::move(*download));
    else
        Cache().DiscardEntry(entry);
}

bool CWWWSession::SendCachedResource() {
    if (!m_cacheEntry)
        return false;
    CWWWCache& cache = Cache();
    // The content file's name is the cache's own: opened as it is, no confinement to check.
    // No share lock: the cache lets no download write into a file while a session holds its
    // entry.
    const std::string path = cache.GetContentPath(*m_cacheEntry);
    const int file = path.empty() ? INVALID_FILE_HANDLE : OpenFileForReading(path);
    if (file == INVALID_FILE_HANDLE)
        return false;
    // The body is served only as long as it was stored, and with the head it came with.
    const std::uint64_t size = m_cacheEntry->GetSize();
    const std::int64_t held = FileSizeOf(file);
    SStoredHead head;
    CWWWCache::EHeadRead headRead = CWWWCache::EHeadRead::found;
    if (m_storedHead)
        head = *m_storedHead;
    else
        headRead = cache.ReadHead(*m_cacheEntry, head);
    if (held < 0 || static_cast<std::uint64_t>(held) != size ||
        headRead == CWWWCache::EHeadRead::damaged) {
        CloseFile(file);
        if (cache.DropDamagedEntry(*m_cacheEntry)) {
            const std::string reason =
                headRead == CWWWCache::EHeadRead::damaged
                    ? std::string(kCacheHeadDamagedText)
                    : FormatText(kCacheSizeDamagedText, static_cast<long long>(held),
                                 static_cast<unsigned long long>(size));
            ReportCacheDamage(reason);
        }
        return false;
    }
    DebugLine(kLogSendingCachedResource, ThreadId());
    ReportStatus(kStatusCached);
    const std::int64_t now = std::time(nullptr);
    cache.CountHit(*m_cacheEntry, now);
    std::string answer =
        headRead == CWWWCache::EHeadRead::found
            ? BuildStoredResourceHead(head, StoredCurrentAge(head, now), size)
            : BuildCachedResourceHead(now, m_cacheEntry->GetContentType(),
                                      m_cacheEntry->GetLastModified(), size);
    // A HEAD gets the head a GET would.
    const std::uint64_t bodySize = IsHeadRequest(m_request) ? 0 : size;
    if (CatchSocketFailure([&] { SendHeadAndFile(std::move(answer), file, bodySize); }))
        DebugLine("%s", kLogSendCachedException);
    CloseFile(file);
    CloseClient();
    return true;
}

void CWWWSession::AnswerNotCached() {
    SendErrorPage(EPageStatus::gatewayTimeout, kNotCachedTitle, kNotCachedDescription);
    Finish(kExitNormal);
}

void CWWWSession::AnswerFromCopy(const char* goneLine) {
    if (m_cacheState == kCacheNotModified) {
        SendToClient(BuildNotModifiedAnswer(m_storedHead ? &m_storedHead->headers : nullptr,
                                            std::time(nullptr)));
        CloseClient();
        Finish(kExitNormal);
    } else {
        ServeCachedCopy(goneLine);
    }
}

void CWWWSession::RefreshStoredHead() {
    m_storedHead.reset();
    if (!m_cacheEntry)
        return;
    CWWWCache& cache = Cache();
    SStoredHead head;
    // A copy without a head (stored before heads were kept) is served with the head made for
    // it; a damaged one is found again, and dropped, when it is served.
    if (cache.ReadHead(*m_cacheEntry, head) != CWWWCache::EHeadRead::found)
        return;
    UpdateStoredHead(head, m_response, m_requestTime, m_responseTime);
    // Served with the new head even when it could not be written: the old one stays then.
    cache.UpdateHead(*m_cacheEntry, head);
    m_storedHead = std::move(head);
}

void CWWWSession::ReportCacheDamage(const std::string& reason) {
    const std::string text =
        FormatText(kCacheCopyDamagedEvent, m_request.cacheKey.c_str(), reason.c_str());
    ErrorLine("%s", text.c_str());
    CNorvaneEngine::Instance().ReportEvent(EVENTLOG_WARNING_TYPE, text);
}

bool CWWWSession::ClientHoldsCopy() const {
    const std::string etag = m_storedHead                          ? m_storedHead->headers.Get("ETag")
                             : m_response.code == kCodeNotModified ? m_response.headers.Get("ETag")
                                                                   : std::string();
    const std::int64_t lastModified = DescribeCopy(*m_cacheEntry, 0).lastModified;
    return ClientValidatorMatches(m_cacheCheck, lastModified, etag);
}

bool CWWWSession::ServeStaleCopy() {
    if (m_cacheState != kCacheRevalidate || !m_cacheCheck.staleOnError || !m_cacheEntry ||
        HasAnswerBegun() || IsFinished())
        return false;
    DebugLine(kLogServingStaleCopy, m_request.cacheKey.c_str(), ThreadId());
    CloseQuietly(m_remoteSocket);
    // Not confirmed: the copy stays stale, and the next request rechecks it again.
    m_cacheState = ClientHoldsCopy() ? kCacheNotModified : kCacheServe;
    AnswerFromCopy(kErrorLineCacheGone);
    return true;
}

void CWWWSession::AnswerThenRecheck() {
    if (ClientHoldsCopy()) {
        SendToClient(BuildNotModifiedAnswer(m_storedHead ? &m_storedHead->headers : nullptr,
                                            std::time(nullptr)));
        CloseClient();
    } else if (!SendCachedResource()) {
        FetchInstead(kErrorLineCacheMissing);
        return;
    }
    DebugLine(kLogRecheckingAfterAnswer, m_request.cacheKey.c_str(), ThreadId());
    m_recheckingAlone = true;
    SendRequest();
}

void CWWWSession::EndRecheck(const SResponseDecision& decision) {
    if (decision.confirmed && m_cacheEntry) {
        RefreshStoredHead();
        Cache().MarkChecked(*m_cacheEntry, std::time(nullptr));
    }
    // A new page (the body is not read: nobody takes it) or one that may not be kept: the
    // copy goes, and the next request fetches the page. A failure leaves the copy as it was.
    if (decision.dropCopy || (m_response.code == kCodeOK && !decision.confirmed))
        Cache().RemoveEntry(m_request.cacheKey, TRUE);
    CloseQuietly(m_remoteSocket);
    Finish(kExitNormal);
}

void CWWWSession::ServeCachedCopy(const char* goneLine) {
    if (SendCachedResource()) {
        DebugLine(kLogSentCachedResource, m_request.cacheKey.c_str(), ThreadId());
        Finish(kExitNormal);
        return;
    }
    FetchInstead(goneLine);
}

void CWWWSession::FetchInstead(const char* goneLine) {
    ErrorLine("%s", goneLine);
    m_cacheCheck = RestoreClientRequest(m_request, m_cacheCheck);
    m_cacheState = m_cacheCheck.state;
    m_cacheConsidered = m_cacheCheck.considered;
    ResetResponse();
    CloseQuietly(m_remoteSocket);
    if (m_cacheState == kCacheNotCached)
        AnswerNotCached();
    else
        SendRequest();
}

SStoreConditions CWWWSession::GetStoreConditions() const {
    if (!m_cacheConsidered)
        return {};  // the cache takes no part in this response
    const CWWWCache& cache = Cache();
    const std::string type = m_response.code == kCodeNotModified && m_cacheEntry
                                 ? m_cacheEntry->GetContentType()
                                 : StoredContentType(m_response.headers, m_request.path);
    EHeadAnswer headAnswer = EHeadAnswer::noCopy;
    if (IsHeadRequest(m_request) && m_cacheEntry && m_storedHead)
        headAnswer = HeadAnswerMatches(*m_storedHead, m_response.headers) ? EHeadAnswer::matches
                                                                          : EHeadAnswer::differs;
    return {cache.IsStoringEnabled(), cache.GetRecheckPeriod(type), std::time(nullptr),
            m_storedHead.has_value(), headAnswer};
}

void CWWWSession::OnRemoteRead() {
    for (int round = 0; round < kReadRoundsPerNotice; ++round) {
        if (m_state == EWebState::relaying) {
            MoveResponseData();
            return;
        }
        if (!ReceiveFromServer())
            return;
    }
}

void CWWWSession::MoveResponseData() {
    // Never a byte past the body's length: the splice takes no more from the socket.
    const std::uint64_t most = m_bodyLeft.value_or(CSocketRelay::kBurstBytes);
    if (!m_cacheDownload.IsOpen()) {
        CountBodyBytes(m_relay.Relay(m_remoteSocket, nullptr, most));
        return;
    }
    if (m_cacheDownload.DecodesChunks()) {
        // The client gets the chunks as they come; the cache keeps what they carry.
        bool failed = false;
        m_relay.Relay(m_remoteSocket, [&](char* bytes, std::size_t count) {
            failed = failed || !m_cacheDownload.Write(bytes, count);
        });
        if (failed)
            EndStoreOnFailure();
        else
            RegisterWholeBody();
        return;
    }
    const std::uint64_t at = m_cacheDownload.GetWritten();
    NetMoveCopy copy{.file = m_cacheDownload.GetHandle(), .offset = at};
    const std::size_t count = m_relay.Relay(m_remoteSocket, &copy, most);
    if (count > 0) {
        const int error = copy.error != 0 ? copy.error : copy.offset != at + count ? EIO
                                                                                   : 0;
        if (!m_cacheDownload.Wrote(count, error))
            EndStoreOnFailure();
        else
            RegisterWholeBody();
    }
    CountBodyBytes(count);
}

bool CWWWSession::ReceiveFromServer() {
    const int connection = m_remoteConnection;
    char buffer[kReceiveBufferSize];
    const int received = m_remoteSocket.Receive(buffer, static_cast<int>(sizeof buffer));
    if (received <= 0)
        return false;
    TakeResponseBytes({buffer, static_cast<std::size_t>(received)});
    return static_cast<std::size_t>(received) == sizeof buffer && !IsFinished() &&
           m_remoteConnection == connection;
}

void CWWWSession::TakeResponseBytes(std::string_view bytes) {
    if (m_state == EWebState::relaying) {
        RelayResponseData(bytes);
        return;
    }
    switch (m_responseCollector.Append(bytes.data(), bytes.size())) {
    case CResponseCollector::incomplete: DebugLine("%s", kLogMoreResponse); return;
    case CResponseCollector::tooLarge:
        SendSocketErrorPage(kResponseHeadTooLargeText);
        Finish(kExitError);
        return;
    case CResponseCollector::complete: break;
    }
    m_responseTime = std::time(nullptr);
    m_responseBody = m_responseCollector.TakeBody();
    if (!m_responseBody.empty())
        DebugLine(kLogResponseResourceData, static_cast<unsigned>(m_responseBody.size()));
    ParseResponse();
    ProcessResponse();
}

void CWWWSession::ParseResponse() {
    DebugLine(kLogParsingResponse, ThreadId());
    ::ParseResponse(m_responseCollector.GetHead(), m_response);
}

void CWWWSession::ResetResponse() {
    m_responseCollector.Reset();
    m_response = CWWWResponse{};
    m_responseBody.clear();
    m_bodyLeft.reset();
    m_storedHead.reset();
    m_state = EWebState::forwarding;
}

void CWWWSession::ProcessResponse() {
    DebugLine(kLogProcessingResponse, ThreadId(), m_response.code);
    if (IsInterimCode(m_response.code)) {
        // "100 Continue" and its kind: passed on as they came, and the real head follows.
        SendInterimToClient(m_responseCollector.GetHead());
        const std::string rest = std::move(m_responseBody);
        ResetResponse();
        if (!rest.empty())
            TakeResponseBytes(rest);
        return;
    }
    const SResponseDecision decision =
        DecideResponse(m_cacheState, m_cacheConsidered, m_request, m_response,
                       GetStoreConditions(), m_cacheCheck.staleOnError);
    if (decision.unhandledCode)
        DebugLine(kLogUnhandledResponseCode, m_response.code);
    // An unsafe request that went through makes the copies of what it changed out of date.
    for (const std::string& key : InvalidatedKeys(m_request, m_response))
        Cache().RemoveEntry(key, TRUE);
    if (m_recheckingAlone) {
        EndRecheck(decision);
        return;
    }
    if (decision.stale && ServeStaleCopy())
        return;
    m_cacheState = decision.state;
    m_cacheConsidered = decision.considered;
    switch (decision.action) {
    case EResponseAction::notModified:
        // The server's own 304 to the client's conditional.
        SendToClient(BuildNotModifiedAnswer(&m_response.headers, std::time(nullptr)));
        CloseClient();
        Finish(kExitNormal);
        return;
    case EResponseAction::serveCached: {
        // A 304 to the cache's recheck, or a 200 to a HEAD that matches the copy.
        if (decision.confirmed)
            RefreshStoredHead();
        const std::string key = m_request.cacheKey;
        if (decision.confirmed && m_cacheEntry) {
            // The server confirmed the copy: its freshness counts from now, and the client's
            // own conditional is answered from it.
            Cache().MarkChecked(*m_cacheEntry, std::time(nullptr));
            if (ClientHoldsCopy())
                m_cacheState = kCacheNotModified;
        }
        AnswerFromCopy(kErrorLineCacheGone);
        if (decision.dropCopy)
            Cache().RemoveEntry(key, TRUE);
        return;
    }
    case EResponseAction::relay: break;
    }
    m_state = EWebState::relaying;
    m_bodyLeft = ResponseBodyLength(m_response, IsHeadRequest(m_request));
    // The head and the body bytes that came with it go in one send; the cache download
    // starts after it, so the client never waits for the file system.
    std::string answer = decision.head;
    const std::string received = std::move(m_responseBody);
    m_responseBody.clear();
    const std::string_view body = BodyPart(received);
    answer += body;
    SendToClient(answer);
    if (decision.store) {
        OpenCacheFile();
        if (!body.empty())
            StoreResponseData(body);
    }
    if (decision.dropCopy)
        Cache().RemoveEntry(m_request.cacheKey, TRUE);
    CountBodyBytes(body.size());
}

void CWWWSession::RelayResponseData(std::string_view bytes) {
    const std::string_view body = BodyPart(bytes);
    SendToClient(body);
    StoreResponseData(body);
    CountBodyBytes(body.size());
}

std::string_view CWWWSession::BodyPart(std::string_view bytes) const {
    return m_bodyLeft && bytes.size() > *m_bodyLeft ? bytes.substr(0, *m_bodyLeft) : bytes;
}

void CWWWSession::CountBodyBytes(std::uint64_t count) {
    if (!m_bodyLeft || IsFinished())
        return;
    *m_bodyLeft -= std::min(count, *m_bodyLeft);
    if (*m_bodyLeft == 0)
        EndWholeBody();
}

void CWWWSession::EndWholeBody() {
    CloseQuietly(m_remoteSocket);
    CloseClient();
    CloseCacheFile(CCacheDownload::EEnd::lengthReached);
    DebugLine(kLogResponseBodyEnded, ThreadId());
    Finish(kExitNormal);
}

void CWWWSession::StoreResponseData(std::string_view bytes) {
    if (m_cacheDownload.IsOpen() && !m_cacheDownload.Write(bytes.data(), bytes.size()))
        EndStoreOnFailure();
    else
        RegisterWholeBody();
}

void CWWWSession::RegisterWholeBody() {
    // The client has these bytes already: the copy is registered at once, not when a
    // connection that one side keeps open ends.
    if (m_cacheDownload.HasWholeBody())
        CloseCacheFile(CCacheDownload::EEnd::lengthReached);
}

void CWWWSession::EndStoreOnFailure() {
    ErrorLine(kErrorLineCacheWrite, m_cacheDownload.GetErrorText().c_str());
    CloseCacheFile(CCacheDownload::EEnd::abandoned);
}

void CWWWSession::OnRemoteClose() {
    // What the server sent before it closed is still to be read (the close is announced once
    // everything was read, so this is rarely anything).
    const int connection = m_remoteConnection;
    char buffer[kReceiveBufferSize];
    for (;;) {
        if (IsFinished() || m_remoteConnection != connection)
            return;  // ended, or the request went out again on a new connection
        const int received = m_remoteSocket.Receive(buffer, static_cast<int>(sizeof buffer));
        if (received <= 0)
            break;
        TakeResponseBytes({buffer, static_cast<std::size_t>(received)});
    }
    // A reset reads as the end of the stream: only the socket knows it failed.
    const bool failed = m_remoteSocket.GetReceiveError() != 0;
    if (m_state != EWebState::relaying) {
        // The head never ended: the bytes go to the client as they came, or, with none, the
        // socket-error page. A stale copy stands in for a server that sent nothing, reset, or
        // cut its head short (bytes that are no head at all are an answer of their own).
        const std::string received = m_responseCollector.TakeReceived();
        if ((received.empty() || failed || received.starts_with("HTTP/")) && ServeStaleCopy())
            return;
        if (!received.empty())
            SendToClient(received);
        else
            SendSocketErrorPage(kNoResponseText);
    }
    // The client has its answer and its connection is shut before the cache's bookkeeping.
    CloseQuietly(m_remoteSocket);
    CloseClient();
    CloseCacheFile(failed ? CCacheDownload::EEnd::serverFailed
                          : CCacheDownload::EEnd::serverClosed);
    DebugLine(kLogServerClosed, ThreadId());
    Finish(kExitNormal);
}
