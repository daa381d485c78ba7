// The sheet framework on a sheet of three pages (TestSheet.h): leaving a page, activation, the
// pages' indexes, the two-phase OK and Cancel, the data exchange's round trips, and a sheet run
// for real while alerts come and a page opens its child dialog.

#include "console/AlertPresenter.h"
#include "console/AlertThread.h"
#include "console/ChildDialog.h"
#include "console/ConsoleTexts.h"
#include "tests/console/ConsoleTestKit.h"
#include "tests/console/TestSheet.h"

#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace {

// Each test runs a three-page sheet editing one record as an existing object (TRUE), shown before
// the test body.
class TabSheet : public testing::Test {
protected:
    void SetUp() override {
        sheet.SetObject(&record, TRUE);
        sheet.show();
    }
    // Clicks the centre of the tab through QTest, so the switch goes through the tab bar's own
    // mouse handling.
    void ClickTab(int index) {
        QTabBar* bar = sheet.TabSheet().TabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
    bool Shows(CTabPage& page) {
        // Waits up to 2000 ms until the page is visible and the sheet reports it as the active
        // page.
        return ProcessUntil([&] { return page.isVisible() && sheet.TabSheet().GetActivePage() == &page; }, 2000);
    }

    CBoxRecorder boxes;
    CTestRecord record;
    CTestSheet sheet;
};

TEST_F(TabSheet, ARefusedPageCannotBeLeftAndActivationReloadsIt) {
    ASSERT_TRUE(Shows(sheet.general));
    QWidget* port = FindControl(&sheet, 1068);
    // "80 80" is not a whole number, so leaving the page must be refused.
    SetControlText(&sheet, 1068, "80 80");
    ClickTab(1);
    // The box arrives through the event loop, so the test waits for it before checking.
    ASSERT_TRUE(ProcessUntil([&] { return boxes.calls.size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.calls[0].text, ConsoleTexts::kEnterWholeNumber);
    // The tab stays on page 0, the second page stays hidden, and focus returns to the refused
    // edit.
    EXPECT_EQ(sheet.TabSheet().TabBar()->currentIndex(), 0);
    EXPECT_TRUE(sheet.general.isVisible() && !sheet.values.isVisible());
    EXPECT_EQ(sheet.focusWidget(), port);

    // Enter and Escape in a page's edit press neither OK (no exchange, no box) nor Cancel.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        QTest::keyClick(port, key);
    // The sheet is still open and no second box came, so none of the keys ran OK's exchange.
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(boxes.calls.size(), 1u);

    // Surrounding spaces are trimmed, so this passes as 8081.
    SetControlText(&sheet, 1068, " 8081 ");
    ClickTab(1);
    ASSERT_TRUE(Shows(sheet.values));
    // Leaving the page saved the edit into the page's fields.
    EXPECT_EQ(sheet.general.fields.port, 8081);
    // Fields changed while the page is hidden show when it is active again.
    sheet.general.fields.name = "Changed";
    // Returning to the page reloads it from its fields, so the name set directly shows in 1066.
    ClickTab(0);
    ASSERT_TRUE(Shows(sheet.general));
    EXPECT_EQ(ControlText(&sheet, 1066), "Changed");
}

TEST_F(TabSheet, PagesByIndex) {
    CTabSheet& tabs = sheet.TabSheet();
    EXPECT_EQ(tabs.GetPage(2), &sheet.checks);
    // An index past the last page or below zero gives null, and activation refuses it.
    EXPECT_EQ(tabs.GetPage(3), nullptr);
    EXPECT_EQ(tabs.GetPage(-1), nullptr);
    EXPECT_FALSE(tabs.SetActivePage(3));
    EXPECT_FALSE(tabs.SetActivePage(-1));
    // A page never added to the sheet has index -1 and cannot be made active.
    CTestPage stranger(903, "Checks");
    EXPECT_EQ(tabs.GetPageIndex(&stranger), -1);
    EXPECT_FALSE(tabs.SetActivePage(&stranger));
    EXPECT_EQ(tabs.TabBar()->tabText(1), "Values") << "the page's caption";

    // A hidden page that grows widens the sheet at once, which then keeps its width from page
    // to page.
    ASSERT_TRUE(ProcessUntil([&] { return sheet.isVisible(); }, 2000));
    const int before = sheet.width();
    FindControl(&sheet.checks, 1000)->setMinimumWidth(before + 100);
    // Waits until the sheet has widened by more than the 100 added to the hidden page's control.
    ASSERT_TRUE(ProcessUntil([&] { return sheet.width() > before + 100; }, 2000)) << sheet.width();
    const int width = sheet.width();
    // Selecting each page in turn keeps the widened width.
    for (int page : {2, 1, 0}) {
        ASSERT_TRUE(tabs.SelectPage(page));
        QApplication::processEvents();
        EXPECT_EQ(sheet.width(), width) << page;
    }

    // A sheet of one page still shows its tab.
    CTabSheet single;
    stranger.SetObject(&record, 1);
    // AddPage and SetActivePage both succeed on a sheet with a single page.
    EXPECT_TRUE(single.AddPage(&stranger) && single.SetActivePage(0));
    single.show();
    EXPECT_TRUE(single.TabBar()->isVisible());
}

TEST_F(TabSheet, OkStoresNothingUntilEveryPagePassedThenStoresAllUnderTheLock) {
    SetControlText(&sheet, 1066, "Renamed");
    ASSERT_TRUE(sheet.TabSheet().SelectPage(1));
    SetControlText(&sheet, 1048, "-12.5");
    SetControlText(&sheet, 1000, "");
    const TestValues before = record.values;

    // The third page asks a Yes/No question with default button 2; No refuses OK.
    boxes.Answer(IDNO);
    ClickControl(&sheet, 1);
    // The first two pages passed, yet none of their values reached the record.
    EXPECT_TRUE(record.values == before) << "a refusal on the third page stores nothing";
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.TabSheet().GetActivePage(), &sheet.checks) << "the refusing page shows";
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].flags, MB::kYesNo | MB::kIconStop | MB::kDefaultButton2);

    // A different confirmation opens the Confirm Password dialog; its Cancel keeps the typed
    // password.
    SetControlText(&sheet, 1001, "other");
    std::string confirmShown;
    // Reads the Confirm Password dialog's 1001 field and rejects the dialog.
    SetChildDialogAnswerer([&](QDialog& dialog) {
        confirmShown = ControlText(&dialog, 1001).toStdString();
        return int(QDialog::Rejected);
    });
    boxes.Answer(IDYES);
    ClickControl(&sheet, 1);
    SetChildDialogAnswerer({});
    EXPECT_EQ(confirmShown, "other");
    // Even with the confirmation rejected, the sheet accepts and stores "other".
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    TestValues expected = before;
    // An amount keeps four decimal places: -12.5 × 10000 is -125000.
    expected.name = "Renamed", expected.rate = CCurrency(-125000), expected.note = "", expected.password = "other";
    EXPECT_TRUE(record.values == expected);
    // Each of the three pages stored once under the lock, and the sheet applied once.
    EXPECT_EQ(record.storesUnderLock, 3);
    EXPECT_EQ(record.storesWithoutLock, 0);
    EXPECT_EQ(sheet.applied, 1);
}

TEST(TabSheetObject, ANewObjectIsFreedByCancelAndTakenAfterOk) {
    const int alive = CTestRecord::alive;
    CRef<CTestRecord> made;
    // 2 cancels and 1 is OK, as the alive counts after each click show.
    for (int button : {2, 1}) {
        CTestSheet sheet;
        // With no object the sheet creates its own record, so one more record is alive while it is
        // open.
        sheet.SetObject(nullptr, FALSE);
        sheet.show();
        EXPECT_EQ(CTestRecord::alive, alive + 1);
        ClickControl(&sheet, button);
        made = sheet.TakeNewObject();
        // Cancel frees the created record; after OK, TakeNewObject keeps it alive.
        EXPECT_EQ(CTestRecord::alive, alive + (button == 1 ? 1 : 0));
    }
    ASSERT_TRUE(made);
    EXPECT_EQ(made->values.name, "Web");
    // Dropping the last reference returns the count to where the test started.
    made.Reset();
    EXPECT_EQ(CTestRecord::alive, alive);
}

// --- The exchanges ------------------------------------------------------------------------------

// Types `typed` into an edit and saves it into `value`; when taken, loads it back and gives the
// text then shown.
template <class T, class Ddx>
std::optional<std::string> RoundTrip(const char* typed, T& value, Ddx ddx) {
    // The window owns the edit, found by its id property 1.
    QWidget window;
    auto* edit = new QLineEdit(QString::fromLatin1(typed), &window);
    edit->setProperty(kControlIdProperty, 1);
    auto exchange = [&](CDataExchange& dx) { ddx(dx, 1, value); };
    // Saves first (TRUE); a refused text returns nullopt before anything is loaded back.
    if (!UpdateData(&window, TRUE, exchange))
        return std::nullopt;
    // Loads the saved value back, so the returned text is the value's own format.
    EXPECT_TRUE(UpdateData(&window, FALSE, exchange));
    return edit->text().toStdString();
}

TEST(Exchange, RoundTrips) {
    CBoxRecorder boxes;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        const char* typed;
        std::optional<std::int64_t> count;
        const char* shown;
    } amounts[] = {
        {"0.29", 2900, "0.29"},
        {"-1234.5678", -12345678, "-1234.5678"},
        {"922337203685477.5807", kMax, "922337203685477.5807"},
        {" +7.50 ", 75000, "7.5"},
        {"1,5", std::nullopt, ""},
        {"922337203685477.5808", std::nullopt, ""},
        {"1.23456", std::nullopt, ""},
    };
    for (const auto& c : amounts) {
        // Starts at 1, so a refused entry leaves the value at CCurrency(1).
        CCurrency value(1);
        // Four places scaled by 10000: "0.29" gives 2900, " +7.50 " gives 75000 and shows "7.5",
        // ".5808" passes the int64 maximum, and "1.23456" has five places.
        EXPECT_EQ(RoundTrip(c.typed, value, DDX_Currency).value_or(""), c.shown) << c.typed;
        EXPECT_EQ(value, CCurrency(c.count.value_or(1))) << c.typed;
    }
    // The last refusal names the full range and the four-place limit.
    EXPECT_EQ(boxes.calls.back().text,
              "Please enter an amount from -922337203685477.5808 to 922337203685477.5807,\n"
              "with at most four decimal places.");

    DWORD limit = 5;
    // -1 is below zero, so the exchange refuses it and leaves limit at 5.
    EXPECT_FALSE(RoundTrip("-1", limit, [](CDataExchange& dx, int id, DWORD& v) { DDX_UInt(dx, id, v); }));
    EXPECT_EQ(boxes.calls.back().text, "Please enter a number from 0 to 4294967295.");

    CDateTime when;
    // A leap day in a leap year round-trips; the same day in a non-leap year is refused below.
    EXPECT_EQ(RoundTrip("2024-02-29 23:59:59", when, DDX_DateTime), "2024-02-29 23:59:59");
    EXPECT_EQ(when, CDateTime::FromParts(2024, 2, 29, 23, 59, 59));
    // A date alone is taken with a leading space and given midnight.
    EXPECT_EQ(RoundTrip(" 1899-12-30", when, DDX_DateTime), "1899-12-30 00:00:00") << "a date alone";
    for (const char* refused : {"2023-02-29 10:00:00", "2024-02-29 09:00 x", "29 09:00"})
        EXPECT_FALSE(RoundTrip(refused, when, DDX_DateTime)) << refused;
    // A time without seconds is taken and shown again in kTimeFormat.
    EXPECT_EQ(RoundTrip("9:05", when, DDX_Time), CDateTime::FromTime(9, 5, 0).Format(kTimeFormat));
    EXPECT_EQ(when, CDateTime::FromTime(9, 5, 0));
    CDateTime none(0.0, CDateTime::null);
    // An empty box stores nothing into a null value, whose status stays null.
    EXPECT_EQ(RoundTrip("", none, DDX_DateTime), "") << "an empty box keeps a value without a moment";
    EXPECT_EQ(none.GetStatus(), CDateTime::null);

    // A text loaded into an edit shows from its start, whatever its length.
    QWidget window;
    auto* edit = new QLineEdit(&window);
    edit->setProperty(kControlIdProperty, 1);
    std::string text(300, 'x');
    EXPECT_TRUE(UpdateData(&window, FALSE, [&](CDataExchange& dx) { DDX_Text(dx, 1, text); }));
    // After loading 300 characters the cursor is at 0, so the text shows from its start.
    EXPECT_EQ(edit->cursorPosition(), 0);
}

TEST(Exchange, RadiosShowFlagsAndKeepValuesWithNoButtonChecked) {
    QWidget window, flagGroup(&window), indexGroup(&window);
    for (int id : {11, 12, 21, 22, 23})
        (new QRadioButton(id < 20 ? &flagGroup : &indexGroup))->setProperty(kControlIdProperty, id);
    auto radio = [&](int id) { return static_cast<QRadioButton*>(FindControl(&window, id)); };
    int flag = 5, index = 7;
    auto radios = [&](CDataExchange& dx) {
        DDX_Radio(dx, {11, 12}, flag);
        DDX_Radio(dx, {21, 22, 23}, index);
    };
    // Flag 5 checks the second radio; index 7 is beyond the three buttons, so none of them is
    // checked.
    ASSERT_TRUE(UpdateData(&window, FALSE, radios));
    EXPECT_TRUE(radio(12)->isChecked()) << "any non-zero flag";
    EXPECT_FALSE(radio(21)->isChecked() || radio(22)->isChecked() || radio(23)->isChecked());
    // Auto-exclusive is turned off so the checked radio can be unchecked, leaving its group with
    // none checked.
    radio(12)->setAutoExclusive(false);
    radio(12)->setChecked(false);
    // Saving with no radio checked leaves both values as they were.
    ASSERT_TRUE(UpdateData(&window, TRUE, radios));
    EXPECT_EQ(flag, 5);
    EXPECT_EQ(index, 7);
}

// --- A sheet run for real ----------------------------------------------------------------------

TEST(TabSheetRun, AlertsAndAPageChildDialogWorkWhileTheSheetRuns) {
    // Installed for this test and removed at its end.
    CAlertPresenter::Install();
    QWidget owner;
    owner.show();
    CTestRecord record;
    CTestSheet sheet(&owner);
    sheet.SetObject(&record, TRUE);
    // Returns the first visible message box among the top-level windows, or null.
    auto alert = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                return box;
        return static_cast<QMessageBox*>(nullptr);
    };

    // A zero-delay shot runs once ExecChildDialog's loop is running. Each failure path ends the
    // sheet with Rejected so that the exec returns.
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
        // The alert thread is started from another thread, and that thread is joined, yet the box
        // still appears in the GUI.
        std::thread([&] { (new CAlertThread(0, &owner, 0x30, "Engine alert", "Disk full"))->Start(); }).join();
        if (!ProcessUntil([&] { return alert() != nullptr; }))
            return sheet.done(QDialog::Rejected);
        // A click through the window system, which an application-modal sheet would swallow.
        QAbstractButton* ok = alert()->button(QMessageBox::Ok);
        QTest::mouseClick(alert()->windowHandle(), Qt::LeftButton, {}, ok->mapTo(alert(), ok->rect().center()));
        if (!ProcessUntil([&] { return alert() == nullptr; }))
            return sheet.done(QDialog::Rejected);

        // The General page confirms a changed password in the Confirm Password dialog, run for
        // real inside the sheet's own run.
        SetControlText(&sheet, 1001, "new");
        // Queued before the OK click so that it runs inside the Confirm Password dialog's own
        // loop, fills both fields and presses the dialog's OK.
        QTimer::singleShot(0, [&] {
            QWidget* confirm = QApplication::activeModalWidget();
            SetControlText(confirm, 1001, "newer");
            SetControlText(confirm, 1024, "newer");
            ClickControl(confirm, 1);
        });
        // If OK leaves the sheet open, it is rejected so the exec ends and the accepted check
        // fails.
        ClickControl(&sheet, 1);
        if (sheet.isVisible())
            sheet.done(QDialog::Rejected);
    });
    EXPECT_EQ(ExecChildDialog(sheet), QDialog::Accepted);
    EXPECT_EQ(record.values.password, "newer") << "as the dialog confirmed it";
    CAlertPresenter::Uninstall();
}

}  // namespace
