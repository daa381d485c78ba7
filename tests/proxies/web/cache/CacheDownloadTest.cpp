/*
 * Tests CCacheDownload, which writes a response body to a cache file while it is relayed and at
 * Finish either keeps the file and returns a description of it or deletes it. A download is opened
 * on a path with the response head and fed through Write, or through Wrote for bytes already
 * written to its handle. It is then finished once with an EEnd saying how the transfer ended. The
 * body is kept only when the head's length, the last chunk, or the server's orderly close shows it
 * is whole. Failed or oversized writes, broken chunks, conflicting lengths and destruction without
 * Finish remove the file.
 */
#include "proxies/web/cache/CacheDownload.h"

#include "foundation/RegistryStore.h"
#include "platform/kernel/File.h"
#include "proxies/web/WWWTexts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

namespace {

using EEnd = CCacheDownload::EEnd;

// A fixed end time, so the lastModified fallback can be compared exactly.
constexpr std::int64_t kNow = 1700000000;

class CacheDownloadTest : public ::testing::Test {
protected:
    TempStateDir state;
    TempDir folder;
    std::string path;

    void SetUp() override {
        SetRegistryRoot("Urvo Software", "Norvane 2");
        // Each test gets its own temporary folder, and path names the cache file inside it.
        path = folder.Path() + "/0000000A.nvc";
    }

    // Builds a 200 head holding only the headers given.
    static CWWWResponse Response(const char* contentLength, const char* type = nullptr,
                                 const char* lastModified = nullptr) {
        CWWWResponse response;
        response.version = "HTTP/1.1";
        response.code = 200;
        if (contentLength)
            response.headers.Add("Content-Length", contentLength);
        if (type)
            response.headers.Add("Content-Type", type);
        if (lastModified)
            response.headers.Add("Last-Modified", lastModified);
        return response;
    }
    std::string Contents() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Wraps the pointer-and-size Write for strings.
    static bool Write(CCacheDownload& download, const std::string& text) {
        return download.Write(text.data(), text.size());
    }
};

TEST_F(CacheDownloadTest, ABodyOfExactlyItsLengthIsKeptWhoeverClosed) {
    for (EEnd end :
         {EEnd::serverClosed, EEnd::clientClosed, EEnd::serverFailed, EEnd::lengthReached}) {
        CCacheDownload download;
        ASSERT_TRUE(download.Open(path, Response("10", "text/plain",
                                                 "Sun, 06 Nov 1994 08:49:37 GMT")));
        EXPECT_TRUE(Write(download, "01234"));
        // An empty write succeeds and changes nothing.
        EXPECT_TRUE(Write(download, ""));
        EXPECT_FALSE(download.HasWholeBody());
        EXPECT_TRUE(Write(download, "56789"));
        EXPECT_TRUE(download.HasWholeBody());
        EXPECT_EQ(download.GetWritten(), 10u);
        // With all 10 of 10 bytes written, every end keeps the file, including a client close or a
        // server failure.
        const auto done = download.Finish(end, "/a.html", kNow);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->size, 10u);
        EXPECT_EQ(done->contentType, "text/plain");
        // 784111777 is the seconds value of the Last-Modified text passed to Open.
        EXPECT_EQ(done->lastModified, 784111777);
        EXPECT_FALSE(download.IsOpen());
        EXPECT_EQ(Contents(), "0123456789");
        // Finished once: nothing more to finish, and the file stays.
        EXPECT_FALSE(download.Finish(EEnd::abandoned, "/a.html", kNow));
        EXPECT_TRUE(FileExists(path));
    }
}

TEST_F(CacheDownloadTest, WithoutALengthOnlyTheServersOrderlyCloseCompletesIt) {
    {
        CCacheDownload download;
        ASSERT_TRUE(download.Open(path, Response(nullptr)));
        EXPECT_TRUE(Write(download, "abc"));
        // Without a Content-Length, only serverClosed counts as the end of the body.
        const auto done = download.Finish(EEnd::serverClosed, "/dir/pic.GIF", kNow);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->size, 3u);
        // No Content-Type: the request path's; no readable Last-Modified: the end's time.
        EXPECT_EQ(done->contentType, "image/gif");
        EXPECT_EQ(done->lastModified, kNow);
        EXPECT_EQ(Contents(), "abc");
    }
    // Any other end leaves a body without a length undecided, so it is discarded and the file
    // removed.
    for (EEnd end : {EEnd::clientClosed, EEnd::abandoned, EEnd::serverFailed}) {
        CCacheDownload download;
        ASSERT_TRUE(download.Open(path, Response(nullptr, "text/html", "garbage")));
        EXPECT_TRUE(Write(download, "abc"));
        EXPECT_FALSE(download.Finish(end, "/", kNow));
        EXPECT_FALSE(FileExists(path));
    }
}

TEST_F(CacheDownloadTest, AChunkedBodyIsKeptDecodedOnlyWhenItsLastChunkArrived) {
    struct SCase {
        std::vector<std::string> parts;  // as the relay passes them
        bool whole;                      // HasWholeBody
        EEnd end;
        const char* kept;  // nullptr: discarded
    };
    // The chunk extension ";x=1" and the trailer "X-T: 1" are skipped. A "0\r\n" without its final
    // blank line is not whole, and abandoned discards even a whole body.
    const SCase cases[] = {
        {{"5\r\nhel", "lo\r\n3;x=1\r\n, w\r\n0\r\nX-T: 1\r\n\r\n"}, true, EEnd::lengthReached, "hello, w"},
        // What follows the last chunk is no part of the body.
        {{"2\r\nab\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n"}, true, EEnd::serverClosed, "ab"},
        {{"0\r\n\r\n"}, true, EEnd::serverFailed, ""},
        // No last chunk: cut short, whoever ended it.
        {{"5\r\nhello\r\n"}, false, EEnd::serverClosed, nullptr},
        {{"5\r\nhello\r\n0\r\n"}, false, EEnd::serverClosed, nullptr},
        {{"5\r\nhel"}, false, EEnd::serverFailed, nullptr},
        {{"2\r\nab\r\n0\r\n\r\n"}, true, EEnd::abandoned, nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.parts.front());
        CCacheDownload download;
        CWWWResponse response = Response(nullptr);
        response.headers.Add("Transfer-Encoding", "Chunked");
        ASSERT_TRUE(download.Open(path, response));
        // The Transfer-Encoding value is matched without case, so "Chunked" still turns decoding
        // on.
        EXPECT_TRUE(download.DecodesChunks());
        for (const std::string& part : c.parts)
            EXPECT_TRUE(Write(download, part));
        EXPECT_EQ(download.HasWholeBody(), c.whole);
        const auto done = download.Finish(c.end, "/a.txt", kNow);
        // size is the decoded length, not the number of bytes on the wire: "hello, w" gives 8.
        EXPECT_EQ(done.has_value(), c.kept != nullptr);
        EXPECT_EQ(FileExists(path), c.kept != nullptr);
        if (done) {
            EXPECT_EQ(Contents(), c.kept);
            EXPECT_EQ(done->size, std::string(c.kept).size());
        }
    }
    // Broken chunks discard it at once; bytes moved past it (Wrote) cannot be decoded.
    for (const char* broken : {"5\r\nhelloX\r\n", "z\r\n"}) {
        CCacheDownload download;
        CWWWResponse response = Response(nullptr);
        response.headers.Add("Transfer-Encoding", "chunked");
        ASSERT_TRUE(download.Open(path, response));
        // "helloX" runs past the 5-byte chunk, and "z" is not a hex size.
        EXPECT_FALSE(Write(download, broken));
        EXPECT_EQ(download.GetErrorText(), kCacheChunksBrokenText);
        EXPECT_FALSE(download.IsOpen());
        EXPECT_FALSE(FileExists(path));
        ASSERT_TRUE(download.Open(path, response));
        // In a chunked download, bytes already written straight to the handle cannot be decoded,
        // so Wrote fails and the file is removed.
        EXPECT_FALSE(download.Wrote(1, 0));
        EXPECT_FALSE(FileExists(path));
    }
}

TEST_F(CacheDownloadTest, ABodyCutShortIsDiscarded) {
    for (EEnd end : {EEnd::serverClosed, EEnd::clientClosed, EEnd::abandoned,
                     EEnd::serverFailed, EEnd::lengthReached}) {
        CCacheDownload download;
        ASSERT_TRUE(download.Open(path, Response("10")));
        // Nine of ten bytes is short for every end, lengthReached included.
        EXPECT_TRUE(Write(download, "012345678"));
        EXPECT_FALSE(download.Finish(end, "/a", kNow));
        EXPECT_FALSE(FileExists(path));
    }
}

TEST_F(CacheDownloadTest, ABodyLongerThanItsLengthIsDiscardedAtOnce) {
    CCacheDownload download;
    ASSERT_TRUE(download.Open(path, Response("4")));
    EXPECT_TRUE(Write(download, "012"));
    // 3 + 2 bytes passes the length of 4, so the file goes at once, and later writes and Finish
    // keep failing.
    EXPECT_FALSE(Write(download, "34"));
    EXPECT_FALSE(download.IsOpen());
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(Write(download, "3"));
    EXPECT_FALSE(download.Finish(EEnd::serverClosed, "/a", kNow));
    // Not a write error: the reason, so the error line never reads "Error ()".
    EXPECT_EQ(download.GetErrorText(), "the body outgrew its Content-Length");

    // An empty body of length 0 is complete.
    CCacheDownload empty;
    ASSERT_TRUE(empty.Open(path, Response("0")));
    // A zero length is whole before any write.
    const auto done = empty.Finish(EEnd::clientClosed, "/a", kNow);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->size, 0u);
    EXPECT_EQ(Contents(), "");
}

TEST_F(CacheDownloadTest, BytesARelayWroteCountAndAWriteItSaysFailedHalfWayDiscardsAll) {
    CCacheDownload download;
    ASSERT_TRUE(download.Open(path, Response("10")));
    EXPECT_TRUE(Write(download, "0123"));
    // Bytes written straight to the handle at offset GetWritten count only once Wrote reports
    // them: 4 + 3 gives 7.
    WriteFileAt(download.GetHandle(), "456", 3, download.GetWritten());
    EXPECT_TRUE(download.Wrote(3, 0));
    EXPECT_EQ(download.GetWritten(), 7u);
    // A nonzero error passed to Wrote discards everything, and the error text becomes that code's
    // system message.
    EXPECT_FALSE(download.Wrote(3, ENOSPC));
    EXPECT_FALSE(download.IsOpen());
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(download.GetErrorText(), std::error_code(ENOSPC, std::system_category()).message());
    EXPECT_FALSE(download.Finish(EEnd::serverClosed, "/a", kNow));
}

TEST_F(CacheDownloadTest, ALengthThatCannotBeTrustedIsNeverKept) {
    CCacheDownload download;
    CWWWResponse response = Response("3");
    response.headers.Add("Content-Length", "4");
    ASSERT_TRUE(download.Open(path, response));
    // Two different Content-Length values leave no length to trust, so even the first write fails.
    EXPECT_FALSE(Write(download, "abc"));
    EXPECT_FALSE(download.Finish(EEnd::serverClosed, "/a", kNow));
    EXPECT_FALSE(FileExists(path));
}

TEST_F(CacheDownloadTest, OpeningReplacesAnOldFileAndTheDestructorDiscards) {
    std::ofstream(path, std::ios::binary) << "old contents that are longer";
    {
        CCacheDownload download;
        // The path already holds a longer file, and Open replaces it.
        ASSERT_TRUE(download.Open(path, Response("3")));
        EXPECT_TRUE(Write(download, "new"));
        ASSERT_TRUE(download.Finish(EEnd::serverClosed, "/a", kNow));
    }
    EXPECT_EQ(Contents(), "new");  // written over, and cut to the body
    {
        CCacheDownload download;
        ASSERT_TRUE(download.Open(path, Response("3")));
        EXPECT_TRUE(Write(download, "new"));
    }
    // The download above was destroyed without Finish, so its file is gone.
    EXPECT_FALSE(FileExists(path));
}

TEST_F(CacheDownloadTest, AFileHandedOverOpenIsWrittenThroughAndCutOnlyWhenShorter) {
    for (const std::string body : {"abc", "a body longer than ten"}) {
        std::ofstream(path, std::ios::binary) << "0123456789";
        // An open handle and its length of 10 are passed in; the other members are left empty.
        SContentFile held{CUniqueFd(OpenFileForWriting(path, OPEN_EXISTING)), 10, {}, 0};
        CCacheDownload download;
        ASSERT_TRUE(download.Open(path, Response(nullptr), std::move(held)));
        EXPECT_TRUE(Write(download, body));
        auto done = download.Finish(EEnd::serverClosed, "/a", kNow);
        ASSERT_TRUE(done);
        EXPECT_TRUE(done->file.handle.IsValid());  // handed back open, with its length
        EXPECT_EQ(done->file.length, body.size());
        // The held file is cut only when the body is shorter than its 10 bytes; a longer body
        // simply writes past them.
        EXPECT_EQ(Contents(), body);
    }
}

TEST_F(CacheDownloadTest, AFileThatCannotBeCreatedIsNoDownload) {
    CCacheDownload download;
    // Open fails on a folder that does not exist, records an error text, and refuses the Write and
    // Finish that follow.
    EXPECT_FALSE(download.Open(folder.Path() + "/missing/0000000B.nvc", Response("1")));
    EXPECT_FALSE(download.IsOpen());
    EXPECT_NE(download.GetErrorText(), "");
    EXPECT_FALSE(Write(download, "x"));
    EXPECT_FALSE(download.Finish(EEnd::serverClosed, "/a", kNow));
}

}  // namespace

TEST_F(CacheDownloadTest, AKeptHeadComesWithTheResultOrDiscardsWhatItCannotDescribe) {
    CCacheDownload download;
    ASSERT_TRUE(download.Open(path, Response(nullptr, "text/plain")));
    // KeepHead attaches a head to the result. The stored size is the 3 bytes actually written.
    download.KeepHead(MakeStoredHead(Response(nullptr, "text/plain"), "h/a", 10, 11));
    EXPECT_TRUE(Write(download, "abc"));
    const auto done = download.Finish(EEnd::serverClosed, "/a", kNow);
    ASSERT_TRUE(done);
    // done->head is the serialized head, which ParseStoredHead reads back.
    const std::optional<SStoredHead> head = ParseStoredHead(done->head);
    ASSERT_TRUE(head);
    EXPECT_EQ(std::make_tuple(head->key, head->size, head->requestTime, head->headers.Get("Content-Type")),
              std::make_tuple(std::string("h/a"), std::uint64_t(3), std::int64_t(10),
                              std::string("text/plain")));

    // A key no head file can hold: the download goes, file and all.
    CCacheDownload unwritable;
    ASSERT_TRUE(unwritable.Open(path, Response("1")));
    // The line feed in the key makes the head unwritable, so Finish fails even though the 1-byte
    // body is whole.
    unwritable.KeepHead(MakeStoredHead(Response("1"), "h/a\nb", 10, 11));
    EXPECT_TRUE(Write(unwritable, "x"));
    EXPECT_FALSE(unwritable.Finish(EEnd::serverClosed, "/a", kNow));
    EXPECT_FALSE(FileExists(path));
}
