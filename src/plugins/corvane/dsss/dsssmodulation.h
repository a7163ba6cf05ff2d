#pragma once

#include "../corvane_global.h"
#include "../playback/modulatorplaybackbusiness.h"
#include "dssspanel.h"
#include "dsssmodulator.h"

namespace Analog {

// The "DSSS" output mode: binds the Dsss_* properties to the modulator's settings, fits
// the settings to the device's playback capabilities, plans the waveform and hands it to
// the modulator, gives the TX pipeline the payload and writes Save IQ Data files.
// GUI thread only; the modulator's signals arrive queued from its worker thread.
class CORVANE_EXPORT DsssModulation : public ModulatorPlaybackBusiness<DsssModule::DsssModulator, DsssPanel>
{
    Q_OBJECT

public:
    // `factory` makes the library's signal objects; none given: the device identity's.
    explicit DsssModulation(DsssModule::DsssModulator::SignalObjectFactory factory = {});
    ~DsssModulation() override;

    QString name() const override;
    QString fullName() const override;
    bool buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const override;
    QJsonObject remoteEditorState() const override;
    QHash<QString, std::pair<double, double>> remoteEntryLimits() const override;
    QHash<QString, EntryPieces> remoteEntryPieces() const override;
    QHash<QString, const PropertySystem::IProperty *> remoteFittedFields() const override;
    Core::ProfileSchema profileSchema() const override;

    // Oversample values whose sample rate the effective domain holds, in option order.
    QList<int> allowedOversampleValues() const;
    static bool isRateSupported(const DsssModule::DsssProfile &profile, const Core::PlaybackCapabilities &caps);

public slots:
    void requestGenerateData() override;
    bool saveData(const QString &filePath) override;

protected:
    void applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot) override;

protected slots:
    void onModulatorStatusChanged() override;

private:
    void bindProperties();
    void replan() override;
    void updateOversampleOptions();
    // The symbol rates an entry may take at the current oversampling, code and device.
    void updateSymbolRateEntry();

    QPointer<PropertySystem::IProperty> m_oversampleProperty;
    QPointer<PropertySystem::IProperty> m_symbolRateProperty;
    QPointer<PropertySystem::IProperty> m_alphaProperty;
};

} // namespace Analog
