/*
 * Keeps this action in step with the represented one through signals in both directions. A change
 * of the represented action runs updateState, which copies its state here; a change of the proxy
 * itself runs onChanged, which recomposes the tool tip; a trigger of the proxy goes on through
 * forwardTrigger. The setters used here can emit changed again, so m_updating is held while they
 * run, and updateState and onChanged return at once while it is set.
 */
#include "proxyaction.h"

namespace Utils {

ProxyAction::ProxyAction(QObject *parent)
    : QAction(parent)
{
    m_toolTip = toolTip();
    connect(this, &QAction::changed, this, &ProxyAction::onChanged);
    connect(this, &QAction::triggered, this, &ProxyAction::forwardTrigger);
    updateState();
}

void ProxyAction::initialize(QAction *action)
{
    if (!action)
        return;
    m_updating = true;
    copyText(action);
    copyIcon(action);
    setCheckable(action->isCheckable());
    setSeparator(action->isSeparator());
    setMenuRole(action->menuRole());
    setToolTip(action->toolTip());
    // Set directly because onChanged adopts a tip only if it differs from the last composed one; a
    // new tip "Run (F5)" equal to that text would otherwise be missed.
    m_toolTip = action->toolTip();
    m_updating = false;
    onChanged();
}

void ProxyAction::setAction(QAction *action)
{
    if (m_action == action)
        return;
    // Drops both connections, or the former action would go on refreshing the proxy.
    if (m_action)
        disconnect(m_action, nullptr, this, nullptr);
    m_action = action;
    if (m_action) {
        connect(m_action, &QAction::changed, this, &ProxyAction::updateState);
        // The pointer is already null when the signal comes.
        connect(m_action, &QObject::destroyed, this, &ProxyAction::updateState);
    }
    updateState();
    emit currentActionChanged(m_action);
}

void ProxyAction::setAttribute(Attribute attribute)
{
    m_attributes |= attribute;
    updateState();
}

void ProxyAction::removeAttribute(Attribute attribute)
{
    m_attributes &= ~Attributes(attribute);
    updateState();
}

void ProxyAction::setShortcutVisibleInToolTip(bool visible)
{
    m_showShortcut = visible;
    onChanged();
}

QString ProxyAction::stringWithAppendedShortcut(const QString &text, const QKeySequence &shortcut)
{
    if (shortcut.isEmpty())
        return text;
    return QStringLiteral("%1 (%2)").arg(text, shortcut.toString(QKeySequence::NativeText));
}

void ProxyAction::copyText(const QAction *action)
{
    setText(action->text());
    setIconText(action->iconText());
    setStatusTip(action->statusTip());
    setWhatsThis(action->whatsThis());
}

void ProxyAction::copyIcon(const QAction *action)
{
    setIcon(action->icon());
    setIconVisibleInMenu(action->isIconVisibleInMenu());
}

void ProxyAction::updateState()
{
    if (m_updating)
        return;
    m_updating = true;
    if (m_action) {
        if (hasAttribute(UpdateText)) {
            copyText(m_action);
            m_toolTip = m_action->toolTip();
        }
        if (hasAttribute(UpdateIcon))
            copyIcon(m_action);
        // Checkable goes first, since a checked state has effect only on a checkable action.
        // setChecked emits toggled, not triggered, so mirroring does not trigger the represented
        // action.
        setCheckable(m_action->isCheckable());
        setChecked(m_action->isChecked());
        setEnabled(m_action->isEnabled());
        setVisible(m_action->isVisible());
    } else {
        setEnabled(false);
        setVisible(!hasAttribute(Hide));
    }
    m_updating = false;
    onChanged();
}

void ProxyAction::onChanged()
{
    if (m_updating)
        return;
    // A tip set from outside becomes the new base text.
    if (toolTip() != m_composedToolTip)
        m_toolTip = toolTip();
    m_updating = true;
    // Composed from the base text, not from the tip on show, so the shortcut is never appended
    // twice: "Run" with F5 gives "Run (F5)", and after a change to F6 "Run (F6)".
    m_composedToolTip = m_showShortcut ? stringWithAppendedShortcut(m_toolTip, shortcut()) : m_toolTip;
    setToolTip(m_composedToolTip);
    m_updating = false;
}

// A click flips a checkable proxy's own mark before this runs. If the represented action keeps its
// state it may emit no changed, and the closing updateState puts the mark back.
void ProxyAction::forwardTrigger()
{
    if (!m_action)
        return;
    m_action->trigger();
    // The represented action decides the checked state (exclusive groups may keep it).
    updateState();
}

} // namespace Utils
