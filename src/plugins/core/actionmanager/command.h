#pragma once

#include "../core_global.h"
#include "context.h"

#include <QKeySequence>
#include <QList>
#include <QObject>

QT_BEGIN_NAMESPACE
class QAction;
class QToolButton;
QT_END_NAMESPACE

namespace Core {

namespace Internal {
class ActionManagerPrivate;
class CommandPrivate;
} // namespace Internal

// One user action by id. The proxy action() goes into menus and the main window;
// behind it stands the registered action of the first active context that has
// one. Created and deleted only by the ActionManager.
class CORE_EXPORT Command : public QObject
{
    Q_OBJECT

public:
    enum CommandAttribute {
        // Hidden while no registered action serves the active contexts.
        HideWhenUnavailable = 0x01,
        // Text and tips follow the action that stands behind.
        TextFollowsAction = 0x02,
        // The icon follows the action that stands behind.
        IconFollowsAction = 0x04
    };

    ~Command() override;

    QAction *action() const;
    Utils::Id id() const;
    bool isActive() const;

    // Defaults reach the action only while no key sequence has been given yet.
    void setDefaultKeySequence(const QKeySequence &key);
    void setDefaultKeySequences(const QList<QKeySequence> &keys);
    void setKeySequences(const QList<QKeySequence> &keys);
    QKeySequence keySequence() const;
    QList<QKeySequence> keySequences() const;
    QList<QKeySequence> defaultKeySequences() const;

    QAction *actionForContext(const Utils::Id &contextId) const;
    Context context() const;

    // Falls back to the action's text, then to the id.
    void setDescription(const QString &text);
    QString description() const;

    void setAttribute(CommandAttribute attribute);
    void removeAttribute(CommandAttribute attribute);
    bool hasAttribute(CommandAttribute attribute) const;

    bool isScriptable() const;
    bool isScriptable(const Context &context) const;

    QString stringWithAppendedShortcut(const QString &text) const;
    // Keeps the action's tool tip showing its text and this command's shortcut.
    void augmentActionWithShortcutToolTip(QAction *action) const;
    // The caller owns the button.
    static QToolButton *toolButtonWithAppendedShortcut(QAction *action, Command *command);

signals:
    void keySequenceChanged();
    void activeStateChanged();

private:
    friend class ActionManager;
    friend class Internal::ActionManagerPrivate;
    explicit Command(Utils::Id id, QObject *parent = nullptr);

    Internal::CommandPrivate *d;
};

} // namespace Core
