/*
 * Walks a gadget's meta-object to copy its properties to and from JSON, so a new property is
 * carried without a change here. Enums travel as key text and other properties as numbers. Reading
 * works as an overlay: a property whose member is absent or unusable keeps the value it had.
 */
#include "profilejson.h"

#include <QDebug>
#include <QMetaEnum>
#include <QMetaProperty>

#include <climits>

namespace Corvane {

QJsonObject gadgetToJson(const void *gadget, const QMetaObject &meta)
{
    QJsonObject json;
    // Starting at the offset leaves out properties inherited from a base gadget.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QVariant value = property.readOnGadget(gadget);
        if (property.isEnumType()) {
            const char *key = property.enumerator().valueToKey(value.toInt());
            json.insert(QLatin1String(property.name()), QLatin1String(key ? key : ""));
        } else {
            json.insert(QLatin1String(property.name()), value.toDouble());
        }
    }
    return json;
}

void gadgetFromJson(void *gadget, const QMetaObject &meta, const QJsonObject &json)
{
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QString name = QLatin1String(property.name());
        if (!json.contains(name))
            continue;
        const QJsonValue value = json.value(name);
        if (property.isEnumType()) {
            bool ok = false;
            // An enum must be given as text: the number 3 turns into an empty string here and is
            // refused.
            const int n = property.enumerator().keyToValue(value.toString().toLatin1().constData(), &ok);
            if (!ok) {
                qWarning() << "Unknown" << name << "in profile:" << value.toString();
                continue;
            }
            property.writeOnGadget(gadget, n);
        } else if (value.isDouble()) {
            // Text and booleans do not get this far; they are passed over without a warning.
            const double number = value.toDouble();
            // Casting a double beyond int is undefined, so the range is tested first; 3e9 leaves
            // the property unchanged.
            if (property.userType() != QMetaType::Int) {
                property.writeOnGadget(gadget, number);
            } else if (number >= double(INT_MIN) && number <= double(INT_MAX)) {
                // Whole-number members take the value truncated, as the records do.
                property.writeOnGadget(gadget, int(number));
            } else {
                qWarning() << "Out of range" << name << "in profile:" << number;
            }
        }
    }
}

} // namespace Corvane
