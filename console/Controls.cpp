/*
 * Looks controls up by the number in their id property and acts on them, doing nothing when the
 * number matches no control.
 */
#include "console/Controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

QWidget* FindControl(const QWidget* dialog, int id) {
    // findChildren searches recursively, so nested controls are found; if two controls share a
    // number, the first one met is returned.
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        QVariant value = child->property(kControlIdProperty);
        if (value.isValid() && value.toInt() == id)
            return child;
    }
    return nullptr;
}

bool IsControlChecked(const QWidget* dialog, int id) {
    auto* button = qobject_cast<QAbstractButton*>(FindControl(dialog, id));
    return button != nullptr && button->isChecked();
}

void EnableControl(const QWidget* dialog, int id, bool enabled) {
    if (QWidget* control = FindControl(dialog, id))
        control->setEnabled(enabled);
}

void ShowControl(const QWidget* dialog, int id, bool shown) {
    if (QWidget* control = FindControl(dialog, id))
        control->setVisible(shown);
}

void SetEditText(QWidget* control, const QString& text) {
    QLineEdit* edit = qobject_cast<QLineEdit*>(control);
    // An editable combo gets its text set and then its own line edit is rewound; a non-editable
    // combo is left as it is.
    if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->isEditable()) {
        combo->setEditText(text);
        edit = combo->lineEdit();
    } else if (edit != nullptr) {
        edit->setText(text);
    }
    if (edit != nullptr)
        edit->setCursorPosition(0);
}
