/*
 * Dresses a combo box and its drop-down list through one style sheet built from the theme. The
 * constructor applies it once, since the connection catches later changes alone, and each change
 * builds the whole sheet anew. A sheet set on this widget from outside is therefore replaced at
 * the next theme change.
 */
#include "combobox.h"

#include "thememanager.h"

#include <QAbstractItemView>
#include <QListView>

namespace Controls {

ComboBox::ComboBox(QWidget *parent)
    : QComboBox(parent)
{
    // A list view lets the style sheet reach the entries.
    setView(new QListView(this));
    setMinimumHeight(34);
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &ComboBox::applyTheme);
    applyTheme();
}

void ComboBox::applyTheme()
{
    const ThemeManager *theme = ThemeManager::instance();
    // One arg() call takes at most nine texts, so a second one fills %10 to %12, by then the
    // lowest markers left. It also scans what the first call inserted, so the icon path must not
    // contain a percent sign followed by a digit. name() yields #rrggbb and drops any alpha.
    setStyleSheet(
        QStringLiteral("QComboBox { color: %1; background-color: %2; border: 1px solid %3; border-radius: 5px;"
                       " padding: 4px 28px 4px 10px; }"
                       "QComboBox:disabled { color: %4; }"
                       "QComboBox:focus, QComboBox:on { border-color: %5; }"
                       "QComboBox::drop-down { border: none; width: 26px; }"
                       "QComboBox::down-arrow { image: url(%6); width: 16px; height: 16px; }"
                       "QComboBox QAbstractItemView { color: %7; background-color: %8; border: 1px solid %3;"
                       " outline: none; padding: 2px; }"
                       "QComboBox QAbstractItemView::item { min-height: 30px; padding: 0 8px; }"
                       "QComboBox QAbstractItemView::item:hover { color: %9; background-color: %10; }"
                       "QComboBox QAbstractItemView::item:selected { color: %11; background-color: %12; }")
            .arg(theme->textColor().name(), theme->panelColor().name(), theme->borderColor().name(),
                 theme->disabledTextColor().name(), theme->highlightColor().name(),
                 theme->getIconPath(ThemeManager::DropDownIcon), theme->listItemDefaultTextColor().name(),
                 theme->listItemDefaultColor().name(), theme->listItemHoverTextColor().name())
            .arg(theme->listItemHoverColor().name(), theme->listItemSelectedTextColor().name(),
                 theme->listItemSelectedColor().name()));
}

} // namespace Controls
