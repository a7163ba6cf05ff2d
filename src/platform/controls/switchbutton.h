#pragma once

#include "infobutton.h"

class QPushButton;

// A caption with an On/Off pair (the child buttons "btnOn" and "btnOff").
// A user's click on the pair, or on the tile (which toggles), changes the
// status and emits statusChanged; setStatus changes it silently.
class CONTROLS_EXPORT SwitchButton : public InfoButton
{
    Q_OBJECT
public:
    explicit SwitchButton(QWidget *parent = nullptr);

    bool status() const { return m_status; }
    // Shows the status without emitting statusChanged.
    void setStatus(bool on);
    // Sets the status as a user's click would: statusChanged follows when it changed.
    void trigger(bool on);

    // A narrower pair for small windows.
    void setCompactMode(bool compact);
    bool isCompactMode() const { return m_compact; }

    QPushButton *onButton() const { return m_on; }
    QPushButton *offButton() const { return m_off; }

signals:
    void statusChanged(bool on);

protected:
    void applyTheme() override;
    void nextCheckState() override;

private:
    void showStatus();

    QPushButton *m_on;
    QPushButton *m_off;
    bool m_status = false;
    bool m_compact = false;
};
