// The engine with its eleven real rights: default rights made when missing, loaded and saved
// with the configuration, and the engine as the access context of sessions' decisions.

#include "engine/NorvaneEngine.h"

#include "engine/EngineFormat.h"
#include "foundation/RegistryStore.h"
#include "foundation/ScopedLock.h"
#include "support/FakeSession.h"
#include "support/QuickEngine.h"
#include "support/SocketTestKit.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace EngineFormat;

// Collects the user names of a right's recipients in list order, holding the right's lock while
// walking the list; recipients come back as CObject pointers and are cast to CRecipient.
std::vector<std::string> RecipientNames(const CRight& right) {
    CScopedLock lock(right);
    std::vector<std::string> names;
    for (const CObject* recipient : right.GetRecipients())
        names.push_back(static_cast<const CRecipient*>(recipient)->GetUserName());
    return names;
}

class NorvaneEngineRightsTest : public ::testing::Test {
protected:
    // Before each test, points the registry helpers at the product's root; the state directory
    // member is made anew for each test.
    void SetUp() override { SetRegistryRoot(kCompany, kProduct); }
    TempStateDir state;
};

TEST_F(NorvaneEngineRightsTest, AnEmptyStoreGetsEveryDefaultRightAtStartUp) {
    CQuickEngine engine;
    ASSERT_TRUE(engine.Initialize());
    // The rights are checked only after the engine's timer id is set, waiting up to 10 seconds for
    // start-up to get that far.
    ASSERT_TRUE(WaitUntil([&] { return engine.GetTimerId() != 0; }, 10000));
    for (const EngineRight& entry : kRights) {
        const CRight* right = engine.GetRight(static_cast<DWORD>(entry.kind));
        ASSERT_NE(right, nullptr);
        EXPECT_EQ(right->GetRightType(), static_cast<DWORD>(entry.kind));
        EXPECT_EQ(right->GetDescription(), entry.description);
        // Each default right starts with IncludeDefaultRights 1 and exactly one recipient
        // described as "Unrestricted Rights": Everyone, with no specific user, for Access, and
        // Administrators, as a specified user, for every other kind.
        EXPECT_EQ(right->GetIncludeDefaultRights(), 1u);
        CScopedLock lock(*right);
        ASSERT_EQ(right->GetRecipients().GetCount(), 1u) << entry.kind;
        const auto* recipient = static_cast<const CRecipient*>(right->GetRecipients().GetHead());
        if (entry.kind == RightAccess) {
            EXPECT_EQ(recipient->GetUserName(), "Everyone");
            EXPECT_EQ(recipient->GetSpecifyUser(), 0u);
        } else {
            EXPECT_EQ(recipient->GetUserName(), "Administrators");
            EXPECT_EQ(recipient->GetSpecifyUser(), 1u);
        }
        EXPECT_EQ(recipient->GetDescription(), "Unrestricted Rights");
    }
    // Only the kinds listed in kRights exist, so kind 11 has no right.
    EXPECT_EQ(engine.GetRight(11), nullptr);

    // Saved with the configuration, each under its key.
    EXPECT_TRUE(engine.SaveConfiguration());
    // Each right is saved under a key named for it, with its recipients in numbered Recipient
    // subkeys; Shutdown is stored with kind 10.
    EXPECT_EQ(RegReadString("SystemRights\\Shutdown", "Description", ""), "Users can shutdown Norvane");
    EXPECT_EQ(RegReadDWORD("SystemRights\\Shutdown", "RightType", 0), 10u);
    EXPECT_EQ(RegReadString("SystemRights\\Shutdown\\Recipient0", "UserName", ""), "Administrators");
    EXPECT_EQ(RegReadString("DefaultRights\\Access\\Recipient0", "UserName", ""), "Everyone");
}

TEST_F(NorvaneEngineRightsTest, LoadedRightsKeepTheirRecipientsAndTakeTheKindOfTheirPlace) {
    // A described right without recipients, and a system right stored without its kind.
    CRight empty;
    empty.SetRightType(RightUserAdd);
    empty.SetDescription("nobody adds users");
    ASSERT_TRUE(empty.SaveToRegistry("SystemRights\\UserAdd"));
    CRight shutdown;
    shutdown.SetDescription("kept");
    shutdown.AddRecipientFor("carol");
    ASSERT_TRUE(shutdown.SaveToRegistry("SystemRights\\Shutdown"));
    ASSERT_TRUE(RegWriteString("SystemRights\\Shutdown", "RightType", nullptr));

    CQuickEngine engine;  // not started
    engine.LoadConfiguration();
    engine.LoadConfiguration();  // loading again replaces, never appends
    // Creating defaults after loading adds only the rights that are missing: UserAdd keeps its
    // empty recipient list and Shutdown its one recipient, while Edit, never stored, gets the
    // Administrators default.
    engine.CreateDefaultRights();
    EXPECT_EQ(engine.GetRight(RightUserAdd)->GetDescription(), "nobody adds users");
    EXPECT_TRUE(RecipientNames(*engine.GetRight(RightUserAdd)).empty());
    // The Shutdown right was stored without RightType, yet it comes back with kind 10, taken from
    // the key it was loaded from.
    EXPECT_EQ(engine.GetRight(RightShutdown)->GetRightType(), 10u);
    EXPECT_EQ(RecipientNames(*engine.GetRight(RightShutdown)), (std::vector<std::string>{"carol"}));
    EXPECT_EQ(RecipientNames(*engine.GetRight(RightEdit)), (std::vector<std::string>{"Administrators"}));
}

TEST_F(NorvaneEngineRightsTest, SessionsDecideAgainstTheEnginesUsersAndDefaultRights) {
    CQuickEngine engine;
    engine.GetUserDatabase().CreateBuiltInAccounts();
    engine.CreateDefaultRights();
    // The engine serves as the default for Access and Edit, but GetDefaultRight gives null for
    // UserAdd, so that kind has no fallback.
    EXPECT_EQ(engine.GetDefaultRight(RightAccess), engine.GetRight(RightAccess));
    EXPECT_EQ(engine.GetDefaultRight(RightEdit), engine.GetRight(RightEdit));
    EXPECT_EQ(engine.GetDefaultRight(RightUserAdd), nullptr);

    FakeSession guest(engine, "Guest");
    FakeSession admin(engine, "Administrator", 2);
    FakeSession stranger(engine, "nobody");
    CRight service;  // a service's own access right: no recipients, consults the default
    // With no recipients the service right falls back to the default Access right held by
    // Everyone: Guest, a user in the engine's database, is granted, while an unknown name is not.
    EXPECT_TRUE(service.IsGranted(guest, TRUE));
    EXPECT_FALSE(service.IsGranted(stranger, TRUE));
    EXPECT_EQ(engine.GetRight(RightAccess)->GetIncludeDefaultRights(), 0u);

    CRight serviceStartStop;
    // A service's start-stop right without recipients falls back to the engine's right of its
    // kind, which only Administrators hold, so the Administrator session passes and Guest does
    // not.
    serviceStartStop.SetRightType(RightStartStop);
    EXPECT_TRUE(serviceStartStop.IsGranted(admin, TRUE));
    EXPECT_FALSE(serviceStartStop.IsGranted(guest, TRUE));

    const CRight& shutdown = *engine.GetRight(RightShutdown);
    // System rights are checked with FALSE as the second argument; Shutdown passes for the
    // Administrator session only.
    EXPECT_TRUE(shutdown.IsGranted(admin, FALSE));
    EXPECT_FALSE(shutdown.IsGranted(guest, FALSE));
    // A system right never falls back to the default access right.
    EXPECT_FALSE(engine.GetRight(RightActivityMonitor)->IsGranted(guest, FALSE));
}

}  // namespace
