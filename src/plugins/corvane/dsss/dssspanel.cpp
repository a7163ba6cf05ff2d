/*
 * Builds the DSSS settings page in its constructor: a grid of buttons tied to named properties,
 * with an expanding spacer that keeps the save button at the bottom. Two controls are kept as
 * members for later use: the filter type button, whose label is refreshed after a resize, and the
 * save button. A click on the latter asks for a path and passes it on by signal.
 */
#include "dssspanel.h"

#include "../playback/modulationpanelform.h"

#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>

#include <QCoreApplication>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

namespace Analog {

namespace {

// Translations are keyed by context, here "DssPanel" and not the class name; another context would
// miss the entries stored under this one.
QString dsssText(const char *source)
{
    return QCoreApplication::translate("DssPanel", source);
}

} // namespace

DsssPanel::DsssPanel(QWidget *parent) : ModulationPanel(parent)
{
    // A name already set by the base constructor is kept; only an empty one is replaced.
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("DssPanel"));
    resize(727, 974);
    setWindowTitle(dsssText("Form"));

    SwitchButton *enabled = nullptr;
    QGridLayout *grid = Corvane::addKindGrid(this, dsssText("Enabled"), &enabled);

    Corvane::addValueButton(grid, "btnSymbolRate", dsssText("Symbol Rate"), "Dsss_SymbolRate", 0, 1);
    m_filterType = Corvane::addChoiceButton(grid, "btnFilterType", dsssText("Filter Type"), "Dsss_FilterType", 1, 0);
    Corvane::addChoiceButton(grid, "btnModulationType", dsssText("Modulation Type"), "Dsss_ModulationType", 1, 1);
    Corvane::addValueButton(grid, "btnFilterAlpha", dsssText("Filter Alpha"), "Dsss_FilterAlpha", 2, 0);
    Corvane::addValueButton(grid, "btnCode", dsssText("Code"), "Dsss_Code", 2, 1);
    Corvane::addValueButton(grid, "btnFilterLength", dsssText("Filter Length (symbols)"), "Dsss_FilterLength", 3, 0);
    Corvane::addValueButton(grid, "btnSequenceSeed", dsssText("Sequence Seed"), "Dsss_SequenceSeed", 3, 1);
    // The last text is looked up under a different context from the label, so the two can be
    // translated differently.
    Corvane::addChoiceButton(grid, "btnOversample", dsssText("Oversample"), "Dsss_Oversample", 5, 0,
                             QCoreApplication::translate("Analog::DsssPanel", "Oversample"));

    grid->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 0);

    m_record = new QPushButton(dsssText("Save IQ Data"), this);
    Corvane::makeTile(m_record, "btnRecord", true);
    m_record->setEnabled(false);
    grid->addWidget(m_record, 7, 0);

    setFormControls(enabled, m_record);

    connect(enabled, &SwitchButton::statusChanged, this, &Core::Panel::enabledChanged);
    connect(m_record, &QPushButton::clicked, this, &DsssPanel::onSaveClicked);
}

DsssPanel::~DsssPanel() = default;

void DsssPanel::resizeEvent(QResizeEvent *event)
{
    Core::Panel::resizeEvent(event);
    Corvane::refreshChoiceLabelLater(m_filterType);
}

// Emits nothing when the path comes back empty, so receivers get a non-empty name.
void DsssPanel::onSaveClicked()
{
    const QString path = Corvane::askIqDataPath(m_record, QStringLiteral("DSSS_"), dsssText("Save IQ Data"),
                                                dsssText("WAV file(*.wav)"));
    if (!path.isEmpty())
        emit requestSaveData(path);
}

} // namespace Analog
