/*
 * Builds and runs the property sheet for one service. The constructors bind the pages to a service
 * manager and give the service to the sheet, and OnInitDialog adds only the pages that suit the
 * service's kind. OnApplied then reports the change to the remote session, but only while it is
 * online. Service data is read or stored under a lock on the manager. ApplyOrder sets the order in
 * which pages apply by template id, not by tab position. The free functions open the sheet for an
 * existing or a new service, and AddServiceDialogs registers them with the configuration dialogs.
 */
#include "console/dialogs/ServiceSheet.h"

#include "console/ChildDialog.h"
#include "console/ConsoleIds.h"
#include "console/ConsoleImages.h"
#include "console/ConsoleSession.h"
#include "console/ConsoleTexts.h"
#include "console/MessageBox.h"
#include "console/WardenhallView.h"
#include "console/session/ConsoleConfiguration.h"
#include "engine/NorvaneEngine.h"
#include "engine/framework/ServiceManager.h"
#include "engine/framework/TCPService.h"
#include "foundation/Format.h"
#include "foundation/ScopedLock.h"
#include "proxies/mapping/TCPMappingService.h"
#include "proxies/socks/SOCKSService.h"
#include "remote/RCPOperations.h"

// Delegates with the service manager taken from the global configuration.
CEditServiceSheet::CEditServiceSheet(CRef<CService> service, bool existing, QWidget* parent)
    : CEditServiceSheet(std::move(service), existing, theConfiguration.GetServiceManager(), parent) {}

CEditServiceSheet::CEditServiceSheet(CRef<CService> service, bool existing, CServiceManager& manager,
                                     QWidget* parent)
    : CObjectSheetDlg(ConsoleIds::kEditServiceSheet, parent),
      m_generalPage(manager),
      m_socksPage(manager),
      m_mappingsPage(manager),
      m_sessionsPage(manager),
      m_nonProxyPage(manager),
      m_encryptionPage(manager),
      m_connectionPage(manager),
      m_loggingPage(manager),
      m_manager(manager) {
    // An existing service is also kept in m_service and passed with TRUE; a new one is detached
    // from the caller's reference and passed with FALSE.
    if (existing) {
        m_service = service;
        SetObject(service.Get(), TRUE);
    } else {
        SetObject(service.Detach(), FALSE);
    }
}

CEditServiceSheet::~CEditServiceSheet() = default;

void CEditServiceSheet::OnInitDialog() {
    setWindowIcon(ConsoleImages::Image(ConsoleIds::kServiceImage));
    CService* service = GetObject();
    // Without an object the sheet gets no pages and keeps its default caption.
    if (service == nullptr)
        return;
    auto* tcp = dynamic_cast<CTCPService*>(service);
    // Each entry pairs a page with whether it suits this service. A CTCPMappingService gets the
    // encryption page, and a TCP service whose GetSupportedMethods() is 0 gets no connection page.
    // Tabs appear in this array's order.
    const std::pair<CServicePage*, bool> pages[] = {
        {&m_generalPage, true},
        {&m_socksPage, dynamic_cast<CSOCKSService*>(service) != nullptr},
        {&m_mappingsPage, service->HasMappings() != FALSE},
        {&m_sessionsPage, true},
        {&m_policiesPage, true},
        {&m_nonProxyPage, OffersNonProxyRequests(*service)},
        {&m_encryptionPage, dynamic_cast<CTCPMappingService*>(service) != nullptr},
        {&m_connectionPage, tcp != nullptr && tcp->GetSupportedMethods() != 0},
        {&m_loggingPage, true},
    };
    for (const auto& [page, applies] : pages) {
        if (!applies)
            continue;
        // Each page is bound to the service before it joins the tab sheet.
        page->SetObject(service, IsExisting());
        TabSheet().AddPage(page);
    }
    // The name is read for the caption while holding the manager lock.
    CScopedLock lock(m_manager);
    setWindowTitle(ToDisplay(FormatText(ConsoleTexts::kServiceSheetCaption, service->GetName().c_str())));
}

// Returns the pages that are present, in the fixed kOrder of template ids, so mappings apply
// before general whatever the tab order. Ids of pages that were not added are skipped; for
// example, a non-SOCKS service yields no SOCKS advanced entry.
std::vector<CTabPage*> CEditServiceSheet::ApplyOrder() const {
    using namespace ConsoleIds;
    static constexpr int kOrder[] = {kServiceMappingsPage, kServiceGeneralPage, kServiceSessionsPage,
                                     kPoliciesPage, kServiceLoggingPage, kSOCKSAdvancedPage,
                                     kServiceConnectionPage, kServiceNonProxyPage, kServiceEncryptionPage};
    std::vector<CTabPage*> order;
    for (int templateId : kOrder) {
        for (int index = 0; index < TabSheet().GetPageCount(); ++index) {
            CTabPage* page = TabSheet().GetPage(index);
            if (page != nullptr && page->GetTemplateId() == templateId)
                order.push_back(page);
        }
    }
    return order;
}

// Runs the whole store callback under one manager lock, so all pages store as a single locked
// step.
void CEditServiceSheet::StoreUnderLock(const std::function<void()>& storeAll) {
    CScopedLock lock(m_manager);
    storeAll();
}

void CEditServiceSheet::OnApplied() {
    // A new service stays the sheet's too until the sheet goes (its pages still point at it);
    // off-line nothing else holds it, so it goes with the sheet.
    IConsoleSession& session = ConsoleSession();
    // Off-line nothing is queued, and the edit stays in the local configuration.
    if (!session.IsOnline())
        return;
    CService* service = GetObject();
    std::string name;
    {
        // Copies the name under the lock and releases the lock before queuing.
        CScopedLock lock(m_manager);
        name = service->GetName();
    }
    // An existing service is sent as a modify message naming it. A new one goes as an add request
    // that carries the service object itself.
    if (IsExisting())
        session.QueueMessage(RCPOperations::kModifyService, name, {}, {});
    else
        session.QueueRequest(RCPOperations::kAddService, name, CRef<CObject>(service));
}

int EditServiceProperties(QWidget* parent, CRef<CService> service) {
    // The sheet lives on the stack for the dialog's run; the caller gets ExecChildDialog's result.
    CEditServiceSheet sheet(std::move(service), true, parent);
    return ExecChildDialog(sheet);
}

int NewService(QWidget* parent, CRef<CService> service) {
    CEditServiceSheet sheet(std::move(service), false, parent);
    return ExecChildDialog(sheet);
}

void AddServiceDialogs(CConfigurationDialogs& dialogs) {
    dialogs.serviceSheet = [](QWidget* parent, CRef<CService> service, bool isNew) {
        // A null service opens nothing; isNew chooses between the new and edit sheets.
        if (!service)
            return;
        if (isNew)
            NewService(parent, std::move(service));
        else
            EditServiceProperties(parent, std::move(service));
    };
}
