/*
 * Builds the four pages of the user property sheet (user info, groups, accounting, auditing) and
 * the sheet that holds them, then passes the result to the server or to the local user database.
 * In OnInitDialog, each page copies its values out of the edited user under the database lock.
 * DoDataExchange moves those values between fields and numbered controls, and Store writes them
 * back. The sheet runs the pages' stores inside one lock, then OnApplied queues an add or modify
 * message, or adds the user offline, and applies group changes by name. While it is open, the
 * sheet registers itself and the user with the application.
 */
#include "console/dialogs/UserSheet.h"

#include "console/WardenhallView.h"

#include "console/ChildDialog.h"
#include "console/ConsoleIds.h"
#include "console/ConsoleImages.h"
#include "console/ConsoleSession.h"
#include "console/ConsoleTexts.h"
#include "console/MessageBox.h"
#include "console/ScaledLayout.h"
#include "console/ViewDispatcher.h"
#include "console/WardenhallApp.h"
#include "console/dialogs/ConfirmPasswordDlg.h"
#include "console/dialogs/GroupDlg.h"
#include "console/dialogs/UserDialogKit.h"
#include "console/session/ConsoleConfiguration.h"
#include "engine/NorvaneEngine.h"
#include "engine/access/GroupMemberDatabase.h"
#include "foundation/Format.h"
#include "foundation/ScopedLock.h"
#include "remote/RCPOperations.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace UserDialogKit;

namespace {

// Control ids of the User Info page, given to the widgets by Numbered and used by every lookup
// below (the DDX calls, EnableControl, FindControl).
constexpr int kUsername = 1021, kRealName = 1025, kPassword = 1020, kConfirm = 1008, kDescription = 1002;
constexpr int kAccountEnabled = 1019, kCannotChange = 1015, kMustChange = 1016;
// Ids of the two group lists; kOtherList has the same value as the second accounting row's
// quantity, but the two sit on different pages.
constexpr int kMemberList = 1043, kOtherList = 1045;

// The accounting rows, in counter order: text, quantity, rate and subtotal edits.
struct AccountingRow {
    const char* text;
    int quantity, rate, subtotal;
};
// One row per user counter, in counter order: DoDataExchange and the grid reach a row as
// kAccountingRows[i], so the order here must follow CUser::Counter.
constexpr AccountingRow kAccountingRows[CUser::kCounterCount] = {
    {"Bytes sent to client", 1044, 1048, 1049},
    {"Bytes recved from client", 1045, 1050, 1051},
    {"Bytes sent for client", 1046, 1052, 1053},
    {"Bytes recved for client", 1047, 1054, 1055},
    {"Seconds on line", 1056, 1057, 1058},
};
constexpr int kTotalCharges = 1059, kReset = 1060, kOpeningBalance = 1061, kClosingBalance = 1062;
// Between the accounting page's columns (of the first layout).
constexpr int kFigureGap = 10;

// Radio ids in DDX_Radio order: index 0 is "Do not audit", index 1 is "Audit these events".
constexpr int kDoNotAudit = 1084, kAuditEvents = 1085;
// Bit 0x80 names no event.
constexpr CBitBox kAuditBoxes[] = {
    {1090, 0x1, "User login"},
    {1093, 0x2, "User logout"},
    {1091, 0x4, "Configuration changes"},
    {1089, 0x8, "Authorisation failures"},
    {1086, 0x10, "Session creation"},
    {1088, 0x20, "Request details"},
    {1092, 0x40, "Session traffic"},
    {1087, 0x100, "Session termination"},
};

// Right-aligned numeric edit at most 110 pixels wide for the accounting grid; the read-only ones
// show figures the page computes (subtotals and the total).
QLineEdit* Figure(int id, bool readOnly = false) {
    auto* edit = Numbered(new QLineEdit, id);
    edit->setAlignment(Qt::AlignRight);
    edit->setReadOnly(readOnly);
    edit->setMaximumWidth(110);
    return edit;
}

// The configuration's user database, used by the sheet's constructor that takes no database.
CGroupMemberDatabase& ConsoleUsers() { return theConfiguration.GetUserDatabase(); }

}  // namespace

// --- User Info ----------------------------------------------------------------------------------

CUserInfoPage::CUserInfoPage(CGroupMemberDatabase& database)
    : CUserPage(ConsoleIds::kUserInfoPage), m_database(database) {
    setWindowTitle("User Info");
    auto* form = new QFormLayout(this);
    form->addRow("Username:", NumberedEdit(kUsername));
    form->addRow("Real name:", NumberedEdit(kRealName));
    form->addRow("Password:", NumberedEdit(kPassword, true));
    form->addRow("Confirm:", NumberedEdit(kConfirm, true));
    form->addRow("Description:", NumberedEdit(kDescription));
    form->addRow(Numbered(new QCheckBox("Account enabled"), kAccountEnabled));
    // Each click on either password-policy box reruns UpdateControls, so checking one greys out
    // the other at once.
    for (int id : {kCannotChange, kMustChange}) {
        auto* box = Numbered(new QCheckBox(id == kCannotChange ? "User cannot change password"
                                                               : "User must change password next logon"),
                             id);
        connect(box, &QCheckBox::clicked, this, [this] { UpdateControls(); });
        form->addRow(box);
    }
}

// The user is read under the database lock before the base's OnInitDialog runs, so the fields
// already hold the object's values when it starts, and the lock is released before any control is
// touched.
BOOL CUserInfoPage::OnInitDialog() {
    {
        CScopedLock lock(m_database);
        m_name = m_object->GetName();
        m_realName = m_object->GetRealName();
        m_description = m_object->GetDescriptionText();
        // Both edits start with the stored password, so a save finds them equal and asks for no
        // confirmation unless one of them was edited.
        m_password = m_confirm = m_object->GetPassword();
        m_accountEnabled = m_object->GetAccountEnabled();
        m_cannotChange = m_object->GetUserCannotChangePassword();
        m_mustChange = m_object->GetUserMustChangePassword();
    }
    if (!CUserPage::OnInitDialog())
        return FALSE;
    // An existing user's name cannot be changed here; Store also skips SetName for one.
    EnableControl(this, kUsername, !m_existing);
    UpdateControls();
    return TRUE;
}

void CUserInfoPage::DoDataExchange(CDataExchange& dx) {
    DDX_Text(dx, kUsername, m_name);
    DDX_Text(dx, kRealName, m_realName);
    DDX_Text(dx, kPassword, m_password);
    DDX_Text(dx, kConfirm, m_confirm);
    DDX_Text(dx, kDescription, m_description);
    DDX_Check(dx, kAccountEnabled, m_accountEnabled);
    DDX_Check(dx, kCannotChange, m_cannotChange);
    DDX_Check(dx, kMustChange, m_mustChange);
    // Loading, or a save where both entries are equal, needs nothing more. Example: saving with
    // "abc" in Password and "abd" in Confirm opens the confirm dialog.
    if (!dx.IsSaving() || m_password == m_confirm)
        return;
    // Two different entries: the password is typed again, and only a confirmed one is kept.
    CConfirmPasswordDlg dialog(m_password, this);
    // Cancelling it throws a refusal naming the Password edit, which ends the saving exchange here
    // with m_password still as typed.
    if (ExecChildDialog(dialog) != QDialog::Accepted)
        throw CDataExchange::Refusal{dx.Control(kPassword)};
    m_password = m_confirm = dialog.Password();
    // Both edits then show the confirmed text, so a second save finds them equal and does not ask
    // again.
    for (int id : {kPassword, kConfirm})
        static_cast<QLineEdit*>(dx.Control(id))->setText(ToDisplay(m_password));
}

// A checked "must change" disables "cannot change" and the reverse. With neither checked, both
// stay enabled; with both checked, as a loaded user may have them, both are disabled.
void CUserInfoPage::UpdateControls() {
    EnableControl(this, kCannotChange, !IsControlChecked(this, kMustChange));
    EnableControl(this, kMustChange, !IsControlChecked(this, kCannotChange));
}

// Fails when the exchange fails. An existing user is accepted at once, and a new one only when
// MayAddEntry accepts its name; otherwise a message says the name is taken and focus goes back to
// the Username edit.
BOOL CUserInfoPage::Apply() {
    if (!UpdateData(TRUE))
        return FALSE;
    if (m_existing || MayAddEntry(m_database, m_name, false))
        return TRUE;
    ConsoleMessageBox(this, ConsoleTexts::kUserNameTaken, ConsoleTexts::kUserNameConflict, MB::kIconStop);
    if (QWidget* name = FindControl(this, kUsername))
        name->setFocus(Qt::OtherFocusReason);
    return FALSE;
}

// Writes the fields into the user, and the name only for a new user.
void CUserInfoPage::Store() {
    if (!m_existing)
        m_object->SetName(m_name);
    m_object->SetRealName(m_realName);
    m_object->SetDescription(m_description);
    m_object->SetPassword(m_password);
    m_object->SetAccountEnabled(m_accountEnabled);
    m_object->SetUserCannotChangePassword(m_cannotChange);
    m_object->SetUserMustChangePassword(m_mustChange);
}

// --- Groups ---------------------------------------------------------------------------------------

CUserGroupsPage::CUserGroupsPage(CGroupMemberDatabase& database)
    : CUserPage(ConsoleIds::kUserGroupsPage),
      m_database(database),
      m_members(MakeList(kMemberList, {{"Group", 90}, {"Description", 190}})),
      m_others(MakeList(kOtherList, {{"Group", 90}, {"Description", 190}})) {
    setWindowTitle("Groups");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Is a member of:"));
    layout->addWidget(m_members);
    layout->addWidget(new QLabel("Is not a member of:"));
    layout->addWidget(m_others);
    // Double-clicking a row moves it to the other list and marks the page changed.
    OnDoubleClick(m_members, [this](QTreeWidgetItem* row) { MoveRow(m_members, row, m_others); });
    OnDoubleClick(m_others, [this](QTreeWidgetItem* row) { MoveRow(m_others, row, m_members); });
}

// Under the lock for the whole walk, every group in the database goes into one of the two lists,
// depending on whether it already contains this user's name; entries that are not groups are
// skipped.
BOOL CUserGroupsPage::OnInitDialog() {
    CScopedLock lock(m_database);
    const std::string user = m_object->GetName();
    for (const auto& [name, entry] : m_database) {
        if (auto* group = dynamic_cast<CGroup*>(entry)) {
            AddRow(group->ContainsUser(user) ? m_members : m_others, ConsoleIds::kGroupImage,
                   {group->GetName(), group->GetDescriptionText()});
        }
    }
    // A new user starts in the default group. Its row is taken out of "not a member of" and added
    // to "member of" unless it is already there, and m_changed is set so ApplyMemberships runs
    // even if no row is moved. Nothing happens when the database has no such group.
    if (!m_existing) {
        if (CGroup* users = m_database.FindGroup(kDefaultGroup)) {
            const QString text = QString::fromLatin1(kDefaultGroup);
            for (QTreeWidgetItem* row : m_others->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive))
                delete row;
            if (m_members->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
                AddRow(m_members, ConsoleIds::kGroupImage, {kDefaultGroup, users->GetDescriptionText()});
            m_changed = 1;
        }
    }
    return TRUE;
}

// Every move marks the page changed, even one back to where the row started; ApplyMemberships
// compares the lists with the groups themselves, so such a round trip changes no group.
void CUserGroupsPage::MoveRow(QTreeWidget* from, QTreeWidgetItem* row, QTreeWidget* to) {
    UserDialogKit::MoveRow(from, row, to, ConsoleIds::kGroupImage);
    m_changed = 1;
}

// --- Accounting ---------------------------------------------------------------------------------

CUserAccountingPage::CUserAccountingPage(CGroupMemberDatabase& database)
    : CUserPage(ConsoleIds::kUserAccountingPage), m_database(database) {
    setWindowTitle("Accounting");
    // Column 0 holds the row texts and the Reset button, and columns 1 to 3 hold quantity, rate
    // and subtotal; the three summary rows use the rate column for their labels and the subtotal
    // column for their figures.
    auto* grid = new QGridLayout(this);
    // The row texts stand clear of their figures.
    grid->setHorizontalSpacing(ScaledWidth(this, kFigureGap));
    int column = 1;
    for (const char* heading : {"Quantity", "Rate", "Subtotal"})
        grid->addWidget(new QLabel(heading), 0, column++, Qt::AlignRight);
    // Row 0 holds the headings. With the five rows listed, the total lands on row 6, the opening
    // balance on row 7, and the closing balance and Reset on row 8.
    int line = 1;
    for (const AccountingRow& row : kAccountingRows) {
        grid->addWidget(new QLabel(row.text), line, 0);
        grid->addWidget(Figure(row.quantity), line, 1);
        grid->addWidget(Figure(row.rate), line, 2);
        grid->addWidget(Figure(row.subtotal, true), line, 3);
        ++line;
    }
    grid->addWidget(new QLabel("Total Charges"), line, 2, Qt::AlignRight);
    grid->addWidget(Figure(kTotalCharges, true), line++, 3);
    grid->addWidget(new QLabel("Opening Balance"), line, 2, Qt::AlignRight);
    grid->addWidget(Figure(kOpeningBalance), line++, 3);
    grid->addWidget(new QLabel("Closing Balance"), line, 2, Qt::AlignRight);
    grid->addWidget(Figure(kClosingBalance), line, 3);
    auto* reset = Numbered(new QPushButton("&Reset"), kReset);
    grid->addWidget(reset, line, 0, Qt::AlignLeft);
    // A stretch row below the last keeps the grid at the top of the page.
    grid->setRowStretch(line + 1, 1);
    connect(reset, &QPushButton::clicked, this, [this] { Reset(); });
}

// m_loaded is set only after Reload, so this first Reload does not write the controls itself;
// later Reloads, from the sheet's view updates, do.
BOOL CUserAccountingPage::OnInitDialog() {
    Reload();
    m_loaded = true;
    return CUserPage::OnInitDialog();
}

// Copies every counter and rate and the opening balance into m_figures under the lock; the closing
// balance is not read from the user but left to Recompute. Because it ends in UpdateData(FALSE)
// once loaded, a Reload on an open page replaces whatever had been typed into these edits.
void CUserAccountingPage::Reload() {
    {
        CScopedLock lock(m_database);
        for (std::size_t i = 0; i < CUser::kCounterCount; ++i) {
            m_figures.SetCounter(CUser::Counter(i), m_object->GetCounter(CUser::Counter(i)));
            m_figures.SetAmount(CUser::Amount(i), m_object->GetAmount(CUser::Amount(i)));
        }
        m_figures.SetAmount(CUser::OpeningBalance, m_object->GetAmount(CUser::OpeningBalance));
    }
    Recompute();
    if (m_loaded)
        UpdateData(FALSE);
}

// The edits are read first so that typed rates survive, and a failed read changes nothing. After
// that, every counter and the opening balance are zeroed, recomputed and shown. Only m_figures
// changes; the user object changes only through Store.
void CUserAccountingPage::Reset() {
    if (!UpdateData(TRUE))
        return;
    for (std::size_t i = 0; i < CUser::kCounterCount; ++i)
        m_figures.SetCounter(CUser::Counter(i), 0);
    m_figures.SetAmount(CUser::OpeningBalance, CCurrency());
    Recompute();
    UpdateData(FALSE);
}

// Rows below TimeOnLine are traffic: each subtotal is TrafficCharge of that row's rate and count.
// The time row uses TimeCharge with TimeRate and the seconds counter. The total and balance are
// then taken from the figures.
void CUserAccountingPage::Recompute() {
    for (std::size_t i = 0; i < CUser::TimeOnLine; ++i)
        m_subtotals[i] = CUser::TrafficCharge(m_figures.GetAmount(CUser::Amount(i)), m_figures.GetCounter(CUser::Counter(i)));
    m_subtotals[CUser::TimeOnLine] =
        CUser::TimeCharge(m_figures.GetAmount(CUser::TimeRate), m_figures.GetCounter(CUser::TimeOnLine));
    m_total = m_figures.GetTotalCharges();
    m_figures.UpdateBalance();
}

// Quantity and rate pass through locals in both directions and are written back even when loading,
// where they are unchanged. Subtotals and the total are only shown and never read back, because
// Recompute derives them.
void CUserAccountingPage::DoDataExchange(CDataExchange& dx) {
    for (std::size_t i = 0; i < CUser::kCounterCount; ++i) {
        DWORD quantity = m_figures.GetCounter(CUser::Counter(i));
        CCurrency rate = m_figures.GetAmount(CUser::Amount(i));
        DDX_UInt(dx, kAccountingRows[i].quantity, quantity);
        DDX_Currency(dx, kAccountingRows[i].rate, rate);
        m_figures.SetCounter(CUser::Counter(i), quantity);
        m_figures.SetAmount(CUser::Amount(i), rate);
        if (!dx.IsSaving())
            DDX_Currency(dx, kAccountingRows[i].subtotal, m_subtotals[i]);
    }
    if (!dx.IsSaving())
        DDX_Currency(dx, kTotalCharges, m_total);
    // Both balances are editable and exchanged in both directions, so on save a typed closing
    // balance goes into m_figures as typed.
    for (auto [id, amount] : {std::pair{kOpeningBalance, CUser::OpeningBalance}, {kClosingBalance, CUser::ClosingBalance}}) {
        CCurrency value = m_figures.GetAmount(amount);
        DDX_Currency(dx, id, value);
        m_figures.SetAmount(amount, value);
    }
}

// Writes counters, rates and both balances; subtotals and the total are not stored.
void CUserAccountingPage::Store() {
    for (std::size_t i = 0; i < CUser::kCounterCount; ++i) {
        m_object->SetCounter(CUser::Counter(i), m_figures.GetCounter(CUser::Counter(i)));
        m_object->SetAmount(CUser::Amount(i), m_figures.GetAmount(CUser::Amount(i)));
    }
    for (CUser::Amount balance : {CUser::OpeningBalance, CUser::ClosingBalance})
        m_object->SetAmount(balance, m_figures.GetAmount(balance));
}

// --- Auditing -----------------------------------------------------------------------------------

CUserAuditingPage::CUserAuditingPage(CGroupMemberDatabase& database)
    : CUserPage(ConsoleIds::kUserAuditingPage), m_database(database) {
    setWindowTitle("Auditing");
    auto* layout = new QVBoxLayout(this);
    // The button group makes the two radios exclusive, and each click reapplies the enabling of
    // the event boxes.
    auto* radios = new QButtonGroup(this);
    for (auto [id, text] : {std::pair{kDoNotAudit, "Do not audit user"}, {kAuditEvents, "Audit these events"}}) {
        auto* radio = Numbered(new QRadioButton(text), id);
        radios->addButton(radio);
        layout->addWidget(radio);
        connect(radio, &QRadioButton::clicked, this, [this] { UpdateControls(); });
    }
    auto* events = new QGroupBox;
    auto* boxes = new QVBoxLayout(events);
    for (const CBitBox& box : kAuditBoxes)
        boxes->addWidget(Numbered(new QCheckBox(box.text), box.id));
    layout->addWidget(events);
    layout->addStretch();
}

// m_auditUser is the radio index: 1 (audit these events) when the user is audited, otherwise 0.
BOOL CUserAuditingPage::OnInitDialog() {
    {
        CScopedLock lock(m_database);
        m_auditUser = m_object->GetAuditUser() ? 1 : 0;
        m_auditOptions = m_object->GetAuditOptions();
    }
    if (!CUserPage::OnInitDialog())
        return FALSE;
    UpdateControls();
    return TRUE;
}

// DDX_BitBoxes ties each box to its bit in m_auditOptions. Example: with only "User login" and
// "Session termination" checked, a save gives 0x1 | 0x100 = 0x101.
void CUserAuditingPage::DoDataExchange(CDataExchange& dx) {
    DDX_Radio(dx, {kDoNotAudit, kAuditEvents}, m_auditUser);
    DDX_BitBoxes(dx, kAuditBoxes, m_auditOptions);
}

// The event boxes are disabled only while "Do not audit" is checked; when neither radio is checked
// they stay enabled.
void CUserAuditingPage::UpdateControls() {
    const bool enabled = !IsControlChecked(this, kDoNotAudit);
    for (const CBitBox& box : kAuditBoxes)
        EnableControl(this, box.id, enabled);
}

void CUserAuditingPage::Store() {
    m_object->SetAuditUser(m_auditUser);
    m_object->SetAuditOptions(m_auditOptions);
}

// --- The sheet ------------------------------------------------------------------------------------

CEditUserSheet::CEditUserSheet(CUser* user, QWidget* parent) : CEditUserSheet(user, ConsoleUsers(), parent) {}

// Every page shares one database. A non-null user is an existing one and m_user holds it for the
// sheet's life; a null user makes a new-user sheet.
CEditUserSheet::CEditUserSheet(CUser* user, CGroupMemberDatabase& database, QWidget* parent)
    : CObjectSheetDlg(ConsoleIds::kEditUserSheet, parent),
      m_infoPage(database),
      m_groupsPage(database),
      m_accountingPage(database),
      m_auditingPage(database),
      m_database(database) {
    setWindowTitle("Edit User");
    SetObject(user, user != nullptr);
    if (user != nullptr)
        m_user = CRef<CUser>(user);
}

CEditUserSheet::~CEditUserSheet() { Unregister(); }

// The caption reads the user's name under the lock. Each page gets the same user and existing flag
// before it is added to the tab sheet. Last, the sheet records itself and the user with the
// application, which Unregister undoes.
void CEditUserSheet::OnInitDialog() {
    setWindowIcon(ConsoleImages::Image(ConsoleIds::kUserImage));
    CUser* user = GetObject();
    if (IsExisting()) {
        CScopedLock lock(m_database);
        setWindowTitle(ToDisplay(FormatText(ConsoleTexts::kUserSheetCaption, user->GetName().c_str())));
    } else {
        setWindowTitle(QString::fromLatin1(ConsoleTexts::kNewUserSheetCaption));
    }
    for (CUserPage* page : std::initializer_list<CUserPage*>{&m_infoPage, &m_groupsPage, &m_accountingPage, &m_auditingPage}) {
        page->SetObject(user, IsExisting());
        TabSheet().AddPage(page);
    }
    theApp.m_userSheetWindow = this;
    theApp.m_userSheetObject = CRef<CObject>(user);
}

// Clears the application's record only when it names this sheet or its window pointer is already
// null, so closing one sheet does not drop another open sheet's registration. It runs from done
// and again from the destructor.
void CEditUserSheet::Unregister() {
    if (theApp.m_userSheetWindow == this || theApp.m_userSheetWindow.isNull()) {
        theApp.m_userSheetWindow = nullptr;
        theApp.m_userSheetObject.Reset();
    }
}

void CEditUserSheet::done(int result) {
    Unregister();
    CObjectSheetDlg::done(result);
}

// Only view-update events are taken: they reload the accounting figures, replacing unsaved edits
// on that page, and are consumed. Every other event goes to the base.
bool CEditUserSheet::event(QEvent* event) {
    if (event->type() != CViewUpdateEvent::Type())
        return CObjectSheetDlg::event(event);
    m_accountingPage.Reload();
    return true;
}

// One lock around all the stores, so anyone else who takes the database lock sees the user change
// in a single step.
void CEditUserSheet::StoreUnderLock(const std::function<void()>& storeAll) {
    CScopedLock lock(m_database);
    storeAll();
}

// The name is read under the lock because the object sits in the shared database; the messages are
// queued after the lock is released.
void CEditUserSheet::OnApplied() {
    IConsoleSession& session = ConsoleSession();
    const bool online = session.IsOnline();
    CUser& user = *GetObject();
    std::string name;
    {
        CScopedLock lock(m_database);
        name = user.GetName();
    }
    // Online, an existing user gets a modify message by name, and a new one is sent whole in an
    // add request rather than added here. Offline, a new user goes straight into the database. An
    // existing user offline needs nothing more, because the pages have already stored into it.
    if (IsExisting()) {
        if (online)
            session.QueueMessage(RCPOperations::kModifyUser, name, {}, {});
    } else if (online) {
        session.QueueRequest(RCPOperations::kAddUser, name, CRef<CObject>(&user));
    } else {
        AddEntryOffline(m_database, user);
    }
    // Group changes follow only when the Groups page moved a row or put a new user in the default
    // group.
    if (m_groupsPage.m_changed)
        ApplyMemberships(online, name);
}

void CEditUserSheet::ApplyMemberships(bool online, const std::string& user) {
    // By name: a new user sent on-line never joins this database itself (the engine's echo
    // brings another object), so nothing here may hold on to the object.
    std::vector<std::string> changed;
    {
        CScopedLock lock(m_database);
        // Groups listed under "member of" that lack the user gain it as a user member; names no
        // longer in the database are skipped.
        for (const std::string& name : RowNames(m_groupsPage.MemberList())) {
            CGroup* group = m_database.FindGroup(name);
            if (group != nullptr && !group->ContainsUser(user)) {
                group->AddMember(user, CGroup::kUserMember);
                changed.push_back(name);
            }
        }
        // Groups listed under "not a member of" that contain the user lose it.
        for (const std::string& name : RowNames(m_groupsPage.OtherList())) {
            CGroup* group = m_database.FindGroup(name);
            if (group != nullptr && group->ContainsUser(user)) {
                group->RemoveMember(user);
                changed.push_back(name);
            }
        }
    }
    // Offline, the local change is all there is. Online, each changed group is announced by name
    // once the lock is released.
    if (!online)
        return;
    for (const std::string& name : changed)
        ConsoleSession().QueueMessage(RCPOperations::kModifyGroup, name, {}, {});
}

// Both functions run the sheet modally on this stack frame and return its dialog result.
int EditUserProperties(QWidget* parent, CUser& user) {
    CEditUserSheet sheet(&user, parent);
    return ExecChildDialog(sheet);
}

int NewUser(QWidget* parent) {
    CEditUserSheet sheet(nullptr, parent);
    return ExecChildDialog(sheet);
}

// Installs the console's editors: a null reference opens a new user or new group, and any other
// reference edits that entry.
void AddUserDatabaseDialogs(CConfigurationDialogs& dialogs) {
    dialogs.userSheet = [](QWidget* parent, CRef<CUser> user) {
        if (user)
            EditUserProperties(parent, *user);
        else
            NewUser(parent);
    };
    dialogs.groupDialog = [](QWidget* parent, CRef<CGroup> group) {
        if (group)
            EditGroupProperties(parent, *group);
        else
            NewGroup(parent);
    };
}
