/*
 * Registers the application-wide instrument properties by name with the PropertyManager singleton.
 * The table-like body of registerProperties feeds small helpers: createDouble turns a DoubleSpec
 * into a numeric property with metadata, and createId turns a Utils::Id into a choice property.
 * The helpers go through create, whose null result for a taken name makes them stop before they
 * touch any metadata.
 */
#include "coreruntimeservices.h"

#include "../sweep/sweeptype.h"
#include "../txpipeline/devicefeatureids.h"
#include "../txpipeline/deviceinfo.h"

#include <business/enumdisplayoption.h>
#include <business/enumproperty.h>
#include <business/gadgetsharedpointerproperty.h>
#include <business/numericproperty.h>
#include <business/propertymanager.h>
#include <business/stringproperty.h>
#include <business/unitadapters.h>

#include <cmath>
#include <limits>

using namespace PropertySystem;

namespace Core {
namespace Internal {

namespace {

// Marks a minimum or step that was left out, so that 0 and negative numbers remain usable as real
// values. NaN is unequal even to itself, so test for it with std::isnan, not with ==.
constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

// Filled by position in the calls below, so the field order matters. For example
// {"StepSweep_FreqStep", 0, frequency, 1, 1e7, -1, true} reads as initial 0, minimum 1, step 1e7,
// decimals untouched and an editable step. A new field belongs at the end, or the later values
// shift.
struct DoubleSpec
{
    const char *name;
    double initial;
    QString unit;
    double minimum = kUnset;
    double step = kUnset;
    int decimals = -1;
    bool stepEditable = false;
    bool step125 = false; // steps through 1-2-5
};

// A taken name gives null; the property that holds it is left as it is.
template <typename T, typename V>
T *create(const char *name, const V &initial)
{
    // T has to be spelled out at the call, while V is deduced from the initial value. The name is
    // read as Latin-1.
    return PropertyManager::instance()->createProperty<T>(QString::fromLatin1(name), initial);
}

// Applies just the fields that the spec sets; for the others the metadata keeps what the new
// property came with. Returns null when the name is taken.
NumericProperty<double> *createDouble(const DoubleSpec &spec)
{
    auto *property = create<NumericProperty<double>>(spec.name, spec.initial);
    if (!property)
        return nullptr;
    PropertyMetadata *metadata = property->metadata();
    if (!spec.unit.isEmpty())
        metadata->setUnit(spec.unit);
    if (!std::isnan(spec.minimum))
        metadata->setMinValue(spec.minimum);
    if (!std::isnan(spec.step))
        metadata->setStep(spec.step);
    // Zero is a real setting here and means no decimals; a negative number leaves the metadata
    // alone.
    if (spec.decimals >= 0)
        metadata->setDecimals(spec.decimals);
    if (spec.stepEditable)
        metadata->setProperty(PropertyMetadata::STEPEDITABLE, true);
    if (spec.step125)
        metadata->setProperty("stepStrategy", QStringLiteral("125"));
    return property;
}

// One choice of an id property, with the text first. EnumDisplayOption takes the same three values
// in another order.
struct IdOption
{
    QString display;
    Utils::Id id;
    bool enabled;
};

// A choice property holding the run-time number of a Utils::Id.
NumericProperty<unsigned int> *createId(const char *name, Utils::Id initial, bool readOnly)
{
    auto *property = create<NumericProperty<unsigned int>>(name, initial.uniqueIdentifier());
    if (property && readOnly)
        property->setReadOnly(true);
    // Null when the name is taken, so the overload below must check before it publishes options.
    return property;
}

// Creates the property and then publishes its choices. With an empty list it still calls
// setEnumDisplayOptions, unlike the overload without options, which publishes nothing.
void createId(const char *name, Utils::Id initial, bool readOnly, const QVector<IdOption> &options)
{
    auto *property = createId(name, initial, readOnly);
    if (!property)
        return;
    QVector<EnumDisplayOption> published;
    // The ids are converted in the same way as the initial value, so a stored number can be
    // matched to its option.
    for (const IdOption &option : options)
        published.append({option.enabled, option.id.uniqueIdentifier(), option.display});
    setEnumDisplayOptions(property, published);
}

} // namespace

// Calling this again leaves properties whose names are already held as they are, because each use
// of a result is guarded against null. Values are in base units: 1e6 in a frequency entry is 1
// MHz.
void CoreRuntimeServices::registerProperties()
{
    using namespace FeatureIds;
    const QString frequency = Adapters::FrequencyUnitAdapter::adapterType();
    const QString power = Adapters::PowerUnitAdapter::adapterType();
    const QString time = Adapters::TimeUnitAdapter::adapterType();

    // Starts at 1 GHz with a minimum of 9 kHz and steps of 1 MHz, which the user may change. The
    // -1 skips the decimals.
    createDouble({"Center", 1e9, Adapters::OutputFrequencyUnitAdapter::adapterType(), 9000, 1e6, -1, true});
    createDouble({"Level", -20, power, kUnset, 1, -1, true});

    create<NumericProperty<int>>("TriggerCount", -1);
    create<NumericProperty<int>>("RF", 0);
    create<NumericProperty<int>>("Mod", 0);

    // The initial value is one of the two choices published right after.
    if (auto *sweepType = create<EnumProperty<Sweep::SweepType>>("StepSweep_SweepType", int(Sweep::Freq))) {
        setEnumDisplayOptions(sweepType, {{true, Sweep::Freq, tr("Freq")}, {true, Sweep::Power, tr("Power")}});
    }

    // The trailing false, true pair leaves the step not editable and selects the 1-2-5 strategy
    // instead; the same holds for the stop frequency.
    createDouble({"StepSweep_StartFreq", 0, frequency, kUnset, 1e6, -1, false, true});
    createDouble({"StepSweep_StopFreq", 0, frequency, kUnset, 1e6, -1, false, true});
    createDouble({"StepSweep_FreqStep", 0, frequency, 1, 1e7, -1, true});
    createDouble({"StepSweep_StartLevel", 0, power});
    createDouble({"StepSweep_StopLevel", 0, power});
    // The minimum of 1e-6 puts zero and negative steps out of range. The start and stop levels
    // above get no minimum, since negative levels are ordinary.
    createDouble({"StepSweep_LevelStep", 1, Adapters::PowerStepUnitAdapter::adapterType(), 1e-6});
    createDouble({"StepSweep_DwellTimeAnalog", 0.001, time, kUnset, 0.001, 3, true});

    // Without a device: the options the device publishes later are missing or
    // disabled, and what it decides is read-only.
    createId("TriggerSource", TriggerSourceBus, true);
    // For this and the four trigger choices that follow, the initial id is also among the options,
    // so the starting value has a text to show.
    createId("TriggerAction", TriggerInActionSweep, false,
             {{tr("Sweep"), TriggerInActionSweep, true}, {tr("Hop"), TriggerInActionHop, true}});
    createId("TriggerEdge", TriggerInEdgeRising, false,
             {{tr("Rising"), TriggerInEdgeRising, true}, {tr("Falling"), TriggerInEdgeFalling, true}});
    createId("TriggerOutSource", TriggerOutSourceChannel, false,
             {{tr("Channel"), TriggerOutSourceChannel, true}, {tr("Trigger Event"), TriggerOutSourceEvent, true}});
    createId("TriggerOutAction", TriggerOutActionSweep, false,
             {{tr("Sweep"), TriggerOutActionSweep, true}, {tr("Hop"), TriggerOutActionHop, true}});
    createId("TriggerOutEdge", TriggerOutEdgeRising, false,
             {{tr("Rising"), TriggerOutEdgeRising, true}, {tr("Falling"), TriggerOutEdgeFalling, true}});
    create<NumericProperty<int>>("TriggerOutState", 0);
    // The empty braces choose the overload that publishes options, here an empty list.
    createId("RefClockSource", ReferenceClockSourceInternal, true, {});
    createId("RfPort", RfPortStandard, true,
             {{tr("RFPort"), RfPortStandard, false}, {tr("HPPort"), RfPortHighPower, false}});
    // The 0 before the last argument sets zero decimals, where -1 would have skipped the setting.
    if (auto *refClock = createDouble({"RefClockFrequency", 1e7, frequency, kUnset, 1e6, 0, true})) {
        refClock->setReadOnly(true);
        // The instrument names no range for its reference input: an entry keeps to the
        // references the system knows, from the property's step (1 MHz) up to the
        // internal reference (100 MHz). Stored profiles are left to the device profile.
        refClock->metadata()->setEntryLimits(1e6, 1e8);
    }
    if (auto *systemClockOut = create<NumericProperty<int>>("SystemClockOut", 0))
        systemClockOut->setReadOnly(true);
    createId("LoMode", LoModeAuto, true, {});

    // Default-constructed values let readers find these properties by name before any device data
    // is written to them.
    create<GadgetSharedPointerProperty<DeviceInfo>>("DeviceInfo", DeviceInfo());
    create<StringProperty>("DeviceApiVersion", QString());
    create<GadgetSharedPointerProperty<DeviceRealTimeStatus>>("DeviceRealTimeStatus", DeviceRealTimeStatus());
}

} // namespace Internal
} // namespace Core
