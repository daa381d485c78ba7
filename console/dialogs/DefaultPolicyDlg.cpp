/*
 * Builds the default-policy dialog around a rights editor, loading one right per kind from the
 * given configuration in the order KindsOf returns for the mode. Key releases drive recipient
 * edits. accept first checks for empty rights, then stores the editor's copies and, on-line,
 * queues the policy-modification request.
 */
#include "console/dialogs/DefaultPolicyDlg.h"

#include "console/ChildDialog.h"
#include "console/ConsoleIds.h"
#include "console/ConsoleImages.h"
#include "console/ConsoleSession.h"
#include "console/ConsoleTexts.h"
#include "console/WardenhallView.h"
#include "console/dialogs/PolicyKit.h"
#include "console/dialogs/UserDialogKit.h"
#include "console/session/ConsoleConfiguration.h"
#include "engine/NorvaneEngine.h"
#include "remote/RCPOperations.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

using namespace UserDialogKit;

namespace {

// The vectors are built once on first use, so the returned reference stays valid; any mode other
// than kSystemRights gets the default list.
const std::vector<DWORD>& KindsOf(CDefaultPolicyDlg::Mode mode) {
    static const std::vector<DWORD> defaults = {RightAccess, RightStartStop, RightEdit};
    static const std::vector<DWORD> system = {RightUserAdd, RightServiceAdd, RightActivityMonitor,
                                              RightActivityControl, RightDialerEdit, RightCacheManagement,
                                              RightShutdown, RightPolicyEdit};
    return mode == CDefaultPolicyDlg::kSystemRights ? system : defaults;
}

}  // namespace

// Delegates with the console's own configuration.
CDefaultPolicyDlg::CDefaultPolicyDlg(Mode mode, QWidget* parent) : CDefaultPolicyDlg(mode, theConfiguration, parent) {}

CDefaultPolicyDlg::CDefaultPolicyDlg(Mode mode, CNorvaneEngine& configuration, QWidget* parent)
    : QDialog(parent), m_editor(new CRightsEditor(false, false, 0)) {
    setWindowTitle(mode == kSystemRights ? ConsoleTexts::kSystemRightsTitle : ConsoleTexts::kDefaultPoliciesTitle);
    setWindowIcon(ConsoleImages::Image(ConsoleIds::kDefaultPolicyImage));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_editor);
    layout->addWidget(OkCancelButtons(this));
    for (DWORD kind : KindsOf(mode))
        m_editor->AddRight(configuration.GetRight(kind));
    // Starts with the first right in the list selected.
    m_editor->Select(0);
}

void CDefaultPolicyDlg::keyReleaseEvent(QKeyEvent* event) {
    // Auto-repeats are ignored, so holding Insert or Delete acts only once.
    if (event->key() == Qt::Key_Insert && !event->isAutoRepeat())
        m_editor->AddRecipient();
    else if (event->key() == Qt::Key_Delete && !event->isAutoRepeat())
        m_editor->RemoveRecipient();
    else
        QDialog::keyReleaseEvent(event);
}

void CDefaultPolicyDlg::accept() {
    // Returning here skips both Store and accept: nothing is applied and the dialog stays open.
    if (!m_editor->ConfirmEmptyRights(false))
        return;
    m_editor->Store();
    IConsoleSession& session = ConsoleSession();
    if (session.IsOnline())
        session.QueueMessage(RCPOperations::kModifyPolicies, {}, {}, {});
    QDialog::accept();
}

void AddPolicyDialogs(CConfigurationDialogs& dialogs) {
    // The flag picks the mode: true opens System Rights, false Default Policies.
    dialogs.defaultPolicy = [](QWidget* parent, bool systemRights) {
        CDefaultPolicyDlg dialog(systemRights ? CDefaultPolicyDlg::kSystemRights : CDefaultPolicyDlg::kDefaultRights,
                                 parent);
        ExecChildDialog(dialog);
    };
}
