#pragma once

#include "multitonepanel.h"
#include "multitonesynthesis.h"

#include <core/txpipeline/iplaybackbusiness.h>

#include <QPointer>

namespace PropertySystem {
class IProperty;
}

namespace MultitoneModule {
class MultitoneGenerator;
}

namespace VYRN {

// The Multitone output mode: binds the "Multitone_" properties to the generator's
// settings, plans the sample rate and period for the device, offers the period to the
// TX pipeline, serves the minibar's "multitone" editor and saves the period.
class VYRN_EXPORT MultitoneModulation : public Core::IPlaybackBusiness
{
    Q_OBJECT

public:
    MultitoneModulation();
    // The worker ends before the bindings and the panel go.
    ~MultitoneModulation() override;

    QString name() const override;
    QString fullName() const override;
    bool buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const override;
    void reset() override;
    QMap<QString, QVariant> getProfile() const override;
    void setProfile(const QMap<QString, QVariant> &profile) override;
    Core::ProfileSchema profileSchema() const override;
    QString remoteEditorKind() const override;
    QJsonObject remoteEditorState() const override;
    QHash<QString, std::pair<double, double>> remoteEntryLimits() const override;
    bool applyRemoteEditorAction(const QString &action, const QJsonObject &arguments, QString *error) override;

    MultitoneModule::MultitoneGenerator *generator() const { return m_generator; }
    MultitonePanel *panel() const;

public slots:
    void requestGenerateData() override;

protected:
    Core::Panel *createControlPanel() override;
    void applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot) override;

private slots:
    bool saveData(const QString &filePath) override;
    void onGeneratorStatusChanged();
    void onSpectrumDataChanged();

private:
    enum Field { PhaseMode, Seed, Count, FreqSpacing, NotchWidth, FieldCount };

    void bindProperty(Field field);
    void applyPropertyToGenerator(Field field);
    void refreshPlan(bool fromCapabilityChange);
    void syncProperties();
    // The ranges and fits the count and spacing keypads take.
    void limitEntries();
    Core::PlaybackCapabilities effectiveCapabilities() const;

    QPointer<MultitonePanel> m_panel;
    MultitoneModule::MultitoneGenerator *m_generator = nullptr;
    QPointer<PropertySystem::IProperty> m_properties[FieldCount];
};

} // namespace VYRN
