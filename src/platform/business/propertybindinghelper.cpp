/*
 * Builds numeric keypads, either for a property or for a free-standing configuration. Both
 * prepareNumericKeyBoard() versions create an adapter, wrap a keypad around it, apply the limits,
 * set the value and place the window without showing it. For a property, the adapter's
 * editingFinished carries the result back through PropertyBindingManager::writeUserValue().
 * openNumericKeyBoardForButton() adds the caption, the button's checked state and the call that
 * shows the keypad.
 */
#include "propertybindinghelper.h"

#include "iproperty.h"
#include "propertybindingmanager.h"
#include "propertymetadata.h"
#include "unitadapters.h"

#include <controls/baseunitadapter.h>
#include <controls/touchnumkeyboard.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace {

// Never returns null: an empty or unknown type ends in a plain adapter. The unit reaches that
// adapter only when the type is empty; for an unknown type it is dropped.
Controls::BaseUnitAdapter *makeAdapter(const QString &type, const QString &unit)
{
    if (!type.isEmpty()) {
        if (Controls::BaseUnitAdapter *adapter = Adapters::UnitAdapterFactory::createAdapter(type))
            return adapter;
    }
    return new Controls::PlainUnitAdapter(type.isEmpty() ? unit : QString());
}

// A trigger that is null or not a widget falls back to the active window, which can itself be
// null.
QWidget *parentFor(QObject *trigger)
{
    if (auto *widget = qobject_cast<QWidget *>(trigger))
        return widget->window();
    return QApplication::activeWindow();
}

// Centres the keypad over the anchor's window, inside the screen.
void place(Controls::TouchNumKeyboard *keyboard, QObject *anchor)
{
    // Settles the size first, because the centring and clamping below use it.
    keyboard->adjustSize();
    auto *widget = qobject_cast<QWidget *>(anchor);
    const QWidget *window = widget ? widget->window() : keyboard->parentWidget();
    if (!window)
        return;
    QRect frame(QPoint(), keyboard->size());
    frame.moveCenter(window->mapToGlobal(window->rect().center()));
    if (const QScreen *screen = window->screen()) {
        const QRect available = screen->availableGeometry();
        // The inner qMax keeps the upper bound from dropping below the lower one when the keypad
        // is wider than the screen. With an available area from 0 to 399 and a keypad 500 wide,
        // 399 - 500 gives -101, which is raised to 0, so the left edge stays visible at 0.
        frame.moveLeft(qBound(available.left(), frame.left(), qMax(available.left(), available.right() - frame.width())));
        frame.moveTop(qBound(available.top(), frame.top(), qMax(available.top(), available.bottom() - frame.height())));
    }
    keyboard->move(frame.topLeft());
}

} // namespace

bool PropertyBindingHelper::isEditTriggerFromWidget(const QWidget *widget, QObject *trigger)
{
    if (!widget || !trigger)
        return false;
    auto *triggerWidget = qobject_cast<QWidget *>(trigger);
    // isAncestorOf() looks only within one window, so a trigger in a separate dialog does not
    // count, even if the widget is its parent.
    return trigger == widget || (triggerWidget && widget->isAncestorOf(triggerWidget));
}

void PropertyBindingHelper::openKeypadOnEdit(PropertySystem::IProperty *property, QAbstractButton *button)
{
    // The connection ends with either the property (sender) or the button (context), so both
    // captured pointers are valid whenever it runs. Each call adds a connection: connecting the
    // same pair twice opens two keypads per edit.
    QObject::connect(property, &PropertySystem::IProperty::beginEditing, button,
                     [property, button](QObject *editor) { openNumericKeyBoardForButton(property, editor, button); });
}

Controls::TouchNumKeyboard *PropertyBindingHelper::prepareNumericKeyBoard(PropertySystem::IProperty *property,
                                                                          QObject *trigger)
{
    if (!property)
        return nullptr;
    const PropertySystem::PropertyMetadata *metadata = property->metadata();
    // A property without metadata, such as an EnumProperty, gets a plain adapter and no limits.
    Controls::BaseUnitAdapter *adapter = makeAdapter(metadata ? metadata->unit().valueOr(QString()) : QString(), {});
    if (metadata) {
        if (const auto decimals = metadata->decimals())
            adapter->setDecimals(decimals.value());
    }
    auto *keyboard = new Controls::TouchNumKeyboard(adapter, parentFor(trigger));
    keyboard->setAttribute(Qt::WA_DeleteOnClose);
    keyboard->setWindowTitle(property->name());
    if (metadata) {
        if (const auto minimum = metadata->entryMinimum())
            keyboard->setMinimum(minimum.value());
        if (const auto maximum = metadata->entryMaximum())
            keyboard->setMaximum(maximum.value());
        if (const auto step = metadata->step())
            keyboard->setStep(step.value());
        keyboard->setStepStrategy(metadata->property("stepStrategy").toString());
        keyboard->setWholeNumber(metadata->wholeNumber());
        // Asked at the entry, so the fit is the one of the settings then.
        if (metadata->entryFit()) {
            // The keypad can outlive the property, so the fit is looked up through a guarded
            // pointer at each entry. Once the property or its fit is gone, the value comes back
            // unmoved and is therefore not refused.
            const QPointer<PropertySystem::IProperty> owner(property);
            keyboard->setEntryFit([owner](double value) {
                const PropertySystem::PropertyMetadata *m = owner ? owner->metadata() : nullptr;
                return m && m->entryFit() ? m->entryFit()(value) : value;
            });
        }
        // Unlike the fit, the pieces are taken once, here, and do not follow later changes.
        if (metadata->entryPieces())
            keyboard->setTakenPieces(metadata->entryPieces()());
    }
    keyboard->setValue(property->value().toDouble(), property->currentUnit());

    const QPointer<PropertySystem::IProperty> guarded(property);
    // The keypad is the context, so the connection ends with it; the guard covers a property
    // deleted while the keypad is open.
    QObject::connect(adapter, &Controls::BaseUnitAdapter::editingFinished, keyboard, [guarded, adapter](double value) {
        if (!guarded)
            return;
        // The unit first, so that the value's display text is made once in it.
        if (guarded->metadata() && guarded->metadata()->unit())
            guarded->setCurrentUnit(adapter->getCurrentUnit());
        PropertySystem::PropertyBindingManager::writeUserValue(guarded, value);
    });
    place(keyboard, trigger);
    return keyboard;
}

Controls::TouchNumKeyboard *PropertyBindingHelper::prepareNumericKeyBoard(QWidget *anchor,
                                                                          const NumericKeyboardConfig &config)
{
    Controls::BaseUnitAdapter *adapter = makeAdapter(config.unitAdapterType, config.unit);
    if (config.decimals)
        adapter->setDecimals(*config.decimals);
    adapter->setImmediateMode(config.immediate);
    auto *keyboard = new Controls::TouchNumKeyboard(adapter, parentFor(anchor));
    keyboard->setAttribute(Qt::WA_DeleteOnClose);
    keyboard->setWindowTitle(config.title);
    if (config.minimum)
        keyboard->setMinimum(*config.minimum);
    if (config.maximum)
        keyboard->setMaximum(*config.maximum);
    if (config.step)
        keyboard->setStep(*config.step);
    keyboard->setStepStrategy(config.stepStrategy);
    keyboard->setWholeNumber(config.wholeNumber);
    // An empty fit or list is handed over as it is, whereas the property version skips the call.
    keyboard->setEntryFit(config.entryFit);
    keyboard->setTakenPieces(config.takenPieces);
    // Without an adapter type the unit already went to the plain adapter in makeAdapter(), so none
    // is named here: an empty type with unit "dB" gives PlainUnitAdapter("dB") and a value set
    // with an empty unit.
    keyboard->setValue(config.value, config.unitAdapterType.isEmpty() ? QString() : config.unit);
    place(keyboard, anchor);
    return keyboard;
}

Controls::TouchNumKeyboard *PropertyBindingHelper::openNumericKeyBoardForButton(PropertySystem::IProperty *property,
                                                                                QObject *trigger,
                                                                                QAbstractButton *button)
{
    if (!button)
        return nullptr;
    Controls::TouchNumKeyboard *keyboard = prepareNumericKeyBoard(property, trigger);
    // Tested before the button is touched, so a null property leaves it unchecked.
    if (!keyboard)
        return nullptr;
    // Replaces the property's name, which the preparation set as the title.
    keyboard->setWindowTitle(button->text());
    button->setChecked(true);
    // finished() follows acceptance and rejection alike, so the button is released either way.
    QObject::connect(keyboard, &QDialog::finished, button, [button] { button->setChecked(false); });
    keyboard->open();
    return keyboard;
}
