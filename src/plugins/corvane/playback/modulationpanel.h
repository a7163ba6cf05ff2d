#pragma once

#include "../corvane_global.h"

#include <core/businesses/panel.h>

class SwitchButton;
QT_BEGIN_NAMESPACE
class QAbstractButton;
QT_END_NAMESPACE

namespace Analog {

// What the modulation pages share beyond their forms: the Enabled switch behind
// Core::Panel's calls, the save tile that follows the data status, and the
// widgetShowed announcement the first generation waits for.
class CORVANE_EXPORT ModulationPanel : public Core::Panel
{
    Q_OBJECT

public:
    explicit ModulationPanel(QWidget *parent = nullptr);

    bool isBtnEnabledChecked() const override;
    // Quietly; nothing when the switch already shows it.
    void setBtnEnabledChecked(bool on) override;
    void triggerBtnEnabledChecked(bool on) override;

public slots:
    // The save tile is usable exactly while a waveform is ready (any status but 0).
    void onDataStatusChanged(int status) override;

protected:
    void showEvent(QShowEvent *event) override;
    // The derived form's switch and save tile, handed over once built.
    void setFormControls(SwitchButton *enabled, QAbstractButton *save);

private:
    SwitchButton *m_switch = nullptr;
    QAbstractButton *m_saveTile = nullptr;
};

} // namespace Analog
