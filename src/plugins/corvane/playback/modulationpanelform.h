#pragma once

#include "../corvane_global.h"

#include <QString>

class EnumTextButton;
class LabelButton;
class QAbstractButton;
class QGridLayout;
class SwitchButton;
class QWidget;

namespace Corvane {

// The pieces the modulation pages share: tiles bound to their kind's properties and
// the Save IQ Data question.

// The page's grid layout with the Enabled switch (set in `enabled`) in its top left cell.
CORVANE_EXPORT QGridLayout *addKindGrid(QWidget *page, const QString &enabledText, SwitchButton **enabled);
// Wide tiles of fixed height.
CORVANE_EXPORT void makeTile(QAbstractButton *button, const char *objectName, bool checkable);
// A checkable value tile bound to the named property when it exists; an edit opens the
// property's keypad titled with the caption.
CORVANE_EXPORT LabelButton *addValueButton(QGridLayout *grid, const char *objectName, const QString &caption,
                                           const char *propertyName, int row, int column);
// A checkable choice tile bound to the named property when it exists; with a title, its
// choices show as icons under that title.
CORVANE_EXPORT EnumTextButton *addChoiceButton(QGridLayout *grid, const char *objectName, const QString &caption,
                                               const char *propertyName, int row, int column,
                                               const QString &iconTitle = QString());
// The label of a choice tile set to its current entry once the layout has settled.
CORVANE_EXPORT void refreshChoiceLabelLater(EnumTextButton *button);
// Asks for the file of Save IQ Data in "../data/" (created when missing), suggesting the
// prefix and a time stamp; the save tile stays checked while asked. Empty when cancelled.
CORVANE_EXPORT QString askIqDataPath(QAbstractButton *saveButton, const QString &prefix, const QString &caption,
                                     const QString &filter);

} // namespace Corvane
