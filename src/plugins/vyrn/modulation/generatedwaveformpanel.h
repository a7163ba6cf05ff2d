#pragma once

#include "../vyrn_global.h"

#include <core/businesses/panel.h>

#include <QSize>
#include <QVector>

class LabelButton;
class QGridLayout;
class QPushButton;
class SwitchButton;

namespace PropertySystem {
class IProperty;
}

namespace VYRN {

// The grid of a mode's page ("gridLayout"): spacing 5, margins 10 left and 6 right,
// none on top.
VYRN_EXPORT QGridLayout *makePanelGrid(QWidget *page);

// A button of a mode's page: it widens with the page and keeps its height.
template <typename Button>
Button *makePanelTile(QWidget *parent, const char *objectName, const QString &text, bool checkable)
{
    auto *button = new Button(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCheckable(checkable);
    button->setText(text);
    return button;
}

// The style sheet of a page's list table in the current theme: rows on the list colour
// with a border line under each, the header on the disabled-list colour.
VYRN_EXPORT QString listTableStyleSheet(bool centredHeader = false);

// The layout of a generated kind's page: the "Enabled" switch at the top left, the
// kind's value buttons, a spacer and the "Save IQ Data" button.
struct GeneratedPanelForm
{
    struct Button
    {
        enum Type { Value, Choice }; // a numeric LabelButton, or an EnumTextButton
        const char *objectName;
        Type type;
        const char *text; // translated in the form's context
        const char *property; // null: bound to nothing and hidden
        int row;
        int column;
    };

    const char *context;        // object name and translation context ("AMPanel")
    const char *filePrefix;     // the saved file's suggested name before its time stamp ("AM_")
    const char *saveObjectName; // of the save button
    QSize size;                 // an invalid size leaves the widget's own
    QVector<Button> buttons;
    int spacerRow; // negative: no spacer
    int spacerHeight;
    int saveRow;
    // Buttons widen with the page and keep their height; without, each keeps its class's policy.
    bool tileSizePolicy = true;
};

// The page of a generated kind: its value buttons are bound to the kind's properties,
// numeric edits open the touch keypad, and "Save IQ Data" asks for a file and hands
// the path to the business through requestSaveData.
class VYRN_EXPORT GeneratedWaveformPanel : public Core::Panel
{
    Q_OBJECT

public:
    bool isBtnEnabledChecked() const override;
    void setBtnEnabledChecked(bool checked) override;
    void triggerBtnEnabledChecked(bool checked) override;

    SwitchButton *enabledSwitch() const { return m_enabled; }
    QPushButton *saveButton() const { return m_save; }

public slots:
    // The save button is usable exactly while a waveform is ready (status 1).
    void onDataStatusChanged(int status) override;
    // Tells the user when a save failed; a success needs no word.
    void onSaveFinished(const QString &path, bool saved);

protected:
    using Button = GeneratedPanelForm::Button;

    // The form is read here; its texts stay where they stand.
    GeneratedWaveformPanel(const GeneratedPanelForm &form, QWidget *parent);
    // Announces widgetShowed: the waveform is made once the page is first seen.
    void showEvent(QShowEvent *event) override;

private slots:
    void onSaveClicked();

private:
    const char *m_context;
    const char *m_filePrefix;
    SwitchButton *m_enabled = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace VYRN
