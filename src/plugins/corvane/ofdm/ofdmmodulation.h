#pragma once

#include "../corvane_global.h"
#include "../playback/analogplaybackbusiness.h"
#include "ofdmmodulator.h"

#include <QPointer>

namespace Analog {

class OfdmPanel;

// Settings fitted to a device: the rate placed in its playback domain and the symbol
// count limited by its memory.
struct OfdmPlan
{
    OfdmModule::OfdmProfile settings;
    GenerationPlan generation;
    bool symbolsReduced = false;
    bool valid = false;
};

CORVANE_EXPORT OfdmPlan planOfdmWaveform(const OfdmModule::OfdmProfile &profile,
                                         const Core::PlaybackCapabilities &caps);

// The "OFDM" output mode: binds the Ofdm_* properties to the modulator's settings, fits
// them to the device's playback capabilities, hands the planned waveform to the TX
// pipeline and writes Save IQ Data files. GUI thread only; the modulator's signals
// arrive queued from its worker thread.
class CORVANE_EXPORT OfdmModulation : public AnalogPlaybackBusiness
{
    Q_OBJECT

public:
    // `factory` makes the library's signal objects; none given: the device identity's.
    explicit OfdmModulation(OfdmModule::OfdmModulator::SignalObjectFactory factory = {});
    ~OfdmModulation() override;

    QString name() const override;
    QString fullName() const override;
    bool buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const override;
    void reset() override;
    QMap<QString, QVariant> getProfile() const override;
    void setProfile(const QMap<QString, QVariant> &profile) override;
    Core::ProfileSchema profileSchema() const override;
    QHash<QString, std::pair<double, double>> remoteEntryLimits() const override;
    QHash<QString, EntryPieces> remoteEntryPieces() const override;

    OfdmModule::OfdmModulator *modulator() const { return m_modulator; }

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
    // "Ofdm_CarrierSpacing", "Ofdm_GuardIntervalLength" and "Ofdm_ActualWindowLength"
    // from the FFT size, guard interval, window length and sample rate.
    void updateDerivedValues();
    void bindProperties();
    void updateGuardBandLimits();
    // With uncheckWhenReduced, a plan that has to drop symbols switches the mode off.
    void replan(bool uncheckWhenReduced);
    Core::PlaybackCapabilities effectiveCapabilities() const;

    OfdmModule::OfdmModulator *m_modulator = nullptr;
    // Deleted with the business unless a window has adopted it.
    QPointer<OfdmPanel> m_panel;
};

} // namespace Analog
