#pragma once

// What the helper's window does with Core's snapshots: the chosen business's entry
// goes to the editor host of the MOD popup.

#include <minibarprotocol/minibarprotocol.h>
#include <remotemodeditorhost.h>

#include <QJsonArray>
#include <QJsonObject>

#include <functional>

namespace EditorTest {

// The first business entry of the snapshot that `chosen` takes; empty when none.
inline QJsonObject businessEntry(const QJsonObject &snapshot, const std::function<bool(const QJsonObject &)> &chosen)
{
    using namespace MinibarHelperProtocol;
    const QJsonArray businesses = snapshot.value(Key::Mod).toObject().value(Key::Businesses).toArray();
    for (const QJsonValue &entry : businesses) {
        if (chosen(entry.toObject()))
            return entry.toObject();
    }
    return {};
}

inline void feed(RemoteModEditorHost &host, const QJsonObject &snapshot, const QJsonObject &entry)
{
    using namespace MinibarHelperProtocol;
    const QString id = entry.value(Key::Id).toString();
    host.setBusiness(id, entry.value(Key::Name).toString(), entry.value(Key::Text).toString(),
                     entry.value(Key::Profile).toObject(), entry.value(Key::EditorKind).toString(),
                     entry.value(Key::EditorState).toObject(), entry.value(Key::Revision).toInt(),
                     id == snapshot.value(Key::Mod).toObject().value(Key::EnabledBusinessId).toString());
}

} // namespace EditorTest
