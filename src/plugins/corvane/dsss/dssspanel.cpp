#include "dssspanel.h"

#include <business/iproperty.h>
#include <business/propertybindinghelper.h>
#include <business/propertybindingmanager.h>
#include <business/propertymanager.h>
#include <controls/enumtextbutton.h>
#include <controls/filedialogs.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <utils/fileutils.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>

namespace Analog {

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("DssPanel", source);
}

PropertySystem::IProperty *lookUp(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

void makeTile(QAbstractButton *button, const char *objectName, bool checkable)
{
    button->setObjectName(QLatin1String(objectName));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCheckable(checkable);
}

} // namespace

DsssPanel::DsssPanel(QWidget *parent) : Core::Panel(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("DssPanel"));
    resize(727, 974);
    setWindowTitle(text("Form"));

    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(5);
    grid->setContentsMargins(10, 0, 6, grid->contentsMargins().bottom());

    m_enabled = new SwitchButton(this);
    makeTile(m_enabled, "enabled", false);
    m_enabled->setText(text("Enabled"));
    grid->addWidget(m_enabled, 0, 0);

    addValueButton("btnSymbolRate", "Symbol Rate", "Dsss_SymbolRate", 0, 1);
    m_filterType = addChoiceButton("btnFilterType", "Filter Type", "Dsss_FilterType", 1, 0);
    addChoiceButton("btnModulationType", "Modulation Type", "Dsss_ModulationType", 1, 1);
    addValueButton("btnFilterAlpha", "Filter Alpha", "Dsss_FilterAlpha", 2, 0);
    addValueButton("btnCode", "Code", "Dsss_Code", 2, 1);
    addValueButton("btnFilterLength", "Filter Length (symbols)", "Dsss_FilterLength", 3, 0);
    addValueButton("btnSequenceSeed", "Sequence Seed", "Dsss_SequenceSeed", 3, 1);
    addChoiceButton("btnOversample", "Oversample", "Dsss_Oversample", 5, 0);

    grid->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 0);

    m_record = new QPushButton(text("Save IQ Data"), this);
    makeTile(m_record, "btnRecord", true);
    m_record->setEnabled(false);
    grid->addWidget(m_record, 7, 0);

    connect(m_enabled, &SwitchButton::statusChanged, this, &Core::Panel::enabledChanged);
    connect(m_record, &QPushButton::clicked, this, &DsssPanel::onSaveClicked);
}

DsssPanel::~DsssPanel() = default;

LabelButton *DsssPanel::addValueButton(const char *objectName, const char *caption, const char *propertyName, int row,
                                       int column)
{
    auto *button = new LabelButton(this);
    makeTile(button, objectName, true);
    button->setText(text(caption));
    if (PropertySystem::IProperty *property = lookUp(propertyName)) {
        PropertySystem::PropertyBindingManager::instance()->bindButtonToProperty(button, property);
        connect(property, &PropertySystem::IProperty::beginEditing, button, [property, button](QObject *editor) {
            PropertyBindingHelper::openNumericKeyBoardForButton(property, editor, button);
        });
    }
    static_cast<QGridLayout *>(layout())->addWidget(button, row, column);
    return button;
}

EnumTextButton *DsssPanel::addChoiceButton(const char *objectName, const char *caption, const char *propertyName,
                                           int row, int column)
{
    auto *button = new EnumTextButton(this);
    makeTile(button, objectName, true);
    button->setText(text(caption));
    if (qstrcmp(objectName, "btnOversample") == 0) {
        button->setViewMode(QListView::IconMode);
        button->setTitleText(QCoreApplication::translate("Analog::DsssPanel", "Oversample"));
    }
    if (PropertySystem::IProperty *property = lookUp(propertyName))
        PropertySystem::PropertyBindingManager::instance()->bindEnumTextButtonToProperty(button, property);
    static_cast<QGridLayout *>(layout())->addWidget(button, row, column);
    return button;
}

bool DsssPanel::isBtnEnabledChecked() const
{
    return m_enabled->status();
}

void DsssPanel::setBtnEnabledChecked(bool checked)
{
    if (m_enabled->status() != checked)
        m_enabled->setStatus(checked);
}

void DsssPanel::triggerBtnEnabledChecked(bool checked)
{
    m_enabled->trigger(checked);
}

void DsssPanel::onDataStatusChanged(int status)
{
    const bool ready = status != 0;
    if (m_record->isEnabled() != ready)
        m_record->setEnabled(ready);
}

void DsssPanel::resizeEvent(QResizeEvent *event)
{
    Core::Panel::resizeEvent(event);
    // The label is refreshed once the layout has settled.
    QTimer::singleShot(0, m_filterType, [button = m_filterType] { button->setLabelText(button->currentEnumSpec().text); });
}

void DsssPanel::showEvent(QShowEvent *event)
{
    Core::Panel::showEvent(event);
    emit widgetShowed();
}

void DsssPanel::onSaveClicked()
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString folder = Utils::mkdirs(QStringLiteral("../data/"));
    m_record->setChecked(true);
    const QString path = Controls::getSaveFilePath(folder, QStringLiteral("DSSS_") + stamp, text("Save IQ Data"),
                                                   text("WAV file(*.wav)"), this);
    m_record->setChecked(false);
    if (!path.isEmpty())
        emit requestSaveData(path);
}

} // namespace Analog
