#pragma once

#include <QJsonObject>
#include <QMetaObject>

namespace Corvane {

// A profile gadget as JSON, one member per property; enums go by their key names.
QJsonObject gadgetToJson(const void *gadget, const QMetaObject &meta);
// Applies the members present; an enum text that names no key is skipped with a warning.
void gadgetFromJson(void *gadget, const QMetaObject &meta, const QJsonObject &json);

} // namespace Corvane
