/*
 * Ties the multitone generator to the properties, device capabilities, TX pipeline and panel.
 * Settings arrive through an edited property, a loaded profile, a remote action or the panel's
 * tone table, and each of these paths ends in refreshPlan, which fits them to the device's sample
 * rates, hands the generator a plan and writes the settled values back. The period is asked for
 * later, through init, when the page is shown or the pipeline builds its context. The generator's
 * status and spectrum signals then carry the result to the panel and the pipeline. The constructor
 * creates the generator first, because the bindings connect to it.
 */
#include "multitonemodulation.h"

#include "multitonegenerator.h"
#include "multitoneplan.h"

#include <QtNumeric>
#include "multitonepanel.h"
#include "../modulation/generatedplayback.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <core/txpipeline/txapplytypes.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace VYRN {
namespace {

using MultitoneModule::MultitoneGenerator;

// Property and remote field name per field, in the business's field order.
constexpr const char *kPropertyNames[] = {"Multitone_TonePhase", "Multitone_Seed", "Multitone_Count",
                                          "Multitone_FreqSpacing", "Multitone_NotchWidth"};
// The keys a remote "set-field" action uses. They don't follow from the property names by dropping
// the prefix: "PhaseMode" stands for Multitone_TonePhase. Both arrays are indexed by Field, so a
// new field needs an entry at the same position in each.
constexpr const char *kFieldKeys[] = {"PhaseMode", "Seed", "Count", "FreqSpacing", "NotchWidth"};

// Turns the property's double into the generator's 32-bit seed without an out-of-range conversion,
// which C++ leaves undefined: the range is checked while the value is still a double.
uint seedFromProperty(const QVariant &value)
{
    // A negative value becomes 0. NaN passes through std::max here, as it compares false, and is
    // then caught by the negated test below, which a plain >= would miss.
    const double x = std::max(value.toDouble(), 0.0);
    // Past 2^63 the integer part no longer fits; the largest seed stands for it.
    if (!(x < 9223372036854775808.0))
        return uint(quint64(std::numeric_limits<qint64>::max()));
    // The fraction is dropped and the low 32 bits are kept: 7.9 gives 7, and 4294967301 (2^32 + 5)
    // gives 5.
    return uint(quint64(qint64(x)));
}

} // namespace

// Builds the object in dependent steps: generator, property pointers, bindings, entry limits, then
// the first plan. refreshPlan comes last because it writes the settled values into the properties
// and raises generator signals that the earlier steps connect.
MultitoneModulation::MultitoneModulation()
{
    m_generator = new MultitoneGenerator(this);

    PropertySystem::PropertyManager *manager = PropertySystem::PropertyManager::instance();
    // Without a manager, or with a name that isn't registered, the slot stays null. The mode still
    // works without that property, which is why each later use tests the pointer.
    for (int field = 0; field < FieldCount; ++field)
        m_properties[field] = manager ? manager->getProperty(QLatin1String(kPropertyNames[field])).data() : nullptr;

    // Set before the first plan, as the mask is an input to the largest count and spacing and
    // decides whether an even count shifts the centre.
    m_generator->setEvenCountCenterToneMask(true);

    for (int field = 0; field < FieldCount; ++field)
        bindProperty(Field(field));
    // The seed counts only for random phases.
    if (m_properties[PhaseMode] && m_properties[Seed]) {
        // The pointers are tested again inside the lambda because they are QPointers: a property
        // may have been destroyed between connecting and the signal.
        const auto seedEditable = [this] {
            if (m_properties[PhaseMode] && m_properties[Seed])
                m_properties[Seed]->setReadOnly(m_properties[PhaseMode]->value().toInt() != MultitoneModule::Random);
        };
        connect(m_properties[PhaseMode], &PropertySystem::IProperty::valueChanged, this, seedEditable);
        // Called once by hand, since valueChanged reports later changes and the phase mode already
        // has a value.
        seedEditable();
    }
    connect(m_generator, &MultitoneGenerator::statusChanged, this, &MultitoneModulation::onGeneratorStatusChanged);
    connect(m_generator, &MultitoneGenerator::spectrumDataChanged, this, &MultitoneModulation::onSpectrumDataChanged);

    m_generator->setDiscreteKeepToneMode(true);
    limitEntries();
    refreshPlan(false);
}

// The count and the spacing bound each other through the fastest sample rate: each
// keypad states the range the other allows, and an entry the plan would not play as it
// is (moving the other field with it) is refused.
void MultitoneModulation::limitEntries()
{
    // The highest rate in the device's ranges, taking the larger end of each range so that the
    // order of its two ends doesn't matter. With no ranges the result is 0.
    const auto fastest = [this] {
        double rate = 0;
        for (const Core::ClosedSampleRateRange &range : effectiveCapabilities().sampleRates.ranges)
            rate = std::max(rate, std::max(range.minimum, range.maximum));
        return rate;
    };
    // The entry if the plan plays it with the other settings as they stand, else NaN.
    const auto playable = [this](auto set) {
        // The trial runs on a copy of the profile, so testing an entry changes neither the
        // generator nor its plan. Without a generator there is nothing to test against and the
        // entry is passed back as it is.
        return [this, set](double value) {
            if (!m_generator)
                return value;
            MultitoneModule::MultitoneGeneratorProfile profile = m_generator->profile();
            if (!set(profile, value))
                return qQNaN();
            return MultitoneModule::resolveMultitonePlan(profile, effectiveCapabilities()).valid ? value : qQNaN();
        };
    };
    // The most the other field allows, from the profile as it stands.
    const auto limit = [this, fastest, playable](Field field, auto set, auto most) {
        // The closures given to the metadata read the profile and the capabilities when they are
        // called. This method therefore runs once, in the constructor, and the limits still follow
        // later edits and a change of device.
        PropertySystem::PropertyMetadata *metadata = m_properties[field] ? m_properties[field]->metadata() : nullptr;
        if (!metadata)
            return;
        metadata->setEntryFit(playable(set));
        metadata->setEntryRange([this, fastest, most] {
            // The pair carries NaN as its lower bound, and also as its upper bound when the
            // computed maximum is not above 0 or there is no generator, so that a zero maximum is
            // not stated as a real one.
            const double highest = m_generator ? double(most(m_generator->profile(), fastest())) : qQNaN();
            return std::pair(qQNaN(), highest > 0 ? highest : qQNaN());
        });
    };
    using Profile = MultitoneModule::MultitoneGeneratorProfile;
    limit(Count,
          [](Profile &p, double v) {
              // A count beyond int is beyond any plan: refused, not wrapped.
              if (!(std::abs(v) < 1e9))
                  return false;
              p.Count = int(v);
              return true;
          },
          [](const Profile &p, double rate) {
              return MultitoneModule::maximumToneCount(p.FreqSpacing, p.EvenCountCenterToneMask, rate);
          });
    // The spacing needs no guard of its own as the count does: it stays a double, so nothing can
    // overflow, and the plan alone decides whether it is playable.
    limit(FreqSpacing,
          [](Profile &p, double v) {
              p.FreqSpacing = v;
              return true;
          },
          [](const Profile &p, double rate) {
              return MultitoneModule::maximumFreqSpacing(p.Count, p.EvenCountCenterToneMask, rate);
          });
}

// The generator is a child of this object, and QObject's destructor would delete it only after the
// members here were gone. Deleting it explicitly keeps m_panel and m_properties alive while it
// shuts down, and the null pointer then answers the tests for a missing generator.
MultitoneModulation::~MultitoneModulation()
{
    delete m_generator;
    m_generator = nullptr;
}

// The cast relies on createControlPanel, which makes a MultitonePanel; a change of the panel's
// type there must be followed here.
MultitonePanel *MultitoneModulation::panel() const
{
    return static_cast<MultitonePanel *>(controlPanel());
}

// Fills the panel from the generator's present state and then connects it, so that the filling is
// not taken for user input. The generator may already hold a result if the output ran before the
// page was opened, hence the direct call to onSpectrumDataChanged, which needs m_panel to be set
// by then.
Core::Panel *MultitoneModulation::createControlPanel()
{
    m_panel = new MultitonePanel;
    m_panel->setBtnEnabledChecked(false);
    m_panel->setDiscreteKeepToneMode(m_generator->discreteKeepToneMode());
    m_panel->setCandidateTones(m_generator->candidateTones());
    m_panel->onDataStatusChanged(m_generator->status());
    onSpectrumDataChanged();
    connect(m_panel, &MultitonePanel::discreteKeepToneModeChanged, this, [this](bool enabled) {
        m_generator->setDiscreteKeepToneMode(enabled);
        refreshPlan(false);
    });
    // The plan is resolved again after a change of tones, and refreshPlan answers with the
    // generator's candidate list. The table therefore ends up showing what the generator accepted,
    // not merely what was clicked.
    connect(m_panel, &MultitonePanel::enabledToneIndicesChanged, this, [this](const QStringList &indices) {
        m_generator->setEnabledToneIndices(indices);
        refreshPlan(false);
    });
    // The page shown is the first need of the period, unless the output asked first.
    connect(m_panel, &Core::Panel::widgetShowed, m_generator, &MultitoneGenerator::init);
    // The panel is told the outcome whether or not the file was written. m_panel is tested again
    // because the QPointer becomes null if the panel is destroyed in the meantime.
    connect(m_panel, &Core::Panel::requestSaveData, this, [this](const QString &path) {
        const bool saved = saveData(path);
        if (m_panel)
            m_panel->onSaveFinished(path, saved);
    });
    return m_panel;
}

// Joins one field in both directions. A change in the generator is written to the property, and
// the end of an edit on the property is applied to the generator and followed by a new plan. The
// way back listens to editingFinished and not to valueChanged, so a value written by the generator
// doesn't by itself start another plan.
void MultitoneModulation::bindProperty(Field field)
{
    PropertySystem::IProperty *property = m_properties[field].data();
    if (!property) {
        // The connections are skipped altogether, so the field keeps the generator's own value and
        // can still be changed by a profile.
        qWarning("Multitone: property %s is not registered", kPropertyNames[field]);
        return;
    }
    const auto write = [this, field] {
        if (PropertySystem::IProperty *target = m_properties[field].data()) {
            switch (field) {
            case PhaseMode: target->setValue(QVariant(m_generator->phaseMode())); break;
            // The seed travels as a double, which holds each 32-bit unsigned value exactly; as an
            // int, seeds above 2147483647 would not fit.
            case Seed: target->setValue(QVariant(double(m_generator->seed()))); break;
            case Count: target->setValue(QVariant(m_generator->count())); break;
            case FreqSpacing: target->setValue(QVariant(m_generator->freqSpacing())); break;
            case NotchWidth: target->setValue(QVariant(m_generator->notchWidth())); break;
            case FieldCount: break;
            }
        }
    };
    switch (field) {
    case PhaseMode: connect(m_generator, &MultitoneGenerator::phaseModeChanged, this, write); break;
    case Seed: connect(m_generator, &MultitoneGenerator::seedChanged, this, write); break;
    case Count: connect(m_generator, &MultitoneGenerator::countChanged, this, write); break;
    case FreqSpacing: connect(m_generator, &MultitoneGenerator::freqSpacingChanged, this, write); break;
    case NotchWidth: connect(m_generator, &MultitoneGenerator::notchWidthChanged, this, write); break;
    case FieldCount: break;
    }
    connect(property, &PropertySystem::IProperty::editingFinished, this, [this, field] {
        applyPropertyToGenerator(field);
        refreshPlan(false);
    });
}

// Hands over one setting without planning. The caller has to run refreshPlan afterwards, or the
// generator keeps a plan made for the old settings.
void MultitoneModulation::applyPropertyToGenerator(Field field)
{
    PropertySystem::IProperty *property = m_properties[field].data();
    if (!property)
        return;
    const QVariant value = property->value();
    switch (field) {
    case PhaseMode: m_generator->setPhaseMode(value.toInt()); break;
    case Seed: m_generator->setSeed(seedFromProperty(value)); break;
    case Count: m_generator->setCount(value.toInt()); break;
    case FreqSpacing: m_generator->setFreqSpacing(value.toDouble()); break;
    case NotchWidth: m_generator->setNotchWidth(value.toDouble()); break;
    case FieldCount: break;
    }
}

QString MultitoneModulation::name() const
{
    return QStringLiteral("Multitone");
}

QString MultitoneModulation::fullName() const
{
    return tr("Multitone");
}

// What the current device can play as a generated waveform. An unusable snapshot is replaced by
// default capabilities, so stale values from it don't reach the planner.
Core::PlaybackCapabilities MultitoneModulation::effectiveCapabilities() const
{
    const Core::CurrentDeviceCapabilitySnapshot &snapshot = deviceCapabilities();
    return GeneratedPlayback::effectivePlaybackCapabilities(
            snapshot.usable() ? snapshot.capabilities.playback : Core::PlaybackCapabilities());
}

// Resolves a plan for the current settings and, if the device can't play them, lowers the settings
// until it can. The spacing gives way first and the count is kept; the count is cut only when the
// spacing would have to fall below 1000. A successful pass stores the plan and then updates
// properties and panel.
void MultitoneModulation::refreshPlan(bool fromCapabilityChange)
{
    if (!m_generator)
        return;
    const MultitoneModule::MultitoneGeneratorProfile before = m_generator->profile();
    const Core::PlaybackCapabilities caps = effectiveCapabilities();
    MultitoneModule::PlanResolution resolution = MultitoneModule::resolveMultitonePlan(before, caps);
    if (!resolution.valid) {
        double fastest = 0;
        for (const Core::ClosedSampleRateRange &range : caps.sampleRates.ranges)
            fastest = std::max(fastest, std::max(range.minimum, range.maximum));
        // The widest spacing the present count allows. Suppose it is 2500000 and the setting is
        // 4000000: the spacing becomes 2500000 and the count stays.
        const double spacing =
                MultitoneModule::maximumFreqSpacing(before.Count, before.EvenCountCenterToneMask, fastest);
        if (spacing >= 1000) {
            // The minimum with the old setting means a fallback can lower the spacing but never
            // widen it, even when the plan failed for another reason.
            m_generator->setFreqSpacing(std::min(spacing, before.FreqSpacing));
        } else {
            // Reached when even a spacing of 1000 is too wide for the count. The count is then
            // limited to what a spacing of 1000 permits, again never raised, and the spacing is
            // put at 1000, the same floor that syncProperties gives the property.
            m_generator->setCount(std::min(
                    MultitoneModule::maximumToneCount(1000, before.EvenCountCenterToneMask, fastest), before.Count));
            m_generator->setFreqSpacing(1000);
        }
        // The profile is read from the generator again, since its setters decide what was really
        // stored. If this second attempt fails too, no plan is handed over and neither the
        // properties nor the panel are refreshed here.
        resolution = MultitoneModule::resolveMultitonePlan(m_generator->profile(), caps);
        if (!resolution.valid)
            return;
    }
    const MultitoneModule::MultitoneGeneratorProfile after = m_generator->profile();
    // Spacings are compared with a relative tolerance, so rounding in the setters doesn't count as
    // a change. At a spacing of 1000000 the tolerance is 0.000001; below 1 it stays at 1e-12.
    const bool settingsChanged = after.Count != before.Count
                                 || std::abs(before.FreqSpacing - after.FreqSpacing)
                                            > 1e-12 * std::max({1.0, std::abs(before.FreqSpacing),
                                                                std::abs(after.FreqSpacing)});
    // The requirements go into the log line below and play no part in the plan.
    const MultitoneModule::PlanRequirements r = MultitoneModule::planRequirements(after);
    qWarning("[MultitonePlan] resolved: count=%d spacing=%.0f minimum=%.0f fundamentalStep=%.0f sampleRate=%.0f "
             "samples=%llu",
             after.Count, after.FreqSpacing, r.minimumSampleRate, r.fundamentalStep, resolution.plan.sampleRate,
             static_cast<unsigned long long>(resolution.plan.sampleCount));
    // The plan goes in before the panel is refreshed, because the candidate tones read below come
    // from the generator and should belong to the new plan.
    m_generator->setPlan(resolution.plan);
    syncProperties();
    if (m_panel) {
        m_panel->setDiscreteKeepToneMode(m_generator->discreteKeepToneMode());
        m_panel->setCandidateTones(m_generator->candidateTones());
        // A new device that forced other settings switches the button off, so output doesn't go on
        // with values the user didn't choose. A reduction that follows the user's own edit leaves
        // it alone.
        if (settingsChanged && fromCapabilityChange)
            m_panel->setBtnEnabledChecked(false);
    }
}

// Writes the five settings back even where the generator raised no change signal. If an entry was
// normalised to the value already stored, the property would otherwise go on showing the entry.
void MultitoneModulation::syncProperties()
{
    // All values are read before the first is written, so a reaction to one setValue can't alter
    // those still to come. The order must match the Field enum, which is the index below.
    const QVariant values[FieldCount] = {QVariant(m_generator->phaseMode()), QVariant(double(m_generator->seed())),
                                         QVariant(m_generator->count()), QVariant(m_generator->freqSpacing()),
                                         QVariant(m_generator->notchWidth())};
    for (int field = 0; field < FieldCount; ++field) {
        if (m_properties[field])
            m_properties[field]->setValue(values[field]);
    }
    if (m_properties[Count]) {
        if (PropertySystem::PropertyMetadata *metadata = m_properties[Count]->metadata()) {
            // These bounds are fixed; the tighter ones that depend on the other field come from
            // the closures set in limitEntries.
            metadata->setMinValue(2);
            metadata->setMaxValue(1024);
        }
    }
    if (m_properties[FreqSpacing]) {
        if (PropertySystem::PropertyMetadata *metadata = m_properties[FreqSpacing]->metadata())
            metadata->setMinValue(1000);
    }
}

// The discrete mode is set again after the defaults because the page works with the checked tones,
// whatever the generator's default is. The new plan comes last, since the defaults may exceed the
// present device.
void MultitoneModulation::reset()
{
    m_generator->resetToDefaults();
    m_generator->setDiscreteKeepToneMode(true);
    if (m_panel)
        m_panel->setBtnEnabledChecked(false);
    refreshPlan(false);
}

QMap<QString, QVariant> MultitoneModulation::getProfile() const
{
    return m_generator->profileJson().toVariantMap();
}

// A profile may have been stored with a faster device, so its settings go through refreshPlan,
// which may lower them. getProfile then returns the lowered values.
void MultitoneModulation::setProfile(const QMap<QString, QVariant> &profile)
{
    m_generator->setProfileJson(QJsonObject::fromVariantMap(profile));
    refreshPlan(false);
}

Core::ProfileSchema MultitoneModulation::profileSchema() const
{
    // Numbers finite (the generator normalises their range), the tone list decimal texts.
    const auto toneIndices = [](const QVariant &value) {
        // A QStringList is accepted by its type. A list that has been through JSON arrives as a
        // QVariantList, where each item has to be checked.
        bool texts = value.userType() == QMetaType::QStringList;
        if (value.userType() == QMetaType::QVariantList) {
            texts = true;
            for (const QVariant &item : value.toList())
                texts = texts && item.userType() == QMetaType::QString;
        }
        // An empty text means the list is accepted. ["3", "4"] and an empty list pass, while [3,
        // 4] is refused because its items are numbers.
        return texts ? QString() : tr("Profile field EnabledToneIndices must be a list of tone numbers");
    };
    // The seed is a real field with an upper bound of 4294967295, the largest 32-bit unsigned
    // value, so a seed from a checked profile is not wrapped.
    return Core::ProfileSchema::of({Core::ProfileField::integer(QStringLiteral("PhaseMode")),
                                    Core::ProfileField::real(QStringLiteral("FixedPhaseOffset")),
                                    Core::ProfileField::real(QStringLiteral("Seed"), 0, 4294967295.0),
                                    Core::ProfileField::real(QStringLiteral("NotchWidth")),
                                    Core::ProfileField::integer(QStringLiteral("Count")),
                                    Core::ProfileField::real(QStringLiteral("FreqSpacing")),
                                    Core::ProfileField::boolean(QStringLiteral("DiscreteKeepToneMode")),
                                    Core::ProfileField::boolean(QStringLiteral("EvenCountCenterToneMask")),
                                    Core::ProfileField::custom(QStringLiteral("EnabledToneIndices"), toneIndices)});
}

QString MultitoneModulation::remoteEditorKind() const
{
    return QStringLiteral("multitone");
}

// Describes the editor for a remote client. Each maximum holds for the other field as it stands:
// countMaximum is for the present spacing and freqSpacingMaximum for the present count, so the two
// can't be used together as one allowed pair.
QJsonObject MultitoneModulation::remoteEditorState() const
{
    if (!m_generator)
        return {};
    const double fastest = effectiveCapabilities().sampleRates.maximum();
    const bool mask = m_generator->evenCountCenterToneMask();
    QJsonArray tones;
    for (const MultitoneModule::CandidateToneView &tone : m_generator->candidateTones()) {
        tones.append(QJsonObject{{QStringLiteral("latticeIndex"), tone.latticeIndex},
                                 {QStringLiteral("requestedFrequency"), tone.requestedFrequency},
                                 {QStringLiteral("displayFrequency"), tone.displayFrequency},
                                 {QStringLiteral("enabled"), tone.enabled}});
    }
    return {{QStringLiteral("randomMode"), m_generator->phaseMode() == MultitoneModule::Random},
            {QStringLiteral("discreteKeepToneMode"), m_generator->discreteKeepToneMode()},
            {QStringLiteral("countMaximum"),
             MultitoneModule::maximumToneCount(m_generator->freqSpacing(), mask, fastest)},
            {QStringLiteral("freqSpacingMaximum"),
             MultitoneModule::maximumFreqSpacing(m_generator->count(), mask, fastest)},
            {QStringLiteral("candidateTones"), tones}};
}

// The phase mode is left out, as it is a choice and not a number to enter. The keys are those of
// "set-field", which checks the same fields by key before it writes.
QHash<QString, std::pair<double, double>> MultitoneModulation::remoteEntryLimits() const
{
    QHash<QString, std::pair<double, double>> limits;
    for (const Field field : {Seed, Count, FreqSpacing, NotchWidth})
        limits.insert(QLatin1String(kFieldKeys[field]), entryLimitsOf(m_properties[field]));
    return limits;
}

// Carries out an edit from a remote client. Arguments are checked before anything is changed, a
// refusal returns false with a message, and a success clears the message. Each accepted action
// goes through refreshPlan, as the same change on the panel does.
bool MultitoneModulation::applyRemoteEditorAction(const QString &action, const QJsonObject &arguments,
                                                  QString *error)
{
    const auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    if (!m_generator)
        return fail(tr("The Multitone generator is unavailable."));
    const QJsonValue value = arguments.value(QStringLiteral("value"));
    if (action == QLatin1String("set-discrete-mode")) {
        if (!value.isBool())
            return fail(tr("Discrete Tone Mode requires a boolean value."));
        m_generator->setDiscreteKeepToneMode(value.toBool());
        refreshPlan(false);
    } else if (action == QLatin1String("set-enabled-tones")) {
        if (!value.isArray())
            return fail(tr("Enabled Multitone indices must be an array."));
        // Numbers and texts are both taken and turned into the text form the generator expects;
        // elements of other types are passed over without failing the action.
        QStringList indices;
        for (const QJsonValue &element : value.toArray()) {
            if (element.isDouble())
                indices.append(QString::number(element.toInt()));
            else if (element.isString())
                indices.append(element.toString());
        }
        m_generator->setEnabledToneIndices(indices);
        refreshPlan(false);
    } else if (action == QLatin1String("set-field")) {
        const QString key = arguments.value(QStringLiteral("key")).toString();
        // An unknown key leaves field equal to FieldCount. That case is tested first below, so
        // m_properties is never read past its end.
        int field = 0;
        while (field < FieldCount && key != QLatin1String(kFieldKeys[field]))
            ++field;
        if (field == FieldCount || !m_properties[field] || !value.isDouble())
            return fail(tr("Unknown or invalid Multitone field: %1").arg(key));
        // The limit check writes its own message into error, so the refusal returns directly
        // instead of going through fail.
        if (beyondEntryLimits(key, value.toDouble(), error))
            return false;
        // The same path as an edit on the panel: the property clamps, the edit's end applies it.
        m_properties[field]->setValue(value.toVariant());
        // setValue alone would change only the property. This signal runs the handler from
        // bindProperty, which applies the value to the generator and plans again.
        emit m_properties[field]->editingFinished();
    } else {
        // An action not known here is left to the base class, whose result and message are
        // returned untouched.
        return Core::IPlaybackBusiness::applyRemoteEditorAction(action, arguments, error);
    }
    if (error)
        error->clear();
    return true;
}

// The base class comes first because refreshPlan reads deviceCapabilities() and not the argument.
// An unusable snapshot leaves settings and plan alone; planning against default capabilities could
// cut the user's values merely because the device went away.
void MultitoneModulation::applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot)
{
    Core::IPlaybackBusiness::applyDeviceCapabilities(snapshot);
    if (m_generator && snapshot.usable())
        refreshPlan(true);
}

// Asks for the period again with the settings and plan as they stand; no new plan is resolved
// first.
void MultitoneModulation::requestGenerateData()
{
    m_generator->requestRegeneration();
}

// Describes the waveform for the TX pipeline. The return value is false only for a null context.
// When no waveform can be offered the method still returns true, and the reason is in statusText
// and error, so a caller must look there too.
bool MultitoneModulation::buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context,
                                                        QString *error) const
{
    if (!context) {
        if (error)
            *error = tr("Null playback execution context");
        return false;
    }
    *context = Core::TxProviderExecutionContext();
    context->providerKind = Core::BasebandProviderKind::Playback;
    context->providerDebugName = providerDebugName();
    context->coreExecutable = true;
    // With an even count and the mask on, the centre is moved by half a spacing. For 8 tones
    // spaced 1000000 apart the offset is 500000; with 7 tones it keeps the value of a fresh
    // context.
    if (m_generator && m_generator->evenCountCenterToneMask() && m_generator->count() % 2 == 0)
        context->centerOffset = m_generator->freqSpacing() / 2;
    // The output asking is a first need: the period is made from the kept plan.
    if (m_generator)
        m_generator->init();

    QString message;
    // A status other than 1 offers nothing yet and reports the generator's last error. When the
    // status changes, onGeneratorStatusChanged announces it, so the context can be built again.
    if (m_generator && m_generator->status() == 1) {
        // An empty message means the waveform was accepted into the context; otherwise the text
        // says why the device can't take it.
        message = GeneratedPlayback::offerPlaybackWaveform(
                context, deviceCapabilities(), m_generator->payload(), m_generator->sampleRate(),
                m_generator->powerMetrics(), tr("Multitone waveform exceeds current device capabilities"));
        if (message.isEmpty()) {
            if (error)
                error->clear();
            return true;
        }
    } else {
        message = m_generator ? m_generator->lastError() : tr("Multitone generator unavailable");
    }
    context->statusText = message;
    if (error)
        *error = message;
    return true;
}

// Writes the period to a WAV file together with the profile, and returns false if there is no
// payload, if it is too large or if the write fails.
bool MultitoneModulation::saveData(const QString &filePath)
{
    if (!m_generator)
        return false;
    Core::PlaybackPayload payload = m_generator->payload();
    double rate = m_generator->sampleRate();
    bool regenerated = false;
    if (!payload.hasStorage()) {
        // Released after a download: the period is made again for the file, then dropped.
        const MultitoneModule::MultitoneResult result = m_generator->generateNow(nullptr);
        payload = result.payload;
        rate = result.summary.sampleRate;
        regenerated = true;
    }
    bool saved = false;
    // The file is held to the device's payload limit, so a period the device couldn't take is not
    // saved either.
    if (payload.hasStorage() && effectiveCapabilities().maxPayloadBytes >= payload.byteCount())
        saved = GeneratedPlayback::writeIqWavFile(filePath, payload, rate, m_generator->profileJson());
    // Only a period made here is released. The payload taken from the generator may still be
    // needed for output.
    if (regenerated)
        payload.releaseStorage();
    return saved;
}

// The signal goes out even without a panel, as the pipeline depends on the status whether or not
// the page was ever opened.
void MultitoneModulation::onGeneratorStatusChanged()
{
    if (m_panel)
        m_panel->onDataStatusChanged(m_generator->status());
    emit providerExecutionContextChanged();
}

// An empty spectrum is ignored, so the panel keeps the last result until a new one is ready.
void MultitoneModulation::onSpectrumDataChanged()
{
    const MultitoneModule::MultitoneSpectrum spectrum = m_generator->spectrum();
    if (spectrum.frequencies.isEmpty() || spectrum.levels.isEmpty() || !m_panel)
        return;
    m_panel->setResultSummary(m_generator->summary());
    m_panel->setSpectrum(spectrum);
}

} // namespace VYRN
