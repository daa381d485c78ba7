// The user property sheet and the group dialogs over the console's copy of the user database:
// what OK queues on-line and does off-line, the Groups page's default group and moves, the User
// Info page's rules and confirm flow, the name refusals, the accounting figures, the audit bits,
// the live refresh, and the group dialogs' lists.

#include "console/ChildDialog.h"
#include "console/ConsoleIds.h"
#include "console/ConsoleTexts.h"
#include "console/ViewDispatcher.h"
#include "console/WardenhallApp.h"
#include "console/WardenhallView.h"
#include "console/dialogs/ConfirmPasswordDlg.h"
#include "console/dialogs/GroupDlg.h"
#include "console/dialogs/UserDialogKit.h"
#include "console/dialogs/UserSheet.h"
#include "console/session/ConsoleConfiguration.h"
#include "console/session/WHTreeItem.h"
#include "engine/NorvaneEngine.h"
#include "engine/access/GroupMemberDatabase.h"
#include "foundation/ScopedLock.h"
#include "tests/console/ConsoleTestKit.h"

#include <QAbstractButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using Request = CRecordingSession::Request;

// Records the notices the configuration view receives.
class CViewRecorder : public QWidget {
public:
    // Only view update events are consumed and recorded; every other event goes to QWidget so the
    // recorder still behaves as a normal widget.
    bool event(QEvent* event) override {
        if (event->type() != CViewUpdateEvent::Type())
            return QWidget::event(event);
        auto* update = static_cast<CViewUpdateEvent*>(event);
        // The cast yields null for an object that is not a tree item, and such a notice is then
        // recorded with empty text.
        auto* record = dynamic_cast<CWHTreeItem*>(update->Object().Get());
        notices.push_back({update->Code(), record ? record->text : ""});
        return true;
    }
    // Each entry pairs an update's code with its tree item's text, kept in arrival order.
    std::vector<std::pair<UINT, std::string>> notices;
};

// Each test starts from alice (the only member of Users), carol, and the groups Users and Staff.
// TearDown clears the dialog answerer and empties the configuration so no entry or answerer
// carries into the next test.
class UserSheet : public testing::Test {
protected:
    void SetUp() override {
        alice = Add(new CUser("alice", "Alice A", "secret", "first"));
        Add(new CUser("carol", "Carol C", "pw", ""));
        users = Add(new CGroup("Users", "everyone"));
        staff = Add(new CGroup("Staff", "the staff"));
        users->AddMember(*alice);
        // View updates posted during a test reach the recorder, which is what the final waits
        // check.
        theApp.m_configurationView = &view;
    }
    void TearDown() override {
        SetChildDialogAnswerer({});
        EmptyConfiguration(theConfiguration);
    }
    template <class Entry>
    Entry* Add(Entry* entry) {
        // The database is locked for the add, and a refused entry, such as a duplicate name, fails
        // the expectation.
        CScopedLock lock(database);
        EXPECT_TRUE(database.AddEntry(entry));
        return entry;
    }
    static QTreeWidgetItem* Row(QTreeWidget* list, const char* name) {
        // Returns null when no row has exactly this name, which DoubleClick treats as a click on
        // no row.
        QList<QTreeWidgetItem*> rows = list->findItems(name, Qt::MatchExactly);
        return rows.isEmpty() ? nullptr : rows.front();
    }
    static void DoubleClick(QTreeWidget* list, QTreeWidgetItem* row) {
        // With no row, the click lands 5 pixels in from the viewport's bottom-left corner, which
        // these tests use as a double-click on empty space.
        QPoint where = row ? list->visualItemRect(row).center() : QPoint(5, list->viewport()->height() - 5);
        if (row)
            list->setCurrentItem(row);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, where);
    }
    static bool Enabled(QWidget* page, int id) { return FindControl(page, id)->isEnabled(); }
    // QAbstractButton::setChecked does not emit clicked, so the signal is emitted by hand to run
    // the page's click handlers.
    static void Check(QWidget* page, int id, bool on) {
        auto* box = qobject_cast<QAbstractButton*>(FindControl(page, id));
        box->setChecked(on);
        emit box->clicked(on);
    }

    CGroupMemberDatabase& database = theConfiguration.GetUserDatabase();
    CRecordingSession session;
    CBoxRecorder boxes;
    CViewRecorder view;
    CUser* alice = nullptr;
    CGroup* users = nullptr;
    CGroup* staff = nullptr;
};

// On-line, OK queues requests: 22 for a new user, 24 for an edit, and 27 per changed group.
// Off-line, OK writes to the database and posts a view notice.
TEST_F(UserSheet, OkQueuesTheUserAndEveryChangedGroupOnlineAndAddsAtOnceOffline) {
    {  // A new user, on-line: 22 with the object, joining "Users" by default (by name).
        CEditUserSheet sheet(nullptr);
        sheet.show();
        EXPECT_EQ(sheet.windowTitle(), ConsoleTexts::kNewUserSheetCaption);
        EXPECT_EQ(UserDialogKit::RowNames(sheet.m_groupsPage.MemberList()), std::vector<std::string>{"Users"});
        EXPECT_EQ(UserDialogKit::RowNames(sheet.m_groupsPage.OtherList()), std::vector<std::string>{"Staff"});
        SetControlText(&sheet, 1021, "bob");
        for (int id : {1020, 1008})
            SetControlText(&sheet.m_infoPage, id, "bobpw");
        sheet.accept();
        // Only the new user's request carries the object. The default group goes as a separate 27,
        // and the local group already lists bob.
        EXPECT_EQ(session.requests, (std::vector<Request>{{22, "bob", "", "", true}, {27, "Users", "", "", false}}));
        EXPECT_TRUE(users->HasMember("bob"));
        EXPECT_EQ(database.FindEntry("bob"), nullptr);  // it comes with the engine's echo
    }
    {  // An existing user: 24, then 27 for each group moved (an empty double-click changes nothing).
        session.requests.clear();
        CEditUserSheet sheet(alice);
        sheet.show();
        sheet.TabSheet().SetActivePage(1);
        EXPECT_EQ(sheet.windowTitle(), "Properties for user alice");
        // An existing user's name field is greyed.
        EXPECT_FALSE(Enabled(&sheet.m_infoPage, 1021));
        QTreeWidget* others = sheet.m_groupsPage.OtherList();
        // Moving Staff in and Users out changes both groups, so each gets its own 27, in the order
        // they were moved.
        DoubleClick(others, Row(others, "Staff"));
        DoubleClick(sheet.m_groupsPage.MemberList(), Row(sheet.m_groupsPage.MemberList(), "Users"));
        sheet.accept();
        EXPECT_EQ(session.requests, (std::vector<Request>{{24, "alice", "", "", false},
                                                          {27, "Staff", "", "", false},
                                                          {27, "Users", "", "", false}}));
        CScopedLock lock(database);
        EXPECT_TRUE(staff->ContainsUser("alice"));
        EXPECT_FALSE(users->ContainsUser("alice"));
    }
    {  // An empty double-click marks the page changed; off-line a new user joins at once.
        session.requests.clear();
        session.online = false;
        CEditUserSheet sheet(nullptr);
        sheet.show();
        sheet.TabSheet().SetActivePage(1);
        // The flag is reset first so the check shows that the empty double-click alone sets it.
        sheet.m_groupsPage.m_changed = 0;
        DoubleClick(sheet.m_groupsPage.OtherList(), nullptr);
        EXPECT_EQ(sheet.m_groupsPage.m_changed, 1);
        SetControlText(&sheet, 1021, "dave");
        sheet.accept();
        // Off-line, nothing is queued, yet dave is in the database and in Users at once.
        EXPECT_TRUE(session.requests.empty());
        CScopedLock lock(database);
        ASSERT_NE(database.FindUserAccount("dave"), nullptr);
        EXPECT_TRUE(users->ContainsUser("dave"));
    }
    // The off-line add arrives as an event, so the loop is run until the recorder sees it. The
    // on-line sheets posted nothing, leaving dave's add as the only notice.
    ASSERT_TRUE(ProcessUntil([&] { return !view.notices.empty(); }));
    EXPECT_EQ(view.notices, (std::vector<std::pair<UINT, std::string>>{{0, "dave"}}));
}

// Checks that 1015 and 1016 exclude each other, that a mismatched password runs a confirm dialog
// whose Cancel refuses OK, and that bad user and group names are refused.
TEST_F(UserSheet, UserInfoRulesTheConfirmFlowAndTheNameRefusals) {
    CEditUserSheet sheet(alice);
    sheet.show();
    CUserInfoPage& info = sheet.m_infoPage;
    // Checking either box greys the other, and unchecking 1016 frees 1015 again.
    Check(&info, 1016, true);
    EXPECT_FALSE(Enabled(&info, 1015));
    Check(&info, 1016, false);
    Check(&info, 1015, true);
    EXPECT_FALSE(Enabled(&info, 1016));

    // Different entries: Confirm Password opens before any page stores; Cancel refuses.
    SetControlText(&info, 1020, "typed");
    SetControlText(&info, 1008, "other");
    SetControlText(&info, 1025, "Changed");
    int confirms = 0;
    // The first confirm is cancelled. The second types the matching text and accepts. Both calls
    // check that the dialog shows the typed password and that no page has stored the real name
    // yet.
    SetChildDialogAnswerer([&](QDialog& dialog) {
        ++confirms;
        EXPECT_EQ(ControlText(&dialog, 1001), "typed");
        EXPECT_EQ(alice->GetRealName(), "Alice A");
        if (confirms == 1)
            return int(QDialog::Rejected);
        SetControlText(&dialog, 1024, "typed");
        dialog.accept();
        return dialog.result();
    });
    // A cancelled confirm leaves the sheet open, queues nothing and keeps the old password.
    sheet.accept();
    EXPECT_EQ(confirms, 1);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(session.requests.empty());
    EXPECT_EQ(alice->GetPassword(), "secret");
    EXPECT_EQ(theApp.m_userSheetObject.Get(), alice);  // a refused OK keeps the figures live
    sheet.accept();
    EXPECT_EQ(theApp.m_userSheetObject.Get(), nullptr);
    EXPECT_EQ(confirms, 2);
    // Once confirmed, the second field takes the typed password, and all pages store their values.
    EXPECT_EQ(ControlText(&info, 1008), "typed");
    EXPECT_EQ(alice->GetPassword(), "typed");
    EXPECT_EQ(alice->GetRealName(), "Changed");
    EXPECT_TRUE(alice->GetUserCannotChangePassword());

    // Names a new user may not take; the same for a new group, with the group's text.
    for (const char* name : {"alice", "ALICE", "Staff", "", "..", "a/b", "a\\b", "a\tb"}) {
        SCOPED_TRACE(name);
        boxes.calls.clear();
        CEditUserSheet newUser(nullptr);
        newUser.show();
        SetControlText(&newUser, 1021, name);
        newUser.accept();
        ASSERT_EQ(boxes.calls.size(), 1u);
        EXPECT_EQ(boxes.calls[0].text, ConsoleTexts::kUserNameTaken);
        EXPECT_EQ(boxes.calls[0].title, ConsoleTexts::kUserNameConflict);
        EXPECT_EQ(boxes.calls[0].flags, MB::kIconStop);
        EXPECT_TRUE(newUser.isVisible());
        // The group dialog refuses the same names, with its own text as the second box.
        CNewGroupDlg group;
        SetControlText(&group, 1035, name);
        group.accept();
        ASSERT_EQ(boxes.calls.size(), 2u);
        EXPECT_EQ(boxes.calls[1].text, ConsoleTexts::kGroupNameTaken);
    }
    // Only the confirmed OK queued anything; no refused name reached the session.
    EXPECT_EQ(session.requests, (std::vector<Request>{{24, "alice", "", "", false}}));
}

// Checks the accounting page's derived figures, its reload on a notice, what Reset clears before
// OK, the audit boxes' greying, and what OK stores.
TEST_F(UserSheet, AccountingFiguresResetLiveRefreshAndAuditBitsStoredWhileGreyed) {
    // Rate 2.5, opening balance 10, 1048576 received bytes and 77 on-line.
    alice->SetAmount(CUser::ClientRecvTrafficRate, *CCurrency::Parse("2.5"));
    alice->SetAmount(CUser::OpeningBalance, *CCurrency::Parse("10"));
    alice->SetCounter(CUser::ClientRecvTraffic, 1048576);
    alice->SetCounter(CUser::TimeOnLine, 77);
    auto figure = [](QWidget* page, int id) { return CCurrency::Parse(FromDisplay(ControlText(page, id))); };
    {
        CEditUserSheet sheet(alice);
        sheet.show();
        CUserAccountingPage& page = sheet.m_accountingPage;
        EXPECT_EQ(figure(&page, 1051), CCurrency::Parse("2.5"));
        EXPECT_EQ(figure(&page, 1059), CCurrency::Parse("2.5"));
        // The expected figures fit charge = rate × MiB received and closing = opening − charge:
        // 2.5 × 1 = 2.5, and 10 − 2.5 = 7.5.
        EXPECT_EQ(figure(&page, 1062), CCurrency::Parse("7.5"));

        // A notice for the sheet's user reloads the page, dropping what was typed.
        EXPECT_EQ(theApp.m_userSheetObject.Get(), alice);
        SetControlText(&page, 1050, "99");
        alice->SetCounter(CUser::ClientRecvTraffic, 524288);
        // A notice for the sheet's user, sent while it is open, makes the page read the user
        // again.
        theApp.Views().Post(CViewNotice{ViewTargets::kUserSheet, 0, CRef<CObject>(alice)});
        ASSERT_TRUE(ProcessUntil([&] { return ControlText(&page, 1045) == "524288"; }));
        EXPECT_EQ(figure(&page, 1050), CCurrency::Parse("2.5"));
        // With 524288 bytes (0.5 MiB), the charge is 1.25 and the closing balance 10 − 1.25 =
        // 8.75. The typed 99 is replaced by the stored rate.
        EXPECT_EQ(figure(&page, 1062), CCurrency::Parse("8.75"));

        // Reset zeroes the charge, the closing balance and 1056 on the page only. After Cancel the
        // user's counters are unchanged.
        ClickControl(&page, 1060);
        EXPECT_EQ(figure(&page, 1059), CCurrency());
        EXPECT_EQ(figure(&page, 1062), CCurrency());
        EXPECT_EQ(ControlText(&page, 1056), "0");
        sheet.reject();
        EXPECT_EQ(theApp.m_userSheetObject.Get(), nullptr);
    }
    EXPECT_EQ(alice->GetCounter(CUser::ClientRecvTraffic), 524288u);
    EXPECT_EQ(alice->GetCounter(CUser::TimeOnLine), 77u);

    CEditUserSheet sheet(alice);
    sheet.show();
    CUserAuditingPage& audit = sheet.m_auditingPage;
    // 1086 is enabled only while 1085 is checked and 1084 is not.
    EXPECT_FALSE(Enabled(&audit, 1086));
    Check(&audit, 1085, true);
    EXPECT_TRUE(Enabled(&audit, 1086));
    Check(&audit, 1084, true);
    EXPECT_FALSE(Enabled(&audit, 1086));
    // 1086 is checked while greyed, yet its bit is still stored on OK.
    Check(&audit, 1086, true);
    Check(&audit, 1087, true);
    // A typed closing balance is stored, and the opening balance stays at 10.
    SetControlText(&sheet.m_accountingPage, 1062, "3.25");
    sheet.accept();
    EXPECT_EQ(alice->GetAuditUser(), 0);
    EXPECT_EQ(alice->GetAuditOptions(), 0x110u);
    EXPECT_EQ(alice->GetAmount(CUser::ClosingBalance), CCurrency::Parse("3.25"));
    EXPECT_EQ(alice->GetAmount(CUser::OpeningBalance), CCurrency::Parse("10"));
}

// Checks the group dialogs' sorted lists, the move controls and double-clicks, the requests they
// send, and the tree's commands that open them.
TEST_F(UserSheet, GroupDialogsListSortedUsersMoveThemAndSendTheGroup) {
    Add(new CUser("Bert", "", "", ""));
    CNewGroupDlg created;
    created.show();
    QTreeWidget* members = created.MemberList();
    QTreeWidget* others = created.NonMemberList();
    // The non-members are sorted case-sensitively, so "Bert" comes before "alice".
    EXPECT_EQ(UserDialogKit::RowNames(others), (std::vector<std::string>{"Bert", "alice", "carol"}));
    others->setCurrentItem(Row(others, "carol"));
    ClickControl(&created, 4);
    DoubleClick(others, Row(others, "Bert"));
    DoubleClick(others, nullptr);
    EXPECT_EQ(UserDialogKit::RowNames(members), (std::vector<std::string>{"Bert", "carol"}));
    members->setCurrentItem(Row(members, "Bert"));
    ClickControl(&created, 3);
    EXPECT_EQ(UserDialogKit::RowNames(others), (std::vector<std::string>{"Bert", "alice"}));
    SetControlText(&created, 1035, "Ops");
    created.accept();
    // A new group on-line goes as one 25 that carries the object.
    EXPECT_EQ(session.requests, (std::vector<Request>{{25, "Ops", "", "", true}}));

    session.requests.clear();
    CEditGroupDlg edited("Users", "everyone");
    edited.show();
    EXPECT_EQ(ControlText(&edited, 1035), "Users");
    EXPECT_EQ(ControlText(&edited, 1036), "everyone");
    EXPECT_EQ(UserDialogKit::RowNames(edited.MemberList()), std::vector<std::string>{"alice"});
    DoubleClick(edited.MemberList(), Row(edited.MemberList(), "alice"));
    DoubleClick(edited.NonMemberList(), Row(edited.NonMemberList(), "carol"));
    SetControlText(&edited, 1036, "all of them");
    edited.accept();
    // Editing a group on-line queues one 27 and also updates the local copy at once: alice leaves,
    // carol joins, and the description changes.
    EXPECT_EQ(session.requests, (std::vector<Request>{{27, "Users", "", "", false}}));
    CScopedLock lock(database);
    EXPECT_EQ(users->GetMembers(), (CGroup::MemberMap{{"carol", 0}}));
    EXPECT_EQ(users->GetDescription(), "all of them");

    // The tree's commands open the dialog of their entry.
    std::vector<std::string> opened;
    // The answerer only records each dialog's title and returns 0, so nothing is stored.
    SetChildDialogAnswerer([&](QDialog& dialog) { return opened.push_back(dialog.windowTitle().toStdString()), 0; });
    CConfigurationDialogs dialogs;
    AddUserDatabaseDialogs(dialogs);
    dialogs.userSheet(nullptr, nullptr);
    dialogs.groupDialog(nullptr, nullptr);
    dialogs.userSheet(nullptr, CRef<CUser>(alice));
    dialogs.groupDialog(nullptr, CRef<CGroup>(staff));
    EXPECT_EQ(opened, (std::vector<std::string>{"Edit User", "New Group", "Edit User", "Edit Group"}));

    session.online = false;
    CNewGroupDlg offline;
    SetControlText(&offline, 1035, "Night");
    offline.accept();
    ASSERT_NE(database.FindGroup("Night"), nullptr);
    EXPECT_TRUE(session.requests.size() == 1);
}

}  // namespace
