#pragma once

#include "business_global.h"

#include <QPair>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

class QAbstractButton;
class QObject;
class QWidget;

namespace Controls {
class TouchNumKeyboard;
}

namespace PropertySystem {
class IProperty;
}

// Helpers that panels use to answer a property's beginEditing.
class BUSINESS_EXPORT PropertyBindingHelper
{
public:
    // What a keypad edits when it is not tied to a property.
    struct NumericKeyboardConfig
    {
        QString title;
        // A unit adapter kind (Adapters::...::adapterType()); empty for a plain number.
        QString unitAdapterType;
        double value = 0.0; // in the adapter's base unit
        std::optional<double> step;
        std::optional<int> decimals;
        std::optional<double> minimum;
        std::optional<double> maximum;
        QString unit; // the display unit; empty picks the fitting one
        QString stepStrategy;
        bool immediate = false; // the receiver reports each finished entry at once
        bool wholeNumber = false; // a fraction is refused
        // What the value's owner makes of an entry; one it would move is refused.
        std::function<double(double)> entryFit;
        // Where the values taken are several spans: stated in place of Min and Max, and
        // a value between them is refused (see TouchNumKeyboard::setTakenPieces).
        QVector<QPair<double, double>> takenPieces;
    };

    // True when the trigger of a beginEditing is the widget or lies inside it, so
    // that of several widgets bound to one property only the pressed one answers.
    static bool isEditTriggerFromWidget(const QWidget *widget, QObject *trigger);

    // A keypad for the property, its window title the property's name (callers
    // usually set the button's caption), placed by the trigger. It deletes itself
    // when closed. A finished entry writes the value as a user edit (value,
    // editingFinished, the mapping's groupChanged) and sets the property's
    // current unit to the unit chosen. Null for a null property.
    static Controls::TouchNumKeyboard *prepareNumericKeyBoard(PropertySystem::IProperty *property, QObject *trigger);
    // A numeric edit of the property opens its keypad titled with the button's
    // caption; the button stays checked while the keypad is open.
    static void openKeypadOnEdit(PropertySystem::IProperty *property, QAbstractButton *button);
    // A keypad for a configured number, anchored at a widget; the caller takes
    // the result from the receiver's editingFinished or at the keypad's finish.
    static Controls::TouchNumKeyboard *prepareNumericKeyBoard(QWidget *anchor, const NumericKeyboardConfig &config);
    // The answer of a value button to its property's beginEditing: the keypad, titled
    // with the button's caption, opened without blocking; the button stays checked
    // while it is open. Null (nothing shown) for a null property or button.
    static Controls::TouchNumKeyboard *openNumericKeyBoardForButton(PropertySystem::IProperty *property,
                                                                    QObject *trigger, QAbstractButton *button);
};
