/*
 * Builds the console's main window in a fixed order. Commands come first, as QActions keyed by
 * command id; the menus, tool bar and status bar then reuse those actions, and last come the two
 * panes, which add their own entries to the view menus made earlier. Each command's trigger calls
 * a member of the global application object. A timer refreshes the lock-key panes, and it runs
 * only when the key states can be read. On its first showing the window grows to a share of the
 * screen's height, centres itself and gives the activity pane its exact width; closing asks the
 * application first.
 */
#include "console/MainFrame.h"

#include "console/ActivityView.h"
#include "console/ConsoleIds.h"
#include "console/ConsoleImages.h"
#include "console/ConsoleTexts.h"
#include "console/KeyIndicators.h"
#include "console/ScaledLayout.h"
#include "console/WardenhallApp.h"
#include "console/WardenhallView.h"

#include <QAction>
#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using ConsoleIds::kAppAbout;
using ConsoleIds::kAppExit;
using ConsoleIds::kChangePassword;
using ConsoleIds::kGoOffline;
using ConsoleIds::kGoOnline;
using ConsoleIds::kHelpFinder;
using ConsoleIds::kOnlineOptions;
using ConsoleIds::kSaveChanges;
using ConsoleIds::kShutdownEngine;

// How often the lock-key panes are brought up to date.
constexpr int kIndicatorPeriodMs = 250;

// The tool bar's commands and their pictures in the tool bar strip; 0 is the gap.
constexpr struct {
    // The command id, and the index of its picture in the tool bar strip
    // (ConsoleImages::kToolBarFile); for the gap entry the picture is never read.
    int id;
    int picture;
} kToolBarButtons[] = {
    {kGoOnline, 0},
    {kGoOffline, 1},
    {kOnlineOptions, 2},
    {0, -1},
    {kSaveChanges, 3},
};

// Enables a view menu once something is in it: an empty menu stays greyed.
class CViewMenuWatcher : public QObject {
public:
    using QObject::QObject;
    // Counts the menu's actions on each add or remove and enables the menu's title entry only for
    // a positive count. It returns false so the menu still handles the event. For example, a menu
    // holding one action that gets ActionRemoved counts 1 - 1 = 0 and is greyed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved) {
            auto* menu = static_cast<QMenu*>(watched);
            // The event comes before a removed action has left the menu.
            int count = static_cast<int>(menu->actions().size()) - (event->type() == QEvent::ActionRemoved ? 1 : 0);
            menu->menuAction()->setEnabled(count > 0);
        }
        return false;
    }
};

// A sunken, centred pane as wide as `text` plus 12 pixels, so it keeps its width while
// UpdateIndicators blanks it. The label starts with no text.
QLabel* MakeIndicator(const char* text) {
    auto* label = new QLabel;
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QString::fromLatin1(text)) + 12);
    return label;
}

}  // namespace

// The order matters: menus, tool bar and panes find their actions through Action, which finds them
// only after CreateCommands. CreatePanes also fills the view menus that CreateMenus made.
CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    setWindowIcon(ConsoleImages::ApplicationIcon());
    resize(ScaledSize(this, kWidth, kHeight));
    CreateCommands();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    CreatePanes();
}

CMainFrame::~CMainFrame() = default;

// Null for an id that has no entry in ConsoleTexts::kCommands.
QAction* CMainFrame::Action(int id) const {
    auto found = m_actions.find(id);
    return found == m_actions.end() ? nullptr : found->second;
}

void CMainFrame::CreateCommands() {
    for (const ConsoleTexts::CommandText& command : ConsoleTexts::kCommands) {
        // A menu text splits at its first tab: the label is before it and the shortcut after it,
        // so "Save\tCtrl+S" gives the label "Save" and the shortcut Ctrl+S. The prompt splits at
        // its first newline into the status tip and the tool tip.
        QString menuText = QString::fromLatin1(command.menuText);
        QString shortcut = menuText.section(QLatin1Char('\t'), 1);
        QString prompt = QString::fromLatin1(command.prompt);
        auto* action = new QAction(menuText.section(QLatin1Char('\t'), 0, 0), this);
        if (!shortcut.isEmpty())
            action->setShortcut(QKeySequence(shortcut));
        action->setStatusTip(prompt.section(QLatin1Char('\n'), 0, 0));
        action->setToolTip(prompt.section(QLatin1Char('\n'), 1));
        action->setData(command.id);
        m_actions[command.id] = action;
    }
    // Each id here is looked up with m_actions[id] without a check, so each is expected to have an
    // action from kCommands. The lambda keeps the member pointer and calls it on theApp.
    const std::pair<int, void (CWardenhallApp::*)()> handlers[] = {
        {kGoOnline, &CWardenhallApp::OnGoOnline},
        {kGoOffline, &CWardenhallApp::OnGoOffline},
        {kSaveChanges, &CWardenhallApp::OnSaveChanges},
        {kChangePassword, &CWardenhallApp::OnChangePassword},
        {kOnlineOptions, &CWardenhallApp::OnOnlineOptions},
        {kShutdownEngine, &CWardenhallApp::OnShutdownEngine},
        {kAppAbout, &CWardenhallApp::OnAppAbout},
        {kAppExit, &CWardenhallApp::OnAppExit},
        {kHelpFinder, &CWardenhallApp::WinHelp},
    };
    for (const auto& [id, handler] : handlers)
        connect(m_actions[id], &QAction::triggered, this, [handler] { (theApp.*handler)(); });
    // Shortcuts work in every window of the frame, the panes included.
    addActions({m_actions[kGoOnline], m_actions[kHelpFinder]});
}

void CMainFrame::CreateMenus() {
    QMenu* file = menuBar()->addMenu(QString::fromLatin1(ConsoleTexts::kFileMenu));
    file->addActions({Action(kGoOnline), Action(kGoOffline)});
    file->addSeparator();
    file->addActions({Action(kSaveChanges), Action(kChangePassword), Action(kOnlineOptions)});
    file->addSeparator();
    file->addAction(Action(kShutdownEngine));
    file->addSeparator();
    file->addAction(Action(kAppExit));

    // One watcher, owned by the frame, serves both view menus. They start greyed and become
    // enabled as the panes add their commands in CreatePanes.
    auto* watcher = new CViewMenuWatcher(this);
    m_configurationMenu = menuBar()->addMenu(QString::fromLatin1(ConsoleTexts::kConfigurationMenu));
    m_activityMenu = menuBar()->addMenu(QString::fromLatin1(ConsoleTexts::kActivityMenu));
    for (QMenu* menu : {m_configurationMenu, m_activityMenu}) {
        menu->menuAction()->setEnabled(false);
        menu->installEventFilter(watcher);
    }

    QMenu* help = menuBar()->addMenu(QString::fromLatin1(ConsoleTexts::kHelpMenu));
    help->addAction(Action(kHelpFinder));
    help->addSeparator();
    help->addAction(Action(kAppAbout));
}

void CMainFrame::CreateToolBar() {
    m_toolBar = new QToolBar(QString::fromLatin1(ConsoleTexts::kToolBar), this);
    // QMainWindow's saveState and restoreState need the object name to find the tool bar.
    m_toolBar->setObjectName("toolBar128");
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_toolBar->setIconSize(QSize(ConsoleImages::kImageWidth, ConsoleImages::kImageHeight));
    for (const auto& button : kToolBarButtons) {
        if (button.id == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* action = Action(button.id);
        // The icon is set on the shared action, so the menu entry of that command shows the
        // picture too.
        action->setIcon(QIcon(ConsoleImages::StripPicture(ConsoleImages::kToolBarFile, button.picture)));
        m_toolBar->addAction(action);
    }
    addToolBar(Qt::TopToolBarArea, m_toolBar);
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    auto* idle = new QLabel(QString::fromLatin1(ConsoleTexts::kIdleMessage));
    // The message pane stretches over the free width; the indicators sit to its right as permanent
    // widgets.
    bar->addWidget(idle, 1);
    m_capsIndicator = MakeIndicator(ConsoleTexts::kCapsIndicator);
    m_numIndicator = MakeIndicator(ConsoleTexts::kNumIndicator);
    m_scrollIndicator = MakeIndicator(ConsoleTexts::kScrollIndicator);
    for (QLabel* indicator : {m_capsIndicator, m_numIndicator, m_scrollIndicator})
        bar->addPermanentWidget(indicator);
    m_indicatorTimer = new QTimer(this);
    connect(m_indicatorTimer, &QTimer::timeout, this, &CMainFrame::UpdateIndicators);
    // When the key states cannot be read, the timer never starts, and only the single refresh on
    // the first showing sets the panes.
    if (QueryLockKeyStates().known)
        m_indicatorTimer->start(kIndicatorPeriodMs);
}

void CMainFrame::UpdateIndicators() {
    LockKeyStates states = QueryLockKeyStates();
    // Each pane shows its own label while its key is on and is blank while it is off.
    m_capsIndicator->setText(states.caps ? ConsoleTexts::kCapsIndicator : "");
    m_numIndicator->setText(states.num ? ConsoleTexts::kNumIndicator : "");
    m_scrollIndicator->setText(states.scroll ? ConsoleTexts::kScrollIndicator : "");
}

void CMainFrame::CreatePanes() {
    m_splitter = new QSplitter(Qt::Horizontal, this);
    // Neither pane can be dragged down to zero width.
    m_splitter->setChildrenCollapsible(false);
    m_activityPane = new CActivityView(m_splitter);
    m_configurationPane = new CWardenhallView(m_splitter);
    m_activityPane->AddCommands(m_activityMenu);
    m_configurationPane->AddCommands(m_configurationMenu);
    m_splitter->addWidget(m_activityPane);
    m_splitter->addWidget(m_configurationPane);
    // The activity pane keeps its width as the window grows; the configuration pane takes the rest.
    m_splitter->setStretchFactor(0, 0);
    // Stretch index 0 is the activity pane and index 1 the configuration pane, the order in which
    // they were added.
    m_splitter->setStretchFactor(1, 1);
    // These sizes are provisional, because the splitter does not have its real width yet;
    // showEvent sets them again.
    m_splitter->setSizes({ScaledWidth(this, kActivityPaneWidth), ScaledWidth(this, kConfigurationPaneWidth)});
    setCentralWidget(m_splitter);
    // Focus given to the frame goes on to the activity pane.
    setFocusProxy(m_activityPane);
}

// Go On-line is enabled exactly when the other four are disabled. Options, About, Exit and Help
// are left as they are.
void CMainFrame::EnableCommands(bool online) {
    for (int id : {kGoOffline, kSaveChanges, kChangePassword, kShutdownEngine})
        Action(id)->setEnabled(online);
    Action(kGoOnline)->setEnabled(!online);
}

// Runs its placing only once, guarded by m_placed. Example: with 1000 pixels of available height,
// 75% gives 750, more than 440, so the window becomes 750 tall. On a 500-pixel screen, max(440,
// 375) gives 440, which fits under 500. The frame geometry includes the title bar, so the whole
// window is centred.
void CMainFrame::showEvent(QShowEvent* event) {
    if (!m_placed) {
        m_placed = true;
        if (QScreen* screen = this->screen()) {
            const QRect available = screen->availableGeometry();
            // Taller where the screen has room, never taller than the screen.
            const int tall = std::max(height(), available.height() * kScreenHeightShare / 100);
            resize(width(), std::min(tall, available.height()));
            QRect frame = frameGeometry();
            frame.moveCenter(available.center());
            move(frame.topLeft());
        }
        // The splitter shares out only the width it has: the left pane gets exactly its own.
        layout()->activate();
        const int activity = ScaledWidth(this, kActivityPaneWidth);
        // Example: a splitter 800 wide with a 5-pixel handle and a 400-pixel activity pane leaves
        // 395. A quarter of the configuration width is the floor, so a narrow window never gives
        // the right pane a zero or negative size.
        int rest = m_splitter->width() - m_splitter->handleWidth() - activity;
        m_splitter->setSizes({activity, std::max(rest, ScaledWidth(this, kConfigurationPaneWidth) / 4)});
        m_activityPane->setFocus();
        UpdateIndicators();
    }
    QMainWindow::showEvent(event);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // An ignored close event keeps the window open.
    if (!theApp.ConfirmExit()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
