/*
 * Picks the editor by exact, case-sensitive kind: three kinds get dedicated panels built with the
 * caller's parent, and every other string goes to createRemoteFormEditor.
 */
#include "remotebrisalpanel.h"
#include "remotedigitalpanel.h"
#include "remoteformeditor.h"
#include "remotemodeditorhost.h"
#include "remotemultitonepanel.h"

RemoteModEditor *createRemoteModEditor(const QString &kind, QWidget *parent)
{
    if (kind == QLatin1String("digital"))
        return new RemoteDigitalPanel(parent);
    if (kind == QLatin1String("multitone"))
        return new RemoteMultitonePanel(parent);
    if (kind == QLatin1String("brisal"))
        return new RemoteBrisalPanel(parent);
    return createRemoteFormEditor(kind, parent);
}
