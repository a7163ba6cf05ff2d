#pragma once

#include "controls_global.h"

#include <QColor>
#include <QObject>

namespace Controls {

// The application's colour theme. Widgets read the current theme when they paint
// and follow themeChanged. The theme value is stored atomically so that worker
// threads may read it; colours and paths are read on the GUI thread.
class CONTROLS_EXPORT ThemeManager : public QObject
{
    Q_OBJECT

public:
    enum Theme { Dark = 0, Light = 1 };

    // Indices of getIconPath.
    enum Icon {
        AppIcon = 0,
        CloseIcon = 1,
        BackspaceIcon = 2,
        LockedIcon = 3,
        UnlockedIcon = 4,
        DropDownIcon = 5,
        StepUpIcon = 6,
        StepDownIcon = 7,
    };

    static ThemeManager *instance();

    int currentTheme() const;
    bool isDark() const { return currentTheme() == Dark; }
    bool isLight() const { return !isDark(); }
    // "Dark" or "Light" (untranslated: the text stored in the settings).
    QString currentThemeString() const;
    // Sets the theme (any value other than Dark counts as Light) and emits
    // themeChanged when it changed.
    void setTheme(int theme);

    // Resource path of an icon in the current theme's variant; empty for an
    // unknown index.
    QString getIconPath(int index) const;
    QString getIconPath(int index, int theme) const;

    // The theme's application style sheet (the text shipped as theme.css and
    // theme_light.css in the configuration folder).
    QString styleSheet(int theme) const;

    QColor backgroundColor() const;
    QColor panelColor() const;
    QColor textColor() const;
    QColor secondaryTextColor() const;
    QColor disabledTextColor() const;
    QColor borderColor() const;
    QColor highlightColor() const;
    QColor buttonColor() const;
    QColor buttonHoverColor() const;
    QColor buttonPressedColor() const;
    QColor buttonCheckedColor() const;
    QColor onColor() const;
    QColor warningColor() const;
    QColor errorColor() const;

    // The ten colours of list entries: fill and text for the default, hovered,
    // selected (current), enabled (the active entry) and disabled states.
    QColor listItemDefaultColor() const;
    QColor listItemDefaultTextColor() const;
    QColor listItemHoverColor() const;
    QColor listItemHoverTextColor() const;
    QColor listItemSelectedColor() const;
    QColor listItemSelectedTextColor() const;
    QColor listItemEnabledColor() const;
    QColor listItemEnabledTextColor() const;
    QColor listItemDisabledColor() const;
    QColor listItemDisabledTextColor() const;

signals:
    void themeChanged(int theme);

private:
    ThemeManager() = default;
    QColor color(int role) const;

    QAtomicInt m_theme = Dark;
};

} // namespace Controls
