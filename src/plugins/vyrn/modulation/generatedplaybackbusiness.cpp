/*
 * Keeps three things in step for a generated output mode: the generator's parameters, the
 * properties the user edits and the plan the waveform is made from. An edit is converted and
 * written to the generator, whose change signals update the bound properties, and then a new plan
 * is resolved from the live parameters. Setting a plan does not by itself start the first
 * generation; that waits for init(), called when the page is shown or the output asks. A derived
 * class must call setUp() before other methods are used, since it supplies the generator and the
 * page factory.
 */
#include "generatedplaybackbusiness.h"

#include "generatedwaveformgenerator.h"
#include "generatedwaveformpanel.h"
#include "../plugin/propertyregistration.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <core/txpipeline/txapplytypes.h>

#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace VYRN {
namespace {

// A value as a parameter or its property holds it: an int for an enumeration, else a
// double, scaled by factor.
QVariant asParameterValue(const QMetaProperty &parameter, const QVariant &value, double factor)
{
    // The factor is not applied to an enumeration, whose numbers are identities rather than
    // amounts.
    return parameter.isEnumType() ? QVariant(value.toInt()) : QVariant(value.toDouble() * factor);
}

} // namespace

GeneratedPlaybackBusiness::GeneratedPlaybackBusiness(const char *prefix)
    : m_prefix(prefix)
{
}

GeneratedPlaybackBusiness::~GeneratedPlaybackBusiness()
{
    // The worker ends before the bindings and the panel pointer go.
    delete m_generator;
    // Methods that test the pointer, such as startSave(), do nothing from here on.
    m_generator = nullptr;
}

void GeneratedPlaybackBusiness::setUp(std::function<GeneratedWaveformPanel *()> makePanel,
                                      GeneratedWaveformGenerator *generator, const QVector<ParameterBinding> &bindings)
{
    // The generator must be stored before bind() runs, because each binding looks up its parameter
    // there.
    m_makePanel = std::move(makePanel);
    m_generator = generator;
    for (const ParameterBinding &binding : bindings)
        bind(binding);

    // The output is told first, then the user; an error signal with an empty text raises no
    // message.
    connect(m_generator, &GeneratedWaveformGenerator::errorOccurred, this, [this] {
        emit providerExecutionContextChanged();
        const QString error = m_generator->lastError();
        if (!error.isEmpty())
            emit errorOccored(error);
    });
    connect(m_generator, &GeneratedWaveformGenerator::statusChanged, this,
            &GeneratedPlaybackBusiness::onModulatorStatusChanged);
    connect(m_generator, &GeneratedWaveformGenerator::saveFinished, this, &GeneratedPlaybackBusiness::saveFinished);

    writeParametersToProperties();
    // Without a device yet the default capabilities apply, and they admit the defaults.
    // The plan is kept; the generation waits for the page or the output.
    replan(false);
}

void GeneratedPlaybackBusiness::bind(const ParameterBinding &binding)
{
    BoundProperty bound;
    bound.property = PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(binding.property));
    bound.field = binding.field;
    bound.clampEdit = binding.clampEdit;
    bound.scale = binding.scale;
    PropertySystem::IProperty *property = bound.property.data();
    // A missing property costs only its own binding: the generator keeps the parameter, and the
    // remaining bindings are still made.
    if (!property) {
        qWarning("%s: property %s is not registered", m_prefix, binding.property);
        return;
    }
    const QMetaProperty parameter = parameterProperty(m_generator, bound.field);
    if (PropertySystem::PropertyMetadata *metadata = property->metadata()) {
        Vyrn::Properties::applyLimits(metadata, binding.step, binding.minimum, binding.maximum, binding.decimals);
        // An entry keeps to what the kind plays: the record's clamps and the plan give
        // the range, and an entry they would move, or that would move another field with
        // it, is refused rather than changed unseen.
        if (!parameter.isEnumType()) {
            // Copied into the callbacks, which the metadata keeps after this call has returned.
            const QByteArray field = bound.field;
            const double scale = bound.scale;
            // What the kind plays for the entry, the other fields as they come out.
            const auto planned = [this, field, scale](double shown) {
                // The property shows the parameter times scale. At scale 1000, an entry of 2.5 is
                // planned as 0.0025 and the result is shown as 2.5 again.
                const QHash<QByteArray, double> parameters = plannedParameters(field, shown / scale);
                const auto it = parameters.constFind(field);
                // A plan that does not give the field yields NaN, which stands for no playable
                // value.
                return std::pair(it == parameters.constEnd() ? qQNaN() : *it * scale, parameters);
            };
            // Tells where the entry would land, whereas played() also turns it down with NaN if
            // another field would move.
            const auto clamped = [planned](double shown) { return planned(shown).first; };
            const auto played = [this, field, planned](double shown) {
                const auto [value, parameters] = planned(shown);
                for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
                    // For a live value of 10 microseconds and a planned one of 10.005, the
                    // difference of 5e-9 is far above the margin of about 1e-14, so the entry is
                    // refused.
                    const double live = parameterProperty(m_generator, it.key()).read(m_generator).toDouble();
                    // Relative: a few nanoseconds are a move of a period of microseconds.
                    if (it.key() != field && std::abs(*it - live) > 1e-9 * std::max(std::abs(*it), std::abs(live)))
                        return qQNaN();
                }
                return value;
            };
            metadata->setEntryFit(played);
            // The callback can outlive the property, so it holds a guarded pointer and reports NaN
            // once the property is gone.
            const QPointer<PropertySystem::IProperty> shown(property);
            metadata->setEntryRange([clamped, played, shown] {
                return PropertySystem::PropertyMetadata::heldRange(clamped, played,
                                                                   shown ? shown->value().toDouble() : qQNaN());
            });
        }
    }
    property->setValue(propertyValueOf(bound));
    // One slot serves all bindings and tells them apart by this index.
    bound.notifySignal = parameter.notifySignalIndex();
    // The notify signal is known only at run time, which calls for the QMetaMethod form of
    // connect(). The slot is found by its text, so renaming it without changing this string would
    // break the update.
    const QMetaMethod sync = staticMetaObject.method(staticMetaObject.indexOfSlot("syncPropertyFromGenerator()"));
    connect(m_generator, parameter.notifySignal(), this, sync);
    // With the generator as context object, the lambda that captures this is disconnected when the
    // destructor deletes the generator.
    connect(property, &PropertySystem::IProperty::editingFinished, m_generator,
            [this, bound] { onPropertyEdited(bound); });
    m_bound.append(bound);
}

// The generator changed a parameter: the property bound to it shows the new value.
void GeneratedPlaybackBusiness::syncPropertyFromGenerator()
{
    // Meaningful only while a signal is being delivered, so this slot is not for direct calls.
    const int signal = senderSignalIndex();
    for (const BoundProperty &bound : qAsConst(m_bound)) {
        if (bound.notifySignal == signal && bound.property)
            bound.property->setValue(propertyValueOf(bound));
    }
}

QVariant GeneratedPlaybackBusiness::propertyValueOf(const BoundProperty &bound) const
{
    const QMetaProperty parameter = parameterProperty(m_generator, bound.field);
    return asParameterValue(parameter, parameter.read(m_generator), bound.scale);
}

void GeneratedPlaybackBusiness::onPropertyEdited(const BoundProperty &bound)
{
    if (!bound.property)
        return;
    const QMetaProperty parameter = parameterProperty(m_generator, bound.field);
    // Undoes the display scale, so a binding's scale must not be 0.
    QVariant value = asParameterValue(parameter, bound.property->value(), 1 / bound.scale);
    if (bound.clampEdit) {
        value = asParameterValue(parameter, m_generator->clampedParameter(bound.field.constData(), value), 1);
        // Writes the clamped value back directly, so the display is right even if the parameter
        // ends up unchanged and sends no signal.
        bound.property->setValue(asParameterValue(parameter, value, bound.scale));
    }
    // The parameter goes in before replan(), which reads the generator's live values.
    parameter.write(m_generator, value);
    replan(false);
}

void GeneratedPlaybackBusiness::writeParametersToProperties()
{
    for (const BoundProperty &bound : qAsConst(m_bound)) {
        if (bound.property)
            bound.property->setValue(propertyValueOf(bound));
    }
}

QHash<QString, std::pair<double, double>> GeneratedPlaybackBusiness::remoteEntryLimits() const
{
    QHash<QString, std::pair<double, double>> limits;
    for (const BoundProperty &bound : m_bound) {
        if (!bound.property || parameterProperty(m_generator, bound.field).isEnumType())
            continue;
        // The keypad shows the parameter times scale.
        auto [low, high] = entryLimitsOf(bound.property);
        low /= bound.scale;
        high /= bound.scale;
        // Dividing by a negative scale reverses the order: at scale -1, shown limits of 0 to 50
        // become -50 to 0 and need swapping.
        limits.insert(QLatin1String(bound.field), bound.scale < 0 ? std::pair(high, low) : std::pair(low, high));
    }
    return limits;
}

QHash<QByteArray, double> GeneratedPlaybackBusiness::plannedParameters(const QByteArray &field, double value) const
{
    // By default a field moves no other. A mode whose plan ties fields together overrides this, as
    // AwgnModulation does.
    return {{field, m_generator->clampedParameter(field.constData(), QVariant(value)).toDouble()}};
}

void GeneratedPlaybackBusiness::replan(bool)
{
    // When no plan can be resolved, the generator keeps the one it had. The flag for a device
    // change matters only to overrides.
    if (const std::optional<GeneratedPlayback::WaveformGenerationPlan> plan = resolveGenerationPlan())
        m_generator->setGenerationPlan(*plan);
}

Core::PlaybackCapabilities GeneratedPlaybackBusiness::effectiveCapabilities() const
{
    // An unusable snapshot is replaced by an empty description, which selects the default
    // capabilities.
    const Core::CurrentDeviceCapabilitySnapshot &snapshot = deviceCapabilities();
    return GeneratedPlayback::effectivePlaybackCapabilities(
            snapshot.usable() ? snapshot.capabilities.playback : Core::PlaybackCapabilities());
}

bool GeneratedPlaybackBusiness::buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context,
                                                              QString *error) const
{
    // The one case that returns false. A waveform that is missing or refused still returns true,
    // with the reason in the status text and in error.
    if (!context) {
        if (error)
            *error = tr("Null playback execution context");
        return false;
    }
    *context = Core::TxProviderExecutionContext();
    context->providerKind = Core::BasebandProviderKind::Playback;
    context->providerDebugName = providerDebugName();
    context->coreExecutable = true;

    QString message;
    // The output asking is a first need: the waveform is made from the kept plan.
    if (m_generator)
        m_generator->init();
    if (m_generator && m_generator->status() == 1) {
        // An empty message means the payload was handed over; otherwise it says why not.
        message = GeneratedPlayback::offerPlaybackWaveform(
                context, deviceCapabilities(), m_generator->currentPayload(), m_generator->sampleRate(),
                m_generator->currentPowerMetrics(),
                tr("%1 waveform exceeds current device capabilities").arg(QLatin1String(m_prefix)));
        if (message.isEmpty()) {
            if (error)
                error->clear();
            return true;
        }
    } else {
        // The generator's own error is preferred, and the general text is used when it has none.
        message = m_generator ? m_generator->lastError() : QString();
        if (message.isEmpty())
            message = tr("%1 waveform is not ready").arg(QLatin1String(m_prefix));
    }
    context->statusText = message;
    if (error)
        *error = message;
    return true;
}

Core::Panel *GeneratedPlaybackBusiness::createControlPanel()
{
    m_panel = m_makePanel();
    m_panel->setBtnEnabledChecked(false);
    // The status may have changed before the page existed, so it is passed on once by hand.
    m_panel->onDataStatusChanged(m_generator->status());
    connect(m_panel, &Core::Panel::requestSaveData, this, &GeneratedPlaybackBusiness::startSave);
    connect(this, &GeneratedPlaybackBusiness::saveFinished, m_panel, &GeneratedWaveformPanel::onSaveFinished);
    // The page shown is the first need of the waveform, unless the output asked first.
    connect(m_panel, &Core::Panel::widgetShowed, m_generator, &GeneratedWaveformGenerator::init);
    return m_panel;
}

void GeneratedPlaybackBusiness::reset()
{
    // The order matters: the defaults go into the generator, then to the properties, and the plan
    // is resolved from them last.
    m_generator->resetSettings();
    writeParametersToProperties();
    if (m_panel)
        m_panel->setBtnEnabledChecked(false);
    replan(false);
}

QMap<QString, QVariant> GeneratedPlaybackBusiness::getProfile() const
{
    return m_generator->saveSettings().toVariantMap();
}

void GeneratedPlaybackBusiness::setProfile(const QMap<QString, QVariant> &profile)
{
    // Same order as in reset(), but the page's Enabled switch is left alone.
    m_generator->restoreSettings(QJsonObject::fromVariantMap(profile));
    writeParametersToProperties();
    replan(false);
}

Core::ProfileSchema GeneratedPlaybackBusiness::profileSchema() const
{
    return m_generator->settingsSchema();
}

void GeneratedPlaybackBusiness::applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot)
{
    // The base class takes the snapshot first, because replan() works from the current device
    // capabilities.
    Core::IPlaybackBusiness::applyDeviceCapabilities(snapshot);
    // An unusable snapshot, as when no device is described, leaves the present plan standing.
    if (m_generator && snapshot.usable())
        replan(true);
}

void GeneratedPlaybackBusiness::requestGenerateData()
{
    // Planning first lets init() start from a plan that matches the current parameters.
    replan(false);
    m_generator->init();
}

void GeneratedPlaybackBusiness::onModulatorStatusChanged()
{
    if (m_panel)
        m_panel->onDataStatusChanged(m_generator->status());
    emit providerExecutionContextChanged();
}

void GeneratedPlaybackBusiness::startSave(const QString &path)
{
    // The outcome arrives through saveFinished(), which the page listens to, while saveData()
    // returns it directly.
    if (m_generator)
        m_generator->requestSave(path, effectiveCapabilities().maxPayloadBytes);
}

bool GeneratedPlaybackBusiness::saveData(const QString &path)
{
    return m_generator && m_generator->saveNow(path, effectiveCapabilities().maxPayloadBytes);
}

} // namespace VYRN
