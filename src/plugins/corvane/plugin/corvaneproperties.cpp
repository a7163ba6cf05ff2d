/*
 * Creates the properties of the three modulation kinds, with their starting values, units and
 * choice lists. A Registrar makes each one and notes the names that succeeded, and that list is
 * the result. Choices are pairs of a display text and the number stored in the property, so the
 * numbers have to agree with the enums of the profile headers. Texts are translated once, while
 * the lists are built.
 */
#include "corvaneproperties.h"

#include "../profiles/digitalprofile.h"
#include "../profiles/dsssprofile.h"
#include "../profiles/ofdmprofile.h"

#include <business/enumdisplayoption.h>
#include <business/enumproperty.h>
#include <business/numericproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>

#include <QCoreApplication>

#include <initializer_list>
#include <utility>

using namespace PropertySystem;

namespace Corvane {
namespace {

using Options = QVector<EnumDisplayOption>;

// Wraps property creation so that the bookkeeping sits in create() alone; number() and
// enumeration() go through it and add only metadata or choices.
struct Registrar
{
    QStringList created;

    template <typename T, typename V>
    IProperty *create(const char *name, const V &initial)
    {
        IProperty *property = PropertyManager::instance()->createProperty<T>(QString::fromLatin1(name), initial);
        // A null result, as for a name already taken, is left out of the list and passed on, so
        // the callers test for it before they touch the property.
        if (property)
            created << property->name();
        return property;
    }

    void number(const char *name, const char *unit = nullptr, bool step125 = false)
    {
        IProperty *property = create<NumericProperty<double>>(name, 0.0);
        PropertyMetadata *metadata = property ? property->metadata() : nullptr;
        if (!metadata)
            return;
        // Unit and step are both optional; a call with the name alone leaves the metadata as it
        // was created.
        if (unit)
            metadata->setUnit(QString::fromLatin1(unit));
        if (step125)
            metadata->setProperty("stepStrategy", QStringLiteral("125"));
    }

    template <typename E>
    IProperty *enumeration(const char *name, int initial, const Options &options)
    {
        // The starting value is not checked here against the choices. Dsss_ModulationType depends
        // on this, as it starts at 3 while offering only 1.
        IProperty *property = create<EnumProperty<E>>(name, initial);
        if (property)
            setEnumDisplayOptions(property, options);
        return property;
    }
};

EnumDisplayOption option(const char *display, int value)
{
    // The text keeps the language in force at this moment. Names with no translation, such as
    // BPSK, come back from translate() unchanged.
    return {true, value, QCoreApplication::translate("CorvanePlugin", display)};
}

Options options(std::initializer_list<std::pair<const char *, int>> list)
{
    Options result;
    // The order of the list is kept, so it is the caller who decides the display order, not the
    // values.
    for (const auto &entry : list)
        result << option(entry.first, entry.second);
    return result;
}

// The number shown is also the value stored. Both ends are included: 2 to 32 gives sixteen
// choices, 4 to 32 fifteen. The parity comes from the first number, so that one has to be even.
Options evenNumbers(int from, int to)
{
    Options result;
    for (int n = from; n <= to; n += 2)
        result << EnumDisplayOption{true, n, QString::number(n)};
    return result;
}

Options filterOptions()
{
    // The numbers are the FilterType_H values, equal in DigitalModule and DsssModule, which is why
    // both kinds can share this list. The macro only marks the texts for extraction; option()
    // translates them.
    return options({{QT_TRANSLATE_NOOP("CorvanePlugin", "Rectangular"), 1},
                    {QT_TRANSLATE_NOOP("CorvanePlugin", "Raised Cosine"), 2},
                    {QT_TRANSLATE_NOOP("CorvanePlugin", "Root Raised Cosine"), 3},
                    {QT_TRANSLATE_NOOP("CorvanePlugin", "Gaussian"), 4},
                    {QT_TRANSLATE_NOOP("CorvanePlugin", "Half-Sine"), 5}});
}

} // namespace

QStringList registerProperties()
{
    Registrar r;
    // Without a manager nothing can be created, and the caller gets an empty list.
    if (!PropertyManager::instance())
        return r.created;

    r.number("Digital_SymbolRate", "Frequency", true);
    // Starts at 3, RootRaisedCosine. Like 11 (QAM64) and oversample 4 below, this equals the
    // default in DigitalProfile.
    r.enumeration<DigitalModule::FilterType_H>("Digital_FilterType", 3, filterOptions());
    // Offered in this order: FSK before ASK, the differential kinds and 16APSK last.
    r.enumeration<DigitalModule::ModulationType>(
        "Digital_ModulationType", 11,
        options({{"BPSK", 1}, {"QPSK", 3}, {"OQPSK", 5}, {"8PSK", 7}, {"16PSK", 9}, {"16QAM", 10}, {"64QAM", 11},
                 {"256QAM", 12}, {"1024QAM", 13}, {"2FSK", 15}, {"4FSK", 16}, {"8FSK", 17}, {"16FSK", 18},
                 {"2ASK", 14}, {"4ASK", 19}, {"8ASK", 20}, {"DBPSK", 2}, {"DQPSK", 4},
                 {QT_TRANSLATE_NOOP("CorvanePlugin", "Pi/4 DQPSK"), 6}, {"D8PSK", 8}, {"16APSK", 21}}));
    r.number("Digital_FilterAlpha");
    r.number("Digital_PN");
    r.number("Digital_FilterLength");
    r.number("Digital_SequenceSeed");
    r.enumeration<DigitalModule::Oversample>("Digital_Oversample", 4, evenNumbers(2, 32));
    r.number("Digital_FSKDeviation", "Frequency");

    r.number("Dsss_SymbolRate", "Frequency", true);
    r.enumeration<DsssModule::FilterType_H>("Dsss_FilterType", 3, filterOptions());
    // Starts at 3 although BPSK is the only choice: the kind fixes it, the user cannot.
    if (IProperty *type = r.enumeration<DsssModule::ModulationType>("Dsss_ModulationType", 3, options({{"BPSK", 1}})))
        type->setReadOnly(true);
    r.number("Dsss_FilterAlpha");
    r.number("Dsss_Code");
    r.number("Dsss_FilterLength");
    r.number("Dsss_SequenceSeed");
    // Begins at 4 and not at 2 as for the digital kind, because DsssModule::Oversample has no N2.
    r.enumeration<DsssModule::Oversample>("Dsss_Oversample", 4, evenNumbers(4, 32));

    // The values are those of the digital list and have gaps, so a position is not a value: QPSK
    // is second but stored as 3.
    r.enumeration<OfdmModule::ModulationType>(
        "Ofdm_ModulationType", 3,
        options({{"BPSK", 1}, {"QPSK", 3}, {"8PSK", 7}, {"16PSK", 9}, {"QAM16", 10}, {"QAM64", 11}, {"QAM256", 12}}));
    // The value is the size itself, not an index into the list.
    r.enumeration<OfdmModule::FFTSize>("Ofdm_FFTSize", 64,
                                       options({{"16", 16}, {"32", 32}, {"64", 64}, {"128", 128}, {"256", 256},
                                                {"512", 512}, {"1024", 1024}, {"2048", 2048}}));
    r.number("Ofdm_SampleRate", "Frequency", true);
    for (const char *name : {"Ofdm_SymbolCount", "Ofdm_GuardBandCarriersLeft", "Ofdm_GuardBandCarriersRight",
                             "Ofdm_GuardInterval", "Ofdm_WindowLength"})
        r.number(name);
    // Created directly because number() makes properties of type double, while these hold int.
    r.create<NumericProperty<int>>("Ofdm_GuardIntervalLength", 0);
    r.create<NumericProperty<int>>("Ofdm_ActualWindowLength", 0);
    r.number("Ofdm_CarrierSpacing");
    r.create<NumericProperty<int>>("Ofdm_NullDC", 0);
    r.create<NumericProperty<int>>("Ofdm_Windowed", 0);
    return r.created;
}

} // namespace Corvane
