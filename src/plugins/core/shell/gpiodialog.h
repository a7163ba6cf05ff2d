#pragma once

#include "../core_global.h"

#include <controls/dialog.h>

#include <array>

class LabelButton;

// The general-purpose output pins of the open instrument as up to eight toggle
// buttons. It talks to no device: the main window gives it the pins and turns each
// toggle into a device call, then gives it the pins the device reports.
class CORE_EXPORT GpioDialog : public Controls::Dialog
{
    Q_OBJECT

public:
    static constexpr int kMaxPins = 8;

    explicit GpioDialog(QWidget *parent = nullptr);

    // The count is clamped to 0..8; bit i of the mask is pin i + 1. Emits nothing.
    void setGpioState(int count, quint16 mask);
    int pinCount() const { return m_count; }
    quint16 pinMask() const { return m_mask; }
    LabelButton *pinButton(int index) const;

signals:
    void gpioStateChanged(int index, bool high);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void redraw();
    void onPinClicked(int index);

    std::array<LabelButton *, kMaxPins> m_buttons{};
    int m_count = 0;
    quint16 m_mask = 0;
};
