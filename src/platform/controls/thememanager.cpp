#include "thememanager.h"

namespace Controls {

ThemeManager *ThemeManager::instance()
{
    static ThemeManager manager;
    return &manager;
}

int ThemeManager::currentTheme() const
{
    return m_theme.loadRelaxed();
}

void ThemeManager::setTheme(int theme)
{
    if (m_theme.fetchAndStoreRelaxed(theme) != theme)
        emit themeChanged(theme);
}

} // namespace Controls
