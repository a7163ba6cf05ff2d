#pragma once

#include <QJsonObject>
#include <QMetaEnum>
#include <QMetaObject>

namespace Corvane {

// A profile gadget as JSON, one member per property; enums go by their key names.
QJsonObject gadgetToJson(const void *gadget, const QMetaObject &meta);
// Applies the members present; an enum text that names no key is skipped with a warning.
void gadgetFromJson(void *gadget, const QMetaObject &meta, const QJsonObject &json);
// Removes the member `key` when its text names no key of `keys`, logging `warning`
// followed by the text.
void dropUnknownEnumText(QJsonObject *json, const char *key, const QMetaEnum &keys, const char *warning);

} // namespace Corvane
