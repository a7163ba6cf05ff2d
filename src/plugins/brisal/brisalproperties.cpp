/*
 * Creates the plugin's properties in the shared PropertyManager with their initial values and
 * limits, and turns doubles into sample counts. Registration has to run before anything looks
 * these properties up by name. The list it returns names only what this call created, and is empty
 * when there is no manager.
 */
#include "brisalproperties.h"

#include <business/numericproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <business/stringproperty.h>

#include <QStringList>

#include <cmath>
#include <limits>

using namespace PropertySystem;

namespace Brisal {

namespace {

// As a maximum, this leaves a property with no practical upper limit.
constexpr double kLargest = std::numeric_limits<double>::max();

// Uses the manager unchecked, so callers must test instance() first. A null result means there is
// no metadata to set up, and callers skip that step.
template <typename T, typename V>
PropertyMetadata *create(QStringList *created, const char *name, const V &initial)
{
    IProperty *property = PropertyManager::instance()->createProperty<T>(QString::fromLatin1(name), initial);
    if (!property)
        return nullptr;
    created->append(property->name());
    return property->metadata();
}

} // namespace

QStringList registerProperties()
{
    QStringList created;
    if (!PropertyManager::instance())
        return created;
    using namespace PropertyNames;
    if (PropertyMetadata *m = create<NumericProperty<double>>(&created, SampleRate, 0.0)) {
        m->setUnit(QStringLiteral("Frequency"));
        m->setMinValue(0);
        m->setMaxValue(kLargest);
        m->setStep(1000000);
    }
    create<NumericProperty<int>>(&created, AutoScale, 0);
    if (PropertyMetadata *m = create<NumericProperty<double>>(&created, IQScale, 100.0)) {
        m->setMinValue(0.01);
        m->setMaxValue(100);
        m->setStep(1);
        m->setDecimals(2);
    }
    for (const char *name : {SampleOffset, SamplesToUse}) {
        if (PropertyMetadata *m = create<NumericProperty<qulonglong>>(&created, name, 0)) {
            m->setMinValue(0);
            m->setDecimals(0);
            m->setProperty("stepStrategy", QStringLiteral("125"));
        }
    }
    create<NumericProperty<qulonglong>>(&created, SamplesInFile, 0);
    create<StringProperty>(&created, FileName, QString());
    if (PropertyMetadata *m = create<NumericProperty<qulonglong>>(&created, Period, 0)) {
        m->setMinValue(1);
        m->setMaxValue(kLargest);
        m->setProperty("stepStrategy", QStringLiteral("125"));
    }
    create<StringProperty>(&created, DataFolder, QString());
    return created;
}

quint64 toSampleCount(double value)
{
    if (!(value > 0)) // NaN too
        return 0;
    // 2^64 is the first double beyond the range.
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<quint64>::max();
    // Drops the fraction: 1.9 gives 1 and 0.5 gives 0. The guards above must come first, since
    // converting NaN or a value outside the 64-bit range is undefined behaviour.
    return quint64(value);
}

} // namespace Brisal
