#pragma once
// CChangePasswordDlg (dialog 142, "Change Password"): the old password (1002), the new one
// (1001) and its confirmation (1024), all masked. OK with a confirmation that differs from the
// new password says so and keeps the dialog open. A notice (why the dialog opened: the
// engine's demand for a new password) shows above the fields, with the stop icon.

#include <QDialog>

class QLabel;

#include <memory>
#include <string>

namespace Ui {
class CChangePasswordDlg;
}

class CChangePasswordDlg : public QDialog {
    Q_OBJECT
public:
    explicit CChangePasswordDlg(QWidget* parent = nullptr);
    ~CChangePasswordDlg() override;

    void accept() override;

    // Shows `notice` above the fields; an empty one (as the dialog starts) shows none.
    void SetNotice(const std::string& notice);
    std::string Notice() const;

    // The values taken by the last OK.
    const std::string& OldPassword() const { return m_oldPassword; }
    const std::string& NewPassword() const { return m_newPassword; }

private:
    std::unique_ptr<Ui::CChangePasswordDlg> m_ui;
    QWidget* m_notice;
    QLabel* m_noticeText;
    std::string m_oldPassword;
    std::string m_newPassword;
};
