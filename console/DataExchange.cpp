/*
 * Moves values between a dialog's numbered controls and the fields the dialog keeps. UpdateData
 * runs an exchange function with a CDataExchange that is either loading (writing fields into
 * controls) or saving (reading and checking them). Each DDX_ helper handles one control in the
 * given direction, and the DDV_ helpers check a value. A refused value shows a message, focuses
 * and selects the control, and throws a Refusal that UpdateData catches, reporting the control and
 * returning FALSE. A missing control or one of the wrong kind throws the same way after a warning,
 * naming no control.
 */
#include "console/DataExchange.h"

#include "console/ConsoleTexts.h"
#include "console/Controls.h"
#include "console/MessageBox.h"
#include "foundation/Format.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtGlobal>

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace {

// Edits that hold a text: true when `control` is one (and `text` read or written).
bool ReadText(QWidget* control, QString& text) {
    // A non-editable combo counts as no text control, so it returns false.
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        text = edit->text();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
        text = plain->toPlainText();
    else if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->isEditable())
        text = combo->currentText();
    else if (auto* label = qobject_cast<QLabel*>(control))
        text = label->text();
    else
        return false;
    return true;
}

bool WriteText(QWidget* control, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // An edit cuts what it is given to its limit; the whole value shows (DDV_MaxChars).
        if (edit->maxLength() < text.size())
            edit->setMaxLength(static_cast<int>(text.size()));
        // SetEditText also rewinds the cursor so the start of the text shows.
        SetEditText(edit, text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
        plain->setPlainText(text);
    else if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->isEditable())
        SetEditText(combo, text);
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    else
        return false;
    return true;
}

void SelectText(QWidget* control) {
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->selectAll();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
        plain->selectAll();
    else if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->lineEdit())
        combo->lineEdit()->selectAll();
}

// The text control `id`: its text (saving), or `shown` written into it (loading).
QWidget* ExchangeText(CDataExchange& dx, int id, std::string& text, const std::string& shown) {
    QWidget* control = dx.Control(id);
    QString value;
    // Loading writes `shown` and saving reads into `value`; if either fails, the control is of the
    // wrong kind and the call throws before `text` is touched.
    if (dx.IsSaving() ? !ReadText(control, value) : !WriteText(control, ToDisplay(shown)))
        dx.Misconfigured(id, "not a text control");
    // Text is overwritten only when saving, so loading leaves the caller's string as it was.
    if (dx.IsSaving())
        text = FromDisplay(value);
    return control;
}

std::string_view Trimmed(std::string_view text) {
    // Only spaces and tabs are trimmed; any other white space stays and makes the parse fail.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A whole number in decimal with an optional sign; false when it is not one or does not fit.
template <class T>
bool ParseWhole(std::string_view text, T& value) {
    // from_chars takes a leading minus but no plus, so a single plus is stripped here, and "++5"
    // and "+-5" are refused. "+42" parses as 42, while "42x" fails because the whole text must be
    // used.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus)
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-'))
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Digits with at most a sign before them: a number, though perhaps not one that fits.
bool IsNumeral(std::string_view text) {
    // Tells a number that is too large from one that is not a number: "-3" for an unsigned field,
    // or twenty nines, is a numeral and so gets the range message.
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

[[noreturn]] void RefuseRange(CDataExchange& dx, QWidget* control, const std::string& min,
                              const std::string& max) {
    // Fail throws, so this never returns.
    dx.Fail(control, FormatText(ConsoleTexts::kEnterNumberInRange, min.c_str(), max.c_str()));
}

template <class T>
void ExchangeWhole(CDataExchange& dx, int id, T& value, T min, T max, const char* notANumber) {
    std::string text;
    QWidget* control = ExchangeText(dx, id, text, std::to_string(value));
    if (!dx.IsSaving())
        return;
    // Example: with min 1 and max 65535, " 70000 " trims to "70000", parses, and is refused with
    // the range message naming 1 and 65535; "abc" gets notANumber instead.
    const std::string_view trimmed = Trimmed(text);
    T parsed = 0;
    if (!ParseWhole(trimmed, parsed)) {
        if (!IsNumeral(trimmed))
            dx.Fail(control, notANumber);
        // A numeral that does not parse lies outside the field's type.
        RefuseRange(dx, control, std::to_string(min), std::to_string(max));
    }
    if (parsed < min || parsed > max)
        RefuseRange(dx, control, std::to_string(min), std::to_string(max));
    // The field is written only once every check has passed, so a refused value leaves it
    // unchanged.
    value = parsed;
}

std::string ShortestText(double value) {
    char text[64];
    // to_chars with no format gives the shortest text that reads back as the same double, so 0.1
    // becomes "0.1".
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

// What the date-time boxes' refusals give as an example.
const CDateTime kExampleDateTime = CDateTime::FromParts(2024, 3, 31, 17, 30, 0);

// The date-time exchange in `format`; `alternatives` are also read when saving.
void ExchangeDateTime(CDataExchange& dx, int id, CDateTime& value, const char* format,
                      std::initializer_list<const char*> alternatives, const char* message,
                      const CDateTime& example) {
    const std::string shown = value.Format(format);
    std::string text;
    QWidget* control = ExchangeText(dx, id, text, shown);
    // A box left as loading showed it keeps the value's own count (and a value without a
    // moment, whose box is empty).
    if (!dx.IsSaving() || text == shown)
        return;
    std::optional<CDateTime> parsed = CDateTime::Parse(text, format);
    // The main format is tried first, then each alternative in order until one parses.
    for (const char* alternative : alternatives) {
        if (!parsed)
            parsed = CDateTime::Parse(text, alternative);
    }
    if (!parsed)
        dx.Fail(control, FormatText(message, example.Format(format).c_str()));
    // Fail throws, so *parsed is read only after a parse has succeeded.
    value = *parsed;
}

}  // namespace

QWidget* CDataExchange::Control(int id) {
    // A missing control is a dialog set up wrongly, not a user error, so it throws through
    // Misconfigured rather than showing a message.
    QWidget* control = FindControl(m_window, id);
    if (control == nullptr)
        Misconfigured(id, "no such control");
    return control;
}

void CDataExchange::Fail(QWidget* control, const std::string& message) {
    // The message comes first, then focus and selection, so the user returns to the offending text
    // already selected and can type over it.
    ConsoleMessageBox(m_window, message, {}, MB::kIconExclamation);
    if (control != nullptr) {
        control->setFocus(Qt::OtherFocusReason);
        SelectText(control);
    }
    throw Refusal{control};
}

void CDataExchange::Misconfigured(int id, const char* what) {
    qWarning("data exchange of %s: control %d: %s", m_window ? m_window->metaObject()->className() : "?", id, what);
    throw Refusal{nullptr};
}

BOOL UpdateData(QWidget* window, BOOL save, const std::function<void(CDataExchange&)>& exchange,
                QWidget** refused) {
    // Cleared first so that a successful run reports no control.
    if (refused)
        *refused = nullptr;
    CDataExchange dx(window, save != FALSE);
    try {
        // The first refusal ends the exchange; later helpers do not run, and fields saved by
        // earlier helpers keep their new values.
        exchange(dx);
    } catch (const CDataExchange::Refusal& refusal) {
        if (refused)
            *refused = refusal.control;
        return FALSE;
    }
    return TRUE;
}

// The field is both the value shown and the one received, so loading writes it into the control
// and saving overwrites it.
void DDX_Text(CDataExchange& dx, int id, std::string& value) { ExchangeText(dx, id, value, value); }

void DDX_Int64(CDataExchange& dx, int id, std::int64_t& value, std::int64_t min, std::int64_t max) {
    ExchangeWhole(dx, id, value, min, max, ConsoleTexts::kEnterWholeNumber);
}

void DDX_UInt64(CDataExchange& dx, int id, std::uint64_t& value, std::uint64_t min, std::uint64_t max) {
    ExchangeWhole(dx, id, value, min, max, ConsoleTexts::kEnterUnsignedNumber);
}

void DDX_Currency(CDataExchange& dx, int id, CCurrency& value) {
    std::string text;
    QWidget* control = ExchangeText(dx, id, text, value.Format());
    if (!dx.IsSaving())
        return;
    std::optional<CCurrency> parsed = CCurrency::Parse(text);
    if (!parsed) {
        // The range in the message is the formatted extremes of the 64-bit count that a CCurrency
        // is built from.
        const std::string min = CCurrency(std::numeric_limits<std::int64_t>::min()).Format();
        const std::string max = CCurrency(std::numeric_limits<std::int64_t>::max()).Format();
        dx.Fail(control, FormatText(ConsoleTexts::kEnterAmount, min.c_str(), max.c_str()));
    }
    value = *parsed;
}

void DDX_Double(CDataExchange& dx, int id, double& value, double min, double max) {
    std::string text;
    QWidget* control = ExchangeText(dx, id, text, ShortestText(value));
    if (!dx.IsSaving())
        return;
    std::string_view trimmed = Trimmed(text);
    const bool plus = !trimmed.empty() && trimmed.front() == '+';
    if (plus)
        trimmed.remove_prefix(1);
    double parsed = 0.0;
    auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), parsed);
    // The whole trimmed text must be used, and signs are handled as in ParseWhole; from_chars also
    // reads "inf" and "nan", which the isfinite check then refuses.
    const bool whole = !trimmed.empty() && trimmed.front() != '+' && !(plus && trimmed.front() == '-') &&
                       end == trimmed.data() + trimmed.size();
    // An out-of-range result gets the range message rather than the number message.
    const bool tooLarge = error == std::errc::result_out_of_range;
    if (!whole || (error != std::errc() && !tooLarge) || (!tooLarge && !std::isfinite(parsed)))
        dx.Fail(control, ConsoleTexts::kEnterNumber);
    // Example: with range 0 to 100, "150" gives "Please enter a number from 0 to 100."
    if (tooLarge || parsed < min || parsed > max)
        RefuseRange(dx, control, ShortestText(min), ShortestText(max));
    value = parsed;
}

void DDX_DateTime(CDataExchange& dx, int id, CDateTime& value) {
    // Besides the main format, saving accepts year-month-day with hours and minutes, or the date
    // alone.
    ExchangeDateTime(dx, id, value, kDateTimeFormat, {"%Y-%m-%d %H:%M", "%Y-%m-%d"}, ConsoleTexts::kEnterDateTime,
                     kExampleDateTime);
}

void DDV_Moment(CDataExchange& dx, int id, const CDateTime& value) {
    // Catches a value the exchange left without a moment, which is kept when its empty box is left
    // unchanged.
    if (dx.IsSaving() && !value.IsValid())
        dx.Fail(dx.Control(id), FormatText(ConsoleTexts::kEnterDateTime, kExampleDateTime.Format(kDateTimeFormat).c_str()));
}

void DDX_Time(CDataExchange& dx, int id, CDateTime& value) {
    static const CDateTime example = CDateTime::FromTime(17, 30, 0);
    // Besides the main format, times are accepted as hours, minutes and seconds or as hours and
    // minutes.
    ExchangeDateTime(dx, id, value, kTimeFormat, {"%H:%M:%S", "%H:%M"}, ConsoleTexts::kEnterTime, example);
}

void DDX_Check(CDataExchange& dx, int id, BOOL& value) {
    auto* button = qobject_cast<QAbstractButton*>(dx.Control(id));
    if (button == nullptr || !button->isCheckable())
        dx.Misconfigured(id, "not a check box");
    auto* box = qobject_cast<QCheckBox*>(button);
    bool triState = box != nullptr && box->isTristate();
    if (dx.IsSaving()) {
        // A tri-state box stores 2 for its partial state, 1 for checked and 0 for unchecked.
        if (triState && box->checkState() == Qt::PartiallyChecked)
            value = 2;
        else
            value = button->isChecked() ? 1 : 0;
    } else if (triState && value == 2) {
        box->setCheckState(Qt::PartiallyChecked);
    } else {
        // Any nonzero value other than a tri-state 2 shows as checked.
        button->setChecked(value != 0);
    }
}

void DDX_BitBoxes(CDataExchange& dx, std::span<const CBitBox> boxes, DWORD& bits) {
    DWORD taken = 0;
    for (const CBitBox& box : boxes) {
        // Each box starts from its own bit, and when saving DDX_Check rewrites `checked`; only
        // bits named by some box end up in `taken`, so saving clears every other bit.
        BOOL checked = (bits & box.bit) != 0;
        DDX_Check(dx, box.id, checked);
        taken |= checked ? box.bit : 0;
    }
    if (dx.IsSaving())
        bits = taken;
}

void DDX_Radio(CDataExchange& dx, std::initializer_list<int> ids, int& value) {
    std::vector<QAbstractButton*> buttons;
    for (int id : ids) {
        auto* button = qobject_cast<QAbstractButton*>(dx.Control(id));
        if (button == nullptr || !button->isCheckable())
            dx.Misconfigured(id, "not a radio button");
        buttons.push_back(button);
    }
    const int count = static_cast<int>(buttons.size());
    if (dx.IsSaving()) {
        // With three buttons and the second checked, value becomes 1; with none checked, value is
        // left as it was.
        for (int index = 0; index < count; ++index) {
            if (buttons[index]->isChecked()) {
                value = index;
                return;
            }
        }
        return;
    }
    // With exactly two buttons, any nonzero value selects the second; otherwise a value outside 0
    // to count-1 leaves every button unchecked.
    int shown = count == 2 ? (value != 0 ? 1 : 0) : value;
    for (int index = 0; index < count; ++index) {
        // An exclusive group cannot uncheck its checked button by itself.
        bool exclusive = buttons[index]->autoExclusive();
        buttons[index]->setAutoExclusive(false);
        buttons[index]->setChecked(index == shown);
        buttons[index]->setAutoExclusive(exclusive);
    }
}

void DDX_CBString(CDataExchange& dx, int id, std::string& value) {
    auto* combo = qobject_cast<QComboBox*>(dx.Control(id));
    if (combo == nullptr)
        dx.Misconfigured(id, "not a combo box");
    if (combo->isEditable()) {
        ExchangeText(dx, id, value, value);
        return;
    }
    if (!dx.IsSaving()) {
        // findText returns -1 when the text is not listed, and that clears the selection.
        combo->setCurrentIndex(combo->findText(ToDisplay(value), Qt::MatchExactly | Qt::MatchCaseSensitive));
        return;
    }
    // With nothing selected, the field keeps its old value.
    if (combo->currentIndex() >= 0)
        value = FromDisplay(combo->currentText());
}

void DDV_MaxChars(CDataExchange& dx, int id, std::size_t count) {
    QWidget* control = dx.Control(id);
    QString text;
    if (!ReadText(control, text))
        dx.Misconfigured(id, "not a text control");
    const auto length = static_cast<std::size_t>(text.size());
    if (!dx.IsSaving()) {
        QLineEdit* edit = qobject_cast<QLineEdit*>(control);
        // An editable combo's limit is set on its line edit; a plain text edit has no limit to
        // set.
        if (auto* combo = qobject_cast<QComboBox*>(control))
            edit = combo->lineEdit();
        if (edit != nullptr) {
            // Never below the text shown: a shorter limit would cut it off unseen.
            const std::size_t limit = std::max(count, length);
            // setMaxLength takes an int, so a larger limit is clamped.
            edit->setMaxLength(static_cast<int>(std::min<std::size_t>(limit, std::numeric_limits<int>::max())));
        }
        return;
    }
    // Length counts the UTF-16 units of the QString, so a count of 10 refuses an entry of 11
    // characters.
    if (length > count)
        dx.Fail(control, FormatText(ConsoleTexts::kEnterFewerCharacters, count));
}
