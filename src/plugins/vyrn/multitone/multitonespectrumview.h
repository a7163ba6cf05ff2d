#pragma once

#include "multitonesynthesis.h"

#include <QDialog>

namespace VYRN {

// What the Multitone page asks of its spectrum dialog. The dialog
// (MultitoneSpectrumDialog) and the plotting library it draws with live in a library of
// their own, loaded the first time the dialog is opened, not while the program starts.
class VYRN_EXPORT MultitoneSpectrumView : public QDialog
{
    Q_OBJECT

public:
    using QDialog::QDialog;

    virtual void setResultSummary(const MultitoneModule::MultitoneSummary &summary) = 0;
    // Ignored when the lists are empty or differ in length: the previous trace stays.
    virtual void setSpectrum(const MultitoneModule::MultitoneSpectrum &spectrum) = 0;

    // The dialog; null, with a warning, when its library cannot be loaded.
    static MultitoneSpectrumView *create(QWidget *parent);
};

} // namespace VYRN
