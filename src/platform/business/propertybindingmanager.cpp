/*
 * Keeps panel buttons in step with property objects through Qt connections and carries the user's
 * picks back. Both bind functions go through followProperty, which wires the change signals to a
 * refresh closure and then runs it once, so a button is right as soon as it is bound. A pick on an
 * enum button goes through writeUserValue to the property, and the button is then refreshed from
 * what the property holds. The manager records no bindings: they live in the connections and in a
 * watcher owned by the button.
 */
#include "propertybindingmanager.h"

#include "externalpropertymapping.h"
#include "iproperty.h"
#include "numericproperty.h"
#include "propertymetadata.h"

#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>

#include <QEvent>
#include <QPointer>

namespace PropertySystem {

namespace {

// An option map without "enabled" counts as enabled, and an unset property gives an empty list.
QList<EnumTextButton::EnumSpec> enumSpecsOf(const IProperty *property)
{
    QList<EnumTextButton::EnumSpec> specs;
    const QVariantList options = property->property("enumDisplayOptions").toList();
    for (const QVariant &option : options) {
        const QVariantMap map = option.toMap();
        specs.append({map.value(QStringLiteral("value")).toInt(), map.value(QStringLiteral("display")).toString(),
                      map.value(QStringLiteral("enabled"), true).toBool()});
    }
    return specs;
}

// Follows the dynamic property "enumDisplayOptions" of a property object.
class OptionsWatcher : public QObject
{
public:
    OptionsWatcher(IProperty *property, std::function<void()> changed, QObject *owner)
        : QObject(owner)
        , m_property(property)
        , m_changed(std::move(changed))
    {
        // Qt reports a changed dynamic property as an event sent to the object, not as a signal,
        // so a filter is needed.
        property->installEventFilter(this);
    }
    ~OptionsWatcher() override
    {
        // The property may die before this watcher; the QPointer is null by then.
        if (m_property)
            m_property->removeEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_property && event->type() == QEvent::DynamicPropertyChange
            && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == "enumDisplayOptions")
            m_changed();
        // The event still has to reach the property and its other filters.
        return false;
    }

private:
    QPointer<IProperty> m_property;
    std::function<void()> m_changed;
};

// Connections that keep the button's enabled state, and a refresh, in step with the property.
void followProperty(LabelButton *button, IProperty *property, const std::function<void()> &refresh)
{
    // With the button as context, Qt drops these connections when it dies, so refresh never runs
    // on a dead button.
    QObject::connect(property, &IProperty::valueChanged, button, refresh);
    QObject::connect(property, &IProperty::currentUnitChanged, button, refresh);
    if (PropertyMetadata *metadata = property->metadata()) {
        QObject::connect(metadata, &PropertyMetadata::unitChanged, button, refresh);
        QObject::connect(metadata, &PropertyMetadata::decimalsChanged, button, refresh);
        QObject::connect(metadata, &PropertyMetadata::displayTextChanged, button, refresh);
    }
    QObject::connect(property, &IProperty::readOnlyChanged, button, [button](bool readOnly) {
        button->setEnabled(!readOnly);
    });
    // readOnlyChanged reports later changes only, so the starting state is set by hand.
    button->setEnabled(!property->isReadOnly());
    refresh();
}

} // namespace

PropertyBindingManager *PropertyBindingManager::instance()
{
    static PropertyBindingManager manager;
    return &manager;
}

QString PropertyBindingManager::displayText(const IProperty *property)
{
    if (!property)
        return {};
    const QVariant value = property->value();
    if (property->isNumeric()) {
        if (const PropertyMetadata *metadata = property->metadata())
            return numericDisplayText(value.toDouble(), *metadata, property->currentUnit());
    }
    if (property->isEnum()) {
        const QList<EnumTextButton::EnumSpec> specs = enumSpecsOf(property);
        for (const EnumTextButton::EnumSpec &spec : specs) {
            // A value with no matching option falls through to its plain text, so 7 shows as "7".
            if (spec.value == value.toInt())
                return spec.text;
        }
    }
    return value.toString();
}

void PropertyBindingManager::writeUserValue(IProperty *property, const QVariant &value)
{
    if (!property)
        return;
    // The value goes in first so that handlers of editingFinished read the new one; the signals
    // follow even if setValue left it unchanged.
    property->setValue(value);
    emit property->editingFinished();
    if (ExternalPropertyMapping *mapping = property->externalMapping())
        emit mapping->groupChanged();
}

void PropertyBindingManager::bindButtonToProperty(LabelButton *button, IProperty *property)
{
    if (!button || !property)
        return;
    const QPointer<IProperty> guarded(property);
    followProperty(button, property, [button, guarded] {
        if (guarded)
            button->setLabelText(displayText(guarded));
    });
    connect(button, &QAbstractButton::clicked, property, [button, guarded] {
        if (guarded && !guarded->isReadOnly())
            emit guarded->beginEditing(button);
    });
}

void PropertyBindingManager::bindEnumTextButtonToProperty(EnumTextButton *button, IProperty *property)
{
    if (!button || !property)
        return;
    const QPointer<IProperty> guarded(property);
    auto showValue = [button, guarded] {
        if (!guarded)
            return;
        const QVariant value = guarded->value();
        if (!button->setCurrentEnum(value.toInt()))
            button->setLabelText(displayText(guarded));
    };
    auto loadOptions = [button, guarded, showValue] {
        if (!guarded)
            return;
        button->setEnums(enumSpecsOf(guarded));
        showValue();
    };
    new OptionsWatcher(property, loadOptions, button);
    // The options must be in place before followProperty, whose first refresh selects the current
    // value among them.
    button->setEnums(enumSpecsOf(property));
    followProperty(button, property, showValue);
    connect(button, &EnumTextButton::currentItemEdited, property, [guarded, showValue](int value) {
        if (!guarded)
            return;
        // Picking the entry already in force writes nothing, so no editingFinished is raised.
        if (guarded->value().toInt() != value)
            writeUserValue(guarded, value);
        // A refused value leaves the button showing the property's own.
        showValue();
    });
}

} // namespace PropertySystem
