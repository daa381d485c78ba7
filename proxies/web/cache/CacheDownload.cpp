/*
 * Writes one response body into a cache content file and judges, when the response ends, whether
 * the file holds the whole body. Open resets all state and records how the body is framed: a
 * Content-Length to count against, a chunked decoder, or neither. Write and Wrote pass every byte
 * count through MayTake and Took, which keep m_written as the file offset of the next write. A
 * refusal or failure goes to Discard, which closes the descriptors and deletes the file; IsOpen is
 * then false and later calls do nothing. Finish keeps a whole file and hands its descriptors to
 * the caller.
 */
#include "proxies/web/cache/CacheDownload.h"

#include "platform/kernel/File.h"
#include "proxies/web/HTTPDate.h"
#include "proxies/web/MimeTypes.h"
#include "proxies/web/WWWTexts.h"

#include <cerrno>
#include <limits>
#include <system_error>

namespace {

// The largest value a DWORD holds, the cap on a body that has no Content-Length.
constexpr std::uint64_t kMaxStoredSize = std::numeric_limits<DWORD>::max();

}  // namespace

// After a successful Finish the descriptor has moved out, so this deletes nothing then.
CCacheDownload::~CCacheDownload() { Discard(); }

bool CCacheDownload::Open(const std::string& path, const CWWWResponse& response,
                          SContentFile file) {
    // Discard runs before the fields are reset, so an open download's file is deleted under its
    // own path, not the new one.
    Discard();
    m_error = 0;
    m_errorText.clear();
    m_written = 0;
    m_expected.reset();
    m_head.reset();
    m_chunks.reset();
    std::uint64_t length = 0;
    const EContentLength lengthHeader = GetContentLength(response.headers, length);
    // An invalid Content-Length marks the body untrusted, and MayTake then refuses even its first
    // bytes.
    m_lengthTrusted = lengthHeader != EContentLength::invalid;
    if (IsChunkedAlone(response.headers))
        m_chunks.emplace(CChunkedBody::EOutput::decoded);
    else if (response.headers.Contains("Transfer-Encoding"))
        m_lengthTrusted = false;  // framed by a coding the cache cannot undo
    // Chunks frame the body: a length beside them is not its length (and not trusted).
    if (lengthHeader == EContentLength::valid && m_chunks)
        m_lengthTrusted = false;
    else if (lengthHeader == EContentLength::valid)
        m_expected = length;
    m_lastModified = response.headers.Get("Last-Modified");
    m_hasContentType = response.headers.Contains("Content-Type");
    m_contentType = response.headers.Get("Content-Type");

    m_path = path;
    // A descriptor handed in keeps its recorded length, so Finish cuts the file only when the new
    // body is shorter than what it held.
    if (file.handle.IsValid()) {
        m_file = std::move(file.handle);
        m_heldLength = file.length;
        m_headFile = std::move(file.head);
        m_headLength = file.headLength;
        return true;
    }
    // A file already there (a spare the cache renamed to this name) is written over and cut
    // to the body's length when it is complete: no creation, which would hold the folder's
    // lock, and its blocks are used again instead of being freed and allocated anew.
    m_file.Reset(OpenFileForWriting(path, OPEN_EXISTING));
    // The length of an existing file is unknown, so Finish always cuts it.
    m_heldLength = std::numeric_limits<std::uint64_t>::max();
    // Only a missing file is created; any other open failure keeps its errno for GetErrorText.
    if (!m_file.IsValid() && errno == ENOENT) {
        m_file.Reset(OpenFileForWriting(path, CREATE_ALWAYS));
        m_heldLength = 0;
    }
    if (!m_file.IsValid()) {
        m_error = errno;
        m_path.clear();
        return false;
    }
    return true;
}

bool CCacheDownload::Write(const void* bytes, std::size_t count) {
    // The decoder may return no bytes for a call that carried only framing, and WriteData accepts
    // a count of 0.
    if (m_chunks && IsOpen()) {
        std::string data;
        m_chunks->Read({static_cast<const char*>(bytes), count}, data);
        if (m_chunks->GetState() == CChunkedBody::malformed) {
            m_errorText = kCacheChunksBrokenText;
            Discard();
            return false;
        }
        return WriteData(data.data(), data.size());
    }
    return WriteData(bytes, count);
}

bool CCacheDownload::WriteData(const void* bytes, std::size_t count) {
    if (!MayTake(count))
        return false;
    // The write goes at offset m_written, so the file is filled in order whatever it held before;
    // a short write with errno 0 is reported as EIO.
    const bool written = count == 0 || WriteFileAt(m_file.Get(), bytes, count, m_written) ==
                                           static_cast<std::int64_t>(count);
    return Took(count, written ? 0 : errno != 0 ? errno
                                                : EIO);
}

bool CCacheDownload::Wrote(std::size_t count, int error) {
    if (m_chunks) {
        // Raw chunks in the file would be served as the body: never kept.
        m_errorText = kCacheChunksBrokenText;
        Discard();
        return false;
    }
    return MayTake(count) && Took(count, error);
}

bool CCacheDownload::MayTake(std::size_t count) {
    if (!IsOpen())
        return false;
    // With Content-Length 100 and 90 written, 10 more may come, and 20 discards the download as
    // outgrown. The subtraction cannot wrap, since Took runs only after MayTake has allowed the
    // count.
    const std::uint64_t limit = m_expected ? *m_expected : kMaxStoredSize;
    if (count == 0 || (m_lengthTrusted && count <= limit - m_written))
        return true;
    m_errorText = !m_lengthTrusted ? kCacheLengthUntrustedText
                  : m_expected     ? kCacheBodyOutgrewLengthText
                                   : kCacheBodyTooLargeText;
    Discard();
    return false;
}

bool CCacheDownload::Took(std::size_t count, int error) {
    if (error != 0) {
        m_error = error;
        Discard();
        return false;
    }
    m_written += count;
    return true;
}

std::string CCacheDownload::GetErrorText() const {
    if (!m_errorText.empty())
        return m_errorText;
    // An errno value is turned into the system's message text.
    return m_error == 0 ? std::string() : std::error_code(m_error, std::system_category()).message();
}

std::optional<SCompletedDownload> CCacheDownload::Finish(EEnd end, std::string_view requestPath,
                                                         std::int64_t now) {
    if (!IsOpen())
        return std::nullopt;
    // serverFailed and clientClosed count as whole only when the Content-Length was reached
    // exactly.
    const bool complete =
        m_chunks ? end != EEnd::abandoned && HasWholeBody()
                 : m_lengthTrusted && end != EEnd::abandoned &&
                       (m_expected ? m_written == *m_expected : end == EEnd::serverClosed);
    // serverFailed: only a body whose whole Content-Length arrived is whole; without one, the
    // end of the body cannot be told from a connection cut short.
    if (!complete) {
        Discard();
        return std::nullopt;
    }
    // Bytes left from a longer earlier body would otherwise follow this one in the file.
    if (m_written < m_heldLength && !SetFileLength(m_file.Get(), m_written)) {
        m_error = errno != 0 ? errno : EIO;
        Discard();
        return std::nullopt;
    }
    SCompletedDownload result;
    if (m_head) {
        // The stored head records the size actually written before it is formatted.
        m_head->size = m_written;
        std::optional<std::string> head = FormatStoredHead(*m_head);
        if (!head) {
            Discard();
            return std::nullopt;
        }
        result.head = std::move(*head);
    }
    // A missing or unreadable Last-Modified falls back to the time the download ended.
    if (!ParseHTTPDate(m_lastModified, result.lastModified))
        result.lastModified = now;
    result.contentType = m_hasContentType ? m_contentType : GetMimeType(requestPath);
    result.size = static_cast<DWORD>(m_written);
    result.file.handle = std::move(m_file);
    result.file.length = m_written;
    result.file.head = std::move(m_headFile);
    result.file.headLength = m_headLength;
    // Clearing the path keeps a later Discard from deleting the kept file.
    m_path.clear();
    return result;
}

void CCacheDownload::Discard() {
    if (!IsOpen())
        return;
    // Both descriptors close before the file is removed.
    m_file.Reset();
    m_headFile.Reset();
    RemoveFile(m_path);
    m_path.clear();
}
