#pragma once

#include "controls_global.h"

#include <QObject>

namespace Controls {

// The application's colour theme. Widgets read the current theme when they paint
// and follow themeChanged.
class CONTROLS_EXPORT ThemeManager : public QObject
{
    Q_OBJECT

public:
    enum Theme { Dark = 0, Light = 1 };

    static ThemeManager *instance();

    int currentTheme() const;
    bool isDark() const { return currentTheme() == Dark; }
    void setTheme(int theme);

signals:
    void themeChanged(int theme);

private:
    ThemeManager() = default;

    QAtomicInt m_theme = Dark;
};

} // namespace Controls
