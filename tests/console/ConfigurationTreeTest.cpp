// The configuration tree and the activity view over recorded notices: their change-code
// tables, the requests their commands queue, their context menus; and the Location dialog.

#include "console/ActivityView.h"
#include "console/AlertThread.h"
#include "console/ChildDialog.h"
#include "console/ConsoleIds.h"
#include "console/ConsoleImages.h"
#include "console/ViewDispatcher.h"
#include "console/WardenhallView.h"
#include "console/dialogs/LocationDlg.h"
#include "console/session/ConsoleConfiguration.h"
#include "engine/NorvaneEngine.h"
#include "engine/access/Group.h"
#include "engine/access/LocationArray.h"
#include "engine/access/User.h"
#include "engine/framework/Machine.h"
#include "engine/framework/Service.h"
#include "engine/framework/Session.h"
#include "foundation/ScopedLock.h"
#include "platform/framework/RuntimeClass.h"
#include "tests/console/ConsoleTestKit.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace ConsoleIds;
using Request = CRecordingSession::Request;

// sendEvent delivers synchronously, so the view has handled the code and its optional object
// before Notify returns and the tree can be checked at once.
void Notify(QWidget* view, UINT code, CRef<CObject> object = nullptr) {
    CViewUpdateEvent event(code, std::move(object));
    QCoreApplication::sendEvent(view, &event);
}

// Record adopts the object into a CWHTreeItem with the given parent name, empty by default, and
// adopts the wrapper too; add codes such as 22 and 25 take this shape.
CRef<CObject> Record(CObject* object, std::string parent = {}) {
    return CRef<CObject>::Adopt(new CWHTreeItem(CRef<CObject>::Adopt(object), std::move(parent)));
}

// Only one level is read: the direct children of parent, or the top-level items when parent is
// null.
QStringList Labels(const QTreeWidget& tree, QTreeWidgetItem* parent = nullptr) {
    QStringList labels;
    int count = parent ? parent->childCount() : tree.topLevelItemCount();
    for (int n = 0; n < count; ++n)
        labels << (parent ? parent->child(n) : tree.topLevelItem(n))->text(0);
    return labels;
}

// Returns the first exact match anywhere in the tree, or null; several checks use null to show an
// item is gone.
QTreeWidgetItem* Find(const QTreeWidget& tree, const char* label) {
    QList<QTreeWidgetItem*> found = tree.findItems(label, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

// The session is declared before both views, so it is built first and destroyed after them.
class Views : public testing::Test {
protected:
    void SetUp() override { ConsoleImages::LoadImageList(nullptr); }
    // Empties the shared configuration so users, groups and locations added by one test are absent
    // from the next.
    void TearDown() override {
        SetChildDialogAnswerer({});
        EmptyConfiguration(theConfiguration);
    }
    // A location of the copy, with its record sent as code 52.
    CLocation* AddLocation(const char* pattern) {
        // The location goes into the configuration's list and its record wraps it with a plain
        // CRef, not Adopt as Record does; the raw pointer is returned for later move and remove
        // notices.
        auto* location = new CLocation(pattern, "Guest");
        theConfiguration.GetLocations().AddLocation(location);
        Notify(&config, 52, CRef<CObject>::Adopt(new CWHTreeItem(CRef<CObject>(location), "")));
        return location;
    }
    CRef<CService> Service(const char* name) {
        // Creates a CWWWService by runtime class name and names it; the dynamic_cast gives null if
        // the created object is not a CService.
        auto service = CRef<CService>::Adopt(dynamic_cast<CService*>(CRuntimeClass::CreateObject("CWWWService")));
        service->SetName(name);
        return service;
    }

    CRecordingSession session;
    CWardenhallView config;
    CActivityView activity;
};

TEST_F(Views, ConfigurationChangeCodesBuildTheTreeInTheOrderListsComplete) {
    // A location before its root node goes to the root.
    CLocation* early = AddLocation("10.0.0.*");
    // Node codes arrive out of order, yet the tree lists Users, Groups, Locations, Services,
    // Policies, Dialing, Caching, after the location that arrived first.
    for (UINT code : {20u, 50u, 30u, 40u, 60u, 130u})
        Notify(&config, code);
    EXPECT_EQ(Labels(config), QStringList({"10.0.0.*", "Users", "Groups", "Locations", "Services", "Policies",
                                           "Dialing", "Caching"}));
    EXPECT_EQ(Labels(config, config.NodeItem(CWardenhallView::kPolicies)),
              QStringList({"Default Policies", "System Rights"}));
    // Expected image index for each fixed node; the node is printed on a failing check.
    const std::pair<CWardenhallView::Node, int> images[] = {
        {CWardenhallView::kUsers, 1}, {CWardenhallView::kGroups, 4}, {CWardenhallView::kLocations, 0}, {CWardenhallView::kServices, 10}, {CWardenhallView::kPolicies, 5}, {CWardenhallView::kSystemRights, 5}, {CWardenhallView::kDialing, 7}, {CWardenhallView::kCaching, 16}};
    for (auto [node, image] : images)
        EXPECT_EQ(CWHTreeView::ImageOf(config.NodeItem(node)), image) << node;
    // After these codes the view counts the dialer and the cache as fetched; code 4 at the end
    // clears both.
    EXPECT_TRUE(config.IsDialerFetched() && config.IsCacheFetched());

    Notify(&config, 22, Record(new CUser("alice", "", "", "")));
    Notify(&config, 25, Record(new CGroup("Ops", "")));
    CRef<CService> web = Service("Web Proxy");
    // Wrapped with a plain CRef so the test keeps web and can change its run state and name later.
    Notify(&config, 32, CRef<CObject>::Adopt(new CWHTreeItem(web, "")));
    AddLocation("192.168.1.*");
    AddLocation("192.168.2.*");
    EXPECT_EQ(Labels(config, config.NodeItem(CWardenhallView::kUsers)), QStringList{"alice"});
    EXPECT_EQ(Labels(config, config.NodeItem(CWardenhallView::kGroups)), QStringList{"Ops"});
    QTreeWidgetItem* service = Find(config, "Web Proxy");
    // The same item changes image with the run state: 1 gives 10, 2 gives 12, 0 gives 11, each
    // after a code 35.
    for (auto [state, image] : {std::pair{1, 10}, {2, 12}, {0, 11}}) {
        web->SetRunState(state);
        Notify(&config, 35, web);
        EXPECT_EQ(CWHTreeView::ImageOf(service), image) << state;
    }
    // Code 34 relabels the existing item in place.
    web->SetName("Proxy");
    Notify(&config, 34, web);
    EXPECT_EQ(service->text(0), "Proxy");

    // Moves: the last location cannot go down, the first cannot go up.
    QTreeWidgetItem* locations = config.NodeItem(CWardenhallView::kLocations);
    // Under Locations the order is 192.168.1.*, 192.168.2.*; 56 on the last changes nothing, 55
    // moves it up, and a second 55 on what is now first leaves the order as is.
    CLocation* second = theConfiguration.GetLocations().FindLocation("192.168.2.*");
    Notify(&config, 56, CRef<CObject>(second));
    Notify(&config, 55, CRef<CObject>(second));
    EXPECT_EQ(Labels(config, locations), QStringList({"192.168.2.*", "192.168.1.*"}));
    Notify(&config, 55, CRef<CObject>(second));
    EXPECT_EQ(Labels(config, locations), QStringList({"192.168.2.*", "192.168.1.*"}));

    // Removals drop only the item; an object without an item changes nothing.
    std::size_t records = config.RecordCount();
    Notify(&config, 33, web);
    Notify(&config, 53, CRef<CObject>(early));
    Notify(&config, 54, CRef<CObject>::Adopt(new CLocation("never shown", "")));
    EXPECT_EQ(config.RecordCount(), records - 2);
    EXPECT_EQ(Find(config, "Proxy"), nullptr);
    // Removal drops only the tree item; the service object keeps its new name.
    EXPECT_EQ(web->GetName(), "Proxy");
    // With 10.0.0.* removed from the root, Users is first again.
    EXPECT_EQ(Labels(config).front(), "Users");

    // Code 4 clears every item, every record and both fetched flags.
    Notify(&config, 4);
    EXPECT_EQ(config.topLevelItemCount(), 0);
    EXPECT_EQ(config.RecordCount(), 0u);
    EXPECT_FALSE(config.IsDialerFetched() || config.IsCacheFetched());
}

TEST_F(Views, CodeZeroShowsObjectsTheCopyGainedOffline) {
    // Only Users exists, so after code 0 bob goes under it and the new location, with no Locations
    // node, goes to the root.
    Notify(&config, 20);
    theConfiguration.GetUserDatabase().AddEntry(new CUser("bob", "", "", ""));
    theConfiguration.GetLocations().AddLocation(new CLocation("10.1.1.*", "bob"));
    Notify(&config, 0);
    EXPECT_EQ(Labels(config, config.NodeItem(CWardenhallView::kUsers)), QStringList{"bob"});
    EXPECT_NE(Find(config, "10.1.1.*"), nullptr) << "at the root while Locations is missing";
    // A second code 0 adds nothing for objects that already have items, so the count stays at two.
    Notify(&config, 0);
    EXPECT_EQ(config.RecordCount(), 2u) << "objects that have items get none more";
}

TEST_F(Views, ConfigurationCommandsQueueTheirRequestsOnlyWhenTheyApply) {
    for (UINT code : {20u, 50u, 30u})
        Notify(&config, code);
    Notify(&config, 22, Record(new CUser("alice", "", "", "")));
    AddLocation("10.0.0.*");
    AddLocation("10.0.1.*");
    Notify(&config, 32, CRef<CObject>::Adopt(new CWHTreeItem(Service("Web"), "")));
    // run makes the labelled item current and sends the command to OnCommand, as a menu choice
    // would.
    auto select = [&](const char* label) { config.setCurrentItem(Find(config, label)); };
    auto run = [&](const char* label, int command) {
        select(label);
        config.OnCommand(command);
    };

    // Off-line no command queues anything, whatever the item.
    session.online = false;
    run("alice", kDelete);
    run("Web", kStartService);
    run("10.0.1.*", kPromoteLocation);
    EXPECT_TRUE(session.requests.empty()) << "off-line";
    // On-line, each of these fails its own rule, as the failure message lists, so still nothing is
    // queued.
    session.online = true;
    run("Users", kDelete);
    run("10.0.0.*", kPromoteLocation);
    run("10.0.1.*", kDemoteLocation);
    run("alice", kStartService);
    EXPECT_TRUE(session.requests.empty()) << "fixed node, first location up, last down, not a service";

    // Each applying command queues one request carrying the item's label; 35 carries "1" for start
    // and "0" for stop, and the Delete key on alice queues the same 23 as the command.
    run("alice", kDelete);
    run("10.0.0.*", kDelete);
    run("Web", kDelete);
    run("Web", kStartService);
    run("Web", kStopService);
    run("10.0.1.*", kPromoteLocation);
    run("10.0.0.*", kDemoteLocation);
    select("alice");
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(&config, &del);
    const std::vector<Request> expected = {
        {23, "alice", "", "", false}, {53, "10.0.0.*", "", "", false}, {33, "Web", "", "", false}, {35, "Web", "1", "", false}, {35, "Web", "0", "", false}, {55, "10.0.1.*", "", "", false}, {56, "10.0.0.*", "", "", false}, {23, "alice", "", "", false}};
    EXPECT_EQ(session.requests, expected);
    // Queueing leaves the tree as it was; items change only when the notice comes back.
    EXPECT_NE(Find(config, "alice"), nullptr) << "the tree changes only on the echo";

    // A location's Properties opens the Location dialog on it.
    std::string opened;
    // The answerer reads the pattern control of the dialog that opens and rejects it.
    SetChildDialogAnswerer([&](QDialog& dialog) {
        opened = ControlText(&dialog, kLocationPattern).toStdString();
        return int(QDialog::Rejected);
    });
    run("10.0.1.*", kProperties);
    EXPECT_EQ(opened, "10.0.1.*");
}

TEST_F(Views, ContextMenusByKindAndTheMainMenus) {
    Notify(&config, 20);
    Notify(&config, 22, Record(new CUser("alice", "", "", "")));
    // A fixed node maps to the New menu, a user record to the user menu.
    EXPECT_EQ(config.ContextMenuOf(Find(config, "Users")), kNewMenu);
    // A right press on a fixed node keeps the selection; on a record it selects.
    config.resize(300, 200);
    // Sized and shown so visualItemRect gives a real point for the right press on Groups.
    config.show();
    config.setCurrentItem(Find(config, "alice"));
    QTest::mousePress(config.viewport(), Qt::RightButton, {},
                      config.visualItemRect(Find(config, "Groups")).center());
    EXPECT_EQ(config.currentItem(), Find(config, "alice"));
    EXPECT_EQ(config.ContextMenuOf(Find(config, "alice")), kUserMenu);
    // Menu layouts as command ids, 0 standing for a separator.
    EXPECT_EQ(CWardenhallView::MenuEntries(kServiceMenu),
              (std::vector<int>{-1, 0, kStartService, kStopService, 0, kDelete, kProperties}));
    EXPECT_EQ(CWardenhallView::MenuEntries(kLocationMenu),
              (std::vector<int>{kNewLocation, 0, kPromoteLocation, kDemoteLocation, 0, kDelete, kProperties}));

    // The configuration menu starts with &New, whose submenu lists User, Group, Location, a
    // separator, then services, 15 entries in all.
    QMenu configuration, activityMenu;
    config.AddCommands(&configuration);
    activity.AddCommands(&activityMenu);
    QStringList entries;
    for (QAction* action : configuration.actions())
        entries << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(entries, QStringList({"&New", "-", "Start service", "Stop service", "-", "Promote location",
                                    "Demote location", "-", "Delete", "Properties"}));
    QStringList news;
    for (QAction* action : configuration.actions().front()->menu()->actions())
        news << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(news.mid(0, 5), QStringList({"User", "Group", "Location", "-", "Norvane Remote Control Service"}));
    EXPECT_EQ(news.size(), 15);
    // Without their sheets' openers, New user and a user's Properties stay disabled.
    config.setCurrentItem(Find(config, "alice"));
    EXPECT_FALSE(config.IsCommandEnabled(kNewUser));
    EXPECT_FALSE(config.IsCommandEnabled(kProperties));
    EXPECT_TRUE(config.IsCommandEnabled(kDelete));
    CRef<CUser> edited;
    CConfigurationDialogs dialogs;
    // Setting only userSheet enables Properties; running it passes the selected user to that
    // callback.
    dialogs.userSheet = [&](QWidget*, CRef<CUser> user) { edited = user; };
    CWardenhallView::SetDialogs(dialogs);
    EXPECT_TRUE(config.IsCommandEnabled(kProperties));
    config.OnCommand(kProperties);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->GetName(), "alice");
    // Restores the empty dialog set for later tests.
    CWardenhallView::SetDialogs({});
}

// Records alerts (the compose dialog) instead of showing them.
class CAlertRecorder : public IAlertPresenter {
public:
    // Installs itself as the alert presenter for its lifetime and removes itself on destruction;
    // Present keeps each alert for inspection.
    CAlertRecorder() { SetAlertPresenter(this); }
    ~CAlertRecorder() override { SetAlertPresenter(nullptr); }
    void Present(std::unique_ptr<CAlertThread> alert) override { alerts.push_back(std::move(alert)); }
    std::vector<std::unique_ptr<CAlertThread>> alerts;
};

TEST_F(Views, ActivityCodesSessionsAndTheirCommands) {
    // Logon state 2 here and 1 below give the "(Authenticated)" and "(Assumed)" user lines; state
    // 0 later gives "(Unknown user)".
    auto machine = CRef<CMachine>::Adopt(new CMachine("127.0.0.1"));
    machine->SetUserName("Administrator");
    machine->StoreLogonState(2);
    auto other = CRef<CMachine>::Adopt(new CMachine("10.0.0.9"));
    other->SetUserName("Guest");
    other->StoreLogonState(1);
    // Records a described session on the machine under the given id; id 7 is what the later
    // terminate request carries.
    auto session = [](CMachine& on, DWORD id, const char* description) {
        auto made = CRef<CSession>::Adopt(new CSession);
        made->SetDescription(description);
        on.AddSessionRecord(*made, id);
        return made;
    };
    Notify(&activity, 71, CRef<CObject>::Adopt(new CWHTreeItem(machine, "")));
    // A session described like an address goes under the machine, never under that session.
    CRef<CSession> web = session(*machine, 7, "10.0.0.9");
    Notify(&activity, 74, CRef<CObject>::Adopt(new CWHTreeItem(web, "127.0.0.1")));
    Notify(&activity, 71, CRef<CObject>::Adopt(new CWHTreeItem(other, "")));
    CRef<CSession> guest = session(*other, 9, "POP3 session");
    Notify(&activity, 74, CRef<CObject>::Adopt(new CWHTreeItem(guest, "10.0.0.9")));
    // A session of a machine the view does not show changes nothing.
    auto unknown = CRef<CMachine>::Adopt(new CMachine("10.9.9.9"));
    // The parent machine has no item, so this session is dropped and the top level keeps two
    // machines.
    Notify(&activity, 74, CRef<CObject>::Adopt(new CWHTreeItem(session(*unknown, 1, "x"), "10.9.9.9")));
    EXPECT_EQ(Labels(activity), QStringList({"127.0.0.1", "10.0.0.9"}));
    QTreeWidgetItem* top = activity.topLevelItem(0);
    // Each machine's first child is its user line, followed by its sessions.
    EXPECT_EQ(Labels(activity, top), QStringList({"Administrator (Authenticated)", "10.0.0.9"}));
    EXPECT_EQ(CWHTreeView::ImageOf(top->child(0)), 1);
    EXPECT_EQ(activity.topLevelItem(1)->child(0)->text(0), "Guest (Assumed)");
    EXPECT_EQ(CWHTreeView::ImageOf(activity.topLevelItem(1)->child(1)), 18);

    QTreeWidgetItem* item = top->child(1);
    const struct {
        const char* description;
        const char* label;
        int image;
    } changes[] = {{"handover", "SOCKS -> HTTP", 15}, {"GET http://example.com/", "GET http://example.com/", 14}, {"cached", "GET http://example.com/", 16}};
    for (const auto& change : changes) {
        web->SetDescription(change.description);
        Notify(&activity, 75, web);
        EXPECT_EQ(item->text(0), change.label);
        EXPECT_EQ(CWHTreeView::ImageOf(item), change.image) << change.description;
    }
    // State 0 and code 72 relabel the user line; state 2 is then restored so the menu checks see
    // an authenticated user.
    machine->StoreLogonState(0);
    Notify(&activity, 72, machine);
    EXPECT_EQ(top->child(0)->text(0), "Administrator (Unknown user)");
    EXPECT_EQ(CWHTreeView::ImageOf(top->child(0)), 3);
    machine->StoreLogonState(2);
    Notify(&activity, 72, machine);

    // Menu 139 and the commands.
    auto entries = activity.ContextMenuFor(top);
    // Three entries for a machine: the first terminates all its sessions, the third sends a
    // message to its user.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "Terminate all sessions on 127.0.0.1");
    EXPECT_EQ(entries[2].text, "Send Message to Administrator");
    EXPECT_TRUE(entries[2].enabled);
    EXPECT_EQ(activity.ContextMenuFor(item)[0].text, "Terminate session");
    // Send Message is disabled on the second machine, whose user is only assumed.
    EXPECT_FALSE(activity.ContextMenuFor(activity.topLevelItem(1))[2].enabled) << "assumed user";
    EXPECT_TRUE(activity.ContextMenuFor(nullptr).empty());

    // With nothing selected, and then off-line with the machine selected, Terminate queues
    // nothing.
    activity.OnTerminate();  // nothing selected
    this->session.online = false;
    activity.setCurrentItem(top);
    activity.OnTerminate();
    EXPECT_TRUE(this->session.requests.empty());
    this->session.online = true;
    // On-line, Terminate on the machine queues 73 with its address; Delete on the session queues
    // 76 with the address and id 7.
    activity.OnTerminate();
    activity.setCurrentItem(item);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(&activity, &del);
    EXPECT_EQ(this->session.requests,
              (std::vector<Request>{{73, "127.0.0.1", "", "", false}, {76, "127.0.0.1", "7", "", false}}));

    CAlertRecorder recorder;
    // Only the first call presents an alert; the assumed user's machine gets none.
    activity.OnSendMessage();
    activity.setCurrentItem(activity.topLevelItem(1));
    activity.OnSendMessage();  // greyed: only assumed
    ASSERT_EQ(recorder.alerts.size(), 1u);
    EXPECT_EQ(recorder.alerts[0]->mode, CAlertThread::kComposeMessage);
    EXPECT_EQ(recorder.alerts[0]->title, "Message to Administrator on 127.0.0.1");
    EXPECT_EQ(recorder.alerts[0]->address, "127.0.0.1");

    // The engine ends a machine with 73 alone: its sessions' records go with it.
    Notify(&activity, 73, machine);
    // 73 removed the machine and its session records, leaving two; 75 for its session then does
    // nothing and 76 removes the guest session, leaving one.
    EXPECT_EQ(activity.RecordCount(), 2u);
    Notify(&activity, 75, web);  // its session is no longer shown
    Notify(&activity, 76, guest);
    EXPECT_EQ(activity.RecordCount(), 1u);
    Notify(&activity, 4);
    EXPECT_EQ(activity.topLevelItemCount(), 0);
    // Sessions and their machines hold each other until the machine lets its sessions go.
    for (CMachine* held : {machine.Get(), other.Get(), unknown.Get()})
        held->DeleteAllSessions();
}

// The Location dialog: opened on `location` (null: new), filled with pattern and user, OK.
struct LocationCase {
    // Null opens the dialog for a new location.
    const char* existing;  // the location edited, or null
    const char* pattern;
    const char* user;
    bool accepted;
};

TEST_F(Views, LocationDialogAddsEditsAndRefusesDuplicates) {
    // Two users and a group; the user combo lists only the two users, adam first although added
    // second.
    theConfiguration.GetUserDatabase().AddEntry(new CUser("zoe", "", "", ""));
    theConfiguration.GetUserDatabase().AddEntry(new CUser("adam", "", "", ""));
    theConfiguration.GetUserDatabase().AddEntry(new CGroup("Ops", ""));
    theConfiguration.GetLocations().AddLocation(new CLocation("192.168.1.*", "adam"));
    theConfiguration.GetLocations().AddLocation(new CLocation("10.0.0.*", "zoe"));
    CBoxRecorder boxes;
    // Each row opens its own dialog, types pattern and user, clicks OK and checks whether the
    // dialog closed accepted.
    auto open = [&](const LocationCase& row) {
        CRef<CLocation> location(row.existing ? theConfiguration.GetLocations().FindLocation(row.existing) : nullptr);
        CLocationDlg dialog(location);
        EXPECT_EQ(dialog.windowTitle(), "Location");
        SetControlText(&dialog, kLocationPattern, row.pattern);
        qobject_cast<QComboBox*>(FindControl(&dialog, kLocationUser))->setEditText(row.user);
        ClickControl(&dialog, kOk);
        EXPECT_EQ(dialog.result() == QDialog::Accepted, row.accepted) << row.pattern;
    };
    {
        // Cancel after editing the pattern leaves the stored location unchanged.
        CLocationDlg dialog(CRef<CLocation>(theConfiguration.GetLocations().FindLocation("10.0.0.*")));
        auto* combo = qobject_cast<QComboBox*>(FindControl(&dialog, kLocationUser));
        EXPECT_EQ(combo->count(), 2);
        EXPECT_EQ(combo->itemText(0), "adam");
        EXPECT_EQ(combo->currentText(), "zoe");
        EXPECT_EQ(ControlText(&dialog, kLocationPattern), "10.0.0.*");
        SetControlText(&dialog, kLocationPattern, "changed");
        ClickControl(&dialog, kCancel);
        EXPECT_NE(theConfiguration.GetLocations().FindLocation("10.0.0.*"), nullptr) << "Cancel changes nothing";
    }

    // Only accepted rows queue: 54 with old and new pattern for an edit, 52 ending in true for a
    // new one; each refused duplicate shows the "already exists" box.
    const LocationCase online[] = {
        {"10.0.0.*", "10.0.0.*", "zoe", true},        // unchanged: still queued
        {"10.0.0.*", "192.168.1.*", "zoe", false},    // another location's pattern
        {nullptr, "192.168.1.*", "adam", false},      // exists exactly
        {nullptr, "192.168.001.*", "visitor", true},  // another text, a typed user
        {nullptr, "", "adam", true},                  // no check
    };
    for (const LocationCase& row : online)
        open(row);
    ASSERT_EQ(session.requests.size(), 3u);
    EXPECT_EQ(session.requests[0], (Request{54, "10.0.0.*", "10.0.0.*", "", false}));
    EXPECT_EQ(session.requests[1], (Request{52, "192.168.001.*", "", "", true}));
    EXPECT_EQ(session.requests[2], (Request{52, "", "", "", true}));
    ASSERT_EQ(boxes.calls.size(), 2u);
    EXPECT_EQ(boxes.calls[0].text, "This location already exists");
    // On-line the copy gains nothing when the dialog is accepted.
    EXPECT_EQ(theConfiguration.GetLocations().GetSize(), 2u) << "new ones come with the echo";

    // Off-line both dialogs write straight into the copy, one new location and one edited, and
    // queue nothing.
    session.online = false;
    open({nullptr, "192.168.001.*", "visitor", true});
    open({"10.0.0.*", "10.0.*.*", "guest", true});
    // The locations list is locked while it is searched and read.
    CScopedLock lock(theConfiguration.GetLocations());
    CLocation* added = theConfiguration.GetLocations().FindLocation("192.168.001.*");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetUsername(), "visitor");
    ASSERT_NE(theConfiguration.GetLocations().FindLocation("10.0.*.*"), nullptr);
    EXPECT_EQ(theConfiguration.GetLocations().FindLocation("10.0.*.*")->GetUsername(), "guest");
    EXPECT_EQ(session.requests.size(), 3u);
}

}  // namespace
