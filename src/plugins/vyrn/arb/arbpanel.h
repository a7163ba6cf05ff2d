#pragma once

#include "../vyrn_global.h"

#include <core/businesses/panel.h>

class LabelButton;
class QPushButton;
class SwitchButton;

namespace PropertySystem {
class IProperty;
}

// The page of the Playback mode: the file, its sample rate, the scaling and the window
// of samples played, shown through the "Arb_" properties; "Load" picks the file.
class VYRN_EXPORT ArbPanel : public Core::Panel
{
    Q_OBJECT

public:
    explicit ArbPanel(QWidget *parent = nullptr);

    bool isBtnEnabledChecked() const override;
    // On only with a file loaded.
    void setBtnEnabledChecked(bool on) override;
    void triggerBtnEnabledChecked(bool on) override;

    // While an IQS file is loaded auto scaling stays on and the I/Q scale is not edited.
    void setIqsLock(bool locked);
    void resetFileName();
    // The switch is turned off (and announced) when it becomes unavailable.
    void setEnabledSwitchAvailable(bool available);

    SwitchButton *enabledSwitch() const { return m_enabled; }
    bool iqsLocked() const { return m_iqsLock; }

public slots:
    void onDataStatusChanged(int status) override;
    void loadFile();
    void onFileRejectedByDeviceCapacity(qulonglong payloadBytes, qulonglong maxBytes);
    void onPlaybackParametersReset();
    // The chosen file was refused because its layout cannot be read: the reader says why.
    void onFileUnreadable(const QString &fileName, const QString &reason);

private:
    void buildForm();
    void bindProperties();
    void updateLengths();
    void switchOffAnnounced();
    bool fileLoaded() const;
    void showCapacityMessage();

    PropertySystem::IProperty *m_sampleRate = nullptr;
    PropertySystem::IProperty *m_fileName = nullptr;
    PropertySystem::IProperty *m_autoScale = nullptr;
    PropertySystem::IProperty *m_iqScale = nullptr;
    PropertySystem::IProperty *m_sampleOffset = nullptr;
    PropertySystem::IProperty *m_samplesToUse = nullptr;
    PropertySystem::IProperty *m_period = nullptr;
    PropertySystem::IProperty *m_samplesInFile = nullptr;

    SwitchButton *m_enabled = nullptr;
    LabelButton *m_btnSampleRate = nullptr;
    QPushButton *m_btnLoad = nullptr;
    LabelButton *m_btnSamplesInFile = nullptr;
    LabelButton *m_btnFileName = nullptr;
    LabelButton *m_btnPeriodLen = nullptr;
    LabelButton *m_btnSignalLen = nullptr;
    LabelButton *m_btnIQScale = nullptr;
    SwitchButton *m_btnAutoScale = nullptr;
    LabelButton *m_btnPeriod = nullptr;
    LabelButton *m_btnSampleOffset = nullptr;
    LabelButton *m_btnSamplesToUse = nullptr;
    bool m_iqsLock = false;
    bool m_unreadableReported = false;
};
