#pragma once

#include "utilsgui_global.h"

#include <QString>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Utils {

// A short text shown in the middle of a window that fades away by itself, for
// example the shortcut of a command just used.
namespace FadingIndicator {

enum TextSize { LargeText = 0, SmallText = 1 };

// A new text replaces one the window still shows. Nothing without a window.
UTILSGUI_EXPORT void showText(QWidget *parent, const QString &text, int size = LargeText);

// How long the text stays fully visible and how long it then fades (1000 and 500 ms).
UTILSGUI_EXPORT void setTimings(int holdMs, int fadeMs);

} // namespace FadingIndicator

} // namespace Utils
