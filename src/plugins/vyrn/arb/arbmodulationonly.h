#pragma once

#include "arbdatagenerator.h"
#include "arbpanel.h"

#include <core/txpipeline/iplaybackbusiness.h>

#include <QPointer>


namespace PropertySystem {
class IProperty;
}

namespace Arb {

// The output mode "Playback": plays a waveform file from instrument memory. Binds the
// "Arb_" properties to its generator both ways, hands the generator the device's
// playback capabilities, answers the TX pipeline and serves the minibar's "playback"
// editor. GUI thread.
class VYRN_EXPORT ArbModulationOnly : public Core::IPlaybackBusiness
{
    Q_OBJECT

public:
    ArbModulationOnly();
    ~ArbModulationOnly() override;

    QString name() const override;
    QString fullName() const override;
    Core::BasebandProviderKind providerKind() const override;
    Core::BasebandProviderCapabilities providerCapabilities() const override;
    bool buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const override;
    void reset() override;
    QMap<QString, QVariant> getProfile() const override;
    void setProfile(const QMap<QString, QVariant> &profile) override;
    Core::ProfileSchema profileSchema() const override;
    QJsonObject remoteEditorState() const override;
    QHash<QString, std::pair<double, double>> remoteEntryLimits() const override;
    QHash<QString, EntryPieces> remoteEntryPieces() const override;
    bool applyRemoteEditorAction(const QString &action, const QJsonObject &payload, QString *error) override;

    ArbDataGenerator *generator() const { return m_generator; }
    ArbPanel *panel() const;

public slots:
    void requestGenerateData() override;

protected:
    Core::Panel *createControlPanel() override;
    void applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot) override;

private slots:
    void onArbGeneratorStatusChanged();

private:
    enum Field { SampleRate, FileName, AutoScale, IqScale, SampleOffset, SampleToUse, Period, SamplesInFile,
                 FieldCount };

    void setUpMetadata();
    void bindProperties();
    // The property shows the generator's value.
    void show(Field field);
    // What the loaded file and the device leave as the limits of the sample keypads.
    void updateEntryLimits();
    void onFileModeChanged(ArbFileMode mode);

    QPointer<ArbPanel> m_panel;
    // The lock the file's mode last asked of the page, for a page made later.
    bool m_iqsLockAnnounced = false;
    // The waveform made next is for a request under way, chosen page or not, until taken.
    mutable bool m_madeForRequest = false;
    bool m_iqsLock = false;
    ArbDataGenerator *m_generator = nullptr;
    QPointer<PropertySystem::IProperty> m_properties[FieldCount];
};

} // namespace Arb
