#pragma once

#include "business_global.h"

#include <QObject>

class EnumTextButton;
class LabelButton;

namespace PropertySystem {

class IProperty;

// Binds panel buttons to properties. A bound button shows the property's value
// text (in the property's current unit) on its value line and follows every
// change of value, unit, presentation and read-only flag; a press raises the
// property's beginEditing with the button as trigger. An enum button lists the
// property's "enumDisplayOptions" and writes the value the user picks.
// Bindings end when either side is destroyed.
class BUSINESS_EXPORT PropertyBindingManager : public QObject
{
    Q_OBJECT
public:
    static PropertyBindingManager *instance();

    void bindButtonToProperty(LabelButton *button, IProperty *property);
    void bindEnumTextButtonToProperty(EnumTextButton *button, IProperty *property);

    // The value text a bound button shows for the property.
    static QString displayText(const IProperty *property);
    // A user's edit of the value: set it, then editingFinished and, for a
    // property in an external mapping, the mapping's groupChanged.
    static void writeUserValue(IProperty *property, const QVariant &value);

private:
    PropertyBindingManager() = default;
};

} // namespace PropertySystem
