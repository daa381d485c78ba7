/*
 * Checks the client-side FTP command helpers. ClassifyCommand maps a line's first word to a
 * command kind, ignoring case and leading blanks. IsUncarriedFeature picks out FEAT reply lines
 * that name features the gateway does not carry. ParseUserLine splits a "USER name@host[:port]"
 * line into a logon target, and ParsePortLine decodes a PORT argument into an address and a port.
 * Each test feeds literal lines and compares the results, so no state passes between tests.
 */
#include "proxies/ftp/FTPClientCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

// The word must match whole: "USERS" and "PAS" become other rather than the kind of their prefix,
// and a line of only blanks is empty, not other.
TEST(FTPClientCommandTest, CommandsByTheirWordInAnyCase) {
    EXPECT_EQ(ClassifyCommand("user anonymous@host"), EFTPClientCommand::user);
    EXPECT_EQ(ClassifyCommand("  Port 1,2,3,4,5,6"), EFTPClientCommand::port);
    EXPECT_EQ(ClassifyCommand("PASV"), EFTPClientCommand::pasv);
    EXPECT_EQ(ClassifyCommand("quit"), EFTPClientCommand::quit);
    EXPECT_EQ(ClassifyCommand("Feat"), EFTPClientCommand::feat);
    // Every security command and every extended-address command listed here maps to the one shared
    // extended kind.
    for (const char* line :
         {"EPSV ALL", "eprt |1|127.0.0.1|1025|", "LPSV", "LPRT 4,4,1", "AUTH TLS", "adat x",
          "PBSZ 0", "PROT P", "CCC", "MIC x", "CONF x", "ENC x"})
        EXPECT_EQ(ClassifyCommand(line), EFTPClientCommand::extended) << line;
    for (const char* line : {"USERS a@b", "PAS",
                             "\xff\xf4\xff\xf2"
                             "ABOR"})
        EXPECT_EQ(ClassifyCommand(line), EFTPClientCommand::other) << line;
    EXPECT_EQ(ClassifyCommand(" \t "), EFTPClientCommand::empty);
}

TEST(FTPClientCommandTest, FeatureLinesOfWhatTheGatewayDoesNotCarry) {
    // Both forms count: a continuation line with a leading space and a line that carries the
    // "211-" prefix; case is ignored.
    for (const char* line : {" EPSV", " EPRT", "  lpsv", " LPRT", " AUTH TLS", " PBSZ", " PROT",
                             " CCC", "211-EPSV", "211-AUTH SSL"})
        EXPECT_TRUE(IsUncarriedFeature(line)) << line;
    // The feature word must match whole, so " EPSVX" is not EPSV, and neither the list's header
    // nor an empty line is a feature.
    for (const char* line : {"211-Features:", " MDTM", " SIZE", " MLST type*;size*;", " UTF8",
                             " REST STREAM", " EPSVX", " TVFS", "211-MDTM", ""})
        EXPECT_FALSE(IsUncarriedFeature(line)) << line;
}

TEST(FTPClientCommandTest, UserLinesNameTheServer) {
    struct SCase {
        const char* line;
        const char* user;  // nullptr: refused
        const char* host = "";
        UINT port = 0;
    };
    // The host follows the last '@', and the port is 21 when no colon follows it. A colon must be
    // followed by digits from 1 to 65535. An empty part, a control character or a missing '@'
    // refuses the line.
    const SCase cases[] = {
        {"USER anonymous@server:2121", "anonymous", "server", 2121},
        {"user ftp@ftp.example.org  ", "ftp", "ftp.example.org", 21},
        // The last '@' splits: a user name may hold one.
        {"USER me@corp.example@10.0.0.5:65535", "me@corp.example", "10.0.0.5", 65535},
        {"USER a@b:", nullptr},
        {"USER a@b:0", nullptr},
        {"USER a@b:65536", nullptr},
        {"USER a@b:21x", nullptr},
        {"USER @host", nullptr},
        {"USER user@", nullptr},
        {"USER us\ter@h", nullptr},
        {"USER u@h\x01", nullptr},
        {"USER anonymous", nullptr},
    };
    for (const SCase& c : cases) {
        const auto target = ParseUserLine(c.line, {});
        ASSERT_EQ(target.has_value(), c.user != nullptr) << c.line;
        if (target) {
            EXPECT_EQ(std::tie(target->user, target->host, target->port, target->nonProxy),
                      std::make_tuple(std::string(c.user), std::string(c.host), c.port, false));
        }
    }
    // Non-proxy action 1: the whole argument logs on to the service's server.
    const auto target = ParseUserLine("USER anonymous", {1, "inner.example", 2100});
    ASSERT_TRUE(target);
    EXPECT_EQ(std::tie(target->user, target->host, target->port, target->nonProxy),
              std::make_tuple(std::string("anonymous"), std::string("inner.example"), 2100u, true));
    // Action 1 still refuses a USER with no argument, an empty service host, and any other action
    // value.
    EXPECT_FALSE(ParseUserLine("USER", {1, "inner.example", 2100}));
    EXPECT_FALSE(ParseUserLine("USER anonymous", {1, "", 2100}));
    EXPECT_FALSE(ParseUserLine("USER anonymous", {2, "inner.example", 2100}));
}

TEST(FTPClientCommandTest, PortLines) {
    // The first four numbers are the address bytes, high byte first, and the port is 4*256+1 =
    // 1025; case and extra spaces around the argument are accepted.
    const auto parsed = ParsePortLine("port  10,0,0,5,4,1 ");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->address, 0x0A000005u);
    EXPECT_EQ(parsed->port, 1025u);
    // Refused: fewer or more than six numbers, port 0, a number above 255, trailing characters,
    // and parentheses.
    for (const char* line : {"PORT", "PORT 10,0,0,5,4", "PORT 10,0,0,5,4,1,7", "PORT 10,0,0,5,0,0",
                             "PORT 10,0,0,256,4,1", "PORT 10,0,0,5,4,1x", "PORT (10,0,0,5,4,1)"})
        EXPECT_FALSE(ParsePortLine(line)) << line;
}

}  // namespace
