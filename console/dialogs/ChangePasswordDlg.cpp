/*
 * Implements the password-change dialog. The form comes from the generated UI, and a hidden first
 * row with a stop icon and a plain-text label is inserted above it for the notice. accept reads
 * both passwords and closes only when the new one matches its confirmation.
 */
#include "console/dialogs/ChangePasswordDlg.h"

#include "console/ConsoleTexts.h"
#include "console/MessageBox.h"
#include "ui_ChangePasswordDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

CChangePasswordDlg::CChangePasswordDlg(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CChangePasswordDlg>()), m_notice(new QWidget),
      m_noticeText(new QLabel) {
    m_ui->setupUi(this);
    auto* icon = new QLabel;
    // The icon uses the style's message-box icon size, so it matches standard message boxes.
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    // Plain text, so a notice containing markup characters shows them literally.
    m_noticeText->setTextFormat(Qt::PlainText);
    auto* notice = new QHBoxLayout(m_notice);
    // The bottom margin equals the style's vertical spacing, separating the notice from the first
    // field.
    notice->setContentsMargins(0, 0, 0, style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, this));
    notice->addWidget(icon);
    notice->addWidget(m_noticeText, 1);
    m_ui->fields->insertRow(0, m_notice);
    m_ui->fields->setRowVisible(0, false);
    connect(m_ui->okButton, &QPushButton::clicked, this, &CChangePasswordDlg::accept);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &CChangePasswordDlg::reject);
}

CChangePasswordDlg::~CChangePasswordDlg() = default;

void CChangePasswordDlg::SetNotice(const std::string& notice) {
    m_noticeText->setText(ToDisplay(notice));
    // The row is found by its widget; it shows only for a non-empty notice, and adjustSize refits
    // the dialog either way.
    m_ui->fields->setRowVisible(m_notice, !notice.empty());
    adjustSize();
}

std::string CChangePasswordDlg::Notice() const { return FromDisplay(m_noticeText->text()); }

void CChangePasswordDlg::accept() {
    m_oldPassword = FromDisplay(m_ui->oldPasswordEdit->text());
    m_newPassword = FromDisplay(m_ui->newPasswordEdit->text());
    // On a mismatch the dialog stays open with the confirmation selected for retyping; the two
    // members already hold this attempt's values.
    if (m_newPassword != FromDisplay(m_ui->confirmEdit->text())) {
        ConsoleMessageBox(this, ConsoleTexts::kPasswordsDiffer, {}, MB::kIconExclamation);
        m_ui->confirmEdit->setFocus();
        m_ui->confirmEdit->selectAll();
        return;
    }
    QDialog::accept();
}
