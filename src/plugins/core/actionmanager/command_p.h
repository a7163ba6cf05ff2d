#pragma once

#include "command.h"

#include <utils/id.h>

#include <QKeySequence>
#include <QMap>
#include <QPointer>

namespace Utils {
class ProxyAction;
}

namespace Core {
namespace Internal {

class CommandPrivate : public QObject
{
    Q_OBJECT

public:
    explicit CommandPrivate(Command *command);

    void addOverrideAction(QAction *action, const Context &context, bool scriptable);
    void removeOverrideAction(QAction *action);
    // Picks the action of the first id in the list that has a live one.
    void applyContext(const Context &context);
    bool hasActions() const { return !m_contextActionMap.isEmpty(); }
    void updateActiveState();

    Command *m_command;
    Context m_context;
    int m_attributes = 0;
    Utils::Id m_id;
    QList<QKeySequence> m_defaultKeys;
    QString m_defaultText;
    bool m_isKeyInitialized = false;
    Utils::ProxyAction *m_action;
    QMap<Utils::Id, QPointer<QAction>> m_contextActionMap;
    QMap<QAction *, bool> m_scriptableMap;
    bool m_active = false;
};

} // namespace Internal
} // namespace Core
