/*
 * Shows the console's copy of the configuration as a tree and turns menu, key and mouse actions
 * into engine requests or dialogs. The session's change codes reach OnViewUpdate, which adds each
 * fixed node once when its list is retrieved, hangs records under those nodes and relabels, moves
 * or removes them. PostShowCopy makes a code 0 that reconciles the tree with theConfiguration
 * through ShowCopy. Main-menu actions are kept in m_commands and enabled by IsCommandEnabled,
 * which reads the process-wide dialog openers and the current selection. Context menus are rebuilt
 * on each click from MenuEntries, and OnCommand is the single entry point for every command.
 */
#include "console/WardenhallView.h"

#include "console/ChildDialog.h"
#include "console/ConsoleIds.h"
#include "console/ConsoleSession.h"
#include "console/ConsoleTexts.h"
#include "console/MessageBox.h"
#include "console/WardenhallApp.h"
#include "console/dialogs/LocationDlg.h"
#include "console/session/ConsoleConfiguration.h"
#include "console/session/ViewNotice.h"
#include "engine/NorvaneEngine.h"
#include "engine/access/Group.h"
#include "engine/access/Location.h"
#include "engine/access/LocationArray.h"
#include "engine/access/User.h"
#include "engine/framework/Service.h"
#include "foundation/Format.h"
#include "foundation/ScopedLock.h"
#include "platform/framework/RuntimeClass.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

using namespace ConsoleIds;

namespace {

// InsertNode indexes kNodes by Node value, so the nine rows must follow enum Node's nine
// enumerators before kNodeCount, in the same order.
struct NodeRow {
    const char* text;
    int image;
};
// Labels and pictures of the fixed nodes, by CWardenhallView::Node.
constexpr NodeRow kNodes[] = {
    {ConsoleTexts::kUsersNode, 1},
    {ConsoleTexts::kGroupsNode, 4},
    {ConsoleTexts::kLocationsNode, 0},
    {ConsoleTexts::kServicesNode, 10},
    {ConsoleTexts::kPoliciesNode, 5},
    {ConsoleTexts::kDefaultPoliciesNode, 5},
    {ConsoleTexts::kSystemRightsNode, 5},
    {ConsoleTexts::kDialingNode, 7},
    {ConsoleTexts::kCachingNode, 16},
};

// The service's picture by its running state (0 stopped, 1 running, 2 between).
int ServiceImage(int state) {
    // Any state outside 0 to 2 gets the same picture as a stopped service.
    switch (state) {
    case 0: return 11;
    case 1: return 10;
    case 2: return 12;
    default: return 11;
    }
}

// The new-service commands and the class each makes.
constexpr struct {
    // OnNewService passes className to CRuntimeClass::CreateObject; it must name a registered
    // class that derives from CService, or the command opens nothing.
    int id;
    const char* className;
} kNewServices[] = {
    {kNewRemoteControlService, "CRemoteControlService"},
    {kNewDNSService, "CDNSService"},
    {kNewSOCKSService, "CSOCKSService"},
    {kNewVDOLiveService, "CVDOLiveService"},
    {kNewRealAudioService, "CRealAudioService"},
    {kNewFTPService, "CFTPService"},
    {kNewPOP3Service, "CPOP3Service"},
    {kNewWWWService, "CWWWService"},
    {kNewUDPMappingService, "CUDPMappingService"},
    {kNewTCPMappingService, "CTCPMappingService"},
    {kNewTelnetService, "CTelnetService"},
};

// IsCommandEnabled and OnCommand use this linear scan over the eleven rows so that every New
// service command is treated alike.
bool IsNewService(int id) {
    for (const auto& row : kNewServices)
        if (row.id == id)
            return true;
    return false;
}

// Returns null for an id with no row in ConsoleTexts::kViewCommands, but the menu builders use the
// result directly, so every id put in a menu needs a row there.
const ConsoleTexts::ViewCommandText* CommandText(int id) {
    for (const ConsoleTexts::ViewCommandText& row : ConsoleTexts::kViewCommands)
        if (row.id == id)
            return &row;
    return nullptr;
}

// A separator in a menu's entries; the new-service submenu.
constexpr int kSeparator = 0;
// kSeparator and kNewServiceSubmenu are only markers inside entry lists; AddCommands and
// ShowContextMenu expand them, and they never reach OnCommand.
constexpr int kNewServiceSubmenu = -1;

// A function-local static, so every view shares one set of openers, built on first use; SetDialogs
// replaces it for all views at once.
CConfigurationDialogs& InstalledDialogs() {
    static CConfigurationDialogs dialogs;
    return dialogs;
}

// The position of the location with that filter text in the copy, -1 for none, and the count.
std::pair<int, int> LocationPlace(const std::string& filter) {
    // The index and the count are read under one lock so they agree with each other. With three
    // locations and a filter matching the last one, the result is {2, 3}, and Demote then stops
    // because at equals count - 1.
    CLocationArray& locations = theConfiguration.GetLocations();
    CScopedLock lock(locations);
    CLocation* location = locations.FindLocation(filter);
    return {location ? locations.IndexOf(location) : -1, static_cast<int>(locations.GetSize())};
}

}  // namespace

CWardenhallView::CWardenhallView(QWidget* parent) : CWHTreeView(parent) {
    setObjectName("configurationView");
    // Double clicks go to OnItemDoubleClicked, which opens the node dialogs or a record's
    // properties.
    connect(this, &QTreeWidget::itemDoubleClicked, this, &CWardenhallView::OnItemDoubleClicked);
}

CWardenhallView::~CWardenhallView() = default;

void CWardenhallView::SetDialogs(CConfigurationDialogs dialogs) { InstalledDialogs() = std::move(dialogs); }

const CConfigurationDialogs& CWardenhallView::Dialogs() { return InstalledDialogs(); }

// The notice carries code 0 to the configuration target instead of calling ShowCopy here, so the
// rebuild runs through OnViewUpdate in the view's own thread.
void CWardenhallView::PostShowCopy() { theApp.Views().Post({ViewTargets::kConfiguration, 0, nullptr}); }

// --- Change codes ---------------------------------------------------------------------------

void CWardenhallView::InsertNode(Node node) {
    // A second retrieval of the same list keeps the existing node and its children.
    if (m_nodes[node])
        return;
    // Default Policies and System Rights go under Policies; code 40 inserts Policies first, and
    // while m_nodes[kPolicies] is null they would land at the root.
    QTreeWidgetItem* parent = node == kDefaultPolicies || node == kSystemRights ? m_nodes[kPolicies] : nullptr;
    m_nodes[node] = InsertItem(parent, kNodes[node].text, kNodes[node].image);
}

void CWardenhallView::AddUnder(Node node, const CRef<CObject>& object) {
    // Objects that are not tree records are dropped without effect; a null parentHandle (node not
    // yet inserted) puts the record at the root.
    CRef<CWHTreeItem> record(dynamic_cast<CWHTreeItem*>(object.Get()));
    if (!record)
        return;
    record->parentHandle = m_nodes[node];
    AddItem(std::move(record));
}

void CWardenhallView::OnViewUpdate(UINT code, const CRef<CObject>& object) {
    // The lock is held until the function ends, so UpdateCommands also runs with the items stable.
    std::lock_guard lock(ItemsMutex());
    CObject* target = object.Get();
    switch (code) {
    case 0: ShowCopy(); break;
    case ViewCodes::kSessionEnded:
        // Records go first, then m_nodes is cleared so the next session's retrievals recreate the
        // nodes, then the remaining top-level items are deleted. Clearing the flags keeps the
        // Dialing and Caching dialogs closed until their data is fetched again.
        RemoveAllItems();
        for (QTreeWidgetItem*& node : m_nodes)
            node = nullptr;
        m_dialerFetched = m_cacheFetched = false;
        // Always deleting item 0 works because each deletion moves the following items down one
        // place.
        while (topLevelItemCount() > 0)
            DeleteTreeItem(topLevelItem(0));
        break;
    case RCPOperations::kRetrieveUsers:
        InsertNode(kUsers);
        InsertNode(kGroups);
        break;
    case RCPOperations::kNotifyUserAdded: AddUnder(kUsers, object); break;
    case RCPOperations::kNotifyGroupAdded: AddUnder(kGroups, object); break;
    case RCPOperations::kNotifyServiceAdded: AddUnder(kServices, object); break;
    case RCPOperations::kNotifyLocationAdded: AddUnder(kLocations, object); break;
    case RCPOperations::kNotifyUserDeleted:
    case RCPOperations::kNotifyGroupDeleted:
    case RCPOperations::kNotifyServiceDeleted:
    // The item is found by the identity of the notice's object, not by its label.
    case RCPOperations::kNotifyLocationDeleted: RemoveItem(FindItemByObject(target)); break;
    case RCPOperations::kRetrieveServices: InsertNode(kServices); break;
    case RCPOperations::kNotifyServiceModified:
    case RCPOperations::kNotifyLocationModified:
        // The label is rebuilt from the object itself: a service's name, or a location's filter
        // text, read under the lock of the copy's locations array.
        if (CWHTreeItem* record = FindItemByObject(target)) {
            if (auto* service = dynamic_cast<CService*>(target))
                record->text = service->GetName();
            else if (auto* location = dynamic_cast<CLocation*>(target)) {
                CScopedLock locations(theConfiguration.GetLocations());
                record->text = location->GetFilter();
            }
            RefreshItem(record);
        }
        break;
    case RCPOperations::kNotifyServiceState:
        // The dynamic_cast guards the static_cast below, so a state notice about something other
        // than a service changes nothing.
        if (CWHTreeItem* record = FindItemByObject(target); record && dynamic_cast<CService*>(target)) {
            record->image = ServiceImage(static_cast<CService*>(target)->GetRunState());
            RefreshItem(record);
        }
        break;
    case RCPOperations::kRetrievePolicies:
        InsertNode(kPolicies);
        InsertNode(kDefaultPolicies);
        InsertNode(kSystemRights);
        break;
    case RCPOperations::kRetrieveLocations: InsertNode(kLocations); break;
    // Only the tree item moves, one step within its parent; the order itself comes from the
    // engine's notice.
    case RCPOperations::kNotifyLocationPromoted: MoveItemUp(FindItemByObject(target)); break;
    case RCPOperations::kNotifyLocationDemoted: MoveItemDown(FindItemByObject(target)); break;
    case RCPOperations::kRetrieveDialer:
        InsertNode(kDialing);
        // OnItemDoubleClicked reads this flag before opening the dialer sheet.
        m_dialerFetched = true;
        break;
    case RCPOperations::kRetrieveCache:
        InsertNode(kCaching);
        m_cacheFetched = true;
        break;
    default: break;
    }
    // Every code, including ignored ones, recomputes enablement, because the selected record may
    // have been added or removed.
    UpdateCommands();
}

// First collects counted references under each container's own lock, so the objects stay alive
// after the locks are released, then applies them to the tree while holding the locations lock, as
// the location-modified case does when it reads filter text.
void CWardenhallView::ShowCopy() {
    // What the copy holds now, each container read under its own lock.
    std::vector<std::pair<Node, CRef<CObject>>> objects;
    {
        CGroupMemberDatabase& database = theConfiguration.GetUserDatabase();
        CScopedLock lock(database);
        for (const auto& [name, entry] : database)
            objects.emplace_back(dynamic_cast<CUser*>(entry) ? kUsers : kGroups, CRef<CObject>(entry));
    }
    {
        CLocationArray& locations = theConfiguration.GetLocations();
        CScopedLock lock(locations);
        for (std::size_t n = 0; n < locations.GetSize(); ++n)
            objects.emplace_back(kLocations, CRef<CObject>(locations.GetLocation(n)));
    }
    {
        CServiceManager& services = theConfiguration.GetServiceManager();
        CScopedLock lock(services);
        for (const auto& [name, service] : services)
            objects.emplace_back(kServices, CRef<CObject>(service));
    }
    CScopedLock locations(theConfiguration.GetLocations());
    for (const auto& [node, object] : objects) {
        if (!object)
            continue;
        if (CWHTreeItem* record = FindItemByObject(object.Get())) {
            // A temporary record on the same object supplies the label its constructor derives.
            // Only the text is copied, so the existing item keeps its kind, position and picture;
            // for example, a service picture set by code 35 stays.
            CWHTreeItem fresh(object, "");
            record->text = fresh.text;
            RefreshItem(record);
            continue;
        }
        // New records go under their node's item, or at the root while that node is missing.
        AddUnder(node, CRef<CObject>::Adopt(new CWHTreeItem(object, "")));
    }
}

// --- Commands -------------------------------------------------------------------------------

void CWardenhallView::AddCommands(QMenu* menu) {
    // The New submenu holds user, group and location, then a separator, then the eleven services.
    // Each of its non-separator actions is recorded by the id in its data.
    QMenu* add = menu->addMenu(QString::fromLatin1(ConsoleTexts::kNewMenuText));
    for (int id : {kNewUser, kNewGroup, kNewLocation})
        add->addAction(QString::fromLatin1(CommandText(id)->menuText))->setData(id);
    add->addSeparator();
    for (const auto& row : kNewServices)
        add->addAction(QString::fromLatin1(CommandText(row.id)->menuText))->setData(row.id);
    // Separators are skipped because they carry no command id.
    for (QAction* action : add->actions())
        if (!action->isSeparator())
            m_commands[action->data().toInt()] = action;
    menu->addSeparator();
    for (int id : {kStartService, kStopService, kSeparator, kPromoteLocation, kDemoteLocation, kSeparator, kDelete,
                   kProperties}) {
        if (id == kSeparator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromLatin1(CommandText(id)->menuText));
        action->setData(id);
        m_commands[id] = action;
    }
    for (auto& [id, action] : m_commands)
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    // Enablement is recomputed just before the menu opens, because the selection can change
    // without any change code.
    connect(menu, &QMenu::aboutToShow, this, &CWardenhallView::UpdateCommands);
    UpdateCommands();
}

void CWardenhallView::UpdateCommands() {
    for (auto& [id, action] : m_commands)
        action->setEnabled(IsCommandEnabled(id));
}

// New commands depend only on installed openers, and New Location is always enabled. Every other
// command needs a selected record. For example, with a location selected and no service sheet
// installed, Properties and Promote are enabled but Start is not. Being online is not checked
// here; OnCommand returns quietly when off-line.
bool CWardenhallView::IsCommandEnabled(int id) const {
    const CConfigurationDialogs& dialogs = Dialogs();
    if (id == kNewUser)
        return static_cast<bool>(dialogs.userSheet);
    if (id == kNewGroup)
        return static_cast<bool>(dialogs.groupDialog);
    if (IsNewService(id))
        return static_cast<bool>(dialogs.serviceSheet);
    if (id == kNewLocation)
        return true;
    CWHTreeItem* record = SelectedRecord();
    if (record == nullptr)
        return false;
    switch (id) {
    case kProperties:
        switch (record->kind) {
        case CWHTreeItem::kUser: return static_cast<bool>(dialogs.userSheet);
        case CWHTreeItem::kGroup: return static_cast<bool>(dialogs.groupDialog);
        case CWHTreeItem::kService: return static_cast<bool>(dialogs.serviceSheet);
        case CWHTreeItem::kLocation: return true;
        default: return false;
        }
    case kDelete: return true;
    case kStartService:
    case kStopService: return record->kind == CWHTreeItem::kService;
    case kPromoteLocation:
    case kDemoteLocation: return record->kind == CWHTreeItem::kLocation;
    default: return false;
    }
}

void CWardenhallView::OnCommand(int id) {
    IConsoleSession& session = ConsoleSession();
    const CConfigurationDialogs& dialogs = Dialogs();
    switch (id) {
    case kNewUser:
        // A null reference asks the opener for a new user or group.
        if (dialogs.userSheet)
            dialogs.userSheet(this, nullptr);
        return;
    case kNewGroup:
        if (dialogs.groupDialog)
            dialogs.groupDialog(this, nullptr);
        return;
    case kNewLocation: OnLocation(nullptr); return;
    case kProperties: OnProperties(); return;
    case kDelete: OnDelete(); return;
    case kStartService:
    case kStopService: {
        CWHTreeItem* record = SelectedRecord();
        if (record == nullptr || record->kind != CWHTreeItem::kService || !session.IsOnline())
            return;
        // Start formats the state text from 1 and Stop formats it from 0; the service is named by
        // its tree label.
        session.QueueMessage(RCPOperations::kStartStopService, record->text,
                             FormatText(ConsoleTexts::kServiceState, id == kStartService ? 1 : 0), {});
        return;
    }
    case kPromoteLocation:
    case kDemoteLocation: {
        CWHTreeItem* record = SelectedRecord();
        if (record == nullptr || !session.IsOnline())
            return;
        // The position comes from the copy, not the tree; at < 0 means the label names no location
        // there.
        auto [at, count] = LocationPlace(record->text);
        // Promoting the first location or demoting the last would change nothing.
        if (at < 0 || (id == kPromoteLocation && at == 0) || (id == kDemoteLocation && at == count - 1))
            return;
        session.QueueMessage(id == kPromoteLocation ? RCPOperations::kPromoteLocation : RCPOperations::kDemoteLocation,
                             record->text, {}, {});
        return;
    }
    default:
        if (IsNewService(id))
            OnNewService(id);
        return;
    }
}

void CWardenhallView::OnNewService(int id) {
    const CConfigurationDialogs& dialogs = Dialogs();
    if (!dialogs.serviceSheet)
        return;
    for (const auto& row : kNewServices) {
        if (row.id != id)
            continue;
        CRef<CService> service =
            CRef<CService>::Adopt(dynamic_cast<CService*>(CRuntimeClass::CreateObject(row.className)));
        if (service)
            dialogs.serviceSheet(this, std::move(service), true);
        return;
    }
}

void CWardenhallView::OnDelete() {
    // The lock keeps the selected record's kind and label stable while the request is built.
    std::lock_guard lock(ItemsMutex());
    CWHTreeItem* record = SelectedRecord();
    if (record == nullptr || !ConsoleSession().IsOnline())
        return;
    WORD op = 0;
    switch (record->kind) {
    case CWHTreeItem::kUser: op = RCPOperations::kDeleteUser; break;
    case CWHTreeItem::kGroup: op = RCPOperations::kDeleteGroup; break;
    case CWHTreeItem::kLocation: op = RCPOperations::kDeleteLocation; break;
    case CWHTreeItem::kService: op = RCPOperations::kDeleteService; break;
    // Records of any other kind queue nothing.
    default: return;
    }
    ConsoleSession().QueueMessage(op, record->text, {}, {});
}

void CWardenhallView::OnProperties() {
    // The object is held from here on: the dialog's loop may remove the record.
    int kind = CWHTreeItem::kNoKind;
    CRef<CObject> object;
    {
        // The lock covers only the copy of kind and object. It is released before any dialog,
        // because OnViewUpdate takes the same lock and can run during the dialog's loop.
        std::lock_guard lock(ItemsMutex());
        if (CWHTreeItem* record = SelectedRecord()) {
            kind = record->kind;
            object = record->object;
        }
    }
    const CConfigurationDialogs& dialogs = Dialogs();
    switch (kind) {
    case CWHTreeItem::kUser:
        if (dialogs.userSheet)
            dialogs.userSheet(this, CRef<CUser>(dynamic_cast<CUser*>(object.Get())));
        break;
    case CWHTreeItem::kGroup:
        if (dialogs.groupDialog)
            dialogs.groupDialog(this, CRef<CGroup>(dynamic_cast<CGroup*>(object.Get())));
        break;
    case CWHTreeItem::kLocation: OnLocation(object); break;
    case CWHTreeItem::kService:
        if (dialogs.serviceSheet)
            dialogs.serviceSheet(this, CRef<CService>(dynamic_cast<CService*>(object.Get())), false);
        break;
    default: break;
    }
}

void CWardenhallView::OnLocation(CRef<CObject> location) {
    // For New Location, or an object that is not a CLocation, the dialog gets a null location.
    CLocationDlg dialog(CRef<CLocation>(dynamic_cast<CLocation*>(location.Get())), this);
    ExecChildDialog(dialog);
}

void CWardenhallView::OnItemDoubleClicked(QTreeWidgetItem* item) {
    const CConfigurationDialogs& dialogs = Dialogs();
    // Dialing and Caching open only after their data was fetched. Default Policies and System
    // Rights share one opener, told apart by the bool.
    if (item == m_nodes[kDialing]) {
        if (m_dialerFetched && dialogs.dialerSheet)
            dialogs.dialerSheet(this);
    } else if (item == m_nodes[kCaching]) {
        if (m_cacheFetched && dialogs.cacheSheet)
            dialogs.cacheSheet(this);
    } else if (item == m_nodes[kDefaultPolicies] || item == m_nodes[kSystemRights]) {
        if (dialogs.defaultPolicy)
            dialogs.defaultPolicy(this, item == m_nodes[kSystemRights]);
    } else if (RecordOf(item) != nullptr) {
        // The item is made current because OnProperties acts on the selection, not on the clicked
        // item.
        setCurrentItem(item);
        OnProperties();
    }
    // Other fixed nodes expand and collapse as the tree does by itself.
}

// --- Context menus and keys -----------------------------------------------------------------

std::vector<int> CWardenhallView::MenuEntries(int menuId) {
    switch (menuId) {
    // ShowContextMenu expands kNewServiceSubmenu into all eleven New service entries.
    case kNewMenu: return {kNewUser, kNewGroup, kNewLocation, kNewServiceSubmenu};
    case kUserMenu: return {kNewUser, kSeparator, kDelete, kProperties};
    case kGroupMenu: return {kNewGroup, kSeparator, kDelete, kProperties};
    case kLocationMenu: return {kNewLocation, kSeparator, kPromoteLocation, kDemoteLocation, kSeparator, kDelete,
                                kProperties};
    case kServiceMenu: return {kNewServiceSubmenu, kSeparator, kStartService, kStopService, kSeparator, kDelete,
                               kProperties};
    default: return {};
    }
}

int CWardenhallView::ContextMenuOf(const QTreeWidgetItem* item) const {
    if (item == nullptr)
        return 0;
    // Fixed nodes are checked first, so each of them opens the New menu and never reaches
    // RecordOf.
    for (QTreeWidgetItem* node : m_nodes)
        if (node == item)
            return kNewMenu;
    CWHTreeItem* record = RecordOf(item);
    if (record == nullptr)
        return 0;
    switch (record->kind) {
    case CWHTreeItem::kUser: return kUserMenu;
    case CWHTreeItem::kGroup: return kGroupMenu;
    case CWHTreeItem::kLocation: return kLocationMenu;
    case CWHTreeItem::kService: return kServiceMenu;
    default: return 0;
    }
}

void CWardenhallView::ShowContextMenu(QTreeWidgetItem* item, const QPoint& globalPos) {
    int menuId = ContextMenuOf(item);
    if (menuId == 0)
        return;
    // Record items become current because IsCommandEnabled and OnCommand read the selection.
    if (menuId != kNewMenu)
        setCurrentItem(item);
    QMenu menu(this);
    for (int id : MenuEntries(menuId)) {
        if (id == kSeparator) {
            menu.addSeparator();
        } else if (id == kNewServiceSubmenu) {
            QMenu* services = menu.addMenu(QString::fromLatin1(ConsoleTexts::kNewServiceMenuText));
            for (const auto& row : kNewServices) {
                QAction* action = services->addAction(QString::fromLatin1(CommandText(row.id)->contextText));
                action->setData(row.id);
                // These actions belong to the local menu, not to m_commands, so their enabled
                // state is set once when the menu is built.
                action->setEnabled(IsCommandEnabled(row.id));
            }
        } else {
            QAction* action = menu.addAction(QString::fromLatin1(CommandText(id)->contextText));
            action->setData(id);
            action->setEnabled(IsCommandEnabled(id));
        }
    }
    // exec blocks until an entry is chosen, or returns null when the menu is dismissed. The chosen
    // command runs after the menu closes, using the id stored in the action's data.
    if (QAction* chosen = menu.exec(globalPos + QPoint(5, 0)))
        OnCommand(chosen->data().toInt());
}

void CWardenhallView::contextMenuEvent(QContextMenuEvent* event) {
    // itemAt expects viewport coordinates, so the event's global position is mapped first. Clicks
    // on empty space go to the base class.
    QTreeWidgetItem* item = itemAt(viewport()->mapFromGlobal(event->globalPos()));
    if (item == nullptr) {
        CWHTreeView::contextMenuEvent(event);
        return;
    }
    event->accept();
    ShowContextMenu(item, event->globalPos());
}

void CWardenhallView::mousePressEvent(QMouseEvent* event) {
    // Swallowing a right press on a fixed node stops the base class from selecting it; the context
    // menu event still follows.
    if (event->button() == Qt::RightButton && ContextMenuOf(itemAt(event->pos())) == kNewMenu) {
        event->accept();
        return;
    }
    CWHTreeView::mousePressEvent(event);
}

void CWardenhallView::keyPressEvent(QKeyEvent* event) {
    // The key is accepted even when OnDelete queues nothing (no record, or off-line), so the base
    // class never handles Delete.
    if (event->key() == Qt::Key_Delete) {
        OnDelete();
        event->accept();
        return;
    }
    CWHTreeView::keyPressEvent(event);
}
