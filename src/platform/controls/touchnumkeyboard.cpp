/*
 * Runs a keypad dialog that edits the value of a BaseUnitAdapter. Clicked and physical keys meet
 * in pressKey and typeText, which edit the text m_entry; m_fresh says that the indicator still
 * shows the adapter's value and that the next character starts a new entry. Enter or a unit key
 * leads through finishEntry and settle to acceptance, then to commit, which stores and announces
 * the value, or to refuse, which leaves the entry on show as invalid. The step keys share
 * acceptance but leave the dialog open. Limits, pieces and steps are held in base units, while the
 * entry is in the unit shown.
 */
#include "touchnumkeyboard.h"

#include "baseunitadapter.h"
#include "thememanager.h"

#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Controls {

namespace {

// Limits this far out (the largest doubles properties use for "none") are not shown.
constexpr double shownLimit = 1e300;

// The next value of the 1-2-5 sequence above (or below) a magnitude.
double step125(double value, bool up)
{
    // Negative values mirror the positive sequence, so the direction flips: the next value above
    // -3 is minus the next one below 3, that is -2.
    if (value < 0)
        return -step125(-value, !up);
    // Zero has no logarithm. Stepping up from it starts at 1, and stepping down stays at 0.
    if (value == 0)
        return up ? 1.0 : 0.0;
    const int exponent = int(std::floor(std::log10(value)));
    const double mantissas[] = {1.0, 2.0, 5.0};
    double best = up ? HUGE_VAL : 0.0;
    // The neighbouring decades are needed at the edges: from 5 the next value up is 10, from 1 the
    // next one down is 0.5. For 3 the results are 5 and 2.
    for (int e = exponent - 1; e <= exponent + 1; ++e) {
        for (double m : mantissas) {
            // pow may miss a decimal value by a rounding error; the margin of 1e-12 keeps the
            // current value from being found as its own neighbour.
            const double candidate = m * std::pow(10.0, e);
            if (up && candidate > value * (1 + 1e-12))
                best = std::min(best, candidate);
            if (!up && candidate < value * (1 - 1e-12))
                best = std::max(best, candidate);
        }
    }
    return best;
}

// A value typed in another unit than the base one misses it by a few units in the
// last place; anything farther off is a different value.
bool withinConversionError(double a, double b)
{
    // The tolerance is relative, about 1.8e-15 of the larger magnitude, so it suits tiny and huge
    // values alike. Zero therefore matches nothing but zero.
    return std::abs(a - b) <= 8 * DBL_EPSILON * std::max(std::abs(a), std::abs(b));
}

} // namespace

TouchNumKeyboard::TouchNumKeyboard(BaseUnitAdapter *receiver, QWidget *parent)
    : Dialog(parent, QString(), TitleBar::Close)
    , m_adapter(receiver)
    , m_indicator(new QLineEdit(contentWidget()))
    , m_range(new QLabel(contentWidget()))
    , m_keys(new QGridLayout)
{
    Q_ASSERT(receiver);
    setObjectName(QStringLiteral("TouchNumKeyboard"));
    // The dialog becomes the adapter's parent and deletes it with itself, so the caller must not
    // delete it separately or use it after the dialog is gone.
    m_adapter->setParent(this);

    m_indicator->setObjectName(QStringLiteral("indicator"));
    m_indicator->setReadOnly(true);
    // Neither the indicator nor the keys take the focus, so physical keys reach keyPressEvent
    // instead of being handled by a child.
    m_indicator->setFocusPolicy(Qt::NoFocus);
    m_indicator->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_indicator->setMinimumHeight(48);
    QFont font = m_indicator->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setWeight(QFont::DemiBold);
    m_indicator->setFont(font);
    m_range->setObjectName(QStringLiteral("rangeLabel"));
    m_range->setAlignment(Qt::AlignRight);

    auto *layout = new QVBoxLayout(contentWidget());
    layout->setContentsMargins(14, 12, 14, 14);
    layout->setSpacing(8);
    layout->addWidget(m_indicator);
    layout->addWidget(m_range);
    m_keys->setSpacing(6);
    layout->addLayout(m_keys);
    // The keys must exist before applyTheme, which looks them up by name to give them their icons.
    buildKeys();
    applyTheme();
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &TouchNumKeyboard::applyTheme);
    showReceiverValue();
    updateRangeText();
}

TouchNumKeyboard::~TouchNumKeyboard() = default;

QObject *TouchNumKeyboard::receiver() const
{
    return m_adapter;
}

void TouchNumKeyboard::setMinimum(double minimum)
{
    m_minimum = minimum;
    updateRangeText();
}

void TouchNumKeyboard::setMaximum(double maximum)
{
    m_maximum = maximum;
    updateRangeText();
}

void TouchNumKeyboard::setStep(double step)
{
    // Zero stands for no fixed step; negative, infinite and NaN steps are turned into it.
    m_step = step > 0 && std::isfinite(step) ? step : 0.0;
    // Either a fixed step or a named strategy enables the two step keys.
    const bool stepping = m_step > 0 || !m_stepStrategy.isEmpty();
    for (const char *name : {"key_up", "key_down"}) {
        if (auto *key = findChild<QPushButton *>(QLatin1String(name)))
            key->setEnabled(stepping);
    }
}

void TouchNumKeyboard::setStepStrategy(const QString &strategy)
{
    m_stepStrategy = strategy;
    // Passing the unchanged step again refreshes the enabled state of the step keys, which depends
    // on the strategy too.
    setStep(m_step);
}

void TouchNumKeyboard::setWholeNumber(bool whole)
{
    m_wholeNumber = whole;
}

void TouchNumKeyboard::setValue(double baseValue, const QString &unit)
{
    // Goes straight to the adapter: no range check is made and editingFinished is not emitted
    // here. The unit decides how the value is shown.
    m_adapter->setRealValueAndNormalize(baseValue, unit);
    showReceiverValue();
}

void TouchNumKeyboard::setIndicatorText(const QString &text, int selectionStart, int selectionLength,
                                        int cursorPosition)
{
    // Whatever was typed is dropped. The text set here is display only, and the next character
    // typed replaces it instead of being appended.
    m_fresh = true;
    m_entry.clear();
    m_indicator->setText(text);
    if (selectionLength > 0)
        m_indicator->setSelection(selectionStart, selectionLength);
    else
        m_indicator->setCursorPosition(cursorPosition);
}

QString TouchNumKeyboard::indicatorText() const
{
    return m_indicator->text();
}

void TouchNumKeyboard::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    // Goes by the text and not the key code, so the main row and the numeric pad both work on
    // layouts where digits need Shift.
    if (text.size() == 1 && text.at(0).isDigit()) {
        pressKey(QStringLiteral("key_") + text);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Period:
    // Both characters become the point, because the entry is parsed in the C locale whatever the
    // user's own decimal sign is.
    case Qt::Key_Comma:
        pressKey(QStringLiteral("key_point"));
        return;
    case Qt::Key_Minus:
        // Typed like any other character: it starts a negative entry, and only
        // an entry already typed is negated by it (as by the +/- key).
        if (m_fresh || m_entry.isEmpty() || m_entry.endsWith(QLatin1Char('e'), Qt::CaseInsensitive))
            typeText(QStringLiteral("-"));
        else
            pressKey(QStringLiteral("key_sign"));
        return;
    case Qt::Key_Backspace:
        pressKey(QStringLiteral("key_backspace"));
        return;
    case Qt::Key_Delete:
        pressKey(QStringLiteral("key_clear"));
        return;
    case Qt::Key_Up:
        pressKey(QStringLiteral("key_up"));
        return;
    case Qt::Key_Down:
        pressKey(QStringLiteral("key_down"));
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        pressKey(QStringLiteral("key_enter"));
        return;
    default:
        break;
    }
    // Anything else printable is typed as it is (an exponent "1e3" reads as a
    // number); what does not read as one is refused at Enter.
    if (text.size() == 1 && text.at(0).isPrint() && !text.at(0).isSpace()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        typeText(text);
        return;
    }
    Dialog::keyPressEvent(event);
}

void TouchNumKeyboard::applyTheme()
{
    const ThemeManager *theme = ThemeManager::instance();
    // The rules on [invalid="true"] match the dynamic property that setInvalid puts on the
    // indicator and the range label.
    setStyleSheet(QStringLiteral("QPushButton#key_enter { color: #ffffff; background-color: %1; border-color: %1; }"
                                 "QLineEdit#indicator[invalid=\"true\"] { border-color: %2; color: %2; }"
                                 "QLabel#rangeLabel[invalid=\"true\"] { color: %2; font-weight: bold; }")
                      .arg(theme->highlightColor().name(), theme->errorColor().name()));
    const std::pair<const char *, int> icons[] = {{"key_backspace", ThemeManager::BackspaceIcon},
                                                  {"key_up", ThemeManager::StepUpIcon},
                                                  {"key_down", ThemeManager::StepDownIcon}};
    for (const auto &[name, icon] : icons) {
        if (auto *key = findChild<QPushButton *>(QLatin1String(name)))
            key->setIcon(QIcon(theme->getIconPath(icon)));
    }
}

void TouchNumKeyboard::buildKeys()
{
    // The object name doubles as the command: a click passes it to pressKey, and setStep and
    // applyTheme find the button by it. Renaming a key means changing all these places.
    auto addKey = [this](const QString &name, const QString &text, int row, int column, bool icon = false,
                         int columnSpan = 1) {
        auto *key = new QPushButton(text, contentWidget());
        key->setObjectName(name);
        key->setFocusPolicy(Qt::NoFocus);
        // Auto-default buttons can claim Enter in a dialog; here Enter belongs to keyPressEvent,
        // which sends it to key_enter.
        key->setAutoDefault(false);
        key->setMinimumSize(64, 52);
        key->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        if (icon)
            key->setIconSize(QSize(22, 22));
        m_keys->addWidget(key, row, column, 1, columnSpan);
        connect(key, &QPushButton::clicked, this, [this, name] { pressKey(name); });
        return key;
    };
    const char *const digits[] = {"7", "8", "9", "4", "5", "6", "1", "2", "3"};
    for (int i = 0; i < 9; ++i)
        addKey(QStringLiteral("key_") + QLatin1String(digits[i]), QLatin1String(digits[i]), i / 3, i % 3);
    addKey(QStringLiteral("key_sign"), QStringLiteral("+/-"), 3, 0);
    addKey(QStringLiteral("key_0"), QStringLiteral("0"), 3, 1);
    addKey(QStringLiteral("key_point"), QStringLiteral("."), 3, 2);
    addKey(QStringLiteral("key_backspace"), QString(), 0, 3, true);
    addKey(QStringLiteral("key_up"), QString(), 1, 3, true);
    addKey(QStringLiteral("key_down"), QString(), 2, 3, true);
    addKey(QStringLiteral("key_clear"), QStringLiteral("C"), 3, 3);

    // Units in columns of four beside the digits; a unit key finishes the entry in it.
    QStringList units = m_adapter->availableUnits();
    // An empty unit would give a key without a caption. Such entries can still be finished with
    // Enter.
    units.removeAll(QString());
    for (int i = 0; i < units.size(); ++i)
        addKey(QStringLiteral("unit_") + units.at(i), units.at(i), i % 4, 4 + i / 4);
    // Rounds the number of unit columns up: five units need two, so Enter spans 4 + (5 + 3) / 4 =
    // 6 columns, and without units it spans 4.
    const int columns = 4 + (units.size() + 3) / 4;
    addKey(QStringLiteral("key_enter"), tr("Enter"), 4, 0, false, columns);
    // Starts with the step keys disabled until a step or strategy is set.
    setStep(0);
}

void TouchNumKeyboard::setTakenPieces(QVector<QPair<double, double>> pieces)
{
    // Each pair is a closed interval in base units; equal ends stand for a single value.
    m_pieces = std::move(pieces);
    updateRangeText();
}

void TouchNumKeyboard::updateRangeText()
{
    // A refusal for its form replaces the limits with the reason. After a range refusal the limits
    // themselves are the explanation, so they stay on show.
    QStringList parts;
    if (isInvalid() && m_refusal == Refusal::NotANumber) {
        parts << tr("Not a number");
    } else if (isInvalid() && m_refusal == Refusal::Fraction) {
        parts << tr("Whole number");
    } else {
        // A single value is stated only where it can be typed as it is shown.
        QVector<QPair<double, double>> pieces;
        for (const QPair<double, double> &piece : qAsConst(m_pieces)) {
            Refusal why = Refusal::None;
            if (piece.first != piece.second || acceptance(piece.first, QString(), &why))
                pieces << piece;
        }
        std::optional<double> minimum = m_minimum;
        std::optional<double> maximum = m_maximum;
        // One remaining piece reads better as plain limits and overrides the set minimum and
        // maximum here. With several, such as 1 to 2 and the single value 5, the label lists them;
        // with none it falls back to the set limits.
        if (pieces.size() == 1) {
            minimum = pieces.first().first;
            maximum = pieces.first().second;
        }
        if (pieces.size() > 1) {
            QStringList texts;
            for (const QPair<double, double> &piece : qAsConst(pieces))
                texts << (piece.first == piece.second ? m_adapter->displayText(piece.first)
                                                      : tr("%1 to %2").arg(m_adapter->limitText(piece.first, true),
                                                                          m_adapter->limitText(piece.second, false)));
            parts << tr("Plays %1").arg(texts.join(QStringLiteral(", ")));
        } else {
            if (minimum && std::abs(*minimum) < shownLimit)
                parts << tr("Min %1").arg(m_adapter->limitText(*minimum, true));
            if (maximum && std::abs(*maximum) < shownLimit)
                parts << tr("Max %1").arg(m_adapter->limitText(*maximum, false));
        }
    }
    m_range->setText(parts.join(QStringLiteral("   ")));
    m_range->setVisible(!parts.isEmpty());
}

void TouchNumKeyboard::pressKey(const QString &key)
{
    // The exact names are tested before the general "key_" prefix at the end; otherwise key_up
    // would type the text "up".
    if (key.startsWith(QLatin1String("unit_"))) {
        finishEntry(key.mid(5));
    } else if (key == QLatin1String("key_enter")) {
        finishEntry(m_adapter->getCurrentUnit());
    } else if (key == QLatin1String("key_up") || key == QLatin1String("key_down")) {
        stepValue(key == QLatin1String("key_up"));
    } else if (key == QLatin1String("key_backspace")) {
        // On a fresh value Backspace clears everything, since m_entry holds no characters of the
        // shown text to remove one by one.
        if (m_fresh)
            m_entry.clear();
        else
            m_entry.chop(1);
        m_fresh = false;
        showEntry();
    } else if (key == QLatin1String("key_clear")) {
        m_entry.clear();
        m_fresh = false;
        showEntry();
    } else if (key == QLatin1String("key_sign")) {
        // With nothing typed, the shown number becomes the entry and is then negated: 5 turns into
        // "-5". It is written in the C locale because finishEntry parses it in that locale.
        if (m_fresh) {
            m_entry = QLocale::c().toString(m_adapter->displayValue(), 'g', 15);
            m_fresh = false;
        }
        m_entry = m_entry.startsWith(QLatin1Char('-')) ? m_entry.mid(1) : QLatin1Char('-') + m_entry;
        showEntry();
    } else if (key == QLatin1String("key_point")) {
        typeText(QStringLiteral("."));
    } else if (key.startsWith(QLatin1String("key_"))) {
        typeText(key.mid(4));
    }
}

void TouchNumKeyboard::typeText(const QString &text)
{
    if (m_fresh) {
        m_entry.clear();
        m_fresh = false;
    }
    if (text == QLatin1String(".")) {
        // A second point is ignored. A leading one gets its zero, so "." becomes "0." and "-"
        // followed by "." becomes "-0.".
        if (m_entry.contains(QLatin1Char('.')))
            return;
        if (m_entry.isEmpty() || m_entry == QLatin1String("-"))
            m_entry += QLatin1Char('0');
    }
    // Further characters are dropped once the entry holds 24.
    if (m_entry.size() < 24)
        m_entry += text;
    showEntry();
}

void TouchNumKeyboard::finishEntry(const QString &unit)
{
    if (m_fresh) {
        // Nothing typed: Enter takes the shown value, a unit key shows it in that unit.
        if (unit == m_adapter->getCurrentUnit())
            commit(m_adapter->value(), unit);
        else
            setValue(m_adapter->value(), unit);
        return;
    }
    bool ok = false;
    const double number = QLocale::c().toDouble(m_entry, &ok);
    // The finite check catches texts that parse to infinity or NaN, which are no usable values.
    if (!ok || !std::isfinite(number)) {
        refuse(unit, Refusal::NotANumber);
        return;
    }
    settle(m_adapter->toBaseValue(number, unit), unit);
}

std::optional<double> TouchNumKeyboard::singlePieceShownAs(double baseValue, const QString &unit) const
{
    // Whole numbers need no shown-form matching, and fewer than two pieces leave nothing to choose
    // between.
    if (m_wholeNumber || m_pieces.size() < 2 || !std::isfinite(baseValue))
        return std::nullopt;
    const double shown = m_adapter->shownValue(baseValue, unit);
    std::optional<double> single;
    for (const QPair<double, double> &piece : qAsConst(m_pieces)) {
        if (piece.first != piece.second) {
            // An interval that contains the shown value wins over single values, so the number
            // typed is then kept and not pulled to a nearby one.
            if (shown >= piece.first && shown <= piece.second)
                return std::nullopt;
        } else if (withinConversionError(m_adapter->shownValue(piece.first, unit), shown)) {
            // Returns the exact piece, not the typed number. If 400 / 124 = 3.2258... is shown as
            // 3.226, typing 3.226 selects the exact quotient.
            single = piece.first;
        }
    }
    return single;
}

std::optional<double> TouchNumKeyboard::acceptance(double baseValue, const QString &unit, Refusal *why) const
{
    *why = Refusal::Range;
    // A single value is typed as it is shown, and taken as itself: one such as 400 MHz
    // divided by 124 has no exact shown form.
    if (const std::optional<double> single = singlePieceShownAs(baseValue, unit)) {
        const std::optional<double> value = accepted(*single);
        if (!value)
            return std::nullopt;
        // The fitted value is compared in its shown form, because the exact single value may have
        // no short decimal form to compare with.
        if (m_fit
            && !withinConversionError(m_adapter->shownValue(m_fit(*value), unit), m_adapter->shownValue(*value, unit)))
            return std::nullopt;
        *why = Refusal::None;
        return value;
    }
    // The range holds what was typed, not what it rounds to: 0.5 Hz is not 1 Hz.
    const std::optional<double> typed = accepted(baseValue);
    if (!typed)
        return std::nullopt;
    // The tolerance lets a whole number through that a unit conversion left a few last places off;
    // 2.5 is refused as a fraction.
    if (m_wholeNumber && !withinConversionError(*typed, std::round(*typed))) {
        *why = Refusal::Fraction;
        return std::nullopt;
    }
    // Sent as it will be shown: a digit beyond the shown resolution is rounded off,
    // and the rounded value must keep the range as well.
    const std::optional<double> shown = accepted(m_adapter->shownValue(*typed, unit));
    if (!shown)
        return std::nullopt;
    // Nor one between the pieces it takes.
    if (m_pieces.size() > 1 && std::none_of(m_pieces.cbegin(), m_pieces.cend(), [this, &shown](const auto &piece) {
            return (*shown >= piece.first || withinConversionError(*shown, piece.first))
                    && (*shown <= piece.second || withinConversionError(*shown, piece.second));
        }))
        return std::nullopt;
    // A value its owner would play as another one it may not take.
    if (m_fit) {
        // m_fit is optional and maps a value to the one that would really be used. A difference
        // too small to show is let through, and the shown value is returned, not the fitted one.
        const double played = m_fit(*shown);
        if (!withinConversionError(m_adapter->shownValue(played, unit), *shown))
            return std::nullopt;
    }
    *why = Refusal::None;
    return shown;
}

void TouchNumKeyboard::settle(double baseValue, const QString &unit)
{
    Refusal why = Refusal::None;
    if (const std::optional<double> value = acceptance(baseValue, unit, &why))
        commit(*value, unit);
    else
        refuse(unit, why);
}

void TouchNumKeyboard::refuse(const QString &unit, Refusal why)
{
    // Must be set before setInvalid, which rebuilds the range label from it.
    m_refusal = why;
    // The entry stays as typed, in the unit it was typed in.
    m_indicator->setText(unit.isEmpty() ? m_entry : m_entry + QLatin1Char(' ') + unit);
    m_indicator->setCursorPosition(m_indicator->text().size());
    setInvalid(true);
    // setInvalid returns early when the entry was invalid already, so this call is what shows a
    // changed reason, such as a fraction after a range refusal.
    updateRangeText();
}

std::optional<double> TouchNumKeyboard::accepted(double baseValue) const
{
    if (!std::isfinite(baseValue))
        return std::nullopt;
    // A value that misses a limit by conversion error alone is replaced by the limit itself, so
    // the result never lies outside. A limit that is not set is not checked.
    if (m_minimum && baseValue < *m_minimum)
        return withinConversionError(baseValue, *m_minimum) ? m_minimum : std::optional<double>();
    if (m_maximum && baseValue > *m_maximum)
        return withinConversionError(baseValue, *m_maximum) ? m_maximum : std::optional<double>();
    return baseValue;
}

bool TouchNumKeyboard::isInvalid() const
{
    // The state lives in the indicator's property, where the style sheet reads it. Before the
    // first setInvalid(true) the property is missing and counts as false.
    return m_indicator->property("invalid").toBool();
}

void TouchNumKeyboard::setInvalid(bool invalid)
{
    if (isInvalid() == invalid)
        return;
    for (QWidget *widget : {static_cast<QWidget *>(m_indicator), static_cast<QWidget *>(m_range)}) {
        widget->setProperty("invalid", invalid);
        // A style sheet does not follow a changed dynamic property by itself; polishing again
        // makes the selectors match the new value.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
    updateRangeText();
}

void TouchNumKeyboard::stepValue(bool up)
{
    double value = m_adapter->value();
    const QString unit = m_adapter->getCurrentUnit();
    // Steps from a typed entry when it reads as a number, otherwise from the adapter's value.
    if (!m_fresh) {
        bool ok = false;
        const double number = QLocale::c().toDouble(m_entry, &ok);
        if (ok && std::isfinite(number))
            value = m_adapter->toBaseValue(number, unit);
    }
    // The 1-2-5 sequence takes precedence over a fixed step and runs on the base value, not on the
    // number in the shown unit.
    if (m_stepStrategy == QLatin1String("125"))
        value = step125(value, up);
    else if (m_step > 0)
        value += up ? m_step : -m_step;
    else
        return;
    value = m_adapter->shownValue(value, unit);
    // A stepped value is taken as a typed one would be: beyond the range, a fraction
    // or one its owner would move, it stays on show in red and is not taken.
    Refusal why = Refusal::None;
    const std::optional<double> taken = acceptance(value, unit, &why);
    if (!taken) {
        // The refused value becomes the entry, so the next step goes on from it: with a maximum of
        // 10 and a step of 1, up shows 11 as invalid and down returns to 10.
        m_entry = QLocale::c().toString(m_adapter->fromBaseValue(value, unit), 'g', 15);
        m_fresh = false;
        refuse(unit, why);
        return;
    }
    setInvalid(false);
    m_adapter->setRealValueAndNormalize(*taken, unit);
    // Enter takes the stepped value, not an entry typed before the step.
    m_fresh = true;
    showReceiverValue();
    // In immediate mode each accepted step is announced at once; otherwise the value waits for
    // Enter.
    if (m_adapter->isImmediateMode())
        emit m_adapter->editingFinished(*taken);
}

void TouchNumKeyboard::commit(double baseValue, const QString &unit)
{
    // Refused, not clamped: the other end of the range is never what was meant.
    const std::optional<double> value = accepted(baseValue);
    if (!value) {
        m_refusal = Refusal::Range;
        setInvalid(true);
        updateRangeText();
        return;
    }
    setInvalid(false);
    // The adapter is updated before editingFinished, so slots that read it see the new value. It
    // may choose another unit for display than the one typed.
    m_adapter->setRealValueAndNormalize(*value, m_adapter->preferredUnit(*value, unit));
    showReceiverValue();
    emit m_adapter->editingFinished(*value);
    // Immediate mode keeps the keypad open for further entries.
    if (!m_adapter->isImmediateMode())
        accept();
}

void TouchNumKeyboard::showReceiverValue()
{
    int cursor = 0;
    int start = 0;
    int length = 0;
    m_adapter->resetSelectionToNumericPart(cursor, start, length);
    setIndicatorText(m_adapter->getInputText(), start, length, cursor);
}

void TouchNumKeyboard::showEntry()
{
    const QString unit = m_adapter->getCurrentUnit();
    // Every edit withdraws an earlier refusal; the entry is judged again when it is finished or
    // stepped.
    setInvalid(false);
    const QString text = unit.isEmpty() ? m_entry : m_entry + QLatin1Char(' ') + unit;
    m_indicator->setText(text);
    // A long entry scrolls its first digits out, never the unit.
    m_indicator->setCursorPosition(text.size());
}

} // namespace Controls
