/*
 * Ties a value button to a numeric property, through the binding manager for the value and a
 * signal connection for opening the keypad.
 */
#include "panelbindings.h"

#include <business/iproperty.h>
#include <business/propertybindinghelper.h>
#include <business/propertybindingmanager.h>
#include <controls/labelbutton.h>

#include <QPointer>

namespace Core {
namespace Internal {

void bindNumericValueButton(PropertySystem::IProperty *property, LabelButton *button)
{
    if (!property || !button)
        return;
    PropertySystem::PropertyBindingManager::instance()->bindButtonToProperty(button, property);
    const QPointer<PropertySystem::IProperty> guarded(property);
    // The button is the context object, so Qt drops this connection when the button is destroyed
    // and the lambda's raw pointer is not used afterwards.
    QObject::connect(property, &PropertySystem::IProperty::beginEditing, button, [guarded, button](QObject *trigger) {
        if (guarded && PropertyBindingHelper::isEditTriggerFromWidget(button, trigger))
            PropertyBindingHelper::openNumericKeyBoardForButton(guarded, trigger, button);
    });
}

} // namespace Internal
} // namespace Core
