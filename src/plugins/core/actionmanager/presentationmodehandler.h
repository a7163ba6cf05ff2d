#pragma once

#include <QObject>

QT_BEGIN_NAMESPACE
class QAction;
QT_END_NAMESPACE

namespace Core {

class Command;

namespace Internal {

// Shows the shortcut of every triggered command briefly over the active window,
// for demonstrations. Deleting it cuts every connection it made.
class PresentationModeHandler : public QObject
{
    Q_OBJECT

public:
    void connectCommand(Command *command);

private:
    void showShortcut(QAction *action);
};

} // namespace Internal
} // namespace Core
