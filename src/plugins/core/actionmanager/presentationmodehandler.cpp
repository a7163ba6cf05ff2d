/*
 * Connects to the proxy action of each command it is given and, when that is triggered, shows its
 * primary shortcut as fading text over a window; an action without a shortcut shows nothing.
 */
#include "presentationmodehandler.h"
#include "actionmanager_p.h"
#include "command.h"

#include <utils/fadingindicator.h>

#include <QAction>
#include <QApplication>
#include <QWidget>

namespace Core {
namespace Internal {

void PresentationModeHandler::connectCommand(Command *command)
{
    QAction *action = command->action();
    connect(action, &QAction::triggered, this, [this, action] { showShortcut(action); });
}

void PresentationModeHandler::showShortcut(QAction *action)
{
    const QString text = action->shortcut().toString(QKeySequence::PortableText);
    if (text.isEmpty())
        return;
    QWidget *window = QApplication::activeWindow();
    // With no active window, the first top-level widget takes the text, and the main window only
    // when there is none.
    if (!window) {
        const QWidgetList topLevels = QApplication::topLevelWidgets();
        window = topLevels.isEmpty() ? ActionManagerPrivate::mainWindow() : topLevels.first();
    }
    Utils::FadingIndicator::showText(window, text, Utils::FadingIndicator::SmallText);
}

} // namespace Internal
} // namespace Core
