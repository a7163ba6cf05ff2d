/*
 * Builds the tiles of a modulation page and places them in its grid, each value or choice tile
 * tied to a property looked up by name. addKindGrid has to run first, because the other builders
 * take its grid and parent their buttons to the widget that grid lays out. The properties must
 * exist by then too: a tile whose name is not found stays unbound, as nothing here looks again.
 * askIqDataPath only settles the path and leaves the writing to its caller.
 */
#include "modulationpanelform.h"

#include <business/iproperty.h>
#include <business/propertybindinghelper.h>
#include <business/propertybindingmanager.h>
#include <business/propertymanager.h>
#include <controls/enumtextbutton.h>
#include <controls/filedialogs.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <utils/fileutils.h>

#include <QDateTime>
#include <QGridLayout>
#include <QTimer>

namespace Corvane {

QGridLayout *addKindGrid(QWidget *page, const QString &enabledText, SwitchButton **enabled)
{
    auto *grid = new QGridLayout(page);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(5);
    // The bottom margin is read back and passed in again, so only the other three change.
    grid->setContentsMargins(10, 0, 6, grid->contentsMargins().bottom());

    *enabled = new SwitchButton(page);
    makeTile(*enabled, "enabled", false);
    (*enabled)->setText(enabledText);
    grid->addWidget(*enabled, 0, 0);
    return grid;
}

namespace {

PropertySystem::IProperty *formProperty(const char *name)
{
    // The raw pointer does not keep the property alive, so the callers use it at once and do not
    // store it.
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

} // namespace

void makeTile(QAbstractButton *button, const char *objectName, bool checkable)
{
    button->setObjectName(QLatin1String(objectName));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCheckable(checkable);
}

LabelButton *addValueButton(QGridLayout *grid, const char *objectName, const QString &caption,
                            const char *propertyName, int row, int column)
{
    auto *button = new LabelButton(grid->parentWidget());
    makeTile(button, objectName, true);
    button->setText(caption);
    // A missing property costs only the binding and the keypad; the tile still takes its cell, so
    // the page keeps its shape.
    if (PropertySystem::IProperty *property = formProperty(propertyName)) {
        PropertySystem::PropertyBindingManager::instance()->bindButtonToProperty(button, property);
        PropertyBindingHelper::openKeypadOnEdit(property, button);
    }
    grid->addWidget(button, row, column);
    return button;
}

EnumTextButton *addChoiceButton(QGridLayout *grid, const char *objectName, const QString &caption,
                                const char *propertyName, int row, int column, const QString &iconTitle)
{
    auto *button = new EnumTextButton(grid->parentWidget());
    makeTile(button, objectName, true);
    button->setText(caption);
    // With an empty title the button keeps its own view mode and title.
    if (!iconTitle.isEmpty()) {
        button->setViewMode(QListView::IconMode);
        button->setTitleText(iconTitle);
    }
    if (PropertySystem::IProperty *property = formProperty(propertyName))
        PropertySystem::PropertyBindingManager::instance()->bindEnumTextButtonToProperty(button, property);
    grid->addWidget(button, row, column);
    return button;
}

void refreshChoiceLabelLater(EnumTextButton *button)
{
    // A zero timer fires once control is back in the event loop. The button is also the timer's
    // context object, so the call is dropped if the button is deleted first.
    QTimer::singleShot(0, button, [button] { button->setLabelText(button->currentEnumSpec().text); });
}

QString askIqDataPath(QAbstractButton *saveButton, const QString &prefix, const QString &caption,
                      const QString &filter)
{
    // Fixed-width fields from year to second make the suggested names sort by time; two requests
    // within one second suggest the same name.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString folder = Utils::mkdirs(QStringLiteral("../data/"));
    saveButton->setChecked(true);
    const QString path =
        Controls::getSaveFilePath(folder, prefix + stamp, caption, filter, saveButton->parentWidget());
    // Cleared for an empty path as well, so a cancelled dialog leaves no tile checked.
    saveButton->setChecked(false);
    return path;
}

} // namespace Corvane
