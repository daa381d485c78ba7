// The engine with its real user database: built-in accounts and audit files at start-up,
// statistics and the whole database saved, users deleted, and the database emptied at
// shut-down.

#include "engine/NorvaneEngine.h"

#include "engine/EngineFormat.h"
#include "engine/LogFormat.h"
#include "foundation/RegistryStore.h"
#include "foundation/ScopedLock.h"
#include "support/QuickEngine.h"
#include "support/SocketTestKit.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the whole file. A file that cannot be opened gives an empty string, so the polling below
// simply keeps waiting.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class NorvaneEngineUsersTest : public ::testing::Test {
protected:
    // The audit folder sits inside the test's temporary state directory. The engine reads it from
    // the registry setting written here.
    void SetUp() override {
        SetRegistryRoot(EngineFormat::kCompany, EngineFormat::kProduct);
        auditFolder = state.Path() + "/audit";
        ASSERT_TRUE(RegWriteString("Settings", "AuditDirectory", auditFolder));
    }

    // Writes the user straight into the registry before any engine starts, so that start-up loads
    // it. The audit flag decides whether start-up opens an audit file.
    static void SaveUser(const std::string& name, BOOL audit) {
        CUser user(name, "", "", "");
        user.SetAuditUser(audit);
        user.SetAuditOptions(LogFormat::kAuditText);
        ASSERT_TRUE(user.SaveToRegistry("UserDatabase\\" + name));
    }

    // A non-zero timer id is what this test waits for as the sign that start-up has finished.
    static void StartAndWait(CNorvaneEngine& engine) {
        ASSERT_TRUE(engine.Initialize());
        ASSERT_TRUE(WaitUntil([&] { return engine.GetTimerId() != 0; }, 10000));
    }

    TempStateDir state;
    std::string auditFolder;
};

TEST_F(NorvaneEngineUsersTest, StartUpLoadsMakesTheBuiltInsAndOpensAuditFiles) {
    SaveUser("auditor", TRUE);
    SaveUser("quiet", FALSE);
    CQuickEngine engine;
    StartAndWait(engine);
    CGroupMemberDatabase& users = engine.GetUserDatabase();
    {
        CScopedLock lock(users);
        std::vector<std::string> names;
        for (const auto& entry : users)
            names.push_back(entry.first);
        // Two saved users plus the four built-ins, in byte order, so upper-case names come before
        // "auditor".
        EXPECT_EQ(names, (std::vector<std::string>{"Administrator", "Administrators", "Guest", "Users",
                                                   "auditor", "quiet"}));
        EXPECT_NE(users.FindUserAccount("auditor")->GetAuditFile(), nullptr);
        EXPECT_EQ(users.FindUserAccount("quiet")->GetAuditFile(), nullptr);
        // FindUser's second argument is TRUE for groups, so Users is found only as a group.
        EXPECT_NE(engine.FindUser("Users", TRUE), nullptr);
        EXPECT_EQ(engine.FindUser("Users", FALSE), nullptr);
    }
    // The built-ins were saved at start-up, each with its Type value.
    EXPECT_EQ(RegReadString("UserDatabase\\Administrator", "Type", ""), "User");

    // A session's audit line reaches the user's file through the engine's log manager.
    SessionLogFields session;
    session.clientAddress = "10.0.0.7";
    session.sessionId = 12;
    EXPECT_TRUE(users.WriteAudit(engine.GetLogManager(), "auditor", LogFormat::kAuditText, session,
                                 "hello %s", "there"));
    // False for an unaudited user, for an option the user was not given (only kAuditText was set),
    // and for an unknown name.
    EXPECT_FALSE(users.WriteAudit(engine.GetLogManager(), "quiet", LogFormat::kAuditText, session, "x"));
    EXPECT_FALSE(users.WriteAudit(engine.GetLogManager(), "auditor", LogFormat::kAuditLogOn, session, "x"));
    EXPECT_FALSE(users.WriteAudit(engine.GetLogManager(), "nobody", LogFormat::kAuditText, session, "x"));
    const std::string file = auditFolder + "/auditor.log";
    // The line is written asynchronously, so the file is polled until the text appears.
    ASSERT_TRUE(WaitUntil([&] { return ReadWhole(file).find("hello there") != std::string::npos; }, 10000));
    const std::string line = ReadWhole(file);
    // Fields are tab-separated and the line ends in CRLF. Session id 12 is written as ten
    // zero-padded digits, 0000000012.
    EXPECT_NE(line.find("\t10.0.0.7\t0000000012\thello there\r\n"), std::string::npos) << line;

    // The shut-down saves the statistics booked since the last tick, then empties the database.
    {
        CScopedLock lock(users);
        users.FindUserAccount("auditor")->AddUsage(1, 2, 3, 4, 99);
        // Changed only in memory. The read with default "-" returning "" shows the key kept its
        // saved empty value.
        users.FindUserAccount("auditor")->SetRealName("not saved by the statistics");
    }
    // The statistics are saved at shut-down, which is how TimeOnLine reaches 99 from AddUsage's
    // fifth argument.
    engine.ShutDown(FALSE);
    EXPECT_EQ(RegReadDWORD("UserDatabase\\auditor", "TimeOnLine", 0), 99u);
    EXPECT_EQ(RegReadString("UserDatabase\\auditor", "RealName", "-"), "");
    // The reference is still usable because the engine object outlives its shut-down.
    EXPECT_TRUE(users.IsEmpty());
}

TEST_F(NorvaneEngineUsersTest, AnAuditFileThatCannotOpenTurnsAuditingOff) {
    {
        // With a file at the folder's path, the audit file cannot be opened, so start-up turns
        // auditing off for the user.
        std::ofstream blocker(auditFolder);  // a file where the folder should be
    }
    SaveUser("auditor", TRUE);
    CQuickEngine engine;
    StartAndWait(engine);
    CGroupMemberDatabase& users = engine.GetUserDatabase();
    CScopedLock lock(users);
    CUser* auditor = users.FindUserAccount("auditor");
    ASSERT_NE(auditor, nullptr);
    EXPECT_FALSE(auditor->GetAuditUser());
    EXPECT_EQ(auditor->GetAuditFile(), nullptr);
}

TEST_F(NorvaneEngineUsersTest, DeletingAndSavingUsers) {
    CQuickEngine engine;  // not started: the console's kind of engine
    CGroupMemberDatabase& users = engine.GetUserDatabase();
    // An engine that was never started has made no built-ins, so they are made by hand here.
    users.CreateBuiltInAccounts();
    ASSERT_TRUE(users.AddEntry(new CUser("bob", "", "", "")));
    // This key has no entry in the database and is left alone until the full save.
    ASSERT_TRUE(RegWriteString("UserDatabase\\stale", "Type", "User"));

    // DeleteUser ignores groups, so Users survives.
    engine.DeleteUser("Users");  // a group is not a user
    EXPECT_NE(engine.FindUser("Users", TRUE), nullptr);
    engine.DeleteUser("bob");
    EXPECT_EQ(engine.FindUser("bob", FALSE), nullptr);
    // bob's key went with the delete, but stale remains. This enumeration sorts without regard to
    // letter case, so "stale" comes before "Users".
    EXPECT_EQ(RegEnumSubKeys("UserDatabase"),
              (std::vector<std::string>{"Administrator", "Administrators", "Guest", "stale", "Users"}));

    // The full save writes every entry and removes the keys of what the database does not hold.
    EXPECT_TRUE(engine.SaveConfiguration());
    EXPECT_EQ(RegEnumSubKeys("UserDatabase"),
              (std::vector<std::string>{"Administrator", "Administrators", "Guest", "Users"}));
}

}  // namespace
