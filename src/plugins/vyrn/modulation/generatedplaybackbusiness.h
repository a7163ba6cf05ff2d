#pragma once

#include "generatedplayback.h"

#include <core/txpipeline/iplaybackbusiness.h>

#include <QHash>
#include <QPointer>
#include <QVector>

#include <functional>
#include <limits>
#include <optional>

namespace PropertySystem {
class IProperty;
}

namespace VYRN {

class GeneratedWaveformGenerator;
class GeneratedWaveformPanel;

// The output mode of a generated waveform kind. It binds the kind's named properties
// both ways to the generator, plans each generation for the device's playback
// capabilities, offers the waveform to the TX pipeline and saves it on request. A kind
// gives its panel, generator, property bindings, names and plan.
class VYRN_EXPORT GeneratedPlaybackBusiness : public Core::IPlaybackBusiness
{
    Q_OBJECT

public:
    ~GeneratedPlaybackBusiness() override;

    bool buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const override;
    void reset() override;
    QMap<QString, QVariant> getProfile() const override;
    void setProfile(const QMap<QString, QVariant> &profile) override;
    Core::ProfileSchema profileSchema() const override;
    QHash<QString, std::pair<double, double>> remoteEntryLimits() const override;

    GeneratedWaveformGenerator *generator() const { return m_generator; }

public slots:
    // Plans again, which queues a new generation when a plan is found.
    void requestGenerateData() override;
    // "Save IQ Data" from the page: starts writing the waveform to path (".wav" added
    // when missing) on the generator's thread, so a large waveform made again for the
    // file does not stall the window; saveFinished tells how it ended.
    void startSave(const QString &path);

signals:
    // How a "Save IQ Data" request ended; the panel tells the user of a failure.
    void saveFinished(const QString &path, bool saved);

protected slots:
    void onModulatorStatusChanged() override;
    // Writes the waveform to path (".wav" added when missing) and returns whether the
    // file was written: the caller waits for it. saveFinished tells as well.
    bool saveData(const QString &path) override;

protected:
    // A named property and the generator's parameter it shows. Unset limits stay as the
    // plugin registered them.
    struct ParameterBinding
    {
        const char *property;
        const char *field; // of the kind's profile; the generator's property starts lower-case
        // The edit is clamped with the whole record and written back before the generator sees it.
        bool clampEdit = false;
        double step = std::numeric_limits<double>::quiet_NaN();
        double minimum = std::numeric_limits<double>::quiet_NaN();
        double maximum = std::numeric_limits<double>::quiet_NaN();
        int decimals = -1;
        // The property shows the parameter times this (degrees of a parameter in radians).
        double scale = 1;
    };

    // prefix: the kind's short name in the execution-context messages ("AM").
    explicit GeneratedPlaybackBusiness(const char *prefix);

    // Completes construction once the kind made its generator (a child of this
    // business): binds the properties in order and plans the first generation. makePanel
    // makes the kind's panel when it is first asked for.
    void setUp(std::function<GeneratedWaveformPanel *()> makePanel, GeneratedWaveformGenerator *generator,
               const QVector<ParameterBinding> &bindings);

    Core::Panel *createControlPanel() override;

    void applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot) override;

    // The device's playback capabilities while its snapshot is usable, else the defaults.
    Core::PlaybackCapabilities effectiveCapabilities() const;
    // The kind's plan for the generator's live parameters, or none when it cannot be played.
    virtual std::optional<GeneratedPlayback::WaveformGenerationPlan> resolveGenerationPlan() const = 0;
    // The parameters (fields of the kind's record) the kind plays when one field takes a
    // value: the record's clamps, and the plan where it moves values; empty when nothing
    // plays. A field left out is not moved. The base gives the field after the clamps.
    virtual QHash<QByteArray, double> plannedParameters(const QByteArray &field, double value) const;
    // Plans again and hands a plan found to the generator, which queues a generation.
    // fromDevice: new device capabilities asked for it. A kind whose plan may change the
    // user's settings to fit the device replaces this.
    virtual void replan(bool fromDevice);
    void writeParametersToProperties();

private slots:
    void syncPropertyFromGenerator();

private:
    struct BoundProperty
    {
        QPointer<PropertySystem::IProperty> property;
        QByteArray field;
        int notifySignal = -1;
        bool clampEdit = false;
        double scale = 1;
    };

    void bind(const ParameterBinding &binding);
    void onPropertyEdited(const BoundProperty &bound);
    QVariant propertyValueOf(const BoundProperty &bound) const;

    const char *m_prefix;
    std::function<GeneratedWaveformPanel *()> m_makePanel;
    QPointer<GeneratedWaveformPanel> m_panel;
    GeneratedWaveformGenerator *m_generator = nullptr;
    QVector<BoundProperty> m_bound;
};

} // namespace VYRN
