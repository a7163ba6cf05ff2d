#pragma once

#include "utilsgui_global.h"

#include <QObject>

namespace Utils {

// An event filter that swallows mouse presses, releases and double clicks on the
// objects it is installed on, for example a popup's backdrop.
class UTILSGUI_EXPORT MousePressEater : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace Utils
