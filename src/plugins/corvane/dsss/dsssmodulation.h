#pragma once

#include "../corvane_global.h"
#include "../playback/analogplaybackbusiness.h"
#include "dsssmodulator.h"

#include <QPointer>

namespace PropertySystem {
class IProperty;
}

namespace Analog {

class DsssPanel;

// The "DSSS" output mode: binds the Dsss_* properties to the modulator's settings, fits
// the settings to the device's playback capabilities, plans the waveform and hands it to
// the modulator, gives the TX pipeline the payload and writes Save IQ Data files.
// GUI thread only; the modulator's signals arrive queued from its worker thread.
class CORVANE_EXPORT DsssModulation : public AnalogPlaybackBusiness
{
    Q_OBJECT

public:
    // `factory` makes the library's signal objects; none given: the device identity's.
    explicit DsssModulation(DsssModule::DsssModulator::SignalObjectFactory factory = {});
    ~DsssModulation() override;

    QString name() const override;
    QString fullName() const override;
    bool buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const override;
    void reset() override;
    QMap<QString, QVariant> getProfile() const override;
    void setProfile(const QMap<QString, QVariant> &profile) override;
    QJsonObject remoteEditorState() const override;
    QHash<QString, std::pair<double, double>> remoteEntryLimits() const override;
    QHash<QString, EntryPieces> remoteEntryPieces() const override;
    QHash<QString, const PropertySystem::IProperty *> remoteFittedFields() const override;
    Core::ProfileSchema profileSchema() const override;

    DsssModule::DsssModulator *modulator() const { return m_modulator; }
    // Oversample values whose sample rate the effective domain holds, in option order.
    QList<int> allowedOversampleValues() const;
    static bool isRateSupported(const DsssModule::DsssProfile &profile, const Core::PlaybackCapabilities &caps);

public slots:
    void requestGenerateData() override;
    bool saveData(const QString &filePath) override;

protected:
    Core::Panel *createControlPanel() override;
    void applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot) override;

protected slots:
    void onModulatorStatusChanged() override;
    QVector<float> waveformIqFloat() const override;
    QVector<short> waveformIqWords() const override;
    Core::TxPowerMetrics waveformPowerMetrics() const override;
    double waveformSampleRate() const override;

private:
    void bindProperties();
    void replan();
    void updateOversampleOptions();
    // The symbol rates an entry may take at the current oversampling, code and device.
    void updateSymbolRateEntry();
    Core::PlaybackCapabilities effectiveCapabilities() const;

    DsssModule::DsssModulator *m_modulator = nullptr;
    // Deleted with the business unless a window has adopted it.
    QPointer<DsssPanel> m_panel;
    QPointer<PropertySystem::IProperty> m_oversampleProperty;
    QPointer<PropertySystem::IProperty> m_symbolRateProperty;
    QPointer<PropertySystem::IProperty> m_alphaProperty;
};

} // namespace Analog
