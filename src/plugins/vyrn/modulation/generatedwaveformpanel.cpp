/*
 * Builds the page of a generated waveform mode out of a form table and ties it to the property
 * system. The constructor creates the switch, the value buttons and the save button, and binds
 * each button that names a property. After that the page reacts to events: a data status opens or
 * closes the save button, a click asks for a path and emits requestSaveData, and the outcome comes
 * back through onSaveFinished. The context and file prefix are kept as bare pointers and read
 * again on each save, so both strings must outlive the panel.
 */
#include "generatedwaveformpanel.h"

#include <business/iproperty.h>
#include <business/propertybindinghelper.h>
#include <business/propertybindingmanager.h>
#include <business/propertymanager.h>
#include <controls/enumtextbutton.h>
#include <controls/filedialogs.h>
#include <controls/labelbutton.h>
#include <controls/messagedialog.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <controls/touchnumkeyboard.h>
#include <utils/fileutils.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

namespace VYRN {
namespace {

void makeTile(QAbstractButton *button, const char *objectName, bool checkable, bool tileSizePolicy)
{
    // The name is read as Latin-1, so it must hold no other characters.
    button->setObjectName(QLatin1String(objectName));
    if (tileSizePolicy)
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCheckable(checkable);
}

} // namespace

QGridLayout *makePanelGrid(QWidget *page)
{
    auto *grid = new QGridLayout(page);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(5);
    // The bottom margin is read back from the new layout, so the style's own default stays in
    // force there.
    grid->setContentsMargins(10, 0, 6, grid->contentsMargins().bottom());
    return grid;
}

QString listTableStyleSheet(bool centredHeader)
{
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    // The colours are written into the text as they are at the call, so a sheet already applied
    // does not follow a later theme change; ask for a new one. All six places are filled by a
    // single arg call, and %6 must get a value even when the header is not centred, hence the
    // empty string.
    return QStringLiteral("QTableWidget { background-color: %1; color: %2; border: none; gridline-color: transparent; "
                          "outline: none; }\n"
                          "QTableWidget::item { padding: 12px 20px; border: none; border-bottom: 1px solid %3; "
                          "font-size: 13px; background-color: %1; color: %2; }\n"
                          "QTableWidget::item:selected { background-color: %4; color: %2; }\n"
                          "QHeaderView::section { background-color: %5; color: %2; padding: 12px 20px; border: none; "
                          "border-bottom: 1px solid %3; font-size: 18px; font-weight: 500;%6 }")
            .arg(theme->listItemDefaultColor().name(), theme->textColor().name(), theme->borderColor().name(),
                 theme->listItemSelectedColor().name(), theme->listItemDisabledColor().name(),
                 centredHeader ? QStringLiteral(" text-align: center;") : QString());
}

GeneratedWaveformPanel::GeneratedWaveformPanel(const GeneratedPanelForm &form, QWidget *parent)
    : Core::Panel(parent)
    , m_context(form.context)
    , m_filePrefix(form.filePrefix)
{
    // Captures the form by reference, which is fine only because it is used within this
    // constructor and never stored.
    const auto text = [&form](const char *source) { return QCoreApplication::translate(form.context, source); };
    // A name the base class has already given is kept.
    if (objectName().isEmpty())
        setObjectName(QLatin1String(form.context));
    if (form.size.isValid())
        resize(form.size);
    setWindowTitle(text("Form"));

    QGridLayout *grid = makePanelGrid(this);

    m_enabled = new SwitchButton(this);
    makeTile(m_enabled, "enabled", false, form.tileSizePolicy);
    m_enabled->setText(text("Enabled"));
    grid->addWidget(m_enabled, 0, 0);

    PropertySystem::PropertyBindingManager *bindings = PropertySystem::PropertyBindingManager::instance();
    for (const GeneratedPanelForm::Button &spec : form.buttons) {
        PropertySystem::IProperty *property =
                spec.property ? PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(spec.property)).data()
                              : nullptr;
        LabelButton *button = nullptr;
        // A button without a property still gets its name, text and grid cell below, so it can be
        // found by object name and shown later.
        if (!spec.property) {
            button = new LabelButton(this);
            button->hide();
        } else if (spec.type == GeneratedPanelForm::Button::Choice) {
            auto *choice = new EnumTextButton(this);
            bindings->bindEnumTextButtonToProperty(choice, property);
            button = choice;
        } else {
            button = new LabelButton(this);
            bindings->bindButtonToProperty(button, property);
            // The bind call above receives the lookup's result even when it is null; the keypad is
            // attached only when there is a property to edit.
            if (property)
                PropertyBindingHelper::openKeypadOnEdit(property, button);
        }
        makeTile(button, spec.objectName, true, form.tileSizePolicy);
        button->setText(text(spec.text));
        grid->addWidget(button, spec.row, spec.column);
    }

    // The spacer's vertical policy is Expanding, so it takes up spare height and pushes the save
    // row towards the bottom.
    if (form.spacerRow >= 0)
        grid->addItem(new QSpacerItem(20, form.spacerHeight, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      form.spacerRow, 0);
    m_save = new QPushButton(text("Save IQ Data"), this);
    makeTile(m_save, form.saveObjectName, true, form.tileSizePolicy);
    // Stays disabled until onDataStatusChanged reports status 1, since there is no waveform to
    // save before that.
    m_save->setEnabled(false);
    grid->addWidget(m_save, form.saveRow, 0);

    connect(m_enabled, &SwitchButton::statusChanged, this, &Core::Panel::enabledChanged);
    connect(m_save, &QPushButton::clicked, this, &GeneratedWaveformPanel::onSaveClicked);
}

bool GeneratedWaveformPanel::isBtnEnabledChecked() const
{
    return m_enabled->status();
}

void GeneratedWaveformPanel::setBtnEnabledChecked(bool checked)
{
    // An unchanged state is not set again, so repeated calls leave the switch alone.
    // triggerBtnEnabledChecked makes no such comparison and passes each call on.
    if (m_enabled->status() != checked)
        m_enabled->setStatus(checked);
}

void GeneratedWaveformPanel::triggerBtnEnabledChecked(bool checked)
{
    m_enabled->trigger(checked);
}

void GeneratedWaveformPanel::onDataStatusChanged(int status)
{
    const bool ready = status == 1;
    if (m_save->isEnabled() != ready)
        m_save->setEnabled(ready);
}

void GeneratedWaveformPanel::showEvent(QShowEvent *event)
{
    // The base class handles the event first. The signal goes out on each show event, not just the
    // first, so a receiver must cope with repeats.
    Core::Panel::showEvent(event);
    emit widgetShowed();
}

void GeneratedWaveformPanel::onSaveClicked()
{
    // The stamp is taken before the dialog opens, so the suggested name carries the time of the
    // click. Year comes first and seconds last, which makes names sort by time.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString folder = Utils::mkdirs(QStringLiteral("../data/"));
    // The button looks pressed until getSaveFilePath returns, whichever way the dialog ends.
    m_save->setChecked(true);
    const QString path = Controls::getSaveFilePath(folder, QLatin1String(m_filePrefix) + stamp,
                                                   QCoreApplication::translate(m_context, "Save IQ Data"),
                                                   QCoreApplication::translate(m_context, "WAV file(*.wav)"), this);
    m_save->setChecked(false);
    // An empty path means no file was chosen, and nothing is requested.
    if (!path.isEmpty())
        emit requestSaveData(path);
}

void GeneratedWaveformPanel::onSaveFinished(const QString &path, bool saved)
{
    reportSavedData(path, saved);
}

} // namespace VYRN
