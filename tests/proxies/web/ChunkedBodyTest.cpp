/*
 * Checks CChunkedBody, which reads an HTTP chunked body from pieces of input and either reframes
 * it in canonical form or decodes it to its data, stopping at the last chunk. ReadInPieces feeds
 * the body until the reader leaves the reading state and sums the bytes each Read takes, so bytes
 * after the body stay unread.
 */
#include "proxies/web/ChunkedBody.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using State = CChunkedBody::EState;

struct SRead {
    State state;
    std::string out;
    std::size_t used;
};

// Reads `body` in pieces of `piece` bytes, as long as the reader takes them.
SRead ReadInPieces(const std::string& body, std::size_t piece,
                   CChunkedBody::EOutput output = CChunkedBody::EOutput::reframed) {
    CChunkedBody reader(output);
    SRead result{State::reading, {}, 0};
    // Feeding stops once the reader is complete or malformed, so a used count below body.size()
    // marks where the body ended.
    while (result.used < body.size() && reader.GetState() == State::reading) {
        const std::string_view part = std::string_view(body).substr(result.used, piece);
        result.used += reader.Read(part, result.out);
    }
    result.state = reader.GetState();
    return result;
}

TEST(ChunkedBodyTest, BodiesAreFramedAnewAndEndAtTheirLastChunk) {
    struct SCase {
        const char* body;
        const char* out;      // what the server gets
        const char* decoded;  // what the cache keeps
        std::size_t after;    // bytes after the body, never read
    } cases[] = {
        {"0\r\n\r\n", "0\r\n\r\n", "", 0},
        {"5\r\nhello\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n", "5\r\nhello\r\n0\r\n\r\n", "hello",
         26},
        // Leading zeros, capitals, extensions (also with blanks and quotes) and trailers go.
        {"000A;name=\"v; x\"\r\n0123456789\r\n1 ; ext\r\nZ\r\n0;last\r\nX-T: 1\r\nY:\r\n\r\n",
         "a\r\n0123456789\r\n1\r\nZ\r\n0\r\n\r\n", "0123456789Z", 0},
        // Data that looks like framing is data.
        {"7\r\n0\r\n\r\n\r\n\r\n0\r\n\r\n", "7\r\n0\r\n\r\n\r\n\r\n0\r\n\r\n", "0\r\n\r\n\r\n", 0},
    };
    // In the second case the 26 unread bytes are the whole request line after the body and its
    // blank line.
    for (const SCase& c : cases) {
        const std::string body = c.body;
        // The body is fed whole, in single bytes and in threes, so sizes, CRLFs and data are split
        // at every point.
        for (std::size_t piece : {body.size(), std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(body + " in pieces of " + std::to_string(piece));
            const SRead read = ReadInPieces(body, piece);
            EXPECT_EQ(read.state, State::complete);
            EXPECT_EQ(read.out, c.out);
            EXPECT_EQ(read.used, body.size() - c.after);
            const SRead decoded = ReadInPieces(body, piece, CChunkedBody::EOutput::decoded);
            EXPECT_EQ(decoded.state, State::complete);
            EXPECT_EQ(decoded.out, c.decoded);
            // Both outputs stop at the same byte of input.
            EXPECT_EQ(decoded.used, read.used);
        }
    }
}

TEST(ChunkedBodyTest, BrokenFramingIsMalformed) {
    const std::string longLine = "1;" + std::string(CChunkedBody::kMaxLineLength, 'x') + "\r\n";
    std::string manyTrailers = "0\r\n";
    // Adds 100-byte trailer lines until their total passes kMaxTrailerSize.
    while (manyTrailers.size() <= CChunkedBody::kMaxTrailerSize)
        manyTrailers += "X-Fill: " + std::string(100, 'f') + "\r\n";
    for (const std::string& body : {
             std::string("x\r\n"),
             std::string(";a\r\n"),
             std::string("-1\r\n"),
             std::string("0x5\r\n"),
             std::string(" 5\r\n"),
             std::string("5 \r\n"),
             std::string("5\n"),
             std::string("5\r\nhelloX\r\n"),
             std::string("5\r\nhello\n0\r\n"),
             std::string("5;\x01\r\n"),
             std::string("1\r\nZ\r\r\n"),
             std::string("10000000000000000\r\n"),
             std::string("0\r\nno colon\r\n"),
             std::string("0\r\n folded: x\r\n"),
             std::string("0\r\nX: a\x7f\r\n"),
             longLine,
             manyTrailers,
         }) {
        SCOPED_TRACE(body.substr(0, 40));
        // The appended blank lines would let a lenient reader finish, so only a malformed state
        // passes.
        EXPECT_EQ(ReadInPieces(body + "\r\n\r\n", 7).state, State::malformed);
        EXPECT_EQ(
            ReadInPieces(body + "\r\n\r\n", 7, CChunkedBody::EOutput::decoded).state,
            State::malformed);
    }
    // The largest size that fits is read as a size (and the body simply goes on).
    EXPECT_EQ(ReadInPieces("ffffffffffffffff\r\nabc", 5).state, State::reading);
    EXPECT_EQ(ReadInPieces("ffffffffffffffff\r\nabc", 5).out, "ffffffffffffffff\r\nabc");
}

}  // namespace
