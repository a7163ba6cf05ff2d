/*
 * Holds the current theme as one atomic integer and answers every colour, icon and style sheet
 * question from it. The colour getters all go through color(), which picks a row of the palette by
 * role and a column by theme. Icon paths are put together from a name table, and the style sheet
 * is read from the resources on each call. setTheme is the one place that changes the value, and
 * it announces a change through themeChanged.
 */
#include "thememanager.h"

#include <QFile>

#include <iterator>

namespace Controls {

namespace {

// The order is tied to the rows of palette: a role added or moved here needs its row added or
// moved to the same position. RoleCount stays last, since it gives the table its size.
enum Role {
    Background,
    Panel,
    Text,
    SecondaryText,
    DisabledText,
    Border,
    Highlight,
    Button,
    ButtonHover,
    ButtonPressed,
    ButtonChecked,
    On,
    Warning,
    Error,
    ListDefault,
    ListDefaultText,
    ListHover,
    ListHoverText,
    ListSelected,
    ListSelectedText,
    ListEnabled,
    ListEnabledText,
    ListDisabled,
    ListDisabledText,
    RoleCount
};

// Dark first, light second; indexed by Role.
const char *const palette[RoleCount][2] = {
    {"#14171c", "#f4f2ef"}, // Background
    {"#1b1f26", "#ffffff"}, // Panel
    {"#e8ecf0", "#23282d"}, // Text
    {"#9aa7b4", "#5b6570"}, // SecondaryText
    {"#949494", "#606060"}, // DisabledText
    {"#3e4349", "#bab4af"}, // Border
    {"#3d9be9", "#1f74c8"}, // Highlight
    {"#232830", "#e9e5e0"}, // Button
    {"#2b313b", "#dfdad4"}, // ButtonHover
    {"#2f536c", "#9fc6ec"}, // ButtonPressed
    {"#264a63", "#bcd8f4"}, // ButtonChecked
    {"#1fc46b", "#1c9a56"}, // On
    {"#f0a020", "#c77800"}, // Warning
    {"#ef5350", "#c62828"}, // Error
    {"#1d2229", "#ffffff"}, // ListDefault
    {"#d5dbe1", "#2f353b"}, // ListDefaultText
    {"#262c35", "#efebe6"}, // ListHover
    {"#ffffff", "#1e2328"}, // ListHoverText
    {"#2f536c", "#cfe3f7"}, // ListSelected
    {"#ffffff", "#102030"}, // ListSelectedText
    {"#1f6fb2", "#2f80d0"}, // ListEnabled
    {"#ffffff", "#ffffff"}, // ListEnabledText
    {"#181b20", "#ebe8e4"}, // ListDisabled
    {"#5d646c", "#a19a93"}, // ListDisabledText
};

// Indexed by ThemeManager::Icon.
const char *const iconNames[] = {
    "app", "close", "backspace", "locked", "unlocked", "dropdown", "step_up", "step_down",
};

} // namespace

ThemeManager *ThemeManager::instance()
{
    // Built at the first call; C++ makes that initialisation happen once even when several threads
    // arrive together.
    static ThemeManager manager;
    return &manager;
}

int ThemeManager::currentTheme() const
{
    // Relaxed order is enough because the integer stands alone: no other data is published along
    // with it.
    return m_theme.loadRelaxed();
}

QString ThemeManager::currentThemeString() const
{
    return isDark() ? QStringLiteral("Dark") : QStringLiteral("Light");
}

void ThemeManager::setTheme(int theme)
{
    // Folds unknown values into Light before the comparison, so setting 7 while Light is current
    // counts as no change.
    theme = theme == Dark ? Dark : Light;
    // The exchange returns the previous value, so storing and detecting a change are one step. The
    // new theme is already in place when slots run and read currentTheme().
    if (m_theme.fetchAndStoreRelaxed(theme) != theme)
        emit themeChanged(theme);
}

QString ThemeManager::getIconPath(int index) const
{
    return getIconPath(index, currentTheme());
}

QString ThemeManager::getIconPath(int index, int theme) const
{
    // The bound comes from the name table, so an entry of the Icon enum needs a name at the same
    // index there.
    if (index < 0 || index >= int(std::size(iconNames)))
        return {};
    // Index 2 gives ":/Controls/Icon/backspace.svg" for Dark and
    // ":/Controls/Icon/backspace_light.svg" for any other theme.
    return QStringLiteral(":/Controls/Icon/%1%2.svg")
        .arg(QLatin1String(iconNames[index]), theme == Dark ? QString() : QStringLiteral("_light"));
}

QString ThemeManager::styleSheet(int theme) const
{
    QFile file(theme == Dark ? QStringLiteral(":/Controls/Theme/theme.css")
                             : QStringLiteral(":/Controls/Theme/theme_light.css"));
    // A sheet that cannot be opened yields an empty string, which callers cannot tell from an
    // empty sheet.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

QColor ThemeManager::color(int role) const
{
    // The role is not checked, so it must be a Role below RoleCount. For On, the dark column gives
    // #1fc46b and the light one #1c9a56.
    return QColor(QLatin1String(palette[role][isDark() ? 0 : 1]));
}

QColor ThemeManager::backgroundColor() const { return color(Background); }
QColor ThemeManager::panelColor() const { return color(Panel); }
QColor ThemeManager::textColor() const { return color(Text); }
QColor ThemeManager::secondaryTextColor() const { return color(SecondaryText); }
QColor ThemeManager::disabledTextColor() const { return color(DisabledText); }
QColor ThemeManager::borderColor() const { return color(Border); }
QColor ThemeManager::highlightColor() const { return color(Highlight); }
QColor ThemeManager::buttonColor() const { return color(Button); }
QColor ThemeManager::buttonHoverColor() const { return color(ButtonHover); }
QColor ThemeManager::buttonPressedColor() const { return color(ButtonPressed); }
QColor ThemeManager::buttonCheckedColor() const { return color(ButtonChecked); }
QColor ThemeManager::onColor() const { return color(On); }
QColor ThemeManager::warningColor() const { return color(Warning); }
QColor ThemeManager::errorColor() const { return color(Error); }
QColor ThemeManager::listItemDefaultColor() const { return color(ListDefault); }
QColor ThemeManager::listItemDefaultTextColor() const { return color(ListDefaultText); }
QColor ThemeManager::listItemHoverColor() const { return color(ListHover); }
QColor ThemeManager::listItemHoverTextColor() const { return color(ListHoverText); }
QColor ThemeManager::listItemSelectedColor() const { return color(ListSelected); }
QColor ThemeManager::listItemSelectedTextColor() const { return color(ListSelectedText); }
QColor ThemeManager::listItemEnabledColor() const { return color(ListEnabled); }
QColor ThemeManager::listItemEnabledTextColor() const { return color(ListEnabledText); }
QColor ThemeManager::listItemDisabledColor() const { return color(ListDisabled); }
QColor ThemeManager::listItemDisabledTextColor() const { return color(ListDisabledText); }

} // namespace Controls
