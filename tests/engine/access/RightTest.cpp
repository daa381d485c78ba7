/*
 * Tests how a right decides whether a session's user is granted it. The account must exist and be
 * enabled. For kinds 0 to 2, when the flag is set, a default right is consulted first and is never
 * chained. Then each recipient is tried, with conditions on user or group, security level,
 * location, time and request. Other tests cover recipient list operations, copy, the registry and
 * archive forms with failed-load rollback, and decisions running while the right is replaced. The
 * fixture builds a user database in a fake access context, and Granted wraps each decision in a
 * fake session.
 */
#include "engine/access/Right.h"

#include "foundation/RegistryStore.h"
#include "foundation/ScopedLock.h"
#include "support/ArchiveHelpers.h"
#include "support/FakeSession.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The user database of every test: the built-in accounts, "alice" in group "Staff", which is
// in group "Outer", "carol" in no group, and "bob", whose account is disabled.
class RightTest : public ::testing::Test {
protected:
    // Groups are added after their members, and Outer contains Staff, so membership through a
    // nested group can be tested.
    void SetUp() override {
        SetRegistryRoot("Urvo Software", "Norvane 2");
        CGroupMemberDatabase& users = context.users;
        users.CreateBuiltInAccounts();
        for (const char* name : {"alice", "bob", "carol"})
            ASSERT_TRUE(users.AddEntry(new CUser(name, "", "", "")));
        // bob stays in the database but disabled, so the precheck refuses him while the name still
        // resolves.
        users.FindUserAccount("bob")->SetAccountEnabled(FALSE);
        auto* staff = new CGroup("Staff", "");
        staff->AddMember(*users.FindEntry("alice"));
        ASSERT_TRUE(users.AddEntry(staff));
        auto* outer = new CGroup("Outer", "");
        outer->AddMember(*users.FindEntry("Staff"));
        ASSERT_TRUE(users.AddEntry(outer));
    }

    bool Granted(const CRight& right, const std::string& user, int level = 0,
                 const std::string& address = "192.168.2.9", BOOL skipRequestTest = FALSE) {
        // The session's request is left empty. With skipRequestTest FALSE, a recipient that
        // specifies a request is checked against that empty request.
        FakeSession session(context, user, level, address);
        return right.IsGranted(session, skipRequestTest) != FALSE;
    }

    // A right of `kind` that does not consult a default right, holding `recipient`.
    static std::unique_ptr<CRight> RightWith(CRecipient* recipient, DWORD kind = RightUserAdd) {
        // Turning the default-rights flag off means the given recipient alone decides. A null
        // recipient gives a right with no recipients.
        auto right = std::make_unique<CRight>();
        right->SetRightType(kind);
        right->SetIncludeDefaultRights(0);
        if (recipient != nullptr)
            right->AddRecipient(recipient);
        return right;
    }

    // Declared before the context, so the state directory is built first and destroyed last.
    TempStateDir state;
    FakeAccessContext context;
};

TEST_F(RightTest, OnlyEnabledUserAccountsArePassedToTheRecipients) {
    auto everyone = RightWith(new CRecipient());
    // The built-in Guest account passes the precheck and the unconditioned recipient.
    EXPECT_TRUE(Granted(*everyone, "Guest"));
    EXPECT_TRUE(Granted(*everyone, "carol"));
    EXPECT_FALSE(Granted(*everyone, "bob"));     // disabled, even for "Everyone"
    EXPECT_FALSE(Granted(*everyone, "nobody"));  // not in the database
    EXPECT_FALSE(Granted(*everyone, "Users"));   // a group is no user account
    EXPECT_FALSE(Granted(*everyone, "ALICE"));   // names are exact
    EXPECT_FALSE(Granted(*everyone, ""));

    // The account is looked at for every decision.
    context.users.FindUserAccount("carol")->SetAccountEnabled(FALSE);
    // The account was disabled after the right was built, and carol is now refused, so the enabled
    // flag is read on each decision.
    EXPECT_FALSE(Granted(*everyone, "carol"));
    // The precheck also guards a default right that grants everyone.
    context.defaults[RightAccess].AddRecipient(new CRecipient());
    // A default-constructed right has kind 0 and the flag set, so it consults the default access
    // right, which now grants everyone. The disabled account is still refused before that.
    CRight service;
    EXPECT_FALSE(Granted(service, "carol"));
    EXPECT_TRUE(Granted(service, "alice"));
}

TEST_F(RightTest, WithoutRecipientsOrDefaultNothingIsGranted) {
    auto empty = RightWith(nullptr, RightAccess);
    // Even the Administrator at level 2 is refused, since nothing can grant.
    EXPECT_FALSE(Granted(*empty, "Administrator", 2));
}

TEST_F(RightTest, DefaultRightsAreConsultedFirstForKindsZeroToTwo) {
    CRight& defaultAccess = context.defaults[RightAccess];
    defaultAccess.AddRecipientFor("carol");
    // AddRecipientFor leaves the default right's own flag at 1.
    EXPECT_EQ(defaultAccess.GetIncludeDefaultRights(), 1u);

    CRight service;  // kind 0, IncludeDefaultRights 1, no recipients
    EXPECT_EQ(service.GetIncludeDefaultRights(), 1u);
    EXPECT_TRUE(Granted(service, "carol"));
    // alice is refused because the default names only carol and the service right has no
    // recipients.
    EXPECT_FALSE(Granted(service, "alice"));
    // Consulting cleared the default right's own flag, and only its flag.
    EXPECT_EQ(defaultAccess.GetIncludeDefaultRights(), 0u);
    // The consulting right's flag is untouched, so consulting does not disable the right itself.
    EXPECT_EQ(service.GetIncludeDefaultRights(), 1u);

    // The right's own recipients are tried after the default right.
    service.AddRecipientFor("alice");
    EXPECT_TRUE(Granted(service, "alice"));
    // carol is still granted through the default, which is tried before the service right's own
    // recipients.
    EXPECT_TRUE(Granted(service, "carol"));
    service.SetIncludeDefaultRights(0);
    // With the flag cleared, only the service right's alice recipient remains.
    EXPECT_FALSE(Granted(service, "carol"));

    // Kinds 1 and 2 consult their own default rights.
    context.defaults[RightStartStop].AddRecipientFor("Administrators");
    CRight startStop;
    startStop.SetRightType(RightStartStop);
    // The built-in Administrator is granted through the Administrators recipient of the start/stop
    // default.
    EXPECT_TRUE(Granted(startStop, "Administrator"));
    EXPECT_FALSE(Granted(startStop, "carol"));
    CRight edit;
    edit.SetRightType(RightEdit);
    EXPECT_FALSE(Granted(edit, "Administrator"));  // the default Edit right is empty

    // Other kinds have no default right: kind 5 with the flag set consults none.
    context.defaults[RightAccess].AddRecipient(new CRecipient());
    CRight monitor;
    // The default access right now grants everyone, yet kind 5 still refuses carol because no
    // default is consulted for that kind.
    monitor.SetRightType(RightActivityMonitor);
    EXPECT_FALSE(Granted(monitor, "carol"));
    CRight odd;
    odd.SetRightType(0xFFFFFFFF);
    // An out-of-range kind also consults no default.
    EXPECT_FALSE(Granted(odd, "carol"));
}

TEST_F(RightTest, ADefaultRightNeverChains) {
    CRight& defaultAccess = context.defaults[RightAccess];
    defaultAccess.AddRecipientFor("carol");
    // Asked directly with its flag set, the default right finds itself: it clears its flag
    // and decides by its recipients.
    EXPECT_TRUE(Granted(defaultAccess, "carol"));
    EXPECT_FALSE(Granted(defaultAccess, "alice"));
    // The flag was cleared by asking the default right directly.
    EXPECT_EQ(defaultAccess.GetIncludeDefaultRights(), 0u);

    // Even with its flag set again, a consulted default right does not consult itself.
    defaultAccess.SetIncludeDefaultRights(1);
    CRight service;
    // With its flag set again, the consulted default does not chain to itself: alice stays refused
    // and carol is granted by its recipient.
    EXPECT_FALSE(Granted(service, "alice"));
    EXPECT_TRUE(Granted(service, "carol"));
}

TEST_F(RightTest, RecipientsStandForUsersGroupsOrEveryone) {
    // "Users" admits Guest and Administrator while the built-in groups are unchanged.
    auto users = RightWith(new CRecipient("Users"));
    EXPECT_TRUE(Granted(*users, "Guest"));
    EXPECT_TRUE(Granted(*users, "Administrator"));
    // alice was added with AddEntry only and is refused, so adding an account does not put it in
    // Users.
    EXPECT_FALSE(Granted(*users, "alice"));

    auto alice = RightWith(new CRecipient("alice"));
    EXPECT_TRUE(Granted(*alice, "alice"));
    // A recipient naming a user admits only that user.
    EXPECT_FALSE(Granted(*alice, "carol"));

    auto outer = RightWith(new CRecipient("Outer"));  // Outer > Staff > alice
    EXPECT_TRUE(Granted(*outer, "alice"));
    EXPECT_FALSE(Granted(*outer, "carol"));

    // SpecifyUser 0 means everyone, whatever UserName says.
    auto* anyone = new CRecipient("nobody");
    // Clears SpecifyUser while the user name stays "nobody".
    anyone->SetSpecifyUser(0);
    auto everyone = RightWith(anyone);
    EXPECT_TRUE(Granted(*everyone, "carol"));

    // A recipient whose name left the database is never satisfied.
    auto gone = RightWith(new CRecipient("carol"));
    EXPECT_TRUE(Granted(*gone, "carol"));
    // Deleting Staff breaks the path from Outer to alice, and a recipient naming Staff no longer
    // resolves.
    context.users.DeleteEntry("Staff");
    EXPECT_FALSE(Granted(*outer, "alice"));
    auto staff = RightWith(new CRecipient("Staff"));
    EXPECT_FALSE(Granted(*staff, "alice"));
}

TEST_F(RightTest, LevelsCompareWithAtLeast) {
    auto* recipient = new CRecipient();
    recipient->SetMinimumSecurityLevel(1);
    // The level passed to Granted is the session's security level, and the recipient needs at
    // least its minimum.
    auto right = RightWith(recipient);
    EXPECT_FALSE(Granted(*right, "carol", 0));  // a host that no location names
    EXPECT_TRUE(Granted(*right, "carol", 1));   // user assumed from a location
    EXPECT_TRUE(Granted(*right, "carol", 2));   // authenticated
    recipient->SetMinimumSecurityLevel(2);
    // Level 1 now falls below the minimum of 2.
    EXPECT_FALSE(Granted(*right, "carol", 1));
    EXPECT_TRUE(Granted(*right, "carol", 2));
    recipient->SetMinimumSecurityLevel(0xFFFFFFFF);  // compared as numbers, not wrapped
    EXPECT_FALSE(Granted(*right, "carol", 2));
}

TEST_F(RightTest, LocationsIncludedLessExcluded) {
    auto* recipient = new CRecipient();
    recipient->SetSpecifyLocation(1);
    auto right = RightWith(recipient);
    EXPECT_FALSE(Granted(*right, "carol", 0, "192.168.2.9"));  // nothing included
    recipient->SetIncludedLocations({"10.1.*", "192.168.*"});
    recipient->SetExcludedLocations({"192.168.1.*"});
    EXPECT_TRUE(Granted(*right, "carol", 0, "192.168.2.9"));
    EXPECT_FALSE(Granted(*right, "carol", 0, "192.168.1.9"));
    EXPECT_FALSE(Granted(*right, "carol", 0, "10.0.0.1"));
    EXPECT_TRUE(Granted(*right, "carol", 0, "10.1.200.3"));
    // Without SpecifyLocation the lists mean nothing.
    recipient->SetSpecifyLocation(0);
    // With SpecifyLocation cleared, an address that was excluded is granted.
    EXPECT_TRUE(Granted(*right, "carol", 0, "192.168.1.9"));
}

TEST_F(RightTest, TimeFilterMustIncludeNow) {
    auto* recipient = new CRecipient();
    recipient->SetSpecifyTime(1);
    auto right = RightWith(recipient);
    EXPECT_FALSE(Granted(*right, "carol"));  // an empty time filter allows no moment
    // An every-day inclusion admits the present moment.
    recipient->GetTimeFilter().AddInclusion(new CTimeSlice(CTimeSlice::kEveryDay));
    EXPECT_TRUE(Granted(*right, "carol"));
    // An every-day exclusion outweighs the inclusion.
    recipient->GetTimeFilter().AddExclusion(new CTimeSlice(CTimeSlice::kEveryDay));
    EXPECT_FALSE(Granted(*right, "carol"));
    recipient->SetSpecifyTime(0);
    // Clearing SpecifyTime ignores the time filter altogether.
    EXPECT_TRUE(Granted(*right, "carol"));
}

TEST_F(RightTest, RequestFiltersApplyOnlyToTheRequestCheck) {
    auto* recipient = new CRecipient();
    recipient->SetSpecifyRequest(1);
    auto right = RightWith(recipient);
    auto check = [&](const char* url, BOOL skip) {
        // The session carries only the URL, at the default level and address.
        FakeSession session(context, "carol");
        session.request.Set(RequestHTTPURL, CNVDataObject(url));
        return right->IsGranted(session, skip) != FALSE;
    };
    // An empty collection fails every request, but not the session-start check.
    EXPECT_FALSE(check("h/games", FALSE));
    EXPECT_TRUE(check("h/games", TRUE));

    recipient->GetRequestFilter().AddFilter(NewUrlFilter("games"));
    // When requests are skipped, a URL the filter refuses is still granted.
    EXPECT_TRUE(check("h/news", TRUE));
    EXPECT_TRUE(check("h/GAMES/x", FALSE));
    // Both capitalisations match "games", so the URL test ignores case.
    EXPECT_TRUE(check("h/Games", FALSE));
    EXPECT_FALSE(check("h/news", FALSE));
}

TEST_F(RightTest, AStartGrantedWithoutARequestRestrictionHoldsForAnyRequest) {
    // Whether the start's decision (requests skipped) was made by a recipient that no request
    // can refuse: then the request's check would decide the same.
    const auto restricted = [] {
        auto* recipient = new CRecipient();
        recipient->SetSpecifyRequest(1);
        return recipient;
    };
    // Each row records its recipients, whether an unrestricted default right is consulted first,
    // the user, and the expected decision and requestFree value. "restricted first" shows that the
    // first granting recipient decides, even when a later one would grant without a restriction.
    // "for another user first" reaches the restricted recipient after the alice recipient fails.
    const struct {
        const char* what;
        std::vector<CRecipient*> recipients;
        bool withDefault;  // the default right (unrestricted) is consulted first
        const char* user;
        bool granted;
        bool requestFree;
    } rows[] = {
        {"unrestricted", {new CRecipient()}, false, "carol", true, true},
        {"request restricted", {restricted()}, false, "carol", true, false},
        {"restricted first", {restricted(), new CRecipient()}, false, "carol", true, false},
        {"for another user first", {new CRecipient("alice"), restricted()}, false, "carol", true, false},
        {"by the default right", {restricted()}, true, "carol", true, true},
        {"refused", {new CRecipient()}, false, "bob", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The context persists across rows, so the default access right is emptied before each
        // one.
        context.defaults[RightAccess].RemoveAll();
        if (row.withDefault)
            context.defaults[RightAccess].AddRecipient(new CRecipient());
        auto right = RightWith(nullptr, RightAccess);
        right->SetIncludeDefaultRights(row.withDefault ? 1 : 0);
        for (CRecipient* recipient : row.recipients)
            right->AddRecipient(recipient);
        FakeSession session(context, row.user);
        // Starts at the opposite of the expected value, so a call that never writes requestFree
        // fails the check.
        bool requestFree = !row.requestFree;
        EXPECT_EQ(right->IsGranted(session, TRUE, &requestFree) != FALSE, row.granted);
        EXPECT_EQ(requestFree, row.requestFree);
    }
}

TEST_F(RightTest, EveryConditionAloneAndCombined) {
    // One recipient for "Staff" at level 1 from 192.168.* in an allowed time with a request for
    // games; each row breaks one condition.
    auto* recipient = new CRecipient("Staff");
    recipient->SetMinimumSecurityLevel(1);
    recipient->SetSpecifyLocation(1);
    recipient->SetIncludedLocations({"192.168.*"});
    recipient->SetSpecifyTime(1);
    recipient->GetTimeFilter().AddInclusion(new CTimeSlice(CTimeSlice::kEveryDay));
    recipient->SetSpecifyRequest(1);
    recipient->GetRequestFilter().AddFilter(NewUrlFilter("games"));
    auto right = RightWith(recipient);

    struct Row {
        const char* user;
        int level;
        const char* address;
        const char* url;
        bool granted;
    };
    const Row rows[] = {
        {"alice", 1, "192.168.3.3", "h/games", true},
        {"carol", 1, "192.168.3.3", "h/games", false},  // not in Staff
        {"alice", 0, "192.168.3.3", "h/games", false},  // level too low
        {"alice", 1, "10.0.0.1", "h/games", false},     // outside the location
        {"alice", 1, "192.168.3.3", "h/news", false},   // request refused
        {"bob", 2, "192.168.3.3", "h/games", false},    // disabled
    };
    for (const Row& row : rows) {
        FakeSession session(context, row.user, row.level, row.address);
        session.request.Set(RequestHTTPURL, CNVDataObject(row.url));
        EXPECT_EQ(right->IsGranted(session, FALSE) != FALSE, row.granted)
            << row.user << " " << row.level << " " << row.address << " " << row.url;
    }
    // An every-day exclusion fails the time condition. alice is refused even with requests
    // skipped, so the time check still runs.
    recipient->GetTimeFilter().AddExclusion(new CTimeSlice(CTimeSlice::kEveryDay));
    EXPECT_FALSE(Granted(*right, "alice", 1, "192.168.3.3", TRUE));

    // A second recipient is tried when the first fails.
    right->AddRecipientFor("carol");
    // The second recipient has no conditions, so carol passes from an address and level the first
    // recipient would refuse.
    EXPECT_TRUE(Granted(*right, "carol", 0, "10.0.0.1"));
    // alice fails the first recipient on time, and the second recipient names only carol.
    EXPECT_FALSE(Granted(*right, "alice", 2, "192.168.3.3", TRUE));
}

TEST_F(RightTest, RecipientListOperationsAndCopy) {
    CRight right;
    right.SetDescription("Users can access services");
    right.AddRecipientFor("alice");
    auto* everyone = new CRecipient();
    EXPECT_TRUE(right.AddRecipient(everyone));
    EXPECT_FALSE(right.AddRecipient(everyone));
    EXPECT_FALSE(right.AddRecipient(nullptr));
    {
        CScopedLock lock(right);
        ASSERT_NE(right.FindRecipient("alice"), nullptr);
        // AddRecipientFor makes a recipient that specifies the user.
        EXPECT_EQ(right.FindRecipient("alice")->GetSpecifyUser(), 1u);
        EXPECT_EQ(right.FindRecipient("Everyone"), everyone);
        // A default recipient is found under the name "Everyone", and only with exactly that case.
        // Callers hold the right's lock while they look up.
        EXPECT_EQ(right.FindRecipient("everyone"), nullptr);
    }

    CRight copy;
    copy.AddRecipientFor("old");
    copy.SetIncludeDefaultRights(1);
    right.SetRightType(RightShutdown);
    right.SetIncludeDefaultRights(0);
    // Copy takes the kind, description and flag from the source and replaces the "old" recipient
    // with copies of the source's two.
    copy.Copy(right);
    EXPECT_EQ(copy.GetRightType(), RightShutdown);
    EXPECT_EQ(copy.GetDescription(), "Users can access services");
    EXPECT_EQ(copy.GetIncludeDefaultRights(), 0u);
    EXPECT_EQ(copy.GetRecipients().GetCount(), 2u);
    {
        CScopedLock lock(copy);
        EXPECT_EQ(copy.FindRecipient("old"), nullptr);
        EXPECT_NE(copy.FindRecipient("Everyone"), everyone);  // a copy
    }
    copy.Copy(copy);
    // A copy onto itself keeps both recipients.
    EXPECT_EQ(copy.GetRecipients().GetCount(), 2u);

    EXPECT_TRUE(right.RemoveRecipient("alice"));
    // Removal by name deletes the first recipient with that name; a second call finds none.
    EXPECT_FALSE(right.RemoveRecipient("alice"));
    EXPECT_EQ(right.GetRecipients().GetCount(), 1u);

    // By object: the one given, not the first of its name; never one of another right.
    auto* second = new CRecipient();
    right.AddRecipient(second);
    // A recipient that belongs to the copy is not in this right, so removing it by pointer fails
    // and leaves it in place.
    EXPECT_FALSE(right.RemoveRecipient(static_cast<const CRecipient*>(copy.GetRecipients().GetHead())));
    EXPECT_TRUE(right.RemoveRecipient(second));
    EXPECT_FALSE(right.RemoveRecipient(second));
    EXPECT_EQ(right.GetRecipients().GetCount(), 1u);
    // The remaining recipient is the original default one added earlier.
    EXPECT_EQ(right.GetRecipients().GetHead(), everyone);
}

TEST_F(RightTest, DecisionsRunWhileTheConsoleReplacesRights) {
    CRight service;
    service.AddRecipientFor("Staff");
    CRight replacement;
    replacement.Copy(service);
    auto* extra = new CRecipient();
    extra->SetSpecifyLocation(1);
    // The extra recipient admits only addresses in 10.*, and Granted's default address lies
    // outside it. So the replacement grants the same users as the original.
    extra->SetIncludedLocations({"10.*"});
    replacement.AddRecipient(extra);
    const auto bytes = StoreBytes([&](CArchive& ar) { replacement.Serialize(ar); });
    // The default access right grants carol, and the service right's flag is set, so carol is
    // granted through the default.
    context.defaults[RightAccess].AddRecipientFor("carol");

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> sessions;
    for (int t = 0; t < 4; ++t) {
        sessions.emplace_back([&] {
            while (!stop) {
                // alice is always granted through Staff and carol through the default. Guest must
                // never be granted, whichever form of the right a session reads.
                if (!Granted(service, "alice") || !Granted(service, "carol") || Granted(service, "Guest"))
                    ++wrong;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        if (i % 2 == 0)
            service.Copy(replacement);
        else
            LoadBytes(bytes, [&](CArchive& ar) { service.Serialize(ar); });
        // Sets the default right's flag while sessions consult that right, so reads and writes of
        // the flag overlap.
        context.defaults[RightAccess].SetIncludeDefaultRights(1);
    }
    stop = true;
    for (auto& t : sessions)
        t.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(RightTest, RegistryFormWithNumberedRecipients) {
    CRight right;
    right.SetRightType(RightStartStop);
    right.SetDescription("Users can start/stop services");
    right.SetIncludeDefaultRights(0);
    right.AddRecipientFor("Administrators");
    auto* local = new CRecipient();
    local->SetSpecifyLocation(1);
    local->SetIncludedLocations({"127.0.0.1"});
    right.AddRecipient(local);
    // Recipient5 is stale, and the enumeration after the save shows only Recipient0 and
    // Recipient1.
    RegWriteString("R\\Recipient5", "UserName", "stale");
    ASSERT_TRUE(right.SaveToRegistry("R"));
    EXPECT_EQ(RegEnumNumberedSubKeys("R", "Recipient"), (std::vector<std::string>{"Recipient0", "Recipient1"}));
    // The start/stop kind is stored as the DWORD 1. The DWORD reads default to 99, so a missing
    // value would fail.
    EXPECT_EQ(RegReadDWORD("R", "RightType", 99), 1u);
    EXPECT_EQ(RegReadString("R", "Description", ""), "Users can start/stop services");
    EXPECT_EQ(RegReadDWORD("R", "IncludeDefaultRights", 99), 0u);
    EXPECT_EQ(RegReadString("R\\Recipient0", "UserName", ""), "Administrators");

    CRight loaded;
    // The "old" recipient must be replaced, and the second load must not append.
    loaded.AddRecipientFor("old");
    loaded.LoadFromRegistry("R");
    loaded.LoadFromRegistry("R");  // reloading replaces: no recipient twice
    EXPECT_EQ(loaded.GetRightType(), RightStartStop);
    EXPECT_EQ(loaded.GetDescription(), "Users can start/stop services");
    EXPECT_EQ(loaded.GetIncludeDefaultRights(), 0u);
    ASSERT_EQ(loaded.GetRecipients().GetCount(), 2u);
    {
        CScopedLock lock(loaded);
        EXPECT_EQ(static_cast<CRecipient*>(loaded.GetRecipients().GetHead())->GetUserName(), "Administrators");
        EXPECT_EQ(static_cast<CRecipient*>(loaded.GetRecipients().GetTail())->GetIncludedLocations(),
                  (CRecipient::LocationList{"127.0.0.1"}));
    }
    EXPECT_TRUE(Granted(loaded, "Administrator"));
    EXPECT_FALSE(Granted(loaded, "carol", 0, "10.0.0.1"));
    // The loaded location list admits 127.0.0.1.
    EXPECT_TRUE(Granted(loaded, "carol", 0, "127.0.0.1"));

    // A key without values: the defaults, IncludeDefaultRights 1 among them.
    CRight fresh;
    // The flag is cleared first, so the reload from a missing key shows the reset to 1.
    fresh.SetIncludeDefaultRights(0);
    fresh.LoadFromRegistry("Missing");
    EXPECT_EQ(fresh.GetRightType(), 0u);
    EXPECT_EQ(fresh.GetDescription(), "");
    EXPECT_EQ(fresh.GetIncludeDefaultRights(), 1u);
    EXPECT_TRUE(fresh.GetRecipients().IsEmpty());
}

TEST_F(RightTest, RecipientsLoadInNumericOrder) {
    CRight right;
    for (int i = 0; i < 12; ++i)
        right.AddRecipientFor("u" + std::to_string(i));
    ASSERT_TRUE(right.SaveToRegistry("R"));
    CRight loaded;
    loaded.LoadFromRegistry("R");
    std::vector<std::string> names;
    {
        CScopedLock lock(loaded);
        for (const CObject* r : loaded.GetRecipients())
            names.push_back(static_cast<const CRecipient*>(r)->GetUserName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"u0", "u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8",
                                               "u9", "u10", "u11"}));
}

TEST(RightArchiveTest, BytesByHand) {
    CRight right;
    right.SetRightType(RightShutdown);
    right.SetDescription("d");
    right.AddRecipient(new CRecipient());
    // RightType, Description, IncludeDefaultRights, then one class-tagged recipient: UserName,
    // Description, five DWORDs, two empty string lists, an empty time filter (Name,
    // Description, two empty lists), an empty collection.
    const Bytes expected = Bytes()
                               .Dword(10)
                               .Byte(1)
                               .Text("d")
                               .Dword(1)
                               .Word(1)
                               .Hex("FF FF 01 00 0A 00")
                               .Text("CRecipient")
                               .Byte(8)
                               .Text("Everyone")
                               .Byte(19)
                               .Text("Unrestricted Rights")
                               .Dword(0)
                               .Dword(0)
                               .Dword(0)
                               .Dword(0)
                               .Dword(0)
                               .Word(0)
                               .Word(0)
                               .Byte(0)
                               .Byte(0)
                               .Word(0)
                               .Word(0)
                               .Word(0);
    // The whole stored stream must equal the hand-built bytes, with the default recipient's name
    // and description written out.
    EXPECT_EQ(expected, StoreBytes([&](CArchive& ar) { right.Serialize(ar); }));

    CRight loaded;
    // The "old" recipient is replaced by the one in the stream.
    loaded.AddRecipientFor("old");
    EXPECT_TRUE(LoadBytes(expected, [&](CArchive& ar) { loaded.Serialize(ar); }));
    EXPECT_EQ(loaded.GetRightType(), RightShutdown);
    EXPECT_EQ(loaded.GetDescription(), "d");
    ASSERT_EQ(loaded.GetRecipients().GetCount(), 1u);
    CScopedLock lock(loaded);
    // The loaded recipient is found under the default recipient's name.
    EXPECT_NE(loaded.FindRecipient("Everyone"), nullptr);
}

TEST(RightArchiveTest, FailedLoadsLeaveTheRightAsItWas) {
    CRight right;
    right.SetDescription("keep");
    right.AddRecipientFor("alice");
    auto load = [&](CArchive& ar) { right.Serialize(ar); };
    // Each failed load must leave the description, the kind 0 and the single alice recipient
    // exactly as they were.
    auto kept = [&] {
        EXPECT_EQ(right.GetDescription(), "keep");
        EXPECT_EQ(right.GetRightType(), 0u);
        CScopedLock lock(right);
        EXPECT_EQ(right.GetRecipients().GetCount(), 1u);
        EXPECT_NE(right.FindRecipient("alice"), nullptr);
    };
    // The stream's first fields would set a new kind and a description "x" that the checks reject,
    // so the scalar fields are not committed when a recipient fails.
    const Bytes head = Bytes().Dword(3).Byte(1).Text("x").Dword(0);
    // The one recipient is a null element.
    EXPECT_EQ(LoadFailure(Bytes(head).Word(1).Word(0), load), CArchiveException::badClass);
    kept();
    // A recipient cut inside its request filter collection.
    EXPECT_EQ(LoadFailure(Bytes(head).Word(1).Hex("FF FF 01 00 0A 00").Text("CRecipient").Byte(0).Byte(0).Dword(0).Dword(0).Dword(0).Dword(0).Dword(0).Word(1).Byte(1).Text("1").Word(0).Byte(0).Byte(0).Word(0).Word(0),
                          load),
              CArchiveException::endOfFile);
    // The recipient's data runs out inside its request filter collection, before the stream ends,
    // so the load fails with an end-of-file cause.
    kept();
    // A recipient where a location list claims more strings than there are bytes.
    EXPECT_EQ(LoadFailure(Bytes(head).Word(1).Hex("FF FF 01 00 0A 00").Text("CRecipient").Byte(0).Byte(0).Dword(0).Dword(0).Dword(0).Dword(0).Dword(0).Word(0xFFFE),
                          load),
              CArchiveException::endOfFile);
    // A location-list count of 0xFFFE with no strings following also ends in end of file, and the
    // right stays as it was.
    kept();
}

}  // namespace
