#pragma once

#include "business_global.h"
#include "minimaloptional.h"

#include <QObject>
#include <QString>
#include <QPair>
#include <QVector>

#include <functional>
#include <utility>

namespace PropertySystem {

// Presentation and limits of a property. Each field may be unset; setters emit
// their change signal only when the value changes. Further keys go through
// QObject::setProperty (STEPEDITABLE, "stepStrategy").
class BUSINESS_EXPORT PropertyMetadata : public QObject
{
    Q_OBJECT
public:
    // Dynamic key: true when the user may edit the property's step.
    static const char *const STEPEDITABLE;

    explicit PropertyMetadata(QObject *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    // Name of a unit adapter kind ("Frequency", "Power", "Time", ...).
    MinimalOptional<QString> unit() const { return m_unit; }
    MinimalOptional<int> decimals() const { return m_decimals; }
    MinimalOptional<double> minValue() const { return m_minValue; }
    MinimalOptional<double> maxValue() const { return m_maxValue; }
    MinimalOptional<double> step() const { return m_step; }
    MinimalOptional<QString> displayText() const { return m_displayText; }

    void setUnit(const QString &unit);
    void setDecimals(int decimals);
    void setMinValue(double value);
    void setMaxValue(double value);
    void setStep(double step);
    void setDisplayText(const QString &text);

    // Limits an entry by the user must also keep (a device's range, another field
    // that bounds this one), where a value from a file or a peer is left for its
    // receiver to normalise. A value that is not finite lifts the limit.
    void setEntryLimits(double minimum, double maximum);
    // The limits an entry must keep: the tighter of the value's own and the entry ones.
    MinimalOptional<double> entryMinimum() const;
    MinimalOptional<double> entryMaximum() const;

    // The property holds a whole number: an entry with a fraction is refused, not
    // rounded. Integer properties hold one from the start.
    bool wholeNumber() const { return m_wholeNumber; }
    void setWholeNumber(bool whole) { m_wholeNumber = whole; }

    // What the owner makes of an entered value when it fits it to the device (the
    // value it would play); an entry it would move beyond the resolution shown is
    // refused. Unset, an entry is taken as it is.
    using EntryFit = std::function<double(double)>;
    void setEntryFit(EntryFit fit) { m_entryFit = std::move(fit); }
    const EntryFit &entryFit() const { return m_entryFit; }
    // True when the owner plays value as it is: no fit, or the fit gives it back.
    bool fitTakes(double value) const;

    // Limits an entry must keep that follow the owner's settings and device, asked
    // each time they are read (minimum, maximum; a value that is not finite is none).
    using EntryRange = std::function<std::pair<double, double>()>;
    void setEntryRange(EntryRange range) { m_entryRange = std::move(range); }
    // Where what an entry may take is not one span (rates with a gap): its spans and
    // single values (low == high), lowest first, asked when a keypad opens; stated there.
    using EntryPieces = std::function<QVector<QPair<double, double>>()>;
    void setEntryPieces(EntryPieces pieces) { m_entryPieces = std::move(pieces); }
    const EntryPieces &entryPieces() const { return m_entryPieces; }
    // The fit gives the range as well: its ends are where it holds an entry however
    // far beyond it lies (a clamp). An end it does not hold (a wrap, none) is none.
    void setClampingEntryFit(EntryFit fit);
    static std::pair<double, double> clampedRange(const EntryFit &fit);
    // The range of a clamp narrowed to where held takes an entry as it is (another field
    // bounds it): from current, which held takes, towards each end of the clamp's range,
    // the last value held takes. Without a current value held takes, the clamp's range.
    static std::pair<double, double> heldRange(const EntryFit &clamp, const EntryFit &held, double current);

signals:
    void unitChanged(const QString &unit);
    void decimalsChanged(int decimals);
    void minValueChanged(double value);
    void maxValueChanged(double value);
    void stepChanged(double step);
    void displayTextChanged(const QString &text);

private:
    QString m_name;
    MinimalOptional<QString> m_unit;
    MinimalOptional<int> m_decimals;
    MinimalOptional<double> m_minValue;
    MinimalOptional<double> m_maxValue;
    MinimalOptional<double> m_step;
    MinimalOptional<QString> m_displayText;
    MinimalOptional<double> m_entryMinimum;
    MinimalOptional<double> m_entryMaximum;
    bool m_wholeNumber = false;
    EntryFit m_entryFit;
    EntryRange m_entryRange;
    EntryPieces m_entryPieces;
};

} // namespace PropertySystem
