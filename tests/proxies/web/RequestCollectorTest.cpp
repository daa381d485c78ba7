/*
 * Exercises CRequestCollector, which gathers client bytes through Append and reports incomplete,
 * complete or tooLarge for the request head. Once the head is complete, GetHead stays fixed and
 * every later byte joins the body, which TakeBody hands out and empties. Data is fed whole, split
 * across calls and byte by byte. The tests check where the head ends and that a head over
 * kMaxHeadSize is refused for good.
 */
#include "proxies/web/RequestCollector.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using State = CRequestCollector::EState;

// Returns the state that Append reports after taking the whole string in one call.
State Feed(CRequestCollector& collector, const std::string& bytes) {
    return collector.Append(bytes.data(), bytes.size());
}

TEST(RequestCollectorTest, HeadEndsAtTheBlankLine) {
    CRequestCollector collector;
    EXPECT_EQ(Feed(collector, "GET http://h/ HTTP/1.0\r\nAccept: x\r\n"), State::incomplete);
    // Until the head is complete, GetHead answers empty rather than the partial text.
    EXPECT_EQ(collector.GetHead(), "");
    EXPECT_EQ(Feed(collector, "\r\nbody"), State::complete);
    EXPECT_EQ(collector.GetHead(), "GET http://h/ HTTP/1.0\r\nAccept: x\r\n\r\n");
    // The four bytes "body" that followed the blank line in the same call are counted as body, not
    // head.
    EXPECT_EQ(collector.GetBodySize(), 4u);
    // Later bytes join the body; nothing is lost.
    EXPECT_EQ(Feed(collector, "\r\n\r\nmore"), State::complete);
    EXPECT_EQ(collector.TakeBody(), "body\r\n\r\nmore");
    // TakeBody moves the body out, so a second call finds it empty, and the head is unaffected.
    EXPECT_EQ(collector.TakeBody(), "");
    EXPECT_EQ(collector.GetHead(), "GET http://h/ HTTP/1.0\r\nAccept: x\r\n\r\n");
}

TEST(RequestCollectorTest, VersionlessLineIsWholeAtItsLineEnd) {
    CRequestCollector collector;
    // The lone CR does not end the line yet. A request line with no version is a whole head by
    // itself once its LF arrives.
    EXPECT_EQ(Feed(collector, "GET http://h/x\r"), State::incomplete);
    EXPECT_EQ(Feed(collector, "\nrest\r\n\r\n"), State::complete);
    EXPECT_EQ(collector.GetHead(), "GET http://h/x\r\n");
    EXPECT_EQ(collector.TakeBody(), "rest\r\n\r\n");

    // With a version the first line end is not enough.
    CRequestCollector versioned;
    EXPECT_EQ(Feed(versioned, "GET http://h/x HTTP/1.0\r\n"), State::incomplete);
    EXPECT_EQ(Feed(versioned, "\r\n"), State::complete);
}

TEST(RequestCollectorTest, BareLineFeedsEndLinesAndTheHead) {
    // Each head is fed one byte at a time, so line ends are found across call boundaries. LF LF
    // ends the head, and so do the LF after a versionless line and LF followed by CRLF.
    for (const std::string head : {"GET http://h/ HTTP/1.1\nA: b\r\n\n", "GET http://h/x\n",
                                   "GET http://h/ HTTP/1.1\r\nA: b\n\r\n"}) {
        CRequestCollector collector;
        for (char byte : head + "body")
            collector.Append(&byte, 1);
        EXPECT_EQ(collector.GetHead(), head);
        EXPECT_EQ(collector.TakeBody(), "body");
    }
}

TEST(RequestCollectorTest, ByteByByteFindsTheSameHead) {
    const std::string request = "POST http://h/f HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
    CRequestCollector collector;
    std::size_t fed = 0;
    // Stops as soon as the state leaves incomplete, so fed counts the bytes needed to finish the
    // head.
    while (fed < request.size() && collector.GetState() == State::incomplete)
        collector.Append(&request[fed++], 1);
    EXPECT_EQ(collector.GetState(), State::complete);
    // Completion comes on the last LF of the blank line, three bytes before the end of the
    // request.
    EXPECT_EQ(fed, request.size() - 3);
    EXPECT_EQ(collector.GetHead(), request.substr(0, request.size() - 3));
    Feed(collector, "abc");
    EXPECT_EQ(collector.TakeBody(), "abc");
}

TEST(RequestCollectorTest, HeadIsCapped) {
    const std::size_t cap = CRequestCollector::kMaxHeadSize;
    const std::string line = "GET http://h/ HTTP/1.0\r\n";
    // A head of exactly the cap, terminator included, is accepted...
    CRequestCollector exact;
    // The request line is 24 bytes and "X: " is 3, so with the 4-byte terminator the run of 'a'
    // makes the head exactly kMaxHeadSize long.
    std::string head = line + "X: " + std::string(cap - line.size() - 3 - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(head.size(), cap);
    EXPECT_EQ(Feed(exact, head), State::complete);
    // ...one byte more is refused, also when it arrives in pieces.
    CRequestCollector over;
    head = line + "X: " + std::string(cap - line.size() - 3 - 3, 'a') + "\r\n\r\n";
    EXPECT_EQ(Feed(over, head), State::tooLarge);
    EXPECT_EQ(over.GetHead(), "");

    CRequestCollector endless;
    Feed(endless, line);
    State state = State::incomplete;
    std::size_t sent = line.size();
    const std::string chunk(8096, 'b');
    while (state == State::incomplete && sent < 10 * cap) {
        state = Feed(endless, chunk);
        sent += chunk.size();
    }
    EXPECT_EQ(state, State::tooLarge);
    // Refusal must come within one 8096-byte chunk of passing the cap, not after buffering the
    // whole stream.
    EXPECT_LE(sent, cap + chunk.size());
    // Refused for good: a late terminator does not revive it.
    EXPECT_EQ(Feed(endless, "\r\n\r\n"), State::tooLarge);
}

}  // namespace
