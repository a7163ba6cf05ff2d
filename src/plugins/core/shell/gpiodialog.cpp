/*
 * Builds one toggle button per possible pin and shows as many as the instrument has. State comes
 * in through setGpioState, which stores it and has redraw paint it; a click goes out as a signal
 * and leaves the stored mask unchanged.
 */
#include "gpiodialog.h"

#include <controls/labelbutton.h>

#include <QGridLayout>

#include <algorithm>

namespace {

// Free function, so it borrows GpioDialog::tr to keep the texts in the dialog's translation
// context.
QString levelText(bool high)
{
    return high ? GpioDialog::tr("ON") : GpioDialog::tr("OFF");
}

} // namespace

GpioDialog::GpioDialog(QWidget *parent)
    : Controls::Dialog(parent, tr("GPIO"), Controls::TitleBar::Close, QDialogButtonBox::NoButton)
{
    setHideWhenParentHidden(true);
    auto *grid = new QGridLayout(contentWidget());
    for (int column = 0; column < 4; ++column)
        grid->setColumnStretch(column, 1);
    // All buttons are made once and hidden as needed, so a new pin count needs no rebuild. Index 5
    // lands in row 1, column 1 and reads GPIO6.
    for (int i = 0; i < kMaxPins; ++i) {
        auto *button = new LabelButton(contentWidget());
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        button->setTextAlignment(Qt::AlignCenter);
        button->setLabelAlignment(Qt::AlignCenter);
        button->setText(tr("GPIO%1").arg(i + 1));
        button->setLabelText(levelText(false));
        grid->addWidget(button, i / 4, i % 4);
        connect(button, &LabelButton::clicked, this, [this, i] { onPinClicked(i); });
        m_buttons[size_t(i)] = button;
    }
    // Equal limits fix the width, so adjustSize can change just the height.
    setMinimumWidth(465);
    setMaximumWidth(465);
    redraw();
}

// Null outside 0..7. A hidden button is still returned, as the pin count is not consulted.
LabelButton *GpioDialog::pinButton(int index) const
{
    return index >= 0 && index < kMaxPins ? m_buttons[size_t(index)] : nullptr;
}

void GpioDialog::setGpioState(int count, quint16 mask)
{
    // Bits beyond the count are kept in the mask but not drawn: count 3 with mask 0b1101 shows
    // pins 1 and 3 on and ignores bit 3.
    m_mask = mask;
    m_count = std::clamp(count, 0, kMaxPins);
    redraw();
    // Five pins need a second row where four need one.
    adjustSize();
}

void GpioDialog::showEvent(QShowEvent *event)
{
    Controls::Dialog::showEvent(event);
    adjustSize();
}

void GpioDialog::redraw()
{
    for (int i = 0; i < kMaxPins; ++i) {
        LabelButton *button = m_buttons[size_t(i)];
        const bool present = i < m_count;
        const bool high = present && (m_mask & (1u << i));
        button->setVisible(present);
        button->setEnabled(present);
        button->setChecked(high);
        button->setLabelText(levelText(high));
    }
}

void GpioDialog::onPinClicked(int index)
{
    // The button has toggled itself; the device's answer comes back through setGpioState.
    LabelButton *button = m_buttons[size_t(index)];
    // The mask stays as last given until setGpioState is called. A click on a button beyond the
    // count is undone by redrawing.
    if (index < m_count)
        emit gpioStateChanged(index, button->isChecked());
    else
        redraw();
}
