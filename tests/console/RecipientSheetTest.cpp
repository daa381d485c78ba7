// The recipient sheet and the Time Slice dialog: identities, the questions before an unusable
// recipient (both localhost cases), edits in place and Cancel, and slices through the engine's
// own time test.

#include "console/ChildDialog.h"
#include "console/ConsoleTexts.h"
#include "console/RequestFilterTree.h"
#include "console/dialogs/RecipientSheet.h"
#include "console/dialogs/TimeSliceDlg.h"
#include "console/dialogs/UserDialogKit.h"
#include "console/session/ConsoleConfiguration.h"
#include "engine/NorvaneEngine.h"
#include "engine/access/Group.h"
#include "engine/access/GroupMemberDatabase.h"
#include "engine/access/Right.h"
#include "foundation/ScopedLock.h"
#include "tests/console/ConsoleTestKit.h"

#include <QAbstractButton>
#include <QListWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Reports whether the control with this id on the page takes input; FindControl looks the control
// up by its id property.
bool Enabled(QWidget* page, int id) { return FindControl(page, id)->isEnabled(); }
// Casts the found control to a button, so the id must belong to a checkable control such as a
// radio or a check box.
bool Checked(QWidget* page, int id) { return static_cast<QAbstractButton*>(FindControl(page, id))->isChecked(); }

// Each test gets one user and one group in the console configuration's user database. A box
// recorder captures every message box the sheets raise and gives the answer set through Answer.
class RecipientSheet : public testing::Test {
protected:
    void SetUp() override {
        // The entries go in under the database's own lock. The recipient chooser later lists
        // exactly these two names, "alice" before "Staff".
        CScopedLock lock(database);
        database.AddEntry(new CUser("alice", "Alice A", "pw", ""));
        database.AddEntry(new CGroup("Staff", "the staff"));
    }
    // Drops any child-dialog answerer a test installed and empties the shared configuration, so no
    // user, group or recipient reaches the next test.
    void TearDown() override {
        SetChildDialogAnswerer({});
        EmptyConfiguration(theConfiguration);
    }
    // Bound once at construction to the global configuration, so SetUp and every sheet work on the
    // same database.
    CGroupMemberDatabase& database = theConfiguration.GetUserDatabase();
    CBoxRecorder boxes;
};

// Three sheets: a new recipient left at its default, a new one that must name a user or group, and
// an existing one whose identity controls are locked.
TEST_F(RecipientSheet, ANewRecipientTakesItsIdentityAndAnExistingOneKeepsIt) {
    {  // Left on "Everyone": the default name, three tabs for a right of kind 1.
        // The last argument is the right's kind, and the page count follows it: three pages for
        // RightStartStop, four for RightAccess.
        CEditRecipientSheet sheet(nullptr, FALSE, 0, RightStartStop);
        sheet.show();
        EXPECT_EQ(sheet.windowTitle(), ConsoleTexts::kNewRecipientSheetCaption);
        EXPECT_EQ(sheet.TabSheet().GetPageCount(), 3);
        // Clicking 1106 then 1105 brings the radios back to where they started, and the page
        // counts that as no change.
        ClickControl(&sheet.m_userPage, 1106);
        ClickControl(&sheet.m_userPage, 1105);
        EXPECT_EQ(sheet.m_userPage.m_changed, 0);
        // With no name chosen, accept gives the new recipient "Everyone", and TakeNewObject hands
        // it over.
        sheet.accept();
        EXPECT_EQ(sheet.TakeNewObject()->GetUserName(), "Everyone");
    }
    {  // "Specify user or group" needs a name from the list.
        CEditRecipientSheet sheet(nullptr, FALSE, 0, RightAccess);
        sheet.show();
        EXPECT_EQ(sheet.TabSheet().GetPageCount(), 4);
        ClickControl(&sheet.m_userPage, 1106);
        // The specifying radio with nothing selected in the list raises exactly one box, and the
        // sheet stays open for a second accept.
        sheet.accept();
        ASSERT_EQ(boxes.calls.size(), 1u);
        EXPECT_EQ(boxes.calls[0].text, ConsoleTexts::kSelectUserOrGroup);
        // Row 1 is "Staff", because the chooser lists alice first, as the existing-recipient case
        // below checks.
        sheet.m_userPage.Chooser()->List()->topLevelItem(1)->setSelected(true);
        ClickControl(&sheet.m_userPage, 1108);
        // The made recipient carries the chosen group, a specify flag of 1 and a minimum security
        // level of 1.
        sheet.accept();
        CRef<CRecipient> made = sheet.TakeNewObject();
        ASSERT_TRUE(made);
        EXPECT_EQ(made->GetUserName(), "Staff");
        EXPECT_EQ(made->GetSpecifyUser(), 1u);
        EXPECT_EQ(made->GetMinimumSecurityLevel(), 1u);
    }
    CRecipient alice("alice");
    alice.SetSpecifyUser(7);  // any flag but 0 shows as the second radio
    // TRUE marks an existing recipient: the sheet edits alice in place and puts her name in its
    // title.
    CEditRecipientSheet sheet(&alice, TRUE, 0, RightShutdown);
    sheet.show();
    EXPECT_EQ(sheet.windowTitle(), "Properties for recipient alice");
    EXPECT_TRUE(Checked(&sheet.m_userPage, 1106));
    EXPECT_EQ(UserDialogKit::RowNames(sheet.m_userPage.Chooser()->List()), (std::vector<std::string>{"alice", "Staff"}));
    // An existing recipient's name and radios cannot be changed, so all three controls are
    // disabled.
    for (int id : {1105, 1106, 1099})
        EXPECT_FALSE(Enabled(&sheet.m_userPage, id)) << id;
    sheet.m_userPage.Chooser()->List()->topLevelItem(1)->setSelected(true);
    // Only the security level changes: after accept the name is still "alice", the flag stays 7
    // rather than becoming 1, and the level becomes 2.
    ClickControl(&sheet.m_userPage, 1109);
    sheet.accept();
    EXPECT_EQ(alice.GetUserName(), "alice");
    EXPECT_EQ(alice.GetSpecifyUser(), 7u);
    EXPECT_EQ(alice.GetMinimumSecurityLevel(), 2u);
}

// Each case replaces a starting included address with its own patterns. A questioned case is
// accepted once with No, then with Yes.
TEST_F(RecipientSheet, LocationsAreQuestionedWhenEmptyOrWhenLocalhostIsBannedAndNoStoresNothing) {
    struct Case {
        std::vector<const char*> included, excluded;
        const char* question;  // null: none
    } const cases[] = {
        {{}, {}, ConsoleTexts::kNoLocations},
        {{"192.168.1.*"}, {}, ConsoleTexts::kLocalhostBanned},
        {{"127.0.0.1"}, {"127.*.*.*"}, ConsoleTexts::kLocalhostBanned},
        {{"192.168.1.*", "127.0.0.1"}, {"10.*"}, nullptr},
    };
    for (const Case& test : cases) {
        // A fresh recipient for each case, holding one included pattern that the page removes
        // before the case's patterns go in.
        CRecipient recipient;
        recipient.SetIncludedLocations({"10.1.1.1"});
        CEditRecipientSheet sheet(&recipient, TRUE, 0, RightAccess);
        sheet.show();
        CRecipientLocationPage& page = sheet.m_locationPage;
        // The include edit starts disabled and takes text only after 1110 is clicked.
        EXPECT_FALSE(Enabled(&page, 1113));
        ClickControl(&page, 1110);
        static_cast<QListWidget*>(FindControl(&page, 1112))->setCurrentRow(0);
        // Removing the only row copies its text into the edit and leaves the list empty.
        ClickControl(&page, 1115);
        EXPECT_EQ(ControlText(&page, 1113), "10.1.1.1");  // Remove puts the text back
        // Each edit's add button has the edit's id plus one: 1114 adds from 1113 and 1118 adds
        // from 1117.
        for (auto [patterns, edit] : {std::pair{&test.included, 1113}, {&test.excluded, 1117}})
            for (const char* pattern : *patterns) {
                SetControlText(&page, edit, pattern);
                ClickControl(&page, edit + 1);
            }
        // Cleared so that the counts below cover only the accepts.
        boxes.calls.clear();
        if (test.question != nullptr) {
            // No keeps the sheet open and stores nothing: the recipient's location flag is still
            // 0.
            boxes.Answer(IDNO);
            sheet.accept();
            ASSERT_EQ(boxes.calls.size(), 1u);
            EXPECT_EQ(boxes.calls[0].text, test.question);
            EXPECT_EQ(boxes.calls[0].flags, MB::kSheetQuestion);
            EXPECT_EQ(recipient.GetSpecifyLocation(), 0u);
            // The second accept asks the same question again and Yes lets it through, so a
            // questioned case records two boxes.
            boxes.Answer(IDYES);
        }
        sheet.accept();
        // Two calls (No, then Yes) for a questioned case. The case that includes both localhost
        // and another pattern records none.
        EXPECT_EQ(boxes.calls.size(), test.question ? 2u : 0u);
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
        // The stored count equals the typed patterns, so the removed starting address is gone.
        EXPECT_EQ(recipient.GetIncludedLocations().size(), test.included.size());
    }
    // An unchanged page is not questioned again; the stored lists come out sorted.
    CRecipient recipient;
    // This recipient already specifies locations, and its exclusion list is set directly and never
    // touched on the page.
    recipient.SetSpecifyLocation(1);
    recipient.SetExcludedLocations({"9.*", "10.*"});
    CEditRecipientSheet sheet(&recipient, TRUE, 0, RightAccess);
    sheet.show();
    boxes.calls.clear();
    sheet.accept();
    // The page was never changed, so no question comes even though the included list is empty.
    EXPECT_TRUE(boxes.calls.empty());
    // The lists are stored back in string order: "10.*" comes before "9.*" because '1' sorts
    // before '9'.
    EXPECT_EQ(recipient.GetExcludedLocations(), (AddressPatternList{"10.*", "9.*"}));
}

TEST_F(RecipientSheet, SlicesAndFiltersChangeInPlaceAndCancelKeepsThemButFreesANewRecipient) {
    CRecipient recipient;
    {
        // The 3 reaches the request page's filter tree, which reports it as its service kind.
        CEditRecipientSheet sheet(&recipient, TRUE, 3, RightAccess);
        sheet.show();
        CRecipientTimePage& time = sheet.m_timePage;
        ClickControl(&time, 1121);
        // Every child dialog, here the Time Slice dialog, is accepted at once, so each add button
        // stores a default slice with no input.
        SetChildDialogAnswerer([](QDialog& dialog) { return dialog.accept(), dialog.result(); });
        ClickControl(&time, 1118);  // an exclusion alone leaves the recipient unusable
        // A default slice shows as "Every day".
        EXPECT_EQ(time.ExcludedList()->item(0)->text(), "Every day");
        boxes.Answer(IDNO);
        // With only an exclusion, accept asks kNoTimeSlices; No keeps the sheet open.
        sheet.accept();
        ASSERT_EQ(boxes.calls.size(), 1u);
        EXPECT_EQ(boxes.calls[0].text, ConsoleTexts::kNoTimeSlices);
        // Two adds and one removal leave one included slice, the count checked after Cancel.
        ClickControl(&time, 1114);
        ClickControl(&time, 1114);
        time.IncludedList()->setCurrentRow(0);
        ClickControl(&time, 1115);

        CRecipientRequestPage& request = sheet.m_requestPage;
        EXPECT_EQ(request.Tree()->GetServiceKind(), 3);
        ClickControl(&request, 1237);  // nothing while "all requests" is chosen
        EXPECT_EQ(request.m_changed, 0);
        ClickControl(&request, 1173);
        // After 1173, two clicks of 1237 add two filters; removing the selected first item leaves
        // one.
        ClickControl(&request, 1237);
        ClickControl(&request, 1237);
        request.Tree()->topLevelItem(0)->setSelected(true);
        ClickControl(&request, 1229);
        sheet.reject();
    }
    // Cancel: the slices and filters stay in the recipient, the radios do not.
    EXPECT_EQ(recipient.GetSpecifyTime(), 0u);
    // Slices and filters are written into the recipient while they are edited, so Cancel leaves
    // them stored.
    EXPECT_EQ(recipient.GetTimeFilter().GetInclusions().GetCount(), 1u);
    EXPECT_EQ(recipient.GetRequestFilter().GetCount(), 1u);
    // A new recipient gets a filter and is then cancelled; GetObject is null afterwards, so the
    // sheet keeps no recipient.
    CEditRecipientSheet sheet(nullptr, FALSE, 0, RightAccess);
    sheet.show();
    ClickControl(&sheet.m_requestPage, 1173);
    ClickControl(&sheet.m_requestPage, 1237);
    sheet.reject();
    EXPECT_EQ(sheet.GetObject(), nullptr);
}

TEST(TimeSlice, MasksTimesAndDatesRoundTripAndTheEngineAdmitsTheEndSecond) {
    {  // A new slice: every day, all day; the enabling rules; Cancel frees it.
        CTimeSliceDlg dialog;
        dialog.show();
        // A new slice opens with all four boxes checked.
        EXPECT_TRUE(Checked(&dialog, 1122) && Checked(&dialog, 1110) && Checked(&dialog, 1160) && Checked(&dialog, 1159));
        ClickControl(&dialog, 1162);
        EXPECT_TRUE(Enabled(&dialog, 1150) && !Enabled(&dialog, 1152));
        ClickControl(&dialog, 1161);
        EXPECT_FALSE(Enabled(&dialog, 1154) || Enabled(&dialog, 1162) || Enabled(&dialog, 1150));
        dialog.reject();
        // Cancel leaves no slice to take.
        EXPECT_FALSE(dialog.TakeNewSlice());
    }
    // The masks are bit 0 alone, bit 6 alone, and 0x80 | 42 = 0xAA, which sets bits 1, 3, 5 and 7.
    for (DWORD mask : {DWORD{1}, DWORD{0x40}, DWORD{0x80 | 42}}) {
        CTimeSlice slice(mask, CDateTime::FromTime(8, 0, 0), CDateTime::FromTime(9, 0, 0));
        CTimeSliceDlg dialog(slice);
        dialog.show();
        EXPECT_EQ(Checked(&dialog, 1160), (mask & 1) != 0);                           // Sunday, bit 0
        EXPECT_EQ(Checked(&dialog, 1154), (mask & 2) != 0);                           // Monday, bit 1
        EXPECT_EQ(Checked(&dialog, 1159), (mask & 0x40) != 0);                        // Saturday, bit 6
        static_cast<QAbstractButton*>(FindControl(&dialog, 1157))->setChecked(true);  // Thursday, bit 4
        ClickControl(&dialog, 1162);
        // The end time is typed in the locale's %X form, the form the dialog itself shows times
        // in.
        SetControlText(&dialog, 1151, QString::fromStdString(CDateTime::FromTime(17, 0, 0).Format("%X")));
        dialog.accept();
        // Checking Thursday adds 0x10; for 0xAA the stored value is 0xBA.
        EXPECT_EQ(slice.GetEveryWhat(), mask | 0x10);
        // The end second itself is admitted and the following second is not, so the engine's test
        // includes its end bound.
        EXPECT_TRUE(slice.Includes(CDateTime::FromParts(2024, 3, 28, 17, 0, 0)));  // a Thursday
        EXPECT_FALSE(slice.Includes(CDateTime::FromParts(2024, 3, 28, 17, 0, 1)));
    }
    // A regular slice's times of day name no date: its date boxes show empty, and made single
    // it needs both dates before OK takes it.
    CBoxRecorder boxes;
    CTimeSlice slice(CTimeSlice::kEveryDay, CDateTime::FromTime(9, 0, 0), CDateTime::FromTime(17, 0, 0));
    CTimeSliceDlg dialog(slice);
    dialog.show();
    EXPECT_EQ(ControlText(&dialog, 1152), "");
    EXPECT_EQ(ControlText(&dialog, 1153), "");
    EXPECT_EQ(ControlText(&dialog, 1150), QString::fromStdString(CDateTime::FromTime(9, 0, 0).Format("%X")));
    ClickControl(&dialog, 1161);
    // An empty start, then a start with no end: both are refused with the same box, the dialog
    // stays open, and the slice stays regular.
    for (const char* starting : {"", "2024-03-28 09:00:00"}) {
        SetControlText(&dialog, 1152, starting);
        dialog.accept();
        ASSERT_FALSE(boxes.calls.empty());
        EXPECT_EQ(boxes.calls.back().text, "Please enter a date and time such as 2024-03-31 17:30:00.");
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(slice.GetEvery(), 1u);
    }
    // An end typed without seconds is accepted.
    SetControlText(&dialog, 1153, "2024-03-28 17:00");
    dialog.accept();
    // Two boxes in all means this OK raised none.
    EXPECT_EQ(boxes.calls.size(), 2u);
    // After OK the slice is single and checks its time, and both times carry the typed date.
    EXPECT_EQ(slice.GetEvery(), 0u);
    EXPECT_EQ(slice.GetCheckTime(), 1u);
    EXPECT_EQ(slice.GetStartTime(), CDateTime::FromParts(2024, 3, 28, 9, 0, 0));
    EXPECT_EQ(slice.GetEndTime(), CDateTime::FromParts(2024, 3, 28, 17, 0, 0));
}

}  // namespace
