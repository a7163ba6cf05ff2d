/*
 * Puts one proxy action in front of the actions registered for a command. These are filed under
 * their context ids; when the active list or the set of actions changes, applyContext() goes
 * through the list in order, puts the first live match behind the proxy and refreshes the active
 * flag. Shortcuts and attributes are set on the proxy, not on the registered actions. The state
 * lives in a CommandPrivate, which the command deletes and which is the proxy's parent.
 */
#include "command.h"
#include "command_p.h"

#include <utils/proxyaction.h>
#include <utils/stringutils.h>

#include <QAction>
#include <QDebug>
#include <QToolButton>

namespace Core {
namespace Internal {

namespace {

// The values the proxy understands; others are only kept.
bool isProxyAttribute(int attribute)
{
    return attribute == Command::HideWhenUnavailable || attribute == Command::TextFollowsAction
        || attribute == Command::IconFollowsAction;
}

QString actionLabel(const QAction *action)
{
    return action->objectName() + QLatin1Char('/') + action->text();
}

} // namespace

CommandPrivate::CommandPrivate(Command *command)
    : m_command(command)
    , m_action(new Utils::ProxyAction(this))
{
    m_action->setShortcutVisibleInToolTip(true);
    // Changes of the proxy itself, such as being disabled, reach the active flag this way without
    // a context change.
    connect(m_action, &QAction::changed, this, &CommandPrivate::updateActiveState);
}

void CommandPrivate::applyContext(const Context &context)
{
    m_context = context;
    QAction *chosen = nullptr;
    // With the list A, B, Global Context and actions under B and Global Context, B's is chosen. An
    // entry whose action was deleted reads as null and is passed over. The global id gets no
    // special treatment: it has to be in the list to count.
    for (Utils::Id id : context) {
        if (QAction *candidate = m_contextActionMap.value(id)) {
            chosen = candidate;
            break;
        }
    }
    m_action->setAction(chosen);
    updateActiveState();
}

void CommandPrivate::addOverrideAction(QAction *action, const Context &context, bool scriptable)
{
    // With the heuristic role, Qt on macOS may move an action to the application menu because of
    // its text; a role set explicitly is kept.
    if (action->menuRole() == QAction::TextHeuristicRole)
        action->setMenuRole(QAction::NoRole);
    if (m_contextActionMap.isEmpty())
        m_action->initialize(action);

    if (context.isEmpty()) {
        m_contextActionMap.insert(Utils::Id(kGlobalContext), action);
    } else {
        for (Utils::Id id : context) {
            const auto existing = m_contextActionMap.constFind(id);
            if (existing != m_contextActionMap.constEnd()) {
                QString message = QStringLiteral("addOverrideAction ") + actionLabel(action)
                    + QStringLiteral(": Action ");
                if (existing.value())
                    message += actionLabel(existing.value());
                message += QStringLiteral(" is already registered for context ") + id.toString()
                    + QLatin1Char('.');
                qWarning().noquote() << message;
            }
            m_contextActionMap.insert(id, action);
        }
    }
    m_scriptableMap.insert(action, scriptable);
    applyContext(m_context);
}

void CommandPrivate::removeOverrideAction(QAction *action)
{
    for (auto it = m_contextActionMap.begin(); it != m_contextActionMap.end();) {
        // Entries whose action was deleted go too, so hasActions() is false afterwards if no live
        // action is left.
        if (!it.value() || it.value() == action)
            it = m_contextActionMap.erase(it);
        else
            ++it;
    }
    applyContext(m_context);
}

void CommandPrivate::updateActiveState()
{
    const bool active = m_action->isEnabled() && m_action->isVisible() && !m_action->isSeparator();
    if (active == m_active)
        return;
    m_active = active;
    emit m_command->activeStateChanged();
}

} // namespace Internal

using namespace Internal;

Command::Command(Utils::Id id, QObject *parent)
    : QObject(parent)
    , d(new CommandPrivate(this))
{
    d->m_id = id;
}

Command::~Command()
{
    delete d;
}

QAction *Command::action() const
{
    return d->m_action;
}

Utils::Id Command::id() const
{
    return d->m_id;
}

bool Command::isActive() const
{
    return d->m_active;
}

void Command::setDefaultKeySequence(const QKeySequence &key)
{
    setDefaultKeySequences({key});
}

void Command::setDefaultKeySequences(const QList<QKeySequence> &keys)
{
    if (!d->m_isKeyInitialized) {
        d->m_action->setShortcuts(keys);
        d->m_isKeyInitialized = true;
        emit keySequenceChanged();
    }
    d->m_defaultKeys = keys;
}

void Command::setKeySequences(const QList<QKeySequence> &keys)
{
    // Set even for an empty list, so a shortcut cleared here is not brought back by defaults that
    // arrive later.
    d->m_isKeyInitialized = true;
    d->m_action->setShortcuts(keys);
    emit keySequenceChanged();
}

QKeySequence Command::keySequence() const
{
    return d->m_action->shortcut();
}

QList<QKeySequence> Command::keySequences() const
{
    return d->m_action->shortcuts();
}

QList<QKeySequence> Command::defaultKeySequences() const
{
    return d->m_defaultKeys;
}

QAction *Command::actionForContext(const Utils::Id &contextId) const
{
    return d->m_contextActionMap.value(contextId);
}

Context Command::context() const
{
    return d->m_context;
}

void Command::setDescription(const QString &text)
{
    d->m_defaultText = text;
}

QString Command::description() const
{
    if (!d->m_defaultText.isEmpty())
        return d->m_defaultText;
    const QString text = Utils::stripAccelerator(d->m_action->text());
    if (!text.isEmpty())
        return text;
    return d->m_id.toString();
}

void Command::setAttribute(CommandAttribute attribute)
{
    d->m_attributes |= attribute;
    // The number is passed on unchanged, so the CommandAttribute values must equal those of
    // ProxyAction::Attribute.
    if (isProxyAttribute(attribute))
        d->m_action->setAttribute(Utils::ProxyAction::Attribute(int(attribute)));
}

void Command::removeAttribute(CommandAttribute attribute)
{
    d->m_attributes &= ~int(attribute);
    if (isProxyAttribute(attribute))
        d->m_action->removeAttribute(Utils::ProxyAction::Attribute(int(attribute)));
}

bool Command::hasAttribute(CommandAttribute attribute) const
{
    return (d->m_attributes & attribute) != 0;
}

bool Command::isScriptable() const
{
    for (bool scriptable : qAsConst(d->m_scriptableMap)) {
        if (scriptable)
            return true;
    }
    return false;
}

bool Command::isScriptable(const Context &context) const
{
    // For the list in force, the action behind the proxy decides. With A's action not scriptable
    // and B's scriptable, the list A, B gives false while it is active, as A's is chosen, but true
    // otherwise, since the loop below accepts a scriptable action under any of the ids.
    if (context == d->m_context) {
        const auto current = d->m_scriptableMap.constFind(d->m_action->action());
        if (current != d->m_scriptableMap.constEnd())
            return current.value();
    }
    for (Utils::Id id : context) {
        if (QAction *action = d->m_contextActionMap.value(id)) {
            if (d->m_scriptableMap.value(action))
                return true;
        }
    }
    return false;
}

QString Command::stringWithAppendedShortcut(const QString &text) const
{
    return Utils::ProxyAction::stringWithAppendedShortcut(text, keySequence());
}

void Command::augmentActionWithShortcutToolTip(QAction *action) const
{
    // Setting the tool tip makes the action emit changed(), which runs this again; the tip is then
    // the same, and QAction ignores an unchanged one, so it ends there.
    const auto update = [this, action] { action->setToolTip(stringWithAppendedShortcut(action->text())); };
    update();
    // Each of the two objects is sender in one connection and receiver in the other, so deleting
    // either cuts both and the captured pointers are not used afterwards.
    connect(this, &Command::keySequenceChanged, action, update);
    connect(action, &QAction::changed, this, update);
}

QToolButton *Command::toolButtonWithAppendedShortcut(QAction *action, Command *command)
{
    auto *button = new QToolButton;
    button->setDefaultAction(action);
    if (command)
        command->augmentActionWithShortcutToolTip(action);
    return button;
}

} // namespace Core
