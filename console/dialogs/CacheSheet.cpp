/*
 * Builds the cache property sheet: a General page of switches and numbers, and two pages that edit
 * request-filter trees for what to cache and what to purge, all bound to the console
 * configuration's web cache object. Each page reads that object under its lock in Reload and moves
 * the values into controls through DoDataExchange. Store writes them back. The two filter pages
 * edit a private working collection, and nothing reaches the cache's live filters until their
 * Store copies it over. StoreUnderLock runs the stores while holding the cache's lock, OnApplied
 * queues an update request when on-line, and a cache notification reloads all three pages.
 */
#include "console/dialogs/CacheSheet.h"

#include "console/ChildDialog.h"
#include "console/ConsoleIds.h"
#include "console/ConsoleImages.h"
#include "console/ConsoleSession.h"
#include "console/ConsoleTexts.h"
#include "console/RequestFilterTree.h"
#include "console/ViewDispatcher.h"
#include "console/WardenhallApp.h"
#include "console/WardenhallView.h"
#include "console/dialogs/UserDialogKit.h"
#include "console/session/ConsoleConfiguration.h"
#include "engine/NorvaneEngine.h"
#include "engine/access/RequestFilterCollection.h"
#include "engine/access/RequestVariables.h"
#include "foundation/ScopedLock.h"
#include "proxies/web/cache/WWWCache.h"
#include "remote/RCPOperations.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <utility>

using UserDialogKit::Numbered;

namespace {

// Control ids: Numbered tags each widget with one, and DDX_Check, DDX_UInt, DDX_Radio and
// IsControlChecked find the widget by that number.
constexpr int kLookups = 1214, kAdditions = 1215, kLimitSize = 1216, kMaxSize = 1219, kAutoPurge = 1220;
constexpr int kDaysVolatile = 1209, kDaysNonVolatile = 1210, kRebuildIndex = 1213;
constexpr int kCacheEverything = 1120, kSpecifyWhat = 1173, kPurgeNow = 1120;
constexpr int kAddFilter = 1237, kAddCriterion = 1238, kDeleteButton = 1229;

// CacheOptions: lookups (value 2) and additions (value 1).
constexpr DWORD kLookupsBit = 2, kAdditionsBit = 1;

// Queues request `op` with three empty strings, on-line only.
void QueueIfOnline(WORD op) {
    IConsoleSession& session = ConsoleSession();
    if (session.IsOnline())
        session.QueueMessage(op, {}, {}, {});
}

// A narrow, right-aligned edit tagged with `id`, used for the unsigned fields that DDX_UInt
// exchanges.
QLineEdit* NumberEdit(int id) {
    auto* edit = Numbered(new QLineEdit, id);
    edit->setAlignment(Qt::AlignRight);
    edit->setMaximumWidth(80);
    return edit;
}

}  // namespace

// --- General ------------------------------------------------------------------------------------

CCacheGeneralPage::CCacheGeneralPage() : CCachePage(ConsoleIds::kCacheGeneralPage) {
    setWindowTitle("General");
    auto* grid = new QGridLayout(this);
    grid->addWidget(Numbered(new QCheckBox("Enable cache lookups"), kLookups), 0, 0, 1, 3);
    grid->addWidget(Numbered(new QCheckBox("Enable additions to cache"), kAdditions), 1, 0, 1, 3);
    grid->addWidget(Numbered(new QCheckBox("Limit cache size to"), kLimitSize), 2, 0);
    grid->addWidget(NumberEdit(kMaxSize), 2, 1);
    grid->addWidget(new QLabel("MB"), 2, 2);
    grid->addWidget(Numbered(new QCheckBox("Purge cache when full"), kAutoPurge), 3, 0, 1, 3);
    grid->addWidget(new QLabel("Number of days before rechecking HTML files"), 4, 0);
    grid->addWidget(NumberEdit(kDaysVolatile), 4, 1);
    grid->addWidget(new QLabel("Number of days before rechecking other files"), 5, 0);
    grid->addWidget(NumberEdit(kDaysNonVolatile), 5, 1);
    auto* rebuild = Numbered(new QPushButton("Rebuild Index"), kRebuildIndex);
    grid->addWidget(rebuild, 6, 0, Qt::AlignLeft);
    // Column 3 and row 7 hold no widgets; stretching them keeps the controls packed at the top
    // left when the page grows.
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(7, 1);
    // Rebuild Index acts at once, not through Apply: it queues the request while on-line and does
    // nothing off-line.
    connect(rebuild, &QPushButton::clicked, this, [] { QueueIfOnline(RCPOperations::kRebuildCacheIndex); });
}

// Returns Reload's result, which is whatever UpdateData(FALSE) reports.
BOOL CCacheGeneralPage::OnInitDialog() { return Reload(); }

BOOL CCacheGeneralPage::Reload() {
    {
        // All getters are read under the cache object's lock, so the fields come from one
        // consistent state; the lock is released before the controls are touched.
        CScopedLock lock(*m_object);
        const DWORD options = m_object->GetCacheOptions();
        // Each box follows one bit: options 3 checks both, 2 only lookups, 1 only additions, 0
        // neither.
        m_lookups = (options & kLookupsBit) != 0;
        m_additions = (options & kAdditionsBit) != 0;
        m_limitSize = m_object->GetLimitCacheSize();
        m_maxSize = m_object->GetMaxSize();
        m_autoPurge = m_object->GetAutoPurge();
        m_daysVolatile = m_object->GetDaysBeforeCheckVolatile();
        m_daysNonVolatile = m_object->GetDaysBeforeCheckNonVolatile();
    }
    // FALSE moves the fields just read into the controls.
    return UpdateData(FALSE);
}

// One binding per control id; the same bindings serve both directions of UpdateData.
void CCacheGeneralPage::DoDataExchange(CDataExchange& dx) {
    DDX_Check(dx, kLookups, m_lookups);
    DDX_Check(dx, kAdditions, m_additions);
    DDX_Check(dx, kLimitSize, m_limitSize);
    DDX_UInt(dx, kMaxSize, m_maxSize);
    DDX_Check(dx, kAutoPurge, m_autoPurge);
    DDX_UInt(dx, kDaysVolatile, m_daysVolatile);
    DDX_UInt(dx, kDaysNonVolatile, m_daysNonVolatile);
}

// Writes the fields from the last exchange; it takes no lock itself, and the sheet's
// StoreUnderLock holds the cache's lock around the stores.
void CCacheGeneralPage::Store() {
    m_object->SetMaxSize(m_maxSize);
    m_object->SetDaysBeforeCheckVolatile(m_daysVolatile);
    m_object->SetDaysBeforeCheckNonVolatile(m_daysNonVolatile);
    m_object->SetLimitCacheSize(m_limitSize);
    m_object->SetAutoPurge(m_autoPurge);
    // Only the two bits are rebuilt from the boxes, e.g. lookups on and additions off gives 2; no
    // other bit from GetCacheOptions is carried over.
    m_object->SetCacheOptions((m_lookups ? kLookupsBit : 0) | (m_additions ? kAdditionsBit : 0));
}

// --- The filter pages ---------------------------------------------------------------------------

CCacheFilterPage::CCacheFilterPage(int templateId, int serviceKind)
    : CCachePage(templateId),
      m_serviceKind(serviceKind),
      m_tree(new CRequestFilterTree),
      m_working(std::make_unique<CRequestFilterCollection>()) {
    // When the tree's criterion dialog closes, a Reload deferred while it was open runs now;
    // std::exchange clears the flag first, so one close runs at most one reload.
    connect(m_tree, &CRequestFilterTree::CriterionDialogClosed, this, [this] {
        if (std::exchange(m_reloadPending, false))
            Reload();
    });
}

CCacheFilterPage::~CCacheFilterPage() {
    // The tree (a child) goes after this: it must not keep the working copy that goes now.
    m_tree->SetCollection(m_serviceKind, nullptr);
}

// Wraps the shared tree with Add Filter, Add Criterion and Delete buttons; each click hands the
// button's id to OnTreeButton. The tree gets all extra height (stretch 1).
QWidget* CCacheFilterPage::MakeTreeBox() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree, 1);
    auto* buttons = new QHBoxLayout;
    for (auto [id, text] : {std::pair{kAddFilter, "Add Filter"}, {kAddCriterion, "Add Criterion"}, {kDeleteButton, "Delete"}}) {
        auto* button = Numbered(new QPushButton(text), id);
        // `id = id` copies the binding, because a lambda cannot capture a structured binding by
        // name before C++20.
        connect(button, &QPushButton::clicked, this, [this, id = id] { OnTreeButton(id); });
        buttons->addWidget(button);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    return box;
}

// Always returns TRUE, whatever Reload did.
BOOL CCacheFilterPage::OnInitDialog() {
    Reload();
    return TRUE;
}

void CCacheFilterPage::Reload() {
    // While a criterion dialog is open, the tree keeps its current collection; the reload is only
    // marked and runs when that dialog closes.
    if (m_tree->IsCriterionDialogOpen()) {
        m_reloadPending = true;
        return;
    }
    // A fresh collection is filled under the cache lock together with the subclass's own fields
    // (LoadFields), so both come from one snapshot.
    auto working = std::make_unique<CRequestFilterCollection>();
    {
        CScopedLock lock(*m_object);
        LoadFields();
        working->Copy(Collection(*m_object));
    }
    // The tree is pointed at the new copy before Fill rebuilds its rows from it.
    m_tree->SetCollection(m_serviceKind, working.get());
    m_tree->Fill();
    // The tree shows the new copy before the old one goes.
    m_working = std::move(working);
    // Shows the fields LoadFields set, then lets the subclass enable or disable the tree.
    UpdateData(FALSE);
    UpdateControls();
}

// Replaces the live collection's contents with the working copy; Collection picks which of the
// cache's two filters that is.
void CCacheFilterPage::Store() { Collection(*m_object).Copy(*m_working); }

// The buttons do nothing while ButtonsAct is false, e.g. with Cache everything checked. Any id
// other than the two add buttons, in practice Delete, is handled as a Delete key on the tree.
void CCacheFilterPage::OnTreeButton(int id) {
    if (!ButtonsAct())
        return;
    switch (id) {
    case kAddFilter: m_tree->AddFilter(); break;
    case kAddCriterion: m_tree->AddCriterion(); break;
    default: m_tree->OnKeyUp(Qt::Key_Delete); break;
    }
}

CCacheWhatPage::CCacheWhatPage()
    : CCacheFilterPage(ConsoleIds::kCacheWhatPage, kServiceKindWWW) {
    setWindowTitle("What to cache");
    auto* layout = new QVBoxLayout(this);
    auto* radios = new QButtonGroup(this);
    for (auto [id, text] : {std::pair{kCacheEverything, "Cache everything"},
                            {kSpecifyWhat, "Specify which requests will be cached"}}) {
        auto* radio = Numbered(new QRadioButton(text), id);
        radios->addButton(radio);
        layout->addWidget(radio);
        // Each radio click re-evaluates the tree's enabled state at once, before any data
        // exchange.
        connect(radio, &QRadioButton::clicked, this, [this] { UpdateControls(); });
    }
    layout->addWidget(MakeTreeBox(), 1);
}

// The what-to-cache page edits the cache's cache filter.
CRequestFilterCollection& CCacheWhatPage::Collection(CWWWCache& cache) const { return cache.GetCacheFilter(); }

// Runs under the cache lock from Reload; any nonzero setting selects radio index 1 (Specify).
void CCacheWhatPage::LoadFields() { m_specify = m_object->GetSpecifyWhatToCache() ? 1 : 0; }

// m_specify is the index of the checked radio: 0 Cache everything, 1 Specify which requests.
void CCacheWhatPage::DoDataExchange(CDataExchange& dx) { DDX_Radio(dx, {kCacheEverything, kSpecifyWhat}, m_specify); }

// Reads the live control rather than m_specify, so it follows a click that no exchange has yet
// copied.
bool CCacheWhatPage::ButtonsAct() const { return !IsControlChecked(this, kCacheEverything); }

void CCacheWhatPage::UpdateControls() { Tree()->setEnabled(ButtonsAct()); }

void CCacheWhatPage::Store() {
    // The flag is written before the filter copy, both under the caller's lock.
    m_object->SetSpecifyWhatToCache(static_cast<DWORD>(m_specify));
    CCacheFilterPage::Store();
}

CCachePurgePage::CCachePurgePage()
    : CCacheFilterPage(ConsoleIds::kCachePurgePage, kServiceKindCachePurge) {
    setWindowTitle("What to purge");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeTreeBox(), 1);
    auto* purge = Numbered(new QPushButton("Purge Now"), kPurgeNow);
    layout->addWidget(purge, 0, Qt::AlignLeft);
    // Purge Now queues the purge at once while on-line; it does not store the page's filter edits
    // first.
    connect(purge, &QPushButton::clicked, this, [] { QueueIfOnline(RCPOperations::kPurgeCache); });
}

// The purge page edits the cache's purge filter.
CRequestFilterCollection& CCachePurgePage::Collection(CWWWCache& cache) const { return cache.GetPurgeFilter(); }

// --- The sheet ------------------------------------------------------------------------------------

CCacheSheet::CCacheSheet(QWidget* parent)
    : CRecordedSheetDlg(ConsoleIds::kCacheSheet, theApp.m_cacheSheetWindow, theApp.m_cacheSheetRegistered, parent, true) {}

void CCacheSheet::OnInitDialog() {
    setWindowIcon(ConsoleImages::Image(ConsoleIds::kCacheImage));
    Record();
    setWindowTitle(QString::fromLatin1(ConsoleTexts::kCacheSheetCaption));
    CWWWCache& cache = theConfiguration.GetCache();
    // Every page gets the configuration's cache as its object before being added to the tab sheet.
    for (CCachePage* page : std::initializer_list<CCachePage*>{&m_generalPage, &m_whatPage, &m_purgePage}) {
        page->SetObject(&cache, TRUE);
        TabSheet().AddPage(page);
    }
}

void CCacheSheet::ReloadPages() {
    m_generalPage.Reload();
    m_whatPage.Reload();
    m_purgePage.Reload();
}

// Only view-update events are handled here; all others go to the base. A cache notification
// reloads the pages only once the General page is attached to a sheet, and every view-update event
// counts as handled, even one with an ignored code.
bool CCacheSheet::event(QEvent* event) {
    if (event->type() != CViewUpdateEvent::Type())
        return CRecordedSheetDlg::event(event);
    if (static_cast<CViewUpdateEvent*>(event)->Code() == RCPOperations::kNotifyCache && m_generalPage.GetSheet())
        ReloadPages();
    return true;
}

// Holds the cache's lock for the whole of `storeAll`, so the pages' Store calls land as one
// change.
void CCacheSheet::StoreUnderLock(const std::function<void()>& storeAll) {
    CScopedLock lock(theConfiguration.GetCache());
    storeAll();
}

// After Apply, while on-line, queues the cache update request; off-line nothing is sent.
void CCacheSheet::OnApplied() { QueueIfOnline(RCPOperations::kUpdateCache); }

// Runs the sheet modally and returns ExecChildDialog's result.
int EditCacheProperties(QWidget* parent) {
    CCacheSheet sheet(parent);
    return ExecChildDialog(sheet);
}

void AddCacheSheet(CConfigurationDialogs& dialogs) {
    // The configuration tree's opener; the dialog's result is dropped.
    dialogs.cacheSheet = [](QWidget* parent) { EditCacheProperties(parent); };
}
