/*
 * Tests the log line builders for service, session, audit and dialer logs, the time stamp, the
 * message formatter, and the Post functions that queue lines on a CLogManager, whose thread writes
 * them to a file. The builder tests compare exact strings made with the fixed stamp kStamp, so
 * only the option bit and the fields decide the line, and a bit that a writer has no line for
 * gives an empty string. The escaping and length tests pin two rules: control bytes become \xNN,
 * and a line is cut to 2047 characters ending in CR LF. The post tests start the manager, post
 * lines, then stop it and wait before reading the file back, so every queued line has been
 * written.
 */
#include "engine/LogWriters.h"

#include "engine/LogFormat.h"
#include "engine/LogManager.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace LogFormat;

// A fixed 17-character stamp in the same shape LogTimeStamp produces, so builder output can be
// compared exactly; the post tests use the same length to skip or replace the real stamps.
const std::string kStamp = "01/02/03 04:05:06";

// Session fields shared by most tests: session id 42 is written as 0000000042 and the traffic
// tuple as "100\t200\t300\t400\t5s" in Traffic lines.
SessionLogFields Session() {
    SessionLogFields s;
    s.clientAddress = "10.0.0.5";
    s.userName = "Guest";
    s.sessionId = 42;
    s.description = "GET http://example.com/";
    s.traffic = {100, 200, 300, 400, 5};
    return s;
}

// Reads the file in binary mode so the CR LF line ends come back unchanged for exact comparison.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LogWritersTest, TimeStampIsMonthDayTwoDigitYearAndTime) {
    // SYSTEMTIME fields are year, month, day of week, day, hour, minute, second and milliseconds;
    // the stamp drops the weekday and the milliseconds and keeps the year's last two digits, so
    // 2026 gives 26 and 2000 gives 00.
    SYSTEMTIME t{2026, 1, 4, 2, 4, 5, 6, 789};
    EXPECT_EQ(LogTimeStamp(t), "01/02/26 04:05:06");
    SYSTEMTIME y2k{2000, 12, 0, 31, 23, 59, 59, 0};
    EXPECT_EQ(LogTimeStamp(y2k), "12/31/00 23:59:59");
    // With no argument it stamps the current time, so only its fixed length of 17 can be checked.
    EXPECT_EQ(LogTimeStamp().size(), 17u);
}

// A service line is the stamp, a tab, then an extra "Configuration changed" label for bit 1, no
// label for 64 and an "Error:" label for 128, and it ends with CR LF.
TEST(LogWritersTest, ServiceWriterLines) {
    EXPECT_EQ(BuildServiceLogLine(1, kStamp, "port 8080"),
              "01/02/03 04:05:06\tConfiguration changed\tport 8080\r\n");
    EXPECT_EQ(BuildServiceLogLine(64, kStamp, "Service started"),
              "01/02/03 04:05:06\tService started\r\n");
    EXPECT_EQ(BuildServiceLogLine(128, kStamp, "Service failed startup Address already in use"),
              "01/02/03 04:05:06\tError:\tService failed startup Address already in use\r\n");
    // A service-level writer has no line for the session bits.
    for (DWORD bit : {2u, 4u, 8u, 16u, 32u, 256u, 512u, 0u, 3u})
        EXPECT_EQ(BuildServiceLogLine(bit, kStamp, "x"), "") << bit;
}

TEST(LogWritersTest, SessionWriterLines) {
    const SessionLogFields s = Session();
    // Each session line starts with the stamp, client address, user name and the ten-digit
    // zero-padded session id, each followed by a tab.
    const std::string head = "01/02/03 04:05:06\t10.0.0.5\tGuest\t0000000042\t";
    EXPECT_EQ(BuildSessionLogLine(2, kStamp, s, "GET http://example.com/"),
              head + "Failed authorisation:\tGET http://example.com/\r\n");
    // Created and Requested carry the description; the message is not used.
    EXPECT_EQ(BuildSessionLogLine(4, kStamp, s, "ignored"), head + "Created:\tGET http://example.com/\r\n");
    EXPECT_EQ(BuildSessionLogLine(8, kStamp, s, "ignored"), head + "Requested:\tGET http://example.com/\r\n");
    // A Traffic line is the label, a tab and a space, then the five traffic numbers separated by
    // tabs with an "s" after the last; the message argument is not used.
    EXPECT_EQ(BuildSessionLogLine(16, kStamp, s, ""), head + "Traffic\t 100\t200\t300\t400\t5s\r\n");
    EXPECT_EQ(BuildSessionLogLine(32, kStamp, s, "exit code 2"), head + "Terminated exit code 2\r\n");
    EXPECT_EQ(BuildSessionLogLine(128, kStamp, s, "Caught unknown exception in CTCPSession::Run() - terminating"),
              head + "Error:\tCaught unknown exception in CTCPSession::Run() - terminating\r\n");
    EXPECT_EQ(BuildSessionLogLine(512, kStamp, s, "state 3"), head + "Debug:\tstate 3\r\n");
    // A session-level writer ignores the service bits 1 and 64.
    EXPECT_EQ(BuildSessionLogLine(1, kStamp, s, "x"), "");
    EXPECT_EQ(BuildSessionLogLine(64, kStamp, s, "x"), "");
    EXPECT_EQ(BuildSessionLogLine(256, kStamp, s, "x"), "");

    // At the DWORD maximum the ten-digit session field is filled with no padding, and the traffic
    // numbers stay unpadded.
    SessionLogFields big = s;
    big.sessionId = 4294967295u;
    big.traffic = {4294967295u, 0, 0, 0, 0};
    EXPECT_EQ(BuildSessionLogLine(16, kStamp, big, ""),
              "01/02/03 04:05:06\t10.0.0.5\tGuest\t4294967295\tTraffic\t 4294967295\t0\t0\t0\t0s\r\n");
}

// The expected text is built with snprintf from the library's own kSessionNumber and
// kTrafficFields formats, so the writer's output must match those formats for zero, several
// digit-count boundaries and the DWORD maximum.
TEST(LogWritersTest, SessionNumbersAndTrafficAreWrittenAsTheirPrintfForms) {
    // The writers write these fields themselves: each as kSessionNumber and kTrafficFields say.
    SessionLogFields s = Session();
    for (const DWORD value : {0u, 7u, 10u, 99u, 100000u, 999999999u, 1000000000u, 4294967295u}) {
        s.sessionId = value;
        s.traffic = {value, value / 10, 1, value, value / 3};
        // 16 bytes hold a ten-digit number and its terminator; 64 bytes hold five numbers of up to
        // ten digits with their tabs, the suffix and the terminator.
        char number[16];
        char traffic[64];
        std::snprintf(number, sizeof number, kSessionNumber, value);
        std::snprintf(traffic, sizeof traffic, kTrafficFields, value, value / 10, 1u, value, value / 3);
        EXPECT_EQ(BuildSessionLogLine(16, kStamp, s, ""),
                  kStamp + "\t10.0.0.5\tGuest\t" + number + "\tTraffic\t " + traffic + "\r\n")
            << value;
    }
}

// Audit lines leave out the user name and use their own bit numbers: here 16, 32 and 64 give
// Created, Requested and Traffic, whose labels carry no colon, unlike the session writer's.
TEST(LogWritersTest, AuditLines) {
    const SessionLogFields s = Session();
    const std::string head = "01/02/03 04:05:06\t10.0.0.5\t0000000042\t";
    EXPECT_EQ(BuildAuditLogLine(1, kStamp, s, ""), head + "Logged in\r\n");
    EXPECT_EQ(BuildAuditLogLine(2, kStamp, s, ""), head + "Logged out\r\n");
    EXPECT_EQ(BuildAuditLogLine(4, kStamp, s, "free text"), head + "free text\r\n");
    EXPECT_EQ(BuildAuditLogLine(8, kStamp, s, "GET http://example.com/"),
              head + "Failed authorisation:\tGET http://example.com/\r\n");
    EXPECT_EQ(BuildAuditLogLine(16, kStamp, s, "ignored"), head + "Created\tGET http://example.com/\r\n");
    EXPECT_EQ(BuildAuditLogLine(32, kStamp, s, "ignored"), head + "Requested\tGET http://example.com/\r\n");
    EXPECT_EQ(BuildAuditLogLine(64, kStamp, s, ""), head + "Traffic\t 100\t200\t300\t400\t5s\r\n");
    EXPECT_EQ(BuildAuditLogLine(256, kStamp, s, "exit code 4294967295"),
              head + "Terminated exit code 4294967295\r\n");
    // The service log's numbers for the same events have no audit line, or another one.
    EXPECT_EQ(BuildAuditLogLine(128, kStamp, s, "x"), "");
    EXPECT_EQ(BuildAuditLogLine(512, kStamp, s, "x"), "");
}

// Dialer bit 1 writes the message alone and bit 2 adds a "Debug:" label; bit 4 gives nothing.
TEST(LogWritersTest, DialerLines) {
    EXPECT_EQ(BuildDialerLogLine(1, kStamp, "Dialing profile ISP"), "01/02/03 04:05:06\tDialing profile ISP\r\n");
    EXPECT_EQ(BuildDialerLogLine(2, kStamp, "Dialer thread started"),
              "01/02/03 04:05:06\tDebug:\tDialer thread started\r\n");
    EXPECT_EQ(BuildDialerLogLine(4, kStamp, "x"), "");
}

// Escaping keeps each event on one line and in its own field: the CR, LF and tab in the
// description become \x0D, \x0A and \x09, so the embedded stamp text stays inside the description
// field, and 0x7F in the user name becomes \x7F.
TEST(LogWritersTest, ControlCharactersInFieldsAreEscaped) {
    SessionLogFields s = Session();
    s.description = "GET /a\r\n01/01/99 00:00:00\tforged";
    s.userName = "bob\x7f";
    EXPECT_EQ(BuildSessionLogLine(8, kStamp, s, ""),
              "01/02/03 04:05:06\t10.0.0.5\tbob\\x7F\t0000000042\tRequested:\tGET /a\\x0D\\x0A01/01/99 "
              "00:00:00\\x09forged\r\n");
    // The NUL byte inside the message is kept and escaped as \x00, so the message is taken by its
    // length, not as a C string.
    EXPECT_EQ(BuildServiceLogLine(64, kStamp, std::string("a\0b", 3)), "01/02/03 04:05:06\ta\\x00b\r\n");
    // Bytes above 0x7F are text, not control characters.
    EXPECT_EQ(BuildServiceLogLine(64, kStamp, "caf\xc3\xa9"), "01/02/03 04:05:06\tcaf\xc3\xa9\r\n");
}

std::string Format(const char* format, ...) NV_PRINTF_FORMAT(1, 2);
// Wraps FormatLogMessageV, which takes a va_list, so it can be tested through ordinary variadic
// calls.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatLogMessageV(format, args);
    va_end(args);
    return text;
}

// Every trailing CR and LF is removed ("two\r\n\r\n" becomes "two") while inner line breaks stay,
// and the result is cut to 2047 characters.
TEST(LogWritersTest, MessagesAreCutAndLoseClosingLineBreaks) {
    EXPECT_EQ(Format("Could not set re-use address on socket for service %s\n", "DNS"),
              "Could not set re-use address on socket for service DNS");
    EXPECT_EQ(Format("%s", "two\r\n\r\n"), "two");
    EXPECT_EQ(Format("%s", "inner\nkept"), "inner\nkept");
    EXPECT_EQ(Format("%s", std::string(5000, 'm').c_str()), std::string(2047, 'm'));
}

// A 3000-character message overflows: the line keeps 2045 characters and then CR LF, 2047 in all,
// and its only CR is the one at the end.
TEST(LogWritersTest, LinesAreCutToTheLimitWithOneLineEnd) {
    std::string line = BuildServiceLogLine(128, kStamp, std::string(3000, 'a'));
    ASSERT_EQ(line.size(), 2047u);
    EXPECT_EQ(line.substr(0, 25), "01/02/03 04:05:06\tError:\t");
    EXPECT_EQ(line.substr(2045), "\r\n");
    EXPECT_EQ(line.find('\r'), 2045u);
    // 2045 characters before the CR LF: 25 of fields, then 2020 of the message.
    EXPECT_EQ(line.substr(25, 2020), std::string(2020, 'a'));

    // A cut never splits an escape: 25 + 1 + 504 * 4 = 2042 fit, a 505th escape does not.
    std::string controls = "a" + std::string(1000, '\x01');
    // After the 25-character head and "a", 2045 - 26 = 2019 characters remain, room for 504
    // four-character escapes (2016) but not 505 (2020), so the line is 2042 characters plus CR LF,
    // 2044 in all, three short of the limit.
    line = BuildServiceLogLine(128, kStamp, controls);
    EXPECT_EQ(line.size(), 2044u);
    EXPECT_EQ(line.substr(line.size() - 6), "\\x01\r\n");

    // The same cut applies when the long text is the session description instead of the message.
    SessionLogFields s = Session();
    std::string longDescription(4000, 'd');
    s.description = longDescription;
    line = BuildSessionLogLine(8, kStamp, s, "");
    EXPECT_EQ(line.size(), 2047u);
    EXPECT_EQ(line.substr(2045), "\r\n");
}

// Members are built in declaration order, so the temporary directory exists before the WWW log
// file is opened in it; Written stops the manager and waits up to 10 seconds so queued lines are
// on disk before the file is read.
class LogWriterPostTest : public ::testing::Test {
protected:
    TempDir dir;
    CLogManager manager;
    CLogFileRef file = CLogFile::Open(dir.Path(), "WWW");

    std::string Written() {
        manager.Stop();
        EXPECT_TRUE(manager.WaitForStop(10000));
        return ReadAll(dir.Path() + "/WWW.log");
    }
};

// With kDefaultLogOptions only the Traffic line and the service event are accepted; a Post call
// returns false when the options do not select the bit, when its writer has no line for the bit,
// or when the file is null.
TEST_F(LogWriterPostTest, DefaultOptionsWriteTrafficButNotCreatedOrTerminated) {
    ASSERT_TRUE(file);
    ASSERT_TRUE(manager.Start());
    const SessionLogFields s = Session();
    EXPECT_FALSE(PostSessionLogLine(manager, file, kDefaultLogOptions, kLogSessionCreated, s, "%s", ""));
    EXPECT_TRUE(PostSessionLogLine(manager, file, kDefaultLogOptions, kLogTraffic, s, "%s", ""));
    EXPECT_FALSE(PostSessionLogLine(manager, file, kDefaultLogOptions, kLogTerminated, s, "exit code %u", 2u));
    EXPECT_FALSE(PostSessionLogLine(manager, file, kDefaultLogOptions, kLogDebug, s, "x"));
    EXPECT_TRUE(PostServiceLogLine(manager, file, kDefaultLogOptions, kLogServiceEvent, "Service stopped"));
    // A service writer ignores session bits even when they are chosen.
    EXPECT_FALSE(PostServiceLogLine(manager, file, 0xFFFFFFFF, kLogRequest, "x"));
    EXPECT_FALSE(PostServiceLogLine(manager, nullptr, kDefaultLogOptions, kLogServiceEvent, "x"));

    std::string text = Written();
    const std::string traffic = "\t10.0.0.5\tGuest\t0000000042\tTraffic\t 100\t200\t300\t400\t5s\r\n";
    // The size equals exactly the two accepted lines, each starting with a 17-character stamp,
    // which shows that no other line was written.
    ASSERT_EQ(text.size(), 17 + traffic.size() + 17 + std::string("\tService stopped\r\n").size());
    EXPECT_EQ(text.substr(17, traffic.size()), traffic);
    EXPECT_EQ(text.substr(text.size() - 18), "\tService stopped\r\n");
}

TEST_F(LogWriterPostTest, IdleTimeOutTerminatedLinesAndAuditOptions) {
    ASSERT_TRUE(manager.Start());
    const SessionLogFields s = Session();
    // Passing a bit as its own options selects lines that the defaults leave out, such as
    // Terminated.
    EXPECT_TRUE(PostSessionLogLine(manager, file, kLogTerminated, kLogTerminated, s, "exit code %u", 2u));
    EXPECT_TRUE(PostAuditLogLine(manager, file, kAuditTerminated, kAuditTerminated, s, "exit code %u", 2u));
    // The audit writer uses the audit numbers: 32 is "Requested" there.
    EXPECT_FALSE(PostAuditLogLine(manager, file, kAuditTerminated, kLogTerminated, s, "x"));
    EXPECT_TRUE(PostDialerLogLine(manager, file, kDialerDebug, kDialerDebug, "Dialer thread %s", "started"));
    EXPECT_FALSE(PostDialerLogLine(manager, file, kDialerDebug, kDialerNormal, "x"));
    std::string text = Written();
    EXPECT_NE(text.find("\t10.0.0.5\tGuest\t0000000042\tTerminated exit code 2\r\n"), std::string::npos);
    EXPECT_NE(text.find("\t10.0.0.5\t0000000042\tTerminated exit code 2\r\n"), std::string::npos);
    EXPECT_NE(text.find("\tDebug:\tDialer thread started\r\n"), std::string::npos);
}

// The lines are posted before manager.Start, so they wait in the queue while the local strings are
// overwritten and s is destroyed at the end of the block; the file still matching the expected
// text shows the posted fields were copied.
TEST_F(LogWriterPostTest, PostedLinesKeepTheirFieldsAfterTheCallerLetsThemGo) {
    // Session and audit lines are made on the log thread: from copies of what was posted.
    std::string expected;
    {
        std::string address = "10.0.0.9";
        std::string description = "DNS: Address lookup for \x01host";
        SessionLogFields s = Session();
        s.clientAddress = address;
        s.description = description;
        ASSERT_TRUE(PostSessionLogLine(manager, file, kLogRequest, kLogRequest, s, "%s", ""));
        ASSERT_TRUE(PostAuditLogLine(manager, file, kAuditRequest, kAuditRequest, s, "%s", ""));
        expected = BuildSessionLogLine(kLogRequest, kStamp, s, "") +
                   BuildAuditLogLine(kAuditRequest, kStamp, s, "");
        address.assign(address.size(), 'x');
        description.assign(description.size(), 'x');
    }
    ASSERT_TRUE(manager.Start());
    // Both lines with the time stamp (17 characters) of the moment they were posted.
    std::string written = Written();
    ASSERT_EQ(written.size(), expected.size());
    // The audit line starts just after the first line's LF; both real stamps are replaced by
    // kStamp because they depend on the moment of posting.
    const std::size_t second = expected.find('\n') + 1;
    for (std::size_t start : {std::size_t{0}, second})
        written.replace(start, 17, kStamp);
    EXPECT_EQ(written, expected);
}

}  // namespace
