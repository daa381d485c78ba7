/*
 * Exercises CFTPReplyReader, which buffers server bytes across Append calls and splits them at LF
 * with an optional CR. It returns each finished reply with its code, its final line and the text
 * of the latest multi-line reply. AppendLines instead returns every line tagged with the code of
 * its reply, and Flush hands out an unterminated tail. The free parsers ParsePassiveReply,
 * ParsePassivePort, ParseSizeReply and FTPReplyCode each read a single line. A reader keeps
 * pending state between calls, so each test builds its own.
 */
#include "proxies/ftp/FTPReply.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

// Returns only the replies these bytes complete; an unfinished last line stays buffered in the
// reader for the next call.
std::vector<SFTPReply> Read(CFTPReplyReader& reader, const std::string& bytes) {
    return reader.Append(bytes);
}

TEST(FTPReplyTest, SingleLineReplies) {
    CFTPReplyReader reader;
    // The trailing "230" has no line end, so only two replies come back; the next Append completes
    // it, and a bare LF is enough to end the line.
    const auto replies = Read(reader, "220 Service ready\r\n331 Password\r\n230");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].code, 220u);
    EXPECT_EQ(replies[0].line, "220 Service ready");
    EXPECT_EQ(replies[0].collected, "");
    EXPECT_EQ(replies[1].code, 331u);
    const auto rest = Read(reader, " Logged in\n");
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].code, 230u);
    EXPECT_EQ(rest[0].line, "230 Logged in");
}

TEST(FTPReplyTest, MultiLineRepliesCollectTheirText) {
    CFTPReplyReader reader;
    // A reply opened by "230-" ends only at a line that starts with "230 "; every line in between
    // is body text, including "230-Second part" and "150 not the end".
    auto replies = Read(reader,
                        "230-Welcome to <the> archive\r\n"
                        "  Please behave.\r\n"
                        "230-Second part\r\n"
                        "150 not the end\r\n"
                        "230 Logged in\r\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, 230u);
    EXPECT_EQ(replies[0].line, "230 Logged in");
    const std::string text =
        "Welcome to <the> archive\r\n  Please behave.\r\nSecond part\r\n"
        "150 not the end\r\n";
    // The collected text leaves out the final line and strips "230-" from the lines that carry it;
    // other lines stay as they are, each with CRLF.
    EXPECT_EQ(replies[0].collected, text);
    EXPECT_EQ(reader.GetPendingCode(), 0u);

    // The text stays with later single-line replies, until the next multi-line one.
    replies = Read(reader, "250 CWD ok\r\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].collected, text);
    replies = Read(reader, "250-Directory message\r\n250 CWD ok\r\n");
    ASSERT_EQ(replies.size(), 1u);
    // A new multi-line reply replaces the kept text instead of adding to it.
    EXPECT_EQ(replies[0].collected, "Directory message\r\n");
}

TEST(FTPReplyTest, ALineWithAnotherCodeInsideAMultiLineReplyIsText) {
    CFTPReplyReader reader;
    // Only the opening code can close the reply: while 220 is pending, "230 nor this" is text, so
    // nothing is returned yet.
    auto replies = Read(reader, "220-Hello\r\n230-not a new reply\r\n230 nor this\r\n");
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(reader.GetPendingCode(), 220u);
    replies = Read(reader, "220 Ready\r\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, 220u);
    EXPECT_EQ(replies[0].collected, "Hello\r\n230-not a new reply\r\n230 nor this\r\n");
}

TEST(FTPReplyTest, LinesWithoutACodeAndBlankLines) {
    CFTPReplyReader reader;
    // Blank lines yield nothing. A non-blank line whose first three characters are not a code from
    // 100 to 599 still comes back as a reply, with code 0.
    auto replies = Read(reader, "\r\n   \r\nhello there\r\n099 low\r\n600 high\r\n2x0 odd\r\n");
    ASSERT_EQ(replies.size(), 4u);
    for (const SFTPReply& reply : replies)
        EXPECT_EQ(reply.code, 0u) << reply.line;
    EXPECT_EQ(replies[0].line, "hello there");
    // "ab-c" does not open a multi-line reply.
    replies = Read(reader, "ab-c\r\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(reader.GetPendingCode(), 0u);
}

TEST(FTPReplyTest, LinesAndCollectedTextAreCapped) {
    CFTPReplyReader reader;
    // A line of 100004 characters is cut to kMaxLineLength and keeps its code.
    const std::string longLine = "220 " + std::string(100000, 'x') + "\r\n";
    auto replies = Read(reader, longLine);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, 220u);
    EXPECT_EQ(replies[0].line.size(), CFTPReplyReader::kMaxLineLength);

    std::string many = "230-start\r\n";
    for (int i = 0; i < 1000; ++i)
        many += " " + std::string(100, 'y') + "\r\n";
    many += "230 done\r\n";
    // About 103000 bytes of body are cut to kMaxCollected, and the start of the text is the part
    // that is kept.
    replies = Read(reader, many);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_LE(replies[0].collected.size(), CFTPReplyReader::kMaxCollected);
    EXPECT_EQ(replies[0].collected.rfind("start\r\n", 0), 0u);
}

TEST(FTPReplyTest, LinesComeWithTheCodeOfTheirReply) {
    CFTPReplyReader reader;
    // Unlike Append, this returns the blank line inside the multi-line reply, with the pending
    // code, and only "220 Ready" is marked last. After the reply, the blank line is dropped and
    // "hello" stands alone as a last line with code 0.
    const auto lines = reader.AppendLines("220-Hi\r\n\r\n 230 x\r\n220 Ready\r\n\r\nhello\r\n227 x");
    const std::vector<std::tuple<std::string, DWORD, bool>> expected = {
        {"220-Hi", 220, false}, {"", 220, false}, {" 230 x", 220, false}, {"220 Ready", 220, true}, {"hello", 0, true}};
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(std::tie(lines[i].text, lines[i].code, lines[i].last), expected[i]) << i;
    // A reply cut short by the end of the connection is its last line.
    const auto tail = reader.Flush();
    ASSERT_TRUE(tail);
    EXPECT_EQ(std::tie(tail->text, tail->code, tail->last), std::make_tuple("227 x", 227u, true));
    // The tail is handed out only once.
    EXPECT_FALSE(reader.Flush());
    // The address of a passive reply, host byte order.
    EXPECT_EQ(ParsePassiveReply("227 Entering Passive Mode (10,9,8,7,4,1)")->address, 0x0A090807u);
}

TEST(FTPReplyTest, PassiveRepliesGiveOnlyTheirPort) {
    // The port is the fifth number times 256 plus the sixth, so 1,2 gives 258 and 255,255 gives
    // 65535. Spaces may follow a comma but may not come before ")".
    const std::pair<const char*, int> cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,4,1)", 1025},
        {"227 Entering Passive Mode (10,1,2,3,255,255).", 65535},
        {"227 =( 192, 168, 0, 9,0,21)", 21},
        {"227 Entering Passive Mode (1,2,3,4,0,0)", -1},    // port 0
        {"227 Entering Passive Mode (1,2,3,4,256,1)", -1},  // beyond a byte
        {"227 Entering Passive Mode (1,2,3,4,1,0256)", -1},
        {"227 Entering Passive Mode (1,2,3,4,1)", -1},   // five numbers
        {"227 Entering Passive Mode (1,2,3,4,1,2", -1},  // no ")"
        {"227 Entering Passive Mode (1,2,3,4,1,2 )", -1},
        {"227 Entering Passive Mode (1,2,3,4,-1,2)", -1},
        {"227 Entering Passive Mode 1,2,3,4,1,2", 258},  // no parentheses
        {"227 Entering Passive Mode =1,2,3,4,1,2.", 258},
        {"227 Entering Passive Mode 1,2,3,4,1", -1},
        {"227 Entering Passive Mode", -1},
        {"227", -1},
        {"(1,2,3,4,1,2)", -1},  // nothing before "("
        {"227 Entering Passive Mode (1,2,3,4,1,99999999999999999999)", -1},
        {"", -1},
    };
    for (const auto& [line, port] : cases) {
        const auto parsed = ParsePassivePort(line);
        if (port < 0)
            EXPECT_FALSE(parsed) << line;
        else
            EXPECT_EQ(parsed, static_cast<WORD>(port)) << line;
    }
}

TEST(FTPReplyTest, SizeRepliesGiveALengthOnlyWhenAllDigits) {
    EXPECT_EQ(ParseSizeReply("213 12345"), 12345u);
    EXPECT_EQ(ParseSizeReply("213 0 \t"), 0u);
    EXPECT_EQ(ParseSizeReply("213 999999999999999999"), 999999999999999999u);
    // A length needs exactly one space and then only digits, with blanks allowed after them; 18
    // digits pass but the 19-digit value is refused.
    for (const char* line : {"213 Unknown", "213 12 34", "213 -1", "213 ", "213", "213 0x10",
                             "213 1234567890123456789", "213  12"})
        EXPECT_FALSE(ParseSizeReply(line)) << line;
}

TEST(FTPReplyTest, ReplyCodes) {
    // Only the first three characters are read, and nothing has to follow them, so a short line or
    // a leading space gives 0.
    EXPECT_EQ(FTPReplyCode("226 ok"), 226u);
    EXPECT_EQ(FTPReplyCode("100"), 100u);
    EXPECT_EQ(FTPReplyCode("599-"), 599u);
    EXPECT_EQ(FTPReplyCode("22"), 0u);
    EXPECT_EQ(FTPReplyCode(" 226"), 0u);
}

}  // namespace
