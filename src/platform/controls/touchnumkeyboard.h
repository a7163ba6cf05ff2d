#pragma once

#include "dialog.h"

#include <QPair>
#include <QVector>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QLineEdit;

namespace Controls {

class BaseUnitAdapter;

// A touch keypad that edits one number. Its receiver, a unit adapter, holds the
// value (in the base unit) and the display unit; finishing an entry (Enter or
// a unit key) stores the value in the receiver, shown in the receiver's
// preferred unit, and emits the receiver's editingFinished once. An entry that
// is not a number, lies outside the limits (by more than the conversion error of
// a limit typed in another unit), is a fraction in a whole-number field, or would
// be moved by the field's owner beyond the resolution it is shown in, is refused,
// never clamped: the indicator and the range turn red and the keypad stays open.
// An entry is rounded to the resolution it is shown in, so the value sent is the
// one shown. Outside immediate mode a finished entry also accepts the keypad; in immediate mode
// the keypad stays open.
//
// Keys are push buttons named "key_0".."key_9", "key_point", "key_sign",
// "key_backspace", "key_clear", "key_up", "key_down", "key_enter" and
// "unit_<unit>"; the physical keyboard works too, where a typed "-" starts a
// negative entry (it negates only an entry already typed).
class CONTROLS_EXPORT TouchNumKeyboard : public Dialog
{
    Q_OBJECT
public:
    // Takes ownership of the receiver.
    explicit TouchNumKeyboard(BaseUnitAdapter *receiver, QWidget *parent = nullptr);
    ~TouchNumKeyboard() override;

    QObject *receiver() const;
    BaseUnitAdapter *adapter() const { return m_adapter; }

    // Limits in the base unit; unset means none.
    void setMinimum(double minimum);
    void setMaximum(double maximum);
    std::optional<double> minimum() const { return m_minimum; }
    std::optional<double> maximum() const { return m_maximum; }
    // The step of the up and down keys in the base unit (0 hides them), or the
    // strategy "125", which steps through 1, 2, 5, 10, 20, ...
    void setStep(double step);
    double step() const { return m_step; }
    void setStepStrategy(const QString &strategy);
    QString stepStrategy() const { return m_stepStrategy; }
    // A field that holds a whole number refuses a fraction instead of rounding it.
    void setWholeNumber(bool whole);
    bool wholeNumber() const { return m_wholeNumber; }
    // What the field's owner makes of a value (the value it would play instead);
    // unset: the value itself.
    void setEntryFit(std::function<double(double)> fit) { m_fit = std::move(fit); }
    // Where the values taken are not one span (a device's rates with a gap): the spans
    // (low, high) and single values (low == high) in the base unit, lowest first. More
    // than one is stated in place of Min and Max, and a value between them is refused.
    void setTakenPieces(QVector<QPair<double, double>> pieces);

    // Shows a value (base unit) in a unit of the receiver, or in the fitting one.
    void setValue(double baseValue, const QString &unit = QString());
    // Shows a text with a selection; the next digit replaces the selection.
    void setIndicatorText(const QString &text, int selectionStart, int selectionLength, int cursorPosition);
    QString indicatorText() const;

    // True while the last finished entry was refused.
    bool isInvalid() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildKeys();
    void applyTheme();
    void updateRangeText();
    void pressKey(const QString &key);
    void typeText(const QString &text);
    void finishEntry(const QString &unit);
    void stepValue(bool up);
    void commit(double baseValue, const QString &unit);
    // The value if the limits allow it (one a conversion error off a limit is
    // the limit), else none.
    std::optional<double> accepted(double baseValue) const;
    // Why the last finished entry was refused.
    enum class Refusal { None, NotANumber, Fraction, Range };
    void refuse(const QString &unit, Refusal why);
    // The value an entry (typed or stepped, in unit) is taken as, or none and why.
    std::optional<double> acceptance(double baseValue, const QString &unit, Refusal *why) const;
    // The single value of the pieces an entry is typed as, as it is shown; none where a
    // span holds the entry or no single value shows as it does.
    std::optional<double> singlePieceShownAs(double baseValue, const QString &unit) const;
    // Takes an entry that passes acceptance, else refuses it.
    void settle(double baseValue, const QString &unit);
    void setInvalid(bool invalid);
    void showReceiverValue();
    void showEntry();

    BaseUnitAdapter *m_adapter;
    QLineEdit *m_indicator;
    QLabel *m_range;
    QGridLayout *m_keys;
    std::optional<double> m_minimum;
    std::optional<double> m_maximum;
    double m_step = 0.0;
    QString m_stepStrategy;
    QString m_entry;
    bool m_fresh = true; // the shown value is not being typed over yet
    bool m_wholeNumber = false;
    std::function<double(double)> m_fit;
    QVector<QPair<double, double>> m_pieces;
    Refusal m_refusal = Refusal::None;
};

} // namespace Controls
