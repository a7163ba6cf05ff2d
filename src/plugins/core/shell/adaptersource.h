#pragma once

#include "../core_global.h"

#include <QList>
#include <QPair>
#include <QString>

namespace Core {
namespace Internal {

// One network adapter as the host's adapter query reports it: only what the
// Ethernet connect dialog looks at.
struct AdapterRecord
{
    QString name;         // the adapter name (Windows: its GUID text)
    QString friendlyName; // the name the user sees
    QString description;
    int ifType = 0;       // 6 = Ethernet
    bool up = false;
    int physicalAddressLength = 0;
    QList<QPair<quint32, int>> ipv4; // address in host byte order, on-link prefix length
};

// The host's network adapters: the Windows adapter query there, Qt's interface
// list elsewhere. Tests install their own source.
class CORE_EXPORT AdapterSource
{
public:
    virtual ~AdapterSource();
    // Empty when the query fails.
    virtual QList<AdapterRecord> adapters() const = 0;

    static const AdapterSource *instance();
    // Not owned; null restores the host's source.
    static void setInstance(const AdapterSource *source);
};

} // namespace Internal
} // namespace Core
