/*
 * Holds what the editors share: the description of a numeric field for the keypad, and the path by
 * which a typed number becomes an action. A click on a registered button asks for the keypad; the
 * result comes back through commitNumericValue, which looks the field up again and passes the
 * number through sendNumberField and sendSetField to the actionEdited signal. The rounding helpers
 * serve both that path and the read-outs, so a shown integer and a sent one are rounded alike.
 */
#include "remotemodeditor.h"

#include <minibarprotocol/minibarprotocol.h>

#include <controls/labelbutton.h>
#include <controls/switchbutton.h>

#include <QAbstractButton>
#include <QJsonArray>
#include <QLocale>
#include <QtNumeric>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace MinibarHelperProtocol;

void RemoteNumericFieldSpec::set(const QString &fieldKey, const QString &fieldLabel, double fieldValue,
                                 double fieldStep, int fieldDecimals, bool isInteger)
{
    key = fieldKey;
    label = fieldLabel;
    value = fieldValue;
    step = fieldStep;
    decimals = fieldDecimals;
    integer = isInteger;
    // A step of zero or less means that the field has none.
    hasStep = fieldStep > 0;
}

void RemoteNumericFieldSpec::setMinimum(double limit)
{
    minimum = limit;
    hasMinimum = true;
}

void RemoteNumericFieldSpec::setMaximum(double limit)
{
    maximum = limit;
    hasMaximum = true;
}

// Call it after set, because the entry is looked up by the spec's key. Limits already set are only
// tightened: with 2 to 10 set and 0 to 8 stated, 2 to 8 remains. Pieces are replaced, not merged.
void RemoteNumericFieldSpec::keepEntryLimits(const QJsonObject &editorState, double scale)
{
    const QJsonObject range =
            editorState.value(MinibarHelperProtocol::Key::EntryLimits).toObject().value(key).toObject();
    // NaN marks a side that is missing or not a finite number; such a side leaves the spec's limit
    // alone.
    const auto side = [&range, scale](QLatin1String name) {
        const QJsonValue limit = range.value(name);
        return limit.isDouble() && std::isfinite(limit.toDouble()) ? limit.toDouble() * scale : qQNaN();
    };
    double low = side(MinibarHelperProtocol::Key::Min);
    double high = side(MinibarHelperProtocol::Key::Max);
    // A negative scale reverses the order: 2 to 5 times -1 gives -2 and -5, which must become -5
    // to -2.
    if (scale < 0)
        std::swap(low, high);
    if (!std::isnan(low))
        setMinimum(hasMinimum ? std::max(minimum, low) : low);
    if (!std::isnan(high))
        setMaximum(hasMaximum ? std::min(maximum, high) : high);
    pieces.clear();
    for (const QJsonValue &span : range.value(MinibarHelperProtocol::Key::Pieces).toArray()) {
        const QJsonArray ends = span.toArray();
        const double first = ends.at(0).toDouble(qQNaN()) * scale;
        const double second = ends.at(1).toDouble(qQNaN()) * scale;
        if (ends.size() == 2 && std::isfinite(first) && std::isfinite(second))
            pieces.append({std::min(first, second), std::max(first, second)});
    }
    std::sort(pieces.begin(), pieces.end());
}

RemoteModEditor::RemoteModEditor(QWidget *parent)
    : QWidget(parent)
{
}

void RemoteModEditor::commitNumericValue(const QString &key, double value)
{
    // Asked anew, since the field may have stopped being editable while the keypad was open.
    RemoteNumericFieldSpec spec;
    if (!numericFieldSpec(key, &spec))
        return;
    sendNumberField(key, value, spec.integer);
}

void RemoteModEditor::setNumericEditActive(const QString &key, bool active)
{
    for (auto it = m_numericButtons.cbegin(); it != m_numericButtons.cend(); ++it) {
        if (it.value())
            it.value()->setChecked(active && it.key() == key);
    }
}

void RemoteModEditor::registerNumericButton(const QString &key, QAbstractButton *button)
{
    m_numericButtons.insert(key, button);
    connect(button, &QAbstractButton::clicked, this, [this, key, button] { emit numericEditRequested(key, button); });
}

void RemoteModEditor::connectEnableSwitch(SwitchButton *enableSwitch)
{
    connect(enableSwitch, &SwitchButton::statusChanged, this, [this] {
        if (!m_applying)
            emit enabledEdited();
    });
}

void RemoteModEditor::sendSetField(const QString &key, const QJsonValue &value)
{
    emit actionEdited(EditorAction::SetField, QJsonObject{{Key::FieldKey, key}, {Key::FieldValue, value}});
}

void RemoteModEditor::sendNumberField(const QString &key, double value, bool integer)
{
    if (!std::isfinite(value))
        return;
    if (integer) {
        const std::optional<qint64> whole = roundedInt64(value);
        if (!whole)
            return;
        value = double(*whole);
    }
    sendSetField(key, value);
}

std::optional<qint64> roundedInt64(double value)
{
    // Both bounds are exact doubles: -2^63 is the least value, 2^63 the first beyond.
    const double rounded = std::round(value);
    // Written as a negation so that NaN, for which both comparisons are false, is refused too; the
    // cast below has no defined result for it.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        return std::nullopt;
    return qint64(rounded);
}

QString integerText(double value)
{
    if (const std::optional<qint64> whole = roundedInt64(value))
        return QString::number(*whole);
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

void alignAsValueField(LabelButton *button)
{
    button->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    button->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
}
