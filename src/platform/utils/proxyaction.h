#pragma once

#include "utilsgui_global.h"

#include <QAction>
#include <QPointer>

namespace Utils {

// An action that stands in for another one: it mirrors the represented action's
// enabled, visible and checked state and forwards its own triggering to it.
// Menus and shortcuts hold the proxy, so the action behind it can change
// without touching them. With no action behind it the proxy is disabled.
class UTILSGUI_EXPORT ProxyAction : public QAction
{
    Q_OBJECT

public:
    enum Attribute {
        // Hidden while no action stands behind the proxy.
        Hide = 0x01,
        // Text and tips follow the represented action.
        UpdateText = 0x02,
        // The icon follows the represented action.
        UpdateIcon = 0x04
    };
    Q_DECLARE_FLAGS(Attributes, Attribute)

    explicit ProxyAction(QObject *parent = nullptr);

    // Takes the look of the action (text, tips, icon, checkable, separator, role);
    // the proxy keeps it while other actions stand behind it.
    void initialize(QAction *action);

    QAction *action() const { return m_action; }
    void setAction(QAction *action);

    void setAttribute(Attribute attribute);
    void removeAttribute(Attribute attribute);
    bool hasAttribute(Attribute attribute) const { return m_attributes.testFlag(attribute); }

    bool shortcutVisibleInToolTip() const { return m_showShortcut; }
    void setShortcutVisibleInToolTip(bool visible);

    // The text with the key sequence added for display; the text alone when the
    // sequence is empty.
    static QString stringWithAppendedShortcut(const QString &text, const QKeySequence &shortcut);

signals:
    void currentActionChanged(QAction *action);

private:
    void copyText(const QAction *action);
    void copyIcon(const QAction *action);
    void updateState();
    void onChanged();
    void forwardTrigger();

    QPointer<QAction> m_action;
    Attributes m_attributes;
    bool m_showShortcut = false;
    bool m_updating = false;
    // The tip without the shortcut, and the one last composed from it.
    QString m_toolTip;
    QString m_composedToolTip;
};

} // namespace Utils

Q_DECLARE_OPERATORS_FOR_FLAGS(Utils::ProxyAction::Attributes)
