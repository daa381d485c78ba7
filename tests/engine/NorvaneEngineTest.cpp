/*
 * Exercises the engine's start-up, shut-down, timer ticks, configuration load and save, console
 * notices and dialer checks, mostly by comparing the order of the steps it takes. CRecordingEngine
 * overrides the engine's protected steps so that each appends a string to a shared, mutex-guarded
 * Journal; some then call the real step, others only record. CEngineTestMachine and CTestConsole
 * record idle checks, deletions and queued messages. Steps taken on the engine thread land in the
 * same journal as the test thread's, so tests poll with WaitUntil before reading it. Naming a step
 * in throwIn makes that step throw a heap CException, which lets a test fail the engine at a
 * chosen point.
 */
#include "engine/NorvaneEngine.h"

#include "engine/framework/Session.h"

#include "engine/LogFormat.h"
#include "engine/LogWriters.h"
#include "foundation/RegistryStore.h"
#include "foundation/X1SocketException.h"
#include "foundation/X1SocketNotifyWindow.h"
#include "platform/framework/Exception.h"
#include "platform/kernel/Clock.h"
#include "support/SocketTestKit.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace EngineFormat;

// Every recorded step, in the order the engine took them, from whatever thread.
class Journal {
public:
    // Appends under the lock, so the engine thread and the test thread can both record, and the
    // order of entries is the order in which the lock was taken.
    void Add(std::string entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    // Returns a copy taken under the lock, so callers can walk it while the engine thread keeps
    // adding.
    std::vector<std::string> Entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // Checks a snapshot only, so a step recorded just after the copy is missed; tests that race
    // the engine thread poll with WaitUntil first.
    bool Contains(const std::string& entry) const {
        auto all = Entries();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }
    long Count(const std::string& entry) const {
        auto all = Entries();
        return std::count(all.begin(), all.end(), entry);
    }
    // Called between phases of a test so that later comparisons see only the steps taken after it.
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    // Mutable so that the const readers can still lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// A client machine that records its idle checks and its deletion.
class CEngineTestMachine : public CMachineBase {
    DECLARE_DYNAMIC(CEngineTestMachine)
public:
    CEngineTestMachine(Journal& journal, std::string address, std::string user)
        : m_journal(journal), m_address(std::move(address)), m_user(std::move(user)) {}
    // Recording the deletion lets tests see whether and when the engine frees a machine, for
    // example only after an idle walk has let go of it.
    ~CEngineTestMachine() override { m_journal.Add("machine deleted " + m_address); }
    std::string GetAddressText() const override { return m_address; }
    std::string GetUserName() const override { return m_user; }
    // Deliberately empty: these machines hold no sessions.
    void DeleteAllSessions() override {}
    // Records first, then runs the hook, so a hook that removes the machine or throws still leaves
    // this check in the journal.
    void CheckIdleSessions() override {
        m_journal.Add("idle check " + m_address);
        if (onIdleCheck)
            onIdleCheck();
    }
    std::function<void()> onIdleCheck;

private:
    // Held by reference, so the journal must outlive the machine; the fixture's journal does,
    // because each test's engine and machines go first.
    Journal& m_journal;
    std::string m_address, m_user;
};
IMPLEMENT_DYNAMIC(CEngineTestMachine, CLockableObject)

class CTestConsole : public IEngineConsole {
public:
    // With fails set, every QueueMessage throws a heap CException, which checks that one failing
    // console does not stop the others being told.
    CTestConsole(std::string address, bool fails = false) : m_address(std::move(address)), m_fails(fails) {}
    void QueueMessage(WORD op, const std::string& t1, const std::string& t2, const std::string& t3) override {
        if (m_fails)
            throw new CException("queue failed");
        // Each message is stored as "op|t1|t2|t3"; an alert with caption "Caption", text "Text"
        // and an empty third field becomes "90|Caption|Text|".
        messages.push_back(std::to_string(op) + "|" + t1 + "|" + t2 + "|" + t3);
    }
    std::string GetClientAddress() const override { return m_address; }
    std::vector<std::string> messages;

private:
    std::string m_address;
    bool m_fails;
};

// The engine with every step recorded; the real steps still run after being recorded, the
// seams record only. Pauses are recorded, not slept.
class CRecordingEngine : public CNorvaneEngine {
public:
    explicit CRecordingEngine(Journal& journal) : m_journal(journal) {}
    // The thread calls the overrides below: it ends before they go.
    ~CRecordingEngine() override {
        // Shuts down without asking for a process exit, then quits and joins the thread; the quit
        // and the join also end a thread whose shut-down threw before StopEngineThread.
        ShutDown(FALSE);
        PostThreadMessage(WM_QUIT, 0, 0);
        WaitForExit(INFINITE);
    }

    Journal& m_journal;
    // Matched against the whole step string, such as "LoadPart Services" or "SavePart Dialer".
    std::string throwIn;            // the step that throws, if any
    std::function<void()> blockIn;  // run inside StartDialer (to hold start-up)
    std::function<void()> onDial;   // run inside the dialer's dial-on-demand decision
    // Read by GetRightDescription through operator[], so a kind never set reads as an empty
    // description and is treated as having none.
    std::map<int, std::string> rightDescriptions;
    // One entry per MakeDefaultRight call: the group given, or "(default)" when the group is null.
    std::map<int, std::vector<std::string>> rightRecipients;
    // A key found here makes SavePart or SaveRight answer its mapped value in place of the real
    // result.
    std::map<std::string, BOOL> saveResults;  // keys whose save answers FALSE
    // The user names RemoveUser knows; it answers FALSE for any other name.
    std::vector<std::string> users;

    // Adds to the journal before throwing, so a failing step is always the last entry it
    // contributes.
    void Record(const std::string& step) {
        m_journal.Add(step);
        if (step == throwIn)
            throw new CException("step failed: " + step);
    }

protected:
    // These seams record and then call the base step, so the timer, log manager, machine deletion
    // and thread stop still take real effect.
    void SelectRegistryRoot() override {
        Record("SelectRegistryRoot");
        CNorvaneEngine::SelectRegistryRoot();
    }
    void StartLogManager() override {
        Record("StartLogManager");
        CNorvaneEngine::StartLogManager();
    }
    void SetEngineTimer() override {
        Record("SetEngineTimer");
        CNorvaneEngine::SetEngineTimer();
    }
    void KillEngineTimer() override {
        Record("KillEngineTimer");
        CNorvaneEngine::KillEngineTimer();
    }
    void DeleteMachines() override {
        Record("DeleteMachines");
        CNorvaneEngine::DeleteMachines();
    }
    void DeleteLocations() override {
        Record("DeleteLocations");
        CNorvaneEngine::DeleteLocations();
    }
    void ClearConsoles() override {
        Record("ClearConsoles");
        CNorvaneEngine::ClearConsoles();
    }
    void StopLogManager() override {
        Record("StopLogManager");
        CNorvaneEngine::StopLogManager();
    }
    void StopEngineThread() override {
        Record("StopEngineThread");
        CNorvaneEngine::StopEngineThread();
    }
    void RequestProcessExit() override {
        Record("RequestProcessExit");
        CNorvaneEngine::RequestProcessExit();
    }
    // Records only, so shut-down and a dialer restart run without sleeping; the entry carries the
    // requested length, such as "Pause 500".
    void Pause(DWORD ms) override { Record("Pause " + std::to_string(ms)); }

    void LoadPart(EnginePart part, const std::string& key) override {
        Record("LoadPart " + key);
        CNorvaneEngine::LoadPart(part, key);
    }
    // The real save still runs; the saveResults lookup replaces only its answer.
    BOOL SavePart(EnginePart part, const std::string& key) override {
        Record("SavePart " + key);
        BOOL saved = CNorvaneEngine::SavePart(part, key);
        auto it = saveResults.find(key);
        return it == saveResults.end() ? saved : it->second;
    }
    // Records only; the descriptions that loading would set come from rightDescriptions instead.
    void LoadRight(int kind, const std::string& key) override {
        Record("LoadRight " + std::to_string(kind) + " " + key);
    }
    // Answers TRUE unless saveResults holds this key.
    BOOL SaveRight(int kind, const std::string& key) override {
        Record("SaveRight " + std::to_string(kind) + " " + key);
        auto it = saveResults.find(key);
        return it == saveResults.end() ? TRUE : it->second;
    }
    std::string GetRightDescription(int kind) override { return rightDescriptions[kind]; }
    // Storing the description means a second CreateDefaultRights finds it set and makes no new
    // default.
    void MakeDefaultRight(int kind, const std::string& description, const char* group) override {
        Record("MakeDefaultRight " + std::to_string(kind));
        rightDescriptions[kind] = description;
        rightRecipients[kind].push_back(group ? group : "(default)");
    }
    void CreateBuiltInAccounts() override { Record("CreateBuiltInAccounts"); }
    void OpenAuditFiles() override { Record("OpenAuditFiles"); }
    BOOL SaveUserStatistics() override {
        Record("SaveUserStatistics");
        return TRUE;
    }
    void DeleteUsersAndGroups() override { Record("DeleteUsersAndGroups"); }
    BOOL RemoveUser(const std::string& name) override {
        Record("RemoveUser " + name);
        auto it = std::find(users.begin(), users.end(), name);
        if (it == users.end())
            return FALSE;
        users.erase(it);
        return TRUE;
    }
    void EnsureRemoteControlService() override { Record("EnsureRemoteControlService"); }
    void StartServices() override { Record("StartServices"); }
    void StopAndDeleteServices() override { Record("StopAndDeleteServices"); }
    void LoadCacheIndex() override { Record("LoadCacheIndex"); }
    void CloseCache() override { Record("CloseCache"); }
    // Runs blockIn on the engine thread after recording, so a test can hold start-up at this very
    // step.
    void StartDialer() override {
        Record("StartDialer");
        if (blockIn)
            blockIn();
    }
    void HangUpDialer() override { Record("HangUpDialer"); }
    BOOL WaitForDialer(DWORD ms) override {
        Record("WaitForDialer " + std::to_string(ms));
        return TRUE;
    }
    // Runs onDial after recording; tests make it throw to see which failures CheckDialFirst passes
    // on.
    void DialOnDemand(CSession*) override {
        Record("DialOnDemand");
        if (onDial)
            onDial();
    }
    // Always admits; tests check that it is never reached once shut-down has begun.
    BOOL AdmitSession(CSession*) override {
        Record("AdmitSession");
        return TRUE;
    }
};

class NorvaneEngineTest : public ::testing::Test {
protected:
    TempStateDir state;
    Journal journal;

    // Runs before each test; start-up's first expected step is SelectRegistryRoot.
    void SetUp() override { SetRegistryRoot(kCompany, kProduct); }

    // Builds the expected start-up sequence from the kParts and kRights tables: the root, each
    // part's load, each right's load, accounts, the remote-control service, one MakeDefaultRight
    // per kind from 0 to kRightCount-1 (a fresh recording engine has no descriptions), then the
    // remaining start steps.
    static std::vector<std::string> StartUpSteps() {
        std::vector<std::string> steps = {"SelectRegistryRoot"};
        for (const EnginePartKey& part : kParts)
            steps.push_back(std::string("LoadPart ") + part.key);
        for (const EngineRight& right : kRights)
            steps.push_back("LoadRight " + std::to_string(right.kind) + " " + right.key);
        steps.push_back("CreateBuiltInAccounts");
        steps.push_back("EnsureRemoteControlService");
        for (int kind = 0; kind < kRightCount; ++kind)
            steps.push_back("MakeDefaultRight " + std::to_string(kind));
        for (const char* step : {"StartLogManager", "LoadCacheIndex", "StartDialer", "StartServices",
                                 "OpenAuditFiles", "SetEngineTimer"})
            steps.push_back(step);
        return steps;
    }

    // Initialize starts the engine thread; a nonzero timer id marks start-up as done, because
    // SetEngineTimer is its last step. An ASSERT failing here returns only from this helper, not
    // from the calling test.
    static void StartAndWait(CNorvaneEngine& engine) {
        ASSERT_TRUE(engine.Initialize());
        ASSERT_TRUE(WaitUntil([&] { return engine.GetTimerId() != 0; }));
    }
};

TEST_F(NorvaneEngineTest, StartUpRunsItsStepsInOrderAndSetsTheTimer) {
    CRecordingEngine engine(journal);
    StartAndWait(engine);
    EXPECT_EQ(journal.Entries(), StartUpSteps());
    // A second Initialize is expected to answer FALSE while the thread still runs.
    EXPECT_FALSE(engine.Initialize());  // the thread runs already
    EXPECT_TRUE(engine.GetLogManager().HasStarted());
}

TEST_F(NorvaneEngineTest, StartUpFailureSkipsTheRestButStillSetsTheTimer) {
    CRecordingEngine engine(journal);
    // The throw from this step should end start-up's main steps, while the timer is still set
    // afterwards.
    engine.throwIn = "EnsureRemoteControlService";
    StartAndWait(engine);
    EXPECT_TRUE(journal.Contains("EnsureRemoteControlService"));
    for (const char* skipped : {"MakeDefaultRight 0", "StartLogManager", "LoadCacheIndex", "StartDialer",
                                "StartServices", "OpenAuditFiles"})
        EXPECT_FALSE(journal.Contains(skipped)) << skipped;
    EXPECT_EQ(journal.Entries().back(), "SetEngineTimer");
}

TEST_F(NorvaneEngineTest, LoadingStopsAtTheFirstFailure) {
    CRecordingEngine engine(journal);
    // The first two entries of kParts are the user database and the services; the test expects
    // LoadConfiguration to swallow the throw and take no later part.
    engine.throwIn = "LoadPart Services";
    engine.LoadConfiguration();
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"LoadPart UserDatabase", "LoadPart Services"}));
}

TEST_F(NorvaneEngineTest, DefaultRightsOnlyForRightsWithoutDescription) {
    CRecordingEngine engine(journal);
    // A right loaded with a description and no recipients keeps both as they are.
    engine.rightDescriptions[3] = "Only these may add users";
    engine.CreateDefaultRights();
    EXPECT_EQ(engine.rightDescriptions[3], "Only these may add users");
    EXPECT_TRUE(engine.rightRecipients[3].empty());
    EXPECT_FALSE(journal.Contains("MakeDefaultRight 3"));
    EXPECT_EQ(engine.rightDescriptions[0], "Users can access services");
    // Right 0 is made with a null group, which the recording override stores as "(default)"; the
    // other defaulted kinds name Administrators.
    EXPECT_EQ(engine.rightRecipients[0], std::vector<std::string>{"(default)"});
    EXPECT_EQ(engine.rightDescriptions[1], "Users can start/stop services");
    EXPECT_EQ(engine.rightDescriptions[2], "Users can modify services");
    EXPECT_EQ(engine.rightDescriptions[4], "Users can create/delete services");
    EXPECT_EQ(engine.rightDescriptions[5], "Users can monitor activity on this server");
    EXPECT_EQ(engine.rightDescriptions[6], "Users can delete sessions from this server");
    EXPECT_EQ(engine.rightDescriptions[7], "Users can modify system policies");
    EXPECT_EQ(engine.rightDescriptions[8], "Users can modify and control Norvane Dialer");
    EXPECT_EQ(engine.rightDescriptions[9], "Users can modify and control Norvane cache");
    EXPECT_EQ(engine.rightDescriptions[10], "Users can shutdown Norvane");
    for (int kind : {1, 2, 4, 5, 6, 7, 8, 9, 10})
        EXPECT_EQ(engine.rightRecipients[kind], std::vector<std::string>{"Administrators"}) << kind;
    // A second pass changes nothing: every right has its description now.
    journal.Clear();
    engine.CreateDefaultRights();
    EXPECT_TRUE(journal.Entries().empty());
}

TEST_F(NorvaneEngineTest, ShutDownRunsItsStepsInOrder) {
    CRecordingEngine engine(journal);
    StartAndWait(engine);
    // The map takes the heap machines; their destructors write the "machine deleted" entries that
    // appear inside DeleteMachines below.
    engine.GetMachineMap().AddMachine(new CEngineTestMachine(journal, "10.0.0.1", "Guest"));
    engine.GetMachineMap().AddMachine(new CEngineTestMachine(journal, "10.0.0.2", "bob"));
    CTestConsole console("10.0.0.1");
    engine.RegisterConsole(&console);
    bool exitRequested = false;
    // The handler replaces a real exit, so the test can see whether one was asked for.
    engine.SetProcessExitHandler([&] { exitRequested = true; });
    journal.Clear();

    // FALSE asks for no process exit, so RequestProcessExit must not appear in the sequence below.
    engine.ShutDown(FALSE);
    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{"KillEngineTimer", "DeleteMachines", "machine deleted 10.0.0.1",
                                        "machine deleted 10.0.0.2", "Pause 500", "StopAndDeleteServices",
                                        "CloseCache", "HangUpDialer", "Pause 500", "SaveUserStatistics",
                                        "DeleteUsersAndGroups", "DeleteLocations", "ClearConsoles",
                                        "StopLogManager", "StopEngineThread"}));
    EXPECT_FALSE(exitRequested);
    EXPECT_EQ(engine.GetTimerId(), 0u);
    EXPECT_TRUE(engine.GetMachineMap().IsEmpty());
    EXPECT_EQ(engine.GetConsoleCount(), 0u);
    EXPECT_TRUE(engine.GetLogManager().HasEnded());
    EXPECT_TRUE(engine.HasEnded());

    // No session is admitted once the shut-down has begun, and a second shut-down only adds
    // its exit request.
    // A refused session is ended.
    auto refused = CRef<CSession>::Adopt(new CSession);
    // The test expects RegisterSession to refuse, terminate the session exactly once and never
    // consult AdmitSession.
    EXPECT_FALSE(engine.RegisterSession(refused.Get()));
    EXPECT_EQ(refused->GetTerminateCount(), 1);
    EXPECT_TRUE(refused->HasSessionEnded());
    EXPECT_FALSE(journal.Contains("AdmitSession"));
    journal.Clear();
    // The second call has nothing left to stop, so only the exit request is recorded.
    engine.ShutDown(TRUE);
    EXPECT_EQ(journal.Entries(), std::vector<std::string>{"RequestProcessExit"});
    EXPECT_TRUE(exitRequested);
}

TEST_F(NorvaneEngineTest, ShutDownFailureAbandonsTheRestButStillAsksForTheExit) {
    CRecordingEngine engine(journal);
    StartAndWait(engine);
    int exits = 0;
    engine.SetProcessExitHandler([&] { ++exits; });
    // CloseCache comes after StopAndDeleteServices and before HangUpDialer, so the steps from
    // HangUpDialer on must be missing.
    engine.throwIn = "CloseCache";
    journal.Clear();
    engine.ShutDown(TRUE);
    auto entries = journal.Entries();
    EXPECT_EQ(entries.back(), "RequestProcessExit");
    EXPECT_TRUE(journal.Contains("CloseCache"));
    EXPECT_FALSE(journal.Contains("HangUpDialer"));
    EXPECT_FALSE(journal.Contains("StopEngineThread"));
    // The exit is asked for exactly once even though the shut-down failed part-way.
    EXPECT_EQ(exits, 1);
    // StopEngineThread was skipped, so the thread still runs until the destructor posts its quit.
    EXPECT_FALSE(engine.HasEnded());  // its destructor ends it
}

TEST_F(NorvaneEngineTest, ShutDownDuringStartUpWaitsAndStartsNothingMore) {
    CRecordingEngine engine(journal);
    CEvent reached(true, false), release(true, false);
    // Runs on the engine thread inside StartDialer: it signals that start-up has reached this
    // step, then holds it until released or ten seconds pass.
    engine.blockIn = [&] {
        reached.Set();
        release.Wait(10000);
    };
    ASSERT_TRUE(engine.Initialize());
    ASSERT_EQ(reached.Wait(10000), WAIT_OBJECT_0);
    // ShutDown runs on its own thread, because it is expected to block until the held start-up
    // finishes.
    std::thread stopper([&] { engine.ShutDown(FALSE); });
    ASSERT_TRUE(WaitUntil([&] { return engine.IsShuttingDown(); }));
    EXPECT_FALSE(journal.Contains("KillEngineTimer"));  // waiting for the start-up
    // Releasing start-up lets ShutDown go on; the steps start-up would have taken after
    // StartDialer are expected never to run.
    release.Set();
    stopper.join();
    EXPECT_FALSE(journal.Contains("StartServices"));
    EXPECT_FALSE(journal.Contains("OpenAuditFiles"));
    EXPECT_FALSE(journal.Contains("SetEngineTimer"));
    EXPECT_TRUE(journal.Contains("StopEngineThread"));
    EXPECT_TRUE(engine.HasEnded());
}

TEST_F(NorvaneEngineTest, ShutDownWithoutStartUpIsSafe) {
    CRecordingEngine engine(journal);
    // Never initialized: shut-down is expected still to reach StopEngineThread, and the engine
    // never reports as started.
    engine.ShutDown(FALSE);
    EXPECT_TRUE(journal.Contains("StopEngineThread"));
    EXPECT_FALSE(engine.HasStarted());
}

TEST_F(NorvaneEngineTest, TimerTicksWalkMachinesAndSaveStatisticsEverySixtiethTick) {
    CRecordingEngine engine(journal);
    StartAndWait(engine);
    const DWORD timer = engine.GetTimerId();
    engine.GetMachineMap().AddMachine(new CEngineTestMachine(journal, "10.0.0.9", "Guest"));
    journal.Clear();

    // Another timer's message does nothing, and does not count.
    ASSERT_TRUE(engine.PostThreadMessage(WM_TIMER, timer + 1000, 0));
    ASSERT_TRUE(engine.PostThreadMessage(WM_TIMER, timer, 0));
    ASSERT_TRUE(WaitUntil([&] { return engine.GetTimerTicks() >= 1; }));
    // The first counted tick, tick 0, both walks the machines and saves statistics.
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"idle check 10.0.0.9", "SaveUserStatistics"}));

    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(engine.PostThreadMessage(WM_TIMER, timer, 0));
    ASSERT_TRUE(WaitUntil([&] { return engine.GetTimerTicks() >= 61; }));
    ASSERT_TRUE(WaitUntil([&] { return journal.Count("SaveUserStatistics") >= 2; }));
    // Ticks 0 and 60 saved (a real tick of the 2000 ms timer may have come in between).
    const std::uint64_t ticks = engine.GetTimerTicks();
    // Saves fall on ticks 0, 60, 120 and so on, giving (ticks - 1) / 60 + 1 saves: 61 ticks give
    // 60 / 60 + 1 = 2, and one extra real tick, 62, still gives 61 / 60 + 1 = 2.
    EXPECT_EQ(journal.Count("SaveUserStatistics"), static_cast<long>((ticks - 1) / 60 + 1));
    EXPECT_GE(journal.Count("idle check 10.0.0.9"), 61);
}

TEST_F(NorvaneEngineTest, IdleWalkSurvivesMachinesThatFailOrLeave) {
    CRecordingEngine engine(journal);
    StartAndWait(engine);
    auto* leaving = new CEngineTestMachine(journal, "10.0.0.1", "Guest");
    auto* failing = new CEngineTestMachine(journal, "10.0.0.2", "Guest");
    auto* staying = new CEngineTestMachine(journal, "10.0.0.3", "Guest");
    // Its last session ends during the walk, which removes the machine from the map.
    leaving->onIdleCheck = [&] { engine.RemoveMachine("10.0.0.1"); };
    // Throws a heap CException from the walk; the machines after it must still be checked.
    failing->onIdleCheck = [] { throw new CException("idle check failed"); };
    for (auto* m : {leaving, failing, staying})
        engine.GetMachineMap().AddMachine(m);
    journal.Clear();
    ASSERT_TRUE(engine.PostThreadMessage(WM_TIMER, engine.GetTimerId(), 0));
    ASSERT_TRUE(WaitUntil([&] { return journal.Contains("SaveUserStatistics"); }));
    auto entries = journal.Entries();
    // The leaving machine is deleted only once the walk lets go of it, and the walk went on.
    auto at = [&](const std::string& e) { return std::find(entries.begin(), entries.end(), e) - entries.begin(); };
    EXPECT_LT(at("idle check 10.0.0.1"), at("idle check 10.0.0.3"));
    EXPECT_LT(at("idle check 10.0.0.3"), at("machine deleted 10.0.0.1"));
    EXPECT_LT(at("idle check 10.0.0.2"), at("idle check 10.0.0.3"));
    // The failing and staying machines remain; only the one that removed itself is gone.
    EXPECT_EQ(engine.GetMachineMap().GetCount(), 2u);
}

TEST_F(NorvaneEngineTest, RestartDialerWaitsForTheOldThread) {
    CRecordingEngine engine(journal);
    StartAndWait(engine);
    journal.Clear();
    // Restarting the dialer should hang up, wait up to 5000 ms for the old dialer, pause 3000 ms
    // and only then start a new one.
    ASSERT_TRUE(engine.PostThreadMessage(kRestartDialerMessage, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return journal.Contains("StartDialer"); }));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"HangUpDialer", "WaitForDialer 5000", "Pause 3000",
                                                           "StartDialer"}));
}

TEST_F(NorvaneEngineTest, DialOnDemandPassesOnlyTheDialersRefusal) {
    CRecordingEngine engine(journal);
    // With no hook set, DialOnDemand returns normally and CheckDialFirst passes nothing on.
    engine.CheckDialFirst(nullptr);
    EXPECT_EQ(journal.Count("DialOnDemand"), 1);

    engine.onDial = [] { throw new X1SocketException(0, "Norvane Dialer failed connection"); };
    try {
        engine.CheckDialFirst(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (X1SocketException* e) {
        // The socket exception reaches the caller with its code and text unchanged; the caller
        // owns the heap object and frees it with Delete.
        EXPECT_EQ(e->GetErrorCode(), 0);
        EXPECT_EQ(e->GetErrorText(), "Norvane Dialer failed connection");
        e->Delete();
    }
    engine.onDial = [] { throw new X1SocketException(10065, "No route to host"); };
    try {
        engine.CheckDialFirst(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (X1SocketException* e) {
        EXPECT_EQ(e->GetErrorCode(), 10065);
        EXPECT_EQ(e->GetErrorText(), "No route to host");
        e->Delete();
    }
    // Any other failure of the dialer counts as "no dial needed".
    engine.onDial = [] { throw new CException("dialer broken"); };
    // Both a heap CException and a std::exception from the dialer are expected to be swallowed.
    EXPECT_NO_THROW(engine.CheckDialFirst(nullptr));
    engine.onDial = [] { throw std::runtime_error("dialer broken"); };
    EXPECT_NO_THROW(engine.CheckDialFirst(nullptr));
}

TEST_F(NorvaneEngineTest, TheEngineThreadRunsSocketCallbacksWhileItRuns) {
    CRecordingEngine engine(journal);
    StartAndWait(engine);
    // While the engine runs, socket notifications are expected on its thread; after shut-down the
    // callback thread is cleared to 0.
    EXPECT_EQ(X1SocketNotifyWindow::Instance().GetCallbackThread(), engine.ThreadId());
    engine.ShutDown(FALSE);
    EXPECT_EQ(X1SocketNotifyWindow::Instance().GetCallbackThread(), 0u);
}

TEST_F(NorvaneEngineTest, RemovingMachinesAndUsers) {
    CRecordingEngine engine(journal);
    engine.users = {"bob", "alice"};
    CMachineMap& machines = engine.GetMachineMap();
    machines.AddMachine(new CEngineTestMachine(journal, "10.0.0.1", "bob"));
    machines.AddMachine(new CEngineTestMachine(journal, "10.0.0.2", "alice"));
    machines.AddMachine(new CEngineTestMachine(journal, "10.0.0.3", "bob"));
    machines.AddMachine(new CEngineTestMachine(journal, "10.0.0.4", "Bob"));

    // An address with no machine leaves the map as it was.
    engine.RemoveMachine("10.0.0.9");
    EXPECT_EQ(machines.GetCount(), 4u);
    // A name that is not a user changes nothing.
    engine.DeleteUser("carol");
    EXPECT_EQ(machines.GetCount(), 4u);
    // Every machine of the user goes, not only the first; names are exact.
    engine.DeleteUser("bob");
    EXPECT_EQ(machines.GetCount(), 2u);
    // No idle walk is running here, so removal deletes the machines at once and their destructors
    // record it.
    EXPECT_TRUE(journal.Contains("machine deleted 10.0.0.1"));
    EXPECT_TRUE(journal.Contains("machine deleted 10.0.0.3"));
    EXPECT_FALSE(journal.Contains("machine deleted 10.0.0.4"));
    engine.RemoveMachine("10.0.0.2");
    EXPECT_TRUE(journal.Contains("machine deleted 10.0.0.2"));
    EXPECT_EQ(machines.GetCount(), 1u);
    // The live map refuses wholesale deletion; the engine's shut-down deletes machines itself.
    EXPECT_TRUE(machines.IsLive());
}

TEST_F(NorvaneEngineTest, ConsoleNotifications) {
    CRecordingEngine engine(journal);
    CTestConsole first("10.0.0.1"), failing("10.0.0.2", true), second("10.0.0.3"), sameMachine("10.0.0.1");
    engine.RegisterConsole(&first);
    // Registering the same console twice keeps one entry, and a null console is ignored, so three
    // remain.
    engine.RegisterConsole(&first);
    engine.RegisterConsole(&failing);
    engine.RegisterConsole(&second);
    engine.RegisterConsole(nullptr);
    EXPECT_EQ(engine.GetConsoleCount(), 3u);

    engine.NotifyMachineAdded("10.0.0.7", "Guest", 0);
    engine.NotifyMachineChanged("10.0.0.7", "bob", 1);
    // The removal notice carries one number in the second field and leaves the third empty.
    engine.NotifyMachineRemoved("10.0.0.7", 3600);
    engine.NotifySessionStarted("10.0.0.7", 12, "GET http://example.com/");
    engine.NotifySessionStatus("10.0.0.7", 12, "cached");
    // The session-ended notice puts the session number in the second field and joins the four
    // remaining numbers with spaces in the third.
    engine.NotifySessionEnded("10.0.0.7", 4294967295u, 1, 2, 3, 4294967295u);
    engine.NotifyDialerStatus("ISP", 2, "Connected to ISP");
    engine.NotifyAlert("Caption", "Text");
    const std::vector<std::string> expected = {
        "71|10.0.0.7|Guest|0",
        "72|10.0.0.7|bob|1",
        "73|10.0.0.7|3600|",
        "74|10.0.0.7|12|GET http://example.com/",
        "75|10.0.0.7|12|cached",
        "76|10.0.0.7|4294967295|1 2 3 4294967295",
        "63|ISP|2|Connected to ISP",
        "90|Caption|Text|",
    };
    // A console that fails does not keep the one after it from being told.
    EXPECT_EQ(first.messages, expected);
    EXPECT_EQ(second.messages, expected);

    engine.RegisterConsole(&sameMachine);
    first.messages.clear();
    second.messages.clear();
    // Goes only to consoles whose client address matches the first argument: first and sameMachine
    // here, not second.
    engine.SendToMachineConsoles("10.0.0.1", 101, "10.0.0.3", "bob", "");
    EXPECT_EQ(first.messages, std::vector<std::string>{"101|10.0.0.3|bob|"});
    EXPECT_EQ(sameMachine.messages, std::vector<std::string>{"101|10.0.0.3|bob|"});
    EXPECT_TRUE(second.messages.empty());

    engine.UnregisterConsole(&first);
    // Unregistering a console twice is harmless; the count drops only once, from four back to
    // three.
    engine.UnregisterConsole(&first);
    EXPECT_EQ(engine.GetConsoleCount(), 3u);
    engine.NotifyAlert("a", "b");
    // The single message left from SendToMachineConsoles shows that the unregistered console got
    // no alert.
    EXPECT_EQ(first.messages.size(), 1u);
}

TEST_F(NorvaneEngineTest, SavingGoesOnAfterAUserDatabaseFailureAndStopsAfterAnyOther) {
    CRecordingEngine engine(journal);
    CTestConsole console("127.0.0.1");
    engine.RegisterConsole(&console);

    // A clean save answers TRUE, saves every part and then every right in table order, and sends
    // no alert.
    EXPECT_TRUE(engine.SaveConfiguration());
    EXPECT_TRUE(console.messages.empty());
    std::vector<std::string> all;
    for (const EnginePartKey& part : kParts)
        all.push_back(std::string("SavePart ") + part.key);
    for (const EngineRight& right : kRights)
        all.push_back("SaveRight " + std::to_string(right.kind) + " " + right.key);
    EXPECT_EQ(journal.Entries(), all);

    journal.Clear();
    // A failed user database save still lets every later part and right be saved, but the whole
    // save answers FALSE and raises one alert.
    engine.saveResults["UserDatabase"] = FALSE;
    EXPECT_FALSE(engine.SaveConfiguration());
    EXPECT_EQ(journal.Entries(), all);
    ASSERT_EQ(console.messages.size(), 1u);
    EXPECT_EQ(console.messages[0],
              "90|Norvane Internal Error|There was an error writing Norvane User database\nto registry.  There "
              "may be a security\ncompromise as a result.  Make sure you log back in\nand check users and "
              "groups|");

    journal.Clear();
    console.messages.clear();
    engine.saveResults.clear();
    // A throw while saving the dialer ends the save there: no later part or right is saved, and a
    // different alert is sent.
    engine.throwIn = "SavePart Dialer";
    EXPECT_FALSE(engine.SaveConfiguration());
    EXPECT_EQ(journal.Entries().back(), "SavePart Dialer");
    EXPECT_FALSE(journal.Contains("SavePart Cache"));
    EXPECT_FALSE(journal.Contains("SaveRight 0 DefaultRights\\Access"));
    ASSERT_EQ(console.messages.size(), 1u);
    EXPECT_EQ(console.messages[0],
              "90|Norvane Internal Error|There was an error writing Norvane configuration\nto file.  Norvane may "
              "be in an unstable state\n|");

    journal.Clear();
    console.messages.clear();
    engine.throwIn.clear();
    // A right that fails to save also makes the whole save answer FALSE with one alert.
    engine.saveResults["SystemRights\\Shutdown"] = FALSE;
    EXPECT_FALSE(engine.SaveConfiguration());
    EXPECT_EQ(console.messages.size(), 1u);
}

TEST_F(NorvaneEngineTest, TheRealEngineStartsAndStopsOnAnEmptyStore) {
    TempDir logs;
    // Points the log manager at a fresh directory, so the real engine's service log is written
    // there.
    ASSERT_TRUE(RegWriteString("Settings", "LogFileDirectory", logs.Path()));
    CNorvaneEngine engine;
    StartAndWait(engine);
    EXPECT_TRUE(engine.GetLocations().IsEmpty());
    // A line posted before the shut-down is written by the time it returns.
    CLogFileRef file = CLogFile::OpenServiceLog("Web Proxy");
    ASSERT_TRUE(file);
    // The line is posted before shut-down and is expected in the file once ShutDown returns.
    EXPECT_TRUE(PostServiceLogLine(engine.GetLogManager(), file, LogFormat::kDefaultLogOptions,
                                   LogFormat::kLogServiceEvent, "Service stopped"));
    engine.ShutDown(FALSE);
    EXPECT_TRUE(engine.HasEnded());
    EXPECT_TRUE(engine.GetLogManager().HasEnded());
    std::ifstream in(file->GetPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().substr(17), "\tService stopped\r\n");
    // The locations were saved back as the store held them: nothing.
    EXPECT_TRUE(engine.SaveConfiguration());
}

TEST_F(NorvaneEngineTest, WorkerThreadsAreWaitedForBeforeTheProcessEnds) {
    CNorvaneEngine engine;
    CEvent release(true, false);
    class CWorker : public CThread {
    public:
        CWorker(CThreadRoster& roster, CEvent& release) : m_roster(roster), m_release(release) {}
        bool InitInstance() override {
            // Enters the engine's roster from its own thread, then holds until released, so the
            // roster counts it as running.
            m_roster.Enter(*this);
            m_release.Wait(10000);
            return false;
        }
        CThreadRoster& m_roster;
        CEvent& m_release;
    } worker(engine.GetThreadRoster(), release);
    ASSERT_TRUE(worker.CreateThread());
    ASSERT_TRUE(WaitUntil([&] { return engine.GetThreadRoster().CountRunning() == 1; }));
    // With a 50 ms limit the held worker is still running, so one thread is reported as not
    // finished.
    EXPECT_EQ(engine.WaitForThreads(50), 1u);
    release.Set();
    // Once released the worker leaves, and waiting returns zero threads still running.
    EXPECT_EQ(engine.WaitForThreads(10000), 0u);
    EXPECT_EQ(engine.GetThreadRoster().CountRunning(), 0u);
}

TEST_F(NorvaneEngineTest, TheProcessEngineCanBeChosen) {
    // Without any chosen engine, Instance answers the same fallback object on every call.
    CNorvaneEngine& fallback = CNorvaneEngine::Instance();
    EXPECT_EQ(&CNorvaneEngine::Instance(), &fallback);
    {
        CNorvaneEngine mine;
        // Chooses a local engine; leaving the block destroys it, after which Instance must answer
        // the fallback again.
        CNorvaneEngine::SetInstance(&mine);
        EXPECT_EQ(&CNorvaneEngine::Instance(), &mine);
    }
    // An engine that goes stops being the process's engine.
    EXPECT_EQ(&CNorvaneEngine::Instance(), &fallback);
}

}  // namespace
