#include "panel.h"

namespace Core {

Panel::Panel(QWidget *parent)
    : QWidget(parent)
{
}

bool Panel::isBtnEnabledChecked() const
{
    return false;
}

void Panel::setBtnEnabledChecked(bool) {}

void Panel::triggerBtnEnabledChecked(bool) {}

void Panel::onDataStatusChanged(int) {}

} // namespace Core
