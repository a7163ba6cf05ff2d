/*
 * Links a modulation page's Enabled switch and save tile to the generic panel calls. The derived
 * form hands both over through setFormControls; until then the switch reads as off and the calls
 * that would change either control do nothing.
 */
#include "modulationpanel.h"

#include <controls/switchbutton.h>

#include <QAbstractButton>

namespace Analog {

ModulationPanel::ModulationPanel(QWidget *parent) : Core::Panel(parent) {}

void ModulationPanel::setFormControls(SwitchButton *enabled, QAbstractButton *save)
{
    m_switch = enabled;
    m_saveTile = save;
}

bool ModulationPanel::isBtnEnabledChecked() const
{
    return m_switch && m_switch->status();
}

void ModulationPanel::setBtnEnabledChecked(bool on)
{
    if (m_switch && m_switch->status() != on)
        m_switch->setStatus(on);
}

void ModulationPanel::triggerBtnEnabledChecked(bool on)
{
    if (m_switch)
        m_switch->trigger(on);
}

void ModulationPanel::onDataStatusChanged(int status)
{
    const bool ready = status != 0;
    if (m_saveTile && m_saveTile->isEnabled() != ready)
        m_saveTile->setEnabled(ready);
}

void ModulationPanel::showEvent(QShowEvent *event)
{
    // The base class handles the event first, so listeners to widgetShowed run after its
    // processing.
    Core::Panel::showEvent(event);
    emit widgetShowed();
}

} // namespace Analog
