#pragma once

#include "../corvane_global.h"
#include "../playback/modulatorplaybackbusiness.h"
#include "ofdmmodulator.h"
#include "ofdmpanel.h"

namespace Analog {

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
class CORVANE_EXPORT OfdmModulation : public ModulatorPlaybackBusiness<OfdmModule::OfdmModulator, OfdmPanel>
{
    Q_OBJECT

public:
    // `factory` makes the library's signal objects; none given: the device identity's.
    explicit OfdmModulation(OfdmModule::OfdmModulator::SignalObjectFactory factory = {});
    ~OfdmModulation() override;

    QString name() const override;
    QString fullName() const override;
    bool buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const override;
    Core::ProfileSchema profileSchema() const override;
    QHash<QString, std::pair<double, double>> remoteEntryLimits() const override;
    QHash<QString, EntryPieces> remoteEntryPieces() const override;

public slots:
    void requestGenerateData() override;
    bool saveData(const QString &filePath) override;

protected:
    void applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot) override;

protected slots:
    void onModulatorStatusChanged() override;

private:
    // "Ofdm_CarrierSpacing", "Ofdm_GuardIntervalLength" and "Ofdm_ActualWindowLength"
    // from the FFT size, guard interval, window length and sample rate.
    void updateDerivedValues();
    void bindProperties();
    void updateGuardBandLimits();
    // With uncheckWhenReduced, a plan that has to drop symbols switches the mode off.
    void replan(bool uncheckWhenReduced);
    void replan() override { replan(false); }
};

} // namespace Analog
