#pragma once

#include "business_global.h"

#include <QString>
#include <QVector>

class QObject;

namespace PropertySystem {

// One choice of an enumerated property.
struct EnumDisplayOption
{
    bool enabled = true;
    int value = 0;
    QString display;
};

// Publishes the choices as the dynamic property "enumDisplayOptions": a list of
// maps {"display", "value", "enabled"} in the given order.
BUSINESS_EXPORT void setEnumDisplayOptions(QObject *object, const QVector<EnumDisplayOption> &options);

} // namespace PropertySystem
