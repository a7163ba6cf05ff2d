/*
 * Creates the named properties that the output modes look up, group by group, and gives them their
 * unit, step, range, decimals and read-only state. A group lists its floating-point properties as
 * DoubleSpec rows; registerDouble() gets or creates the property through obtain(), then writes the
 * row's settings to its metadata, the limits through applyLimits(). Waveform shapes go through
 * registerShape(), and properties that need no presentation through createPlain(). The state
 * shared is the PropertyManager singleton, so the effect of a group depends on which names are
 * already taken there.
 */
#include "propertyregistration.h"

#include "../modulation/modulationenums.h"

#include <business/containerproperty.h>
#include <business/enumdisplayoption.h>
#include <business/enumproperty.h>
#include <business/numericproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <business/stringproperty.h>

#include <deviceapi/dorvik.h>

#include <QCoreApplication>
#include <QDebug>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

using namespace PropertySystem;

namespace Vyrn {
namespace Properties {

namespace {

// Marks a limit as not given. Zero cannot do this, since it is a real limit in several rows, such
// as the minimum of Pulse_DutyCycle. NaN compares unequal even to itself, so test for it with
// std::isnan.
constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

// With Create, a taken name makes registerDouble() stop early, so the property already there keeps
// its unit, limits and read-only state too.
enum class Way { GetOrCreate, Create };

// Rows fill this by position, so the order of the fields is part of every table below; trailing
// fields may be left out. For example, {"Pm_InitPhase", Way::GetOrCreate, 0, nullptr, false, -180,
// 180, 1, 2} means no unit, no step strategy, a range of -180 to 180, steps of 1 and two decimals.
struct DoubleSpec
{
    // The lookup key, read as Latin-1. Its exact spelling is what other code binds to.
    const char *name;
    Way way;
    double initial;
    const char *unit = nullptr;
    bool step125 = false;
    double minimum = kUnset;
    double maximum = kUnset;
    double step = kUnset;
    int decimals = -1;
    bool readOnly = false;
};

PropertyManager *manager()
{
    return PropertyManager::instance();
}

// get-or-create yields whatever property holds the name; create yields null for a taken name.
template <typename T, typename V>
IProperty *obtain(const char *name, Way way, const V &initial)
{
    const QString key = QString::fromLatin1(name);
    if (way == Way::GetOrCreate) {
        if (IProperty *existing = manager()->getProperty(key))
            return existing;
    }
    return manager()->createProperty<T>(key, initial);
}

void registerDouble(const DoubleSpec &spec)
{
    IProperty *property = obtain<NumericProperty<double>>(spec.name, spec.way, spec.initial);
    if (!property)
        return;
    // Without metadata the unit, step strategy and limits are skipped, but the read-only flag
    // below still applies.
    if (PropertyMetadata *metadata = property->metadata()) {
        if (spec.unit)
            metadata->setUnit(QString::fromLatin1(spec.unit));
        // False writes nothing, so an existing property keeps the strategy it has.
        if (spec.step125)
            metadata->setProperty("stepStrategy", QStringLiteral("125"));
        applyLimits(metadata, spec.step, spec.minimum, spec.maximum, spec.decimals);
    }
    if (spec.readOnly)
        property->setReadOnly(true);
}

void registerDoubles(std::initializer_list<DoubleSpec> specs)
{
    for (const DoubleSpec &spec : specs)
        registerDouble(spec);
}

// E only sets the property's type: AM, FM and PM share the values 1 to 4 and their labels.
// Numbering starts at 1, so a new property starts on Sine and 0 has no option.
template <typename E>
void registerShape(const char *name)
{
    IProperty *property = obtain<EnumProperty<E>>(name, Way::GetOrCreate, 1);
    if (!property)
        return;
    setEnumDisplayOptions(property, {{true, 1, QObject::tr("Sine")},
                                     {true, 2, QObject::tr("Square")},
                                     {true, 3, QObject::tr("Triangle")},
                                     {true, 4, QObject::tr("Ramp")}});
}

template <typename T, typename V>
void createPlain(const char *name, const V &initial)
{
    manager()->createProperty<T>(QString::fromLatin1(name), initial);
}

// The unit text names a quantity, not a symbol such as Hz.
const char kFrequency[] = "Frequency";
const char kTime[] = "Time";

} // namespace

void applyLimits(PropertyMetadata *metadata, double step, double minimum, double maximum, int decimals)
{
    // Zero decimals is a valid setting, so the marker for "not given" is a negative number. The
    // Pulse_Width row leaves out step and decimals, so only its minimum of 1.5e-8 and its maximum
    // of 1 are written here.
    if (decimals >= 0)
        metadata->setDecimals(decimals);
    if (!std::isnan(step))
        metadata->setStep(step);
    if (!std::isnan(minimum))
        metadata->setMinValue(minimum);
    if (!std::isnan(maximum))
        metadata->setMaxValue(maximum);
}

QString apiVersionText(const char (&buffer)[16])
{
    // The search stops at the buffer's end, because a text that fills all 16 bytes has no
    // terminator. Bytes 'a', 'b', 0 give length 2; sixteen non-zero bytes give length 16.
    const void *end = std::memchr(buffer, 0, sizeof buffer);
    const int length = end ? int(static_cast<const char *>(end) - buffer) : int(sizeof buffer);
    return QString::fromLatin1(buffer, length);
}

void registerApiVersion()
{
    IProperty *property = obtain<StringProperty>("DeviceApiVersion", Way::GetOrCreate, QString());
    // Zeroed first, so a query that writes nothing reads as an empty text.
    char buffer[16] = {};
    const int status = device_query_apiversion(buffer);
    const QString text = apiVersionText(buffer);
    qWarning().noquote() << QStringLiteral("[Q7ApiMetadata] apiVersion=\"%1\" status=%2").arg(text).arg(status);
    // A negative status stores an empty string even if the buffer was filled; zero and positive
    // statuses store the text. This also replaces the value of a property that existed before.
    if (property)
        property->setValue(QVariant(status >= 0 ? text : QString()));
}

void registerAm()
{
    registerDoubles({{"Am_Rate", Way::GetOrCreate, 0, kFrequency, true},
                     {"Am_Depth", Way::GetOrCreate, 0}});
    registerShape<VYRN::ModShape_H>("Am_Shape");
}

void registerFm()
{
    registerDoubles({{"Fm_Rate", Way::GetOrCreate, 0, kFrequency, true},
                     {"Fm_Deviation", Way::GetOrCreate, 0, kFrequency, true}});
    registerShape<VYRN::FmModule::ModShape_H>("Fm_Shape");
}

void registerPm()
{
    registerDoubles({{"Pm_Rate", Way::GetOrCreate, 0, kFrequency, true},
                     {"Pm_PhaseDeviation", Way::GetOrCreate, 0, nullptr, false, 0, 360, 1, 2},
                     {"Pm_InitPhase", Way::GetOrCreate, 0, nullptr, false, -180, 180, 1, 2}});
    registerShape<VYRN::PmModule::ModShape_H>("Pm_Shape");
}

void registerPulse()
{
    // The duty cycle alone uses Create here: if its name is taken, the existing property stays
    // untouched, while width and period get their limits in either case.
    registerDoubles({{"Pulse_Width", Way::GetOrCreate, 0, kTime, false, 1.5e-8, 1},
                     {"Pulse_Period", Way::GetOrCreate, 0, kTime, false, 2e-8, 1},
                     {"Pulse_DutyCycle", Way::Create, 0.5, nullptr, false, 0, 100}});
}

void registerMultitoneStreamingArb()
{
    if (IProperty *phase = obtain<EnumProperty<MultitoneModule::MultitonePhaseMode>>(
                "Multitone_TonePhase", Way::Create, 0)) {
        setEnumDisplayOptions(phase, {{true, 0, QCoreApplication::translate("Plugin", "Fixed")},
                                      {true, 1, QCoreApplication::translate("Plugin", "Random")},
                                      {true, 2, QCoreApplication::translate("Plugin", "Parabolic")}});
    }
    // The initial values of the first four rows match the defaults of MultitoneGeneratorProfile:
    // seed 23, 2 tones, 1000000 Hz spacing and no notch. The seed has a minimum but no maximum,
    // and is read-only.
    registerDoubles({{"Multitone_Seed", Way::Create, 23, nullptr, false, 0, kUnset, 1, 0, true},
                     {"Multitone_Count", Way::Create, 2, nullptr, false, 2, 1024, 1, 0},
                     {"Multitone_FreqSpacing", Way::Create, 1000000, kFrequency, true, 1000},
                     {"Multitone_NotchWidth", Way::Create, 0, kFrequency, true, 0},
                     {"Streaming_SampleRate", Way::Create, 50000000, kFrequency},
                     {"Streaming_IQScale", Way::Create, 100}});
    // Both hold doubles, so being whole numbers is marked separately from their zero decimals. The
    // lookup by name also reaches a property that existed before this group ran.
    for (const char *count : {"Multitone_Seed", "Multitone_Count"}) {
        if (IProperty *property = PropertyManager::instance()->getProperty(QLatin1String(count)))
            property->metadata()->setWholeNumber(true);
    }
    createPlain<ContainerProperty<QStringList>>("Streaming_FileList", QStringList());
    registerDouble({"Arb_SampleRate", Way::Create, 50000000, kFrequency});
    createPlain<StringProperty>("Arb_FileName", QString());
    createPlain<NumericProperty<int>>("Arb_AutoScale", 0);
    registerDouble({"Arb_IqScale", Way::Create, 100});
    // 64-bit unsigned, so sample counts and offsets may exceed the 32-bit range.
    for (const char *name : {"Arb_SampleOffset", "Arb_SampleToUse", "Arb_Period", "Arb_SamplesInFile"})
        createPlain<NumericProperty<qulonglong>>(name, qulonglong(0));
}

void registerRamp()
{
    registerDoubles({{"Ramp_Span", Way::GetOrCreate, 0, kFrequency, true},
                     {"Ramp_SweepTime", Way::GetOrCreate, 0, kTime},
                     {"Ramp_Period", Way::GetOrCreate, 0, kTime}});
}

void registerAwgn()
{
    registerDoubles({{"Awgn_Bandwith", Way::GetOrCreate, 0, kFrequency, true},
                     {"Awgn_Length", Way::GetOrCreate, 0, kTime}});
}

} // namespace Properties
} // namespace Vyrn
