#pragma once

#include "controls_global.h"

#include <QComboBox>

namespace Controls {

// A combo box in the theme's look, its drop-down in the list colours.
class CONTROLS_EXPORT ComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit ComboBox(QWidget *parent = nullptr);

private:
    void applyTheme();
};

} // namespace Controls
