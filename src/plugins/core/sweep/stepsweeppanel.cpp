/*
 * Builds the sweep set-up page and keeps the sweep properties, the tiles bound to them, the list
 * draft in MScanTableService and the open device's limits in step. A finished property edit is
 * gathered into a carrier plan and previewed on the device; values the device changed are written
 * back before stateChanged and, with the switch on, argsChanged go out. List edits go through
 * commitDraft() to the table service instead, and its draftChanged signal redraws the table.
 * m_writebackGuard keeps a write-back from starting another preview, and m_showingDraft keeps a
 * redraw from being read as typing. The list page is made on first need, so its widgets are null
 * until then.
 */
#include "stepsweeppanel.h"

#include "../businesses/profileserializer.h"
#include "../devicemanager/commondeviceprofile.h"
#include "../devicemanager/devicemanager.h"
#include "../txpipeline/mscantableservice.h"
#include "../txpipeline/txpipelinekinds.h"
#include "../txpipeline/txsessionservice.h"
#include "sweeptype.h"

#include <business/propertybindinghelper.h>
#include <business/propertybindingmanager.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>

#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace Sweep {
namespace {

const char kTag[] = "[TxSweepPreview]";

// In the order of the profile's properties.
enum PropertyIndex { SweepTypeIndex, StartFreq, StopFreq, FreqStep, StartLevel, StopLevel, LevelStep, Dwell };
// Indexed by PropertyIndex, as are ProfileKeys and the array from valuesOf(). The four orders must
// change together, or a value is read under one name and written under another.
constexpr const char *PropertyNames[] = {"StepSweep_SweepType",  "StepSweep_StartFreq", "StepSweep_StopFreq",
                                         "StepSweep_FreqStep",   "StepSweep_StartLevel", "StepSweep_StopLevel",
                                         "StepSweep_LevelStep", "StepSweep_DwellTimeAnalog"};
// The same order, as the profile's keys.
constexpr const char *ProfileKeys[] = {"SweepType", "StartFreq", "StopFreq",  "FreqStep",
                                       "StartLevel", "StopLevel", "LevelStep", "DwellTime_Analog"};

// Columns of the list table.
enum ListColumn { FrequencyColumn, LevelColumn, DwellColumn };

// restoreAnalogProfile() starts from these values too and replaces only those it can read from its
// map.
StepSweepAnalogProfile defaultAnalogProfile()
{
    // 1 GHz to 2 GHz in 10 MHz steps, -20 dBm to -19 dBm in 1 dB steps, 1 ms dwell.
    StepSweepAnalogProfile p;
    p.SweepType = Freq;
    p.StartFreq = 1e9;
    p.StopFreq = 2e9;
    p.FreqStep = 1e7;
    p.StartLevel = -20;
    p.StopLevel = -19;
    p.LevelStep = 1;
    p.DwellTime_Analog = 0.001;
    return p;
}

// Mode 0 is the global dwell, as listModeProfileMap() writes it, and the range counts rows from 1.
// The three lists are not set here.
ListModeWidgetProfile defaultListProfile()
{
    ListModeWidgetProfile p;
    p.DwellTimeMode = 0;
    p.GlobalDwellTime = 0.001;
    p.RangeFrom = 1;
    p.RangeTo = 1;
    return p;
}

// The eight values in property order.
std::array<double, 8> valuesOf(const StepSweepAnalogProfile &p)
{
    // The sweep type travels as a double so that one loop can compare or set all eight values;
    // onProfileChanged() turns it back into an int.
    return {double(p.SweepType), p.StartFreq, p.StopFreq,  p.FreqStep,
            p.StartLevel,        p.StopLevel, p.LevelStep, p.DwellTime_Analog};
}

QString numberText(double value)
{
    return QString::number(value, 'g', 12);
}

// A number read from outside input; false for anything that is not one.
bool readNumber(const QVariant &value, double *number)
{
    if (value.type() == QVariant::String || value.type() == QVariant::List || value.type() == QVariant::Map)
        return false;
    bool ok = false;
    const double n = value.toDouble(&ok);
    if (!ok || !std::isfinite(n))
        return false;
    *number = n;
    return true;
}

// A list read entry by entry: an entry that is no number becomes NaN, for the caller to
// leave out; false when the value is no list.
bool readEntries(const QVariant &value, QList<double> *entries)
{
    // An absent key arrives as an invalid QVariant and fails here as well, leaving the caller's
    // list as it was.
    if (value.type() != QVariant::List)
        return false;
    QList<double> read;
    for (const QVariant &entry : value.toList()) {
        // The placeholder keeps later entries at their own rows: 1e9, "x", 3e9 is read as 1e9,
        // NaN, 3e9. Dropping the entry would pair 3e9 with the level and dwell of the row before.
        double n = qQNaN();
        readNumber(entry, &n);
        read.append(n);
    }
    *entries = read;
    return true;
}

// The words for a draft cell outside the open device's range for its column.
QString outsideRangeText(int row, int column, double value, const Core::TxCarrierCapabilities &c)
{
    // Rows count from 0 in the results and from 1 on the page. The texts go through
    // StepSweepPanel::tr because a free function has no translation context of its own.
    const QString at = QString::number(row + 1);
    switch (column) {
    case Core::Internal::MScanTableService::Frequency:
        return StepSweepPanel::tr("Row %1: the frequency %2 Hz is outside the instrument's range, %3 Hz to %4 Hz.")
            .arg(at, numberText(value), numberText(c.frequencyMin), numberText(c.frequencyMax));
    case Core::Internal::MScanTableService::Level:
        return StepSweepPanel::tr("Row %1: the level %2 dBm is outside the instrument's range, %3 dBm to %4 dBm.")
            .arg(at, numberText(value), numberText(c.levelMin), numberText(c.levelMax));
    default:
        return StepSweepPanel::tr("Row %1: the dwell time %2 s is outside the instrument's range, %3 s to %4 s.")
            .arg(at, numberText(value), numberText(c.dwellMin), numberText(c.dwellMax));
    }
}

// The value a draft cell holds (the global dwell in every row of global dwell mode).
double cellValue(const Core::MScanDraftSnapshot &draft, int row, int column)
{
    // The column comes from an MScanResult in some calls and from the table in others, so
    // ListColumn and the service's ColumnKind must number the columns alike.
    if (column == DwellColumn && draft.dwellMode != Core::MScanDwellMode::PerPoint)
        return draft.globalDwell;
    const QVector<double> &values = column == FrequencyColumn ? draft.frequencies
                                    : column == LevelColumn   ? draft.levels
                                                              : draft.dwellTimes;
    // The three columns may differ in length; a row past the end of its column gives NaN instead
    // of an out-of-range read.
    return row >= 0 && row < values.size() ? values[row] : qQNaN();
}

// True only when an open device with valid capabilities says it has no list mode. With no device
// open the answer is false, so a list can still be chosen and edited beforehand.
bool listSweepsRefusedByOpenDevice()
{
    const Core::CurrentDeviceCapabilitySnapshot current = Core::DeviceManager::currentDeviceCapabilities();
    return current.open && current.capabilities.valid && !current.capabilities.carrier.supportsListMode;
}

} // namespace

StepSweepPanel::StepSweepPanel(QWidget *parent)
    : Core::Panel(parent)
{
    // The order matters: initUI_Analog() finds the tiles by the object names that buildForm()
    // gives them, and applySweepType() needs both the pages and the properties.
    buildForm();
    initUI_Analog();
    applySweepType(sweepType());
    connect(m_enabled, &SwitchButton::statusChanged, this, [this](bool on) {
        emit enabledChanged(on);
        emit stateChanged();
    });
    if (Core::DeviceManager *devices = Core::DeviceManager::instance()) {
        // Qt runs the slots of a signal in the order they were connected. A capability change
        // therefore first leaves list mode if it has to, then renews the entry limits, then marks
        // the list cells again.
        connect(devices, &Core::DeviceManager::currentDeviceCapabilitiesChanged, this,
                &StepSweepPanel::updateListModeAvailability);
        connect(devices, &Core::DeviceManager::currentDeviceCapabilitiesChanged, this,
                &StepSweepPanel::updateEntryLimits);
        connect(devices, &Core::DeviceManager::currentDeviceCapabilitiesChanged, this,
                &StepSweepPanel::markListCells);
        connect(devices, &Core::DeviceManager::currentDeviceOpenStateChanged, this,
                &StepSweepPanel::handleCurrentDeviceOpenStateChanged);
    }
    if (auto *mscan = Core::Internal::MScanTableService::instance())
        connect(mscan, &Core::Internal::MScanTableService::draftChanged, this, &StepSweepPanel::showDraft);
    // The error colour is stored in the table items and in the notice's style sheet, so a theme
    // change has to write it again.
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            &StepSweepPanel::markListCells);
    // The signals connected above tell only of later changes, so the present state is read once
    // here. showDraft() does nothing if the list page has not been made yet.
    showDraft();
    updateListModeAvailability();
    updateEntryLimits();
}

// Copies the open device's carrier ranges into the metadata of the seven numeric properties. It
// runs again on each capability change, so the figures of an earlier device are overwritten.
void StepSweepPanel::updateEntryLimits()
{
    // Only entries are limited: a value from a file or the minibar reaches the
    // device's preview, which normalises it.
    const Core::CurrentDeviceCapabilitySnapshot current = Core::DeviceManager::currentDeviceCapabilities();
    const Core::TxCarrierCapabilities &carrier = current.capabilities.carrier;
    const bool known = current.usable() && carrier.available;
    // Gives a NaN pair when the device is not usable, its carrier limits are not available, or the
    // minimum is not at or below the maximum. A NaN bound fails the comparison too, so half a
    // range is not passed on.
    const auto range = [known](double minimum, double maximum) {
        return known && minimum <= maximum ? std::pair(minimum, maximum) : std::pair(qQNaN(), qQNaN());
    };
    // Start and stop share the range of their quantity, while the steps have ranges of their own.
    // The sweep type is an option, not a quantity, and gets no limits.
    const std::pair<PropertyIndex, std::pair<double, double>> limits[] = {
        {StartFreq, range(carrier.frequencyMin, carrier.frequencyMax)},
        {StopFreq, range(carrier.frequencyMin, carrier.frequencyMax)},
        {FreqStep, range(carrier.frequencyStepMin, carrier.frequencyStepMax)},
        {StartLevel, range(carrier.levelMin, carrier.levelMax)},
        {StopLevel, range(carrier.levelMin, carrier.levelMax)},
        {LevelStep, range(carrier.levelStepMin, carrier.levelStepMax)},
        {Dwell, range(carrier.dwellMin, carrier.dwellMax)}};
    for (const auto &[index, limit] : limits) {
        if (PropertySystem::IProperty *property = m_properties[index].data()) {
            if (PropertySystem::PropertyMetadata *metadata = property->metadata())
                metadata->setEntryLimits(limit.first, limit.second);
        }
    }
}

StepSweepPanel::~StepSweepPanel() = default;

// Puts the switch and the type button in grid row 0 and the tile pages in row 1, and leaves row 2
// for ensureListPage(). The tiles' object names are looked up again in initUI_Analog(), so a name
// changed here alone would lose its binding there.
void StepSweepPanel::buildForm()
{
    setObjectName(QStringLiteral("StepSweepPanel"));
    resize(1063, 612);
    setWindowTitle(QStringLiteral("Form"));

    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(5);
    grid->setContentsMargins(10, 0, 6, 0);

    m_enabled = new SwitchButton(this);
    m_enabled->setObjectName(QStringLiteral("enabled"));
    m_enabled->setText(tr("Enabled"));
    grid->addWidget(m_enabled, 0, 0);

    m_modeButton = new EnumTextButton(this);
    m_modeButton->setObjectName(QStringLiteral("btnMode"));
    m_modeButton->setCheckable(true);
    m_modeButton->setText(tr("Sweep Type"));
    grid->addWidget(m_modeButton, 0, 1);

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("stackedWidget"));
    grid->addWidget(m_pages, 1, 0, 1, 2);

    struct Tile
    {
        const char *name;
        const char *text;
        int row;
        int column;
    };
    // Makes one page and returns its last tile, so each tile list must end with the dwell tile.
    // Pages are numbered in call order: 0 is frequency and 1 is level, which applySweepType() and
    // the choice of keypad anchor rely on.
    const auto makePage = [this](const char *pageName, const char *layoutName, std::initializer_list<Tile> tiles) {
        auto *page = new QWidget;
        page->setObjectName(QLatin1String(pageName));
        auto *layout = new QGridLayout(page);
        layout->setObjectName(QLatin1String(layoutName));
        layout->setSpacing(5);
        layout->setContentsMargins(0, 0, 0, 0);
        LabelButton *last = nullptr;
        for (const Tile &tile : tiles) {
            last = new LabelButton(page);
            last->setObjectName(QLatin1String(tile.name));
            last->setCheckable(true);
            // QT_TR_NOOP below only marks the texts for the translation tools; this call does the
            // translating.
            last->setText(tr(tile.text));
            layout->addWidget(last, tile.row, tile.column);
        }
        // An expanding spacer under the two tile rows takes up spare height and keeps the tiles at
        // the top.
        layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 0);
        m_pages->addWidget(page);
        return last; // the dwell tile
    };
    m_dwellFreqPage = makePage("pageFreqScan", "gridLayoutFreq",
                               {{"btnStartFreq", QT_TR_NOOP("Start Frequency"), 0, 0},
                                {"btnStopFreq", QT_TR_NOOP("Stop Frequency"), 0, 1},
                                {"btnStepFreq", QT_TR_NOOP("Frequency Step"), 1, 0},
                                {"btnDwellTime_Analog", QT_TR_NOOP("Dwell Time"), 1, 1}});
    // A widget can sit on one page only, so dwell has a second tile here. Both tiles are bound to
    // the same property in initUI_Analog().
    m_dwellLevelPage = makePage("pageLevelScan", "gridLayoutLevel",
                                {{"btnStartLevel", QT_TR_NOOP("Start Level"), 0, 0},
                                 {"btnStopLevel", QT_TR_NOOP("Stop Level"), 0, 1},
                                 {"btnStepLevel", QT_TR_NOOP("Level Step"), 1, 0},
                                 {"btnDwellTime_Analog_Level", QT_TR_NOOP("Dwell Time"), 1, 1}});
    m_pages->setCurrentIndex(0);
    // Row 2 holds the list page, made the first time a list sweep is chosen.
    grid->setRowStretch(2, 1);
}

// Makes the list page once, outside m_pages, and fills it; later calls return at once. Methods
// that can run before a list sweep is chosen must check m_listPage or m_listTable for null.
void StepSweepPanel::ensureListPage()
{
    if (m_listPage)
        return;
    m_listPage = new QWidget(this);
    m_listPage->setObjectName(QStringLiteral("pageListScan"));
    auto *layout = new QVBoxLayout(m_listPage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    m_listTable = new QTableWidget(0, 3, m_listPage);
    m_listTable->setObjectName(QStringLiteral("tableList"));
    m_listTable->setHorizontalHeaderLabels({tr("Frequency (Hz)"), tr("Level (dBm)"), tr("Dwell Time (s)")});
    m_listTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_listTable->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_listTable->verticalHeader()->setDefaultSectionSize(40); // a finger's height
    m_listTable->setAlternatingRowColors(true);
    m_listTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listTable->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_listTable, 1);

    m_listNotice = new QLabel(m_listPage);
    m_listNotice->setObjectName(QStringLiteral("listNotice"));
    m_listNotice->setWordWrap(true);
    m_listNotice->setVisible(false);
    layout->addWidget(m_listNotice);

    auto *buttons = new QHBoxLayout;
    m_addPoint = new QPushButton(tr("Add Point"), m_listPage);
    m_addPoint->setObjectName(QStringLiteral("btnAddPoint"));
    m_removePoint = new QPushButton(tr("Remove Point"), m_listPage);
    m_removePoint->setObjectName(QStringLiteral("btnRemovePoint"));
    buttons->addWidget(m_addPoint);
    buttons->addWidget(m_removePoint);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // itemChanged also fires when code changes a cell, which is why showDraft() and
    // markListCells() raise m_showingDraft around their writes.
    connect(m_listTable, &QTableWidget::itemChanged, this, &StepSweepPanel::onListItemChanged);
    connect(m_addPoint, &QPushButton::clicked, this, &StepSweepPanel::addListPoint);
    connect(m_removePoint, &QPushButton::clicked, this, &StepSweepPanel::removeListPoint);
    m_listPage->setVisible(false);
    // The local variable hides the method layout(), hence the qualified call. The cast holds
    // because buildForm() installed a QGridLayout on the panel.
    static_cast<QGridLayout *>(QWidget::layout())->addWidget(m_listPage, 2, 0, 1, 2);
    // Earlier draft changes were skipped for want of a table, so the page is filled from the
    // service now.
    showDraft();
}

// Fetches the eight properties by name and connects them to the tiles and to the edit handlers. A
// property that is not found is passed over: its tile stays unbound and the rest of the page still
// works.
void StepSweepPanel::initUI_Analog()
{
    PropertySystem::PropertyManager *manager = PropertySystem::PropertyManager::instance();
    for (size_t i = 0; i < m_properties.size(); ++i)
        m_properties[i] = manager->getProperty(QLatin1String(PropertyNames[i]));

    if (PropertySystem::IProperty *type = m_properties[SweepTypeIndex].data()) {
        QList<EnumTextButton::EnumSpec> enums;
        for (const QVariant &option : type->property("enumDisplayOptions").toList()) {
            const QVariantMap map = option.toMap();
            enums.append(EnumTextButton::EnumSpec(map.value(QStringLiteral("value")).toInt(),
                                                  map.value(QStringLiteral("display")).toString()));
        }
        m_modeButton->setEnums(enums);
        m_modeButton->setEnabled(!type->isReadOnly());
        // The manager hands out the property and it may go before this panel does, so the lambda
        // holds a guarded pointer and checks it before use.
        const QPointer<PropertySystem::IProperty> guarded(type);
        // A new value alone only changes the button's text. editingFinished is what reaches
        // onSweepTypeChanged(), and it goes out even when the same type is picked again.
        connect(m_modeButton, &EnumTextButton::currentItemEdited, this, [guarded](int value) {
            if (!guarded)
                return;
            if (guarded->value().toInt() != value)
                guarded->setValue(value);
            emit guarded->editingFinished();
        });
        // List is shown as plain label text; the other types are picked from the options read
        // above.
        const auto show = [this](const QVariant &value) {
            if (value.toInt() == List)
                m_modeButton->setLabelText(tr("List Mode"));
            else
                m_modeButton->setCurrentEnum(value.toInt());
        };
        connect(type, &PropertySystem::IProperty::valueChanged, this, show);
        // valueChanged tells only of later changes, so the value already held is shown by hand.
        show(type->value());
        connect(type, &PropertySystem::IProperty::editingFinished, this, &StepSweepPanel::onSweepTypeChanged);
    }

    const std::pair<PropertyIndex, const char *> bindings[] = {
        {StartFreq, "btnStartFreq"},   {StopFreq, "btnStopFreq"},   {FreqStep, "btnStepFreq"},
        {StartLevel, "btnStartLevel"}, {StopLevel, "btnStopLevel"}, {LevelStep, "btnStepLevel"},
        {Dwell, "btnDwellTime_Analog"}};
    PropertySystem::PropertyBindingManager *binder = PropertySystem::PropertyBindingManager::instance();
    for (const auto &binding : bindings) {
        PropertySystem::IProperty *property = m_properties[binding.first].data();
        if (!property)
            continue;
        auto *button = findChild<LabelButton *>(QLatin1String(binding.second));
        binder->bindButtonToProperty(button, property);
        if (binding.first == Dwell)
            binder->bindButtonToProperty(m_dwellLevelPage, property);
        // The preview hangs on editingFinished, not on valueChanged, so it follows a completed
        // entry and not each change of value.
        connect(property, &PropertySystem::IProperty::editingFinished, this, &StepSweepPanel::handleSweepParamsEdited);
        const QPointer<PropertySystem::IProperty> guarded(property);
        const bool dwell = binding.first == Dwell;
        // Whatever asked for the edit, the keypad opens over this page's button.
        connect(property, &PropertySystem::IProperty::beginEditing, this, [this, guarded, button, dwell](QObject *trigger) {
            if (!guarded)
                return;
            LabelButton *anchor = button;
            // Two tiles share the dwell property, so the tile that asked is the anchor. For any
            // other trigger the current page decides: index 1 gives the level page's tile,
            // otherwise the frequency page's tile is used.
            if (dwell) {
                anchor = qobject_cast<LabelButton *>(trigger);
                if (!anchor)
                    anchor = m_pages->currentIndex() == 1 ? m_dwellLevelPage : m_dwellFreqPage;
            }
            PropertyBindingHelper::openNumericKeyBoardForButton(guarded, trigger, anchor);
        });
        if (binding.first == StartLevel || binding.first == StopLevel || binding.first == LevelStep) {
            if (PropertySystem::PropertyMetadata *metadata = property->metadata()) {
                metadata->setStep(10);
                metadata->setDecimals(2);
            }
        }
    }
}

// The property is the one place the type is kept; the page has no copy that could drift from it.
// Without the property the panel acts as a frequency sweep.
int StepSweepPanel::sweepType() const
{
    return m_properties[SweepTypeIndex] ? m_properties[SweepTypeIndex]->value().toInt() : int(Freq);
}

// Shows the page that fits a type, without setting the property or starting a preview; callers do
// those themselves.
void StepSweepPanel::applySweepType(int type)
{
    // The tile pages and the list page sit in different grid rows, so for a list sweep the whole
    // stack is hidden, not just turned to another page.
    m_pages->setCurrentIndex(type == Power ? 1 : 0);
    m_pages->setVisible(type != List);
    if (type == List)
        ensureListPage();
    // Once made, the list page is kept and only hidden, so going back to a list sweep does not
    // build it again.
    if (m_listPage)
        m_listPage->setVisible(type == List);
}

void StepSweepPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    emit widgetShowed();
}

bool StepSweepPanel::isBtnEnabledChecked() const
{
    return m_enabled->status();
}

// Nothing is emitted when the switch already stands as asked, so callers can repeat a request
// without waking listeners. On a change it sends the same pair of signals, in the same order, as
// the statusChanged handler.
void StepSweepPanel::setBtnEnabledChecked(bool checked)
{
    if (m_enabled->status() == checked)
        return;
    m_enabled->setStatus(checked);
    emit enabledChanged(checked);
    emit stateChanged();
}

// Built afresh from the properties on each call, so the caller owns a snapshot that later edits do
// not touch. A missing numeric property reads as 0.
QSharedPointer<StepSweepAnalogProfile> StepSweepPanel::getProfile() const
{
    auto value = [this](int i) { return m_properties[i] ? m_properties[i]->value().toDouble() : 0.0; };
    auto profile = QSharedPointer<StepSweepAnalogProfile>::create();
    profile->SweepType = sweepType();
    profile->StartFreq = value(StartFreq);
    profile->StopFreq = value(StopFreq);
    profile->FreqStep = value(FreqStep);
    profile->StartLevel = value(StartLevel);
    profile->StopLevel = value(StopLevel);
    profile->LevelStep = value(LevelStep);
    profile->DwellTime_Analog = value(Dwell);
    return profile;
}

// Any type other than Power and List counts as a frequency sweep. reflectCarrierPlan() holds the
// reverse mapping and must be kept in line with this one.
Core::CarrierPlanKind StepSweepPanel::carrierPlanKind() const
{
    switch (sweepType()) {
    case Power:
        return Core::CarrierPlanKind::LScan;
    case List:
        return Core::CarrierPlanKind::MScan;
    default:
        return Core::CarrierPlanKind::FScan;
    }
}

// Fills the plan for the chosen type. It returns false for a null target, and in list mode when
// there is no table service or the service cannot supply its carrier; callers must then not use
// the plan.
bool StepSweepPanel::fillCarrierPlanContext(Core::TxCarrierPlanContext *carrier) const
{
    if (!carrier)
        return false;
    *carrier = Core::TxCarrierPlanContext();
    carrier->kind = carrierPlanKind();
    // A list sweep takes its plan wholly from the table service; the start, stop, step and dwell
    // properties play no part in it.
    if (carrier->kind == Core::CarrierPlanKind::MScan) {
        const Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
        return mscan && mscan->fillSubmittedCarrier(carrier);
    }
    // Both trios travel whatever the kind; the executor reads the one it needs.
    const QSharedPointer<StepSweepAnalogProfile> p = getProfile();
    carrier->startFrequency = p->StartFreq;
    carrier->stopFrequency = p->StopFreq;
    carrier->frequencyStep = p->FreqStep;
    carrier->startLevel = p->StartLevel;
    carrier->stopLevel = p->StopLevel;
    carrier->levelStep = p->LevelStep;
    carrier->dwellTime = p->DwellTime_Analog;
    return true;
}

// The exact opposite of listModeUnavailable(), and therefore also true while no device is open.
bool StepSweepPanel::supportsListMode() const
{
    return !listSweepsRefusedByOpenDevice();
}

bool StepSweepPanel::listModeUnavailable() const
{
    return listSweepsRefusedByOpenDevice();
}

// --- Editing ------------------------------------------------------------------------

void StepSweepPanel::emitArgsChangedIfEnabled()
{
    // With the switch off, an edit is reported by stateChanged alone; argsChanged is kept for
    // changes to a sweep that is switched on.
    if (isBtnEnabledChecked())
        emit argsChanged();
}

void StepSweepPanel::handleSweepParamsEdited()
{
    // The preview runs first so that listeners reading the profile on the two signals get the
    // device's normalised values. Its result is not needed: with no device open the typed values
    // stand and are still announced.
    previewCurrentCarrier(nullptr);
    emit stateChanged();
    emitArgsChangedIfEnabled();
}

void StepSweepPanel::onSweepTypeChanged()
{
    // The property already holds the new type, so the page can follow it. The preview comes next
    // and the signals last, as in handleSweepParamsEdited().
    applySweepType(sweepType());
    previewCurrentCarrier(nullptr);
    emit stateChanged();
    emitArgsChangedIfEnabled();
}

void StepSweepPanel::handleCurrentDeviceOpenStateChanged(bool isOpen)
{
    if (!isOpen)
        return;
    // Values entered while no device was open meet this device's limits for the first time.
    // argsChanged goes out only if the device altered them and the switch is on; a plan accepted
    // as it stands needs no new announcement.
    bool normalized = false;
    if (previewCurrentCarrier(&normalized) && normalized && isBtnEnabledChecked())
        emit argsChanged();
}

// --- Preview and write-backs ----------------------------------------------------------

bool StepSweepPanel::previewCurrentCarrier(bool *normalized)
{
    // The return value tells whether the open device accepted the plan, and *normalized whether it
    // changed the values on the way. The flag is cleared first, so it is also valid after an early
    // return; callers that do not need it pass null.
    if (normalized)
        *normalized = false;
    // A write-back sets properties, and their signals could lead back here; without this check one
    // preview could set off the next.
    if (m_writebackGuard)
        return false;
    Core::TxCarrierPlanContext carrier;
    if (!fillCarrierPlanContext(&carrier)) {
        qWarning("%s Skip preview: incomplete carrier context for %s", kTag, Core::toString(carrierPlanKind()));
        return false;
    }
    Core::TxCommonSettings settings = Core::Internal::currentTxCommonSettings();
    // The device edits the plan and the settings in place, so copies are needed to see afterwards
    // what it changed.
    const Core::TxCarrierPlanContext carrierBefore = carrier;
    const Core::TxCommonSettings settingsBefore = settings;
    QString error;
    {
        // Held for the preview only: the write-back below sets properties and signals.
        const Core::DeviceLease device = Core::DeviceManager::leaseCurrentDevice();
        if (!device || !device->isOpen()) {
            qWarning("%s Skip preview: no open device", kTag);
            return false;
        }
        if (!device->previewCarrierPlan(&carrier, &settings, &error)) {
            qWarning("%s Preview failed for %s: %s", kTag, Core::toString(carrier.kind),
                     error.toLocal8Bit().constData());
            return false;
        }
    }
    // Exact comparisons: a NaN counts as a change.
    const bool changed = carrier != carrierBefore || settings != settingsBefore;
    qWarning("%s Preview %s for %s", kTag, changed ? "normalized" : "accepted", Core::toString(carrier.kind));
    if (changed) {
        applyPreviewWriteback(carrier, settings);
        if (normalized)
            *normalized = true;
    }
    return true;
}

void StepSweepPanel::mergeCarrierIntoProfile(const Core::TxCarrierPlanContext &carrier)
{
    // Starting from the current profile means that only the values of the carrier's own kind are
    // replaced. A level plan, for example, leaves the typed start, stop and step frequencies
    // alone. Dwell is common to both kinds and is taken in either case.
    StepSweepAnalogProfile profile = *getProfile();
    profile.DwellTime_Analog = carrier.dwellTime;
    if (carrier.kind == Core::CarrierPlanKind::FScan) {
        profile.SweepType = Freq;
        profile.StartFreq = carrier.startFrequency;
        profile.StopFreq = carrier.stopFrequency;
        profile.FreqStep = carrier.frequencyStep;
    } else if (carrier.kind == Core::CarrierPlanKind::LScan) {
        profile.SweepType = Power;
        profile.StartLevel = carrier.startLevel;
        profile.StopLevel = carrier.stopLevel;
        profile.LevelStep = carrier.levelStep;
    }
    // This one call sets the properties, turns the page and emits stateChanged.
    onProfileChanged(profile);
}

void StepSweepPanel::applyPreviewWriteback(const Core::TxCarrierPlanContext &carrier,
                                           const Core::TxCommonSettings &settings)
{
    // Nothing written here may start another preview.
    const bool wasGuarded = m_writebackGuard;
    m_writebackGuard = true;
    if (carrier.kind == Core::CarrierPlanKind::MScan)
        applyMScanPointWriteback(carrier.points);
    else
        mergeCarrierIntoProfile(carrier);
    // The shared device settings are written only if they differ from those in force now, which
    // avoids a needless change for other users of them.
    if (Core::Internal::CommonDeviceProfile::instance() && settings != Core::Internal::currentTxCommonSettings()) {
        Core::Internal::CommonDeviceProfile::setProfile(Core::deviceProfileOf(settings));
    }
    m_writebackGuard = wasGuarded;
}

void StepSweepPanel::applyCarrierPlanWriteback(const Core::TxCarrierPlanContext &carrier)
{
    // Frequency and level plans bring their type along in the merged profile. For a list plan the
    // type and page are switched first, then the points are written, and stateChanged comes last
    // so that listeners find both in place.
    if (carrier.kind != Core::CarrierPlanKind::MScan) {
        mergeCarrierIntoProfile(carrier);
        return;
    }
    if (PropertySystem::IProperty *type = m_properties[SweepTypeIndex].data()) {
        if (type->value().toInt() != List)
            type->setValue(int(List));
    }
    applySweepType(sweepType());
    applyMScanPointWriteback(carrier.points);
    emit stateChanged();
}

void StepSweepPanel::applyMScanPointWriteback(const QVector<Core::TxMScanPoint> &points)
{
    // Writes the given points over the selected rows of the draft, from rangeStart on, and leaves
    // the rows outside the selection as they are.
    Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
    if (!mscan || points.isEmpty())
        return;
    Core::MScanDraftSnapshot draft = mscan->draft();
    const int start = draft.rangeStart;
    const bool perPoint = draft.dwellMode == Core::MScanDwellMode::PerPoint;
    // The count is held to the points given, the rows both columns have from start on, and the
    // length of the selection. With a range of 2 to 5, ten rows and three points it is min(3, 8,
    // 8, 4) = 3, so rows 2 to 4 are written.
    int count = std::min({int(points.size()), int(draft.frequencies.size()) - start, int(draft.levels.size()) - start,
                          draft.rangeStop - start + 1});
    // The dwell column is indexed only in per-point mode, so only then may its length lower the
    // count.
    if (perPoint)
        count = std::min(count, int(draft.dwellTimes.size()) - start);
    if (count <= 0)
        return;
    for (int i = 0; i < count; ++i) {
        draft.frequencies[start + i] = points[i].frequency;
        draft.levels[start + i] = points[i].level;
        if (perPoint)
            draft.dwellTimes[start + i] = points[i].dwell;
    }
    // Global mode has a single dwell for all rows, so the first point's value stands for them all.
    if (!perPoint)
        draft.globalDwell = points.first().dwell;
    // The selection ends at the last row written; in the example above rangeStop goes from 5 to 4.
    draft.rangeStop = start + count - 1;
    const Core::MScanResult result = mscan->replaceDraft(draft);
    if (!result)
        qWarning().noquote() << "Failed to apply MScan writeback:" << result.message;
}

void StepSweepPanel::onProfileChanged(const StepSweepAnalogProfile &profile)
{
    // A list profile is still loaded when the open device has no list mode, but the switch goes
    // off, and does so before the values change.
    if (profile.SweepType == List && listModeUnavailable())
        setBtnEnabledChecked(false);
    const std::array<double, 8> values = valuesOf(profile);
    // The type goes in as an int and the other seven as doubles, undoing the cast made in
    // valuesOf().
    for (size_t i = 0; i < m_properties.size(); ++i) {
        if (m_properties[i])
            m_properties[i]->setValue(i == SweepTypeIndex ? QVariant(int(values[i])) : QVariant(values[i]));
    }
    applySweepType(sweepType());
    emit stateChanged();
}

void StepSweepPanel::applyAuthoringState(const StepSweepAnalogProfile &profile, bool enabled)
{
    // The state asked for is reached in a fixed order: off first, then the values and their
    // preview, then on. Listeners are thus not told that the sweep is on while the old values
    // still stand. If neither the values nor the switch differ, nothing is emitted.
    const bool wanted = enabled && !(profile.SweepType == List && listModeUnavailable());
    const bool on = isBtnEnabledChecked();
    const std::array<double, 8> requested = valuesOf(profile);
    const std::array<double, 8> current = valuesOf(*getProfile());
    bool changed = false;
    // Written as "not equal" on purpose: a NaN does not equal itself, so it counts as a change and
    // is not skipped.
    for (size_t i = 0; i < requested.size(); ++i)
        changed = changed || !(requested[i] == current[i]);
    if (!wanted && on)
        setBtnEnabledChecked(false);
    if (changed) {
        onProfileChanged(profile);
        previewCurrentCarrier(nullptr);
    }
    if (wanted) {
        // Turning the switch on already announces the sweep through enabledChanged, so argsChanged
        // is needed only when it was on before and values changed.
        if (!on)
            setBtnEnabledChecked(true);
        else if (changed)
            emit argsChanged();
    }
}

void StepSweepPanel::reflectCarrierPlan(Core::CarrierPlanKind kind)
{
    // A fixed carrier has no sweep, so only the switch goes off; the type and its values stay as
    // they were.
    if (kind == Core::CarrierPlanKind::Fixed) {
        setBtnEnabledChecked(false);
        return;
    }
    // The reverse of carrierPlanKind(); a kind other than LScan and MScan is shown as a frequency
    // sweep.
    const int type = kind == Core::CarrierPlanKind::LScan ? Power : kind == Core::CarrierPlanKind::MScan ? List : Freq;
    if (PropertySystem::IProperty *sweepTypeProperty = m_properties[SweepTypeIndex].data()) {
        if (sweepTypeProperty->value().toInt() != type)
            sweepTypeProperty->setValue(type);
    }
    applySweepType(type);
    setBtnEnabledChecked(true);
}

void StepSweepPanel::updateListModeAvailability()
{
    // Acts only when a list sweep is chosen and the open device has no list mode. The switch goes
    // off before the type falls back to Freq. The draft is not touched, so its points are still
    // there if a list sweep is chosen again.
    if (!listModeUnavailable() || sweepType() != List)
        return;
    setBtnEnabledChecked(false);
    if (m_properties[SweepTypeIndex])
        m_properties[SweepTypeIndex]->setValue(int(Freq));
    applySweepType(Freq);
    emit stateChanged();
}

// --- Profile maps -------------------------------------------------------------------

QVariantMap StepSweepPanel::analogProfileMap() const
{
    // toMap() on a shared pointer to a profile depends on a converter registered with Qt's
    // meta-type system; without one the map would come back empty.
    return QVariant::fromValue(getProfile()).toMap();
}

QVariantMap StepSweepPanel::defaultAnalogProfileMap()
{
    return QVariant::fromValue(QSharedPointer<StepSweepAnalogProfile>::create(defaultAnalogProfile())).toMap();
}

QVariantMap StepSweepPanel::defaultListModeProfileMap()
{
    return QVariant::fromValue(QSharedPointer<ListModeWidgetProfile>::create(defaultListProfile())).toMap();
}

QVariantMap StepSweepPanel::listModeProfileMap() const
{
    const Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
    // Without the table service there is no draft to save, so the default list profile stands in
    // for it.
    if (!mscan)
        return defaultListModeProfileMap();
    const Core::MScanDraftSnapshot draft = mscan->draft();
    auto profile = QSharedPointer<ListModeWidgetProfile>::create();
    // The profile stores the mode as 0 or 1 and counts rows from 1, so a draft range of 0 to 4 is
    // saved as 1 to 5. restoreListModeProfile() reverses both.
    profile->DwellTimeMode = draft.dwellMode != Core::MScanDwellMode::Global ? 1 : 0;
    profile->GlobalDwellTime = draft.globalDwell;
    profile->RangeFrom = draft.rangeStart + 1;
    profile->RangeTo = draft.rangeStop + 1;
    profile->FreqList = draft.frequencies.toList();
    profile->PowerList = draft.levels.toList();
    profile->TimeList = draft.dwellTimes.toList();
    return QVariant::fromValue(profile).toMap();
}

void StepSweepPanel::restoreAnalogProfile(const QVariantMap &map)
{
    // The start is the defaults, not the values now on the page, so a key missing from the map
    // gives the same result whatever was set before.
    StepSweepAnalogProfile profile = defaultAnalogProfile();
    std::array<double, 8> values = valuesOf(profile);
    for (size_t i = 0; i < values.size(); ++i) {
        const auto it = map.constFind(QLatin1String(ProfileKeys[i]));
        double number = 0;
        // A value of a wrong type keeps the default rather than becoming 0.
        if (it != map.constEnd() && readNumber(*it, &number))
            values[i] = number;
    }
    // Only the defined sweep types; another number is no set-up this page can show.
    if (values[SweepTypeIndex] != Freq && values[SweepTypeIndex] != Power && values[SweepTypeIndex] != List)
        values[SweepTypeIndex] = Freq;
    // The value now equals one of the three types, so the conversion loses nothing. A stored 0.5
    // matched none of them and has become Freq.
    profile.SweepType = int(values[SweepTypeIndex]);
    profile.StartFreq = values[StartFreq];
    profile.StopFreq = values[StopFreq];
    profile.FreqStep = values[FreqStep];
    profile.StartLevel = values[StartLevel];
    profile.StopLevel = values[StopLevel];
    profile.LevelStep = values[LevelStep];
    profile.DwellTime_Analog = values[Dwell];
    // Sets the properties and announces the new state. No preview is asked for here.
    onProfileChanged(profile);
}

void StepSweepPanel::restoreListModeProfile(const QVariantMap &map)
{
    ListModeWidgetProfile profile = defaultListProfile();
    // The range is checked while the number is still a double, because converting one that does
    // not fit an int is undefined in C++. A fraction is cut off, so 2.9 becomes 2; an unusable
    // value keeps the default.
    const auto integer = [&map](const char *key, int *out) {
        double number = 0;
        const auto it = map.constFind(QLatin1String(key));
        if (it != map.constEnd() && readNumber(*it, &number) && number >= INT_MIN && number <= INT_MAX)
            *out = int(number);
    };
    integer("DwellTimeMode", &profile.DwellTimeMode);
    integer("RangeFrom", &profile.RangeFrom);
    integer("RangeTo", &profile.RangeTo);
    if (map.contains(QStringLiteral("GlobalDwellTime")))
        readNumber(map.value(QStringLiteral("GlobalDwellTime")), &profile.GlobalDwellTime);
    readEntries(map.value(QStringLiteral("FreqList")), &profile.FreqList);
    readEntries(map.value(QStringLiteral("PowerList")), &profile.PowerList);
    readEntries(map.value(QStringLiteral("TimeList")), &profile.TimeList);

    Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
    if (!mscan)
        return;
    // A row with a value the table refuses is left out whole; the others keep their
    // places in the selection.
    using Service = Core::Internal::MScanTableService;
    const std::pair<const QList<double> *, Service::ColumnKind> columns[] = {
        {&profile.FreqList, Service::Frequency}, {&profile.PowerList, Service::Level},
        {&profile.TimeList, Service::Dwell}};
    // The longest column sets the number of rows; the others may be shorter.
    const int rows = std::max({profile.FreqList.size(), profile.PowerList.size(), profile.TimeList.size()});
    Core::MScanDraftSnapshot draft;
    QVector<double> *kept[] = {&draft.frequencies, &draft.levels, &draft.dwellTimes};
    QStringList leftOut;
    // Entry r counts the kept rows among the first r, and the extra entry at the end holds the
    // total. Five rows with the third left out give 0, 1, 2, 2, 3, 4. This lets a row number from
    // the file be turned into its place in the draft.
    QVector<int> keptBefore(rows + 1, 0); // rows kept before each file row
    for (int row = 0; row < rows; ++row) {
        bool usable = true;
        // A column that ends before this row does not rule the row out; only values that are
        // present are checked.
        for (const auto &[values, kind] : columns)
            usable = usable && (row >= values->size() || Service::checkValue(values->at(row), kind));
        keptBefore[row + 1] = keptBefore[row] + (usable ? 1 : 0);
        if (!usable) {
            leftOut << QString::number(row + 1);
            continue;
        }
        // A short column lacks only its tail, so the entries appended here stay level with the
        // other columns.
        for (int c = 0; c < 3; ++c) {
            if (row < columns[c].first->size())
                kept[c]->append(columns[c].first->at(row));
        }
    }
    draft.globalDwell = profile.GlobalDwellTime;
    draft.dwellMode = Core::MScanDwellMode(profile.DwellTimeMode);
    draft.rangeStart = 0;
    draft.rangeStop = 0;
    const int keptRows = keptBefore[rows];
    if (keptRows > 0) {
        // Rows count from 1 in the profile and from 0 in the draft; an out-of-range
        // selection is pulled into the table.
        const auto keptIndex = [&](qint64 fileRow, bool last) {
            // A start that was left out moves to the next kept row, and an end that was left out
            // to the kept row before it. With counts 0, 1, 2, 2, 3, 4 and a range of 3 to 5, the
            // start is keptBefore[2] = 2 and the end keptBefore[5] - 1 = 3, which are the file's
            // rows 4 and 5.
            const int clamped = int(std::max<qint64>(0, std::min<qint64>(fileRow, rows - 1)));
            return last ? keptBefore[clamped + 1] - 1 : keptBefore[clamped];
        };
        const int lastKept = keptRows - 1;
        // If no row is kept from the start onwards, its index would lie one past the table, hence
        // the cap at the last kept row. The end is then held at or after the start. Subtracting 1
        // in qint64 keeps a RangeFrom of INT_MIN from overflowing.
        draft.rangeStart = std::min(keptIndex(qint64(profile.RangeFrom) - 1, false), lastKept);
        draft.rangeStop = std::max(draft.rangeStart, std::min(lastKept, keptIndex(qint64(profile.RangeTo) - 1, true)));
    }
    const Core::MScanResult result = mscan->replaceDraft(draft);
    if (!result)
        qWarning().noquote() << "Failed to restore MScan Draft:" << result.message;
    if (!leftOut.isEmpty()) {
        // The message names at most ten rows so that a badly damaged list does not flood it; with
        // twelve left out, ten numbers and an ellipsis appear.
        constexpr int Named = 10;
        const QString named = leftOut.mid(0, Named).join(QStringLiteral(", "))
                              + (leftOut.size() > Named ? QStringLiteral(", …") : QString());
        const QString text = tr("The list sweep read from the settings left out the rows that hold no usable "
                                "numbers: %1. The other rows were kept.")
                                 .arg(named);
        qWarning().noquote() << text;
        emit listProblemTold(text);
    }
}

void StepSweepPanel::resetToDefault()
{
    // The defaults pass through the same maps and restore steps as stored settings, so there is no
    // second way of setting the page to keep in step.
    restoreAnalogProfile(defaultAnalogProfileMap());
    restoreListModeProfile(defaultListModeProfileMap());
    setBtnEnabledChecked(false);
}

// --- List table ---------------------------------------------------------------------

void StepSweepPanel::showDraft()
{
    if (!m_listTable)
        return; // the page is filled when it is made
    // Without the service an empty draft is shown and both buttons are disabled.
    const Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
    const Core::MScanDraftSnapshot draft = mscan ? mscan->draft() : Core::MScanDraftSnapshot();
    const bool perPoint = draft.dwellMode == Core::MScanDwellMode::PerPoint;
    const int rows = std::max({draft.frequencies.size(), draft.levels.size(), draft.dwellTimes.size()});
    // setItem() and setText() fire itemChanged; with the flag up onListItemChanged() ignores them
    // and does not commit the draft back to the service.
    m_showingDraft = true;
    m_listTable->setRowCount(rows);
    const auto cell = [](const QVector<double> &column, int row) {
        return row < column.size() ? numberText(column[row]) : QString();
    };
    for (int row = 0; row < rows; ++row) {
        // In global mode each row shows the shared dwell, even where the draft's dwell column has
        // no entry. A missing frequency or level shows as a blank cell.
        const QString texts[] = {cell(draft.frequencies, row), cell(draft.levels, row),
                                 perPoint ? cell(draft.dwellTimes, row) : numberText(draft.globalDwell)};
        for (int column = 0; column < 3; ++column) {
            // Items are reused, and made only where setRowCount() has added bare rows.
            QTableWidgetItem *item = m_listTable->item(row, column);
            if (!item) {
                item = new QTableWidgetItem;
                m_listTable->setItem(row, column, item);
            }
            item->setText(texts[column]);
        }
    }
    m_showingDraft = false;
    // Adding stops at the limit of the open device or of the table, whichever is lower, and
    // removing needs at least one row.
    m_addPoint->setEnabled(mscan && rows < listPointLimit());
    m_removePoint->setEnabled(mscan && rows > 0);
    // Reused items still carry the colour and tooltip of the values they held before, so the marks
    // have to be worked out again after the texts.
    markListCells();
}

void StepSweepPanel::markListCells()
{
    if (!m_listTable)
        return;
    const Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
    // Asks which draft cells the open device cannot take. This only marks them and explains why;
    // the values stay in the draft.
    const QVector<Core::MScanResult> outside = mscan ? mscan->cellsOutsideDevice() : QVector<Core::MScanResult>();
    const Core::MScanDraftSnapshot draft = mscan ? mscan->draft() : Core::MScanDraftSnapshot();
    const Core::TxCarrierCapabilities carrier = Core::DeviceManager::currentDeviceCapabilities().capabilities.carrier;
    const QBrush marked(Controls::ThemeManager::instance()->errorColor());
    // A new tooltip or colour fires itemChanged just as new text does, so the flag is needed here
    // as well.
    m_showingDraft = true;
    for (int row = 0; row < m_listTable->rowCount(); ++row) {
        for (int column = 0; column < m_listTable->columnCount(); ++column) {
            if (QTableWidgetItem *item = m_listTable->item(row, column)) {
                // All old marks are cleared first, since a cell marked earlier may be back in
                // range and would not be visited by the loop below.
                item->setToolTip(QString());
                item->setData(Qt::ForegroundRole, QVariant()); // the theme's text colour
            }
        }
    }
    QString first;
    for (const Core::MScanResult &cell : outside) {
        const QString why = outsideRangeText(cell.row, cell.column, cellValue(draft, cell.row, cell.column), carrier);
        if (first.isEmpty())
            first = why;
        if (QTableWidgetItem *item = m_listTable->item(cell.row, cell.column)) {
            item->setToolTip(why);
            item->setForeground(marked);
        }
    }
    m_showingDraft = false;
    // Only the first cell's reason is spelled out. With three cells outside, a sentence saying
    // that 3 are marked is added; the others explain themselves in their tooltips.
    if (!first.isEmpty() && outside.size() > 1)
        first += QLatin1Char(' ') + tr("%1 cells in all are outside the range; each is marked.").arg(outside.size());
    // A refused edit is the more pressing news, so its words take the place of the range notice
    // until commitDraft() accepts a change.
    const QString notice = !m_refusedEdit.isEmpty() ? m_refusedEdit : first;
    m_listNotice->setText(notice);
    m_listNotice->setStyleSheet(QStringLiteral("color: %1;").arg(Controls::ThemeManager::instance()->errorColor().name()));
    m_listNotice->setVisible(!notice.isEmpty());
}

void StepSweepPanel::noteRefusedCell(const QString &text, int row, int column)
{
    // The words must be stored before the redraw, because showDraft() ends in markListCells(),
    // which displays them. The list page must exist when this is called.
    m_refusedEdit = text;
    showDraft(); // back to what the table service holds, with the words under it
    // A row of -1 means that the refusal concerns no single cell, and the current cell then stays
    // where it is.
    if (row >= 0 && row < m_listTable->rowCount())
        m_listTable->setCurrentCell(row, column);
}

// Turns a refusal from the table service into a sentence for the user. Errors with no wording of
// their own, and an invalid value with no cell given, fall through to the service's own message.
QString StepSweepPanel::refusalText(const Core::MScanResult &refusal) const
{
    using Core::MScanError;
    const QString cannot = tr("The list sweep cannot start.");
    const Core::CurrentDeviceCapabilitySnapshot current = Core::DeviceManager::currentDeviceCapabilities();
    const Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
    const Core::MScanDraftSnapshot draft = mscan ? mscan->draft() : Core::MScanDraftSnapshot();
    switch (refusal.error) {
    case MScanError::CarrierCapabilitiesUnavailable:
        return cannot + QLatin1Char(' ')
               + tr("No instrument is connected whose range the list could be checked against.");
    case MScanError::DraftNotSubmittable:
        // One error covers two cases: a list with no entry in any column, and a list whose rows
        // are not all complete.
        if (draft.frequencies.isEmpty() && draft.levels.isEmpty() && draft.dwellTimes.isEmpty())
            return cannot + QLatin1Char(' ') + tr("The list has no points.");
        return cannot + QLatin1Char(' ') + tr("Not every row of the list has a frequency, a level and a dwell time.");
    // Both ends of the range count, so a range of 0 to 4 is reported as 5 points. The limit shown
    // is the lower of the list limit and the most points the service submits at once.
    case MScanError::TooManyPoints:
        return cannot + QLatin1Char(' ')
               + tr("It selects %1 points; the instrument runs at most %2.")
                     .arg(draft.rangeStop - draft.rangeStart + 1)
                     .arg(std::min(listPointLimit(), int(Core::Internal::MScanTableService::MaximumSubmittedPointCount)));
    case MScanError::InvalidValue:
        if (refusal.row >= 0 && refusal.column >= 0)
            return cannot + QLatin1Char(' ')
                   + outsideRangeText(refusal.row, refusal.column, cellValue(draft, refusal.row, refusal.column),
                                      current.capabilities.carrier);
        break;
    default:
        break;
    }
    return cannot + QLatin1Char(' ') + refusal.message;
}

void StepSweepPanel::tellListRefusal(const Core::MScanResult &refusal)
{
    if (refusal.succeeded())
        return;
    // A refusal can arrive before the list page has been made; then there is no cell to show, but
    // the text is still sent.
    if (m_listTable && refusal.row >= 0 && refusal.row < m_listTable->rowCount()) {
        // A refusal for a whole row has a column below 0, which selects the first cell of that
        // row.
        m_listTable->setCurrentCell(refusal.row, std::max(0, refusal.column));
        m_listTable->scrollToItem(m_listTable->currentItem());
    }
    emit listProblemTold(refusalText(refusal));
}

int StepSweepPanel::listPointLimit() const
{
    const Core::CurrentDeviceCapabilitySnapshot current = Core::DeviceManager::currentDeviceCapabilities();
    // A limit of 0 here means that the device is closed or gives none, and the table's own maximum
    // then applies. Otherwise the lower of the two is used.
    const int deviceLimit = current.open && current.capabilities.valid ? current.capabilities.carrier.maxListPoints : 0;
    const int tableLimit = Core::Internal::MScanTableService::MaximumDraftPointCount;
    return deviceLimit > 0 ? std::min(deviceLimit, tableLimit) : tableLimit;
}

bool StepSweepPanel::commitDraft(const Core::MScanDraftSnapshot &draft)
{
    Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
    if (!mscan)
        return false;
    // Replacing the draft can succeed without changing it. The revision tells the two apart, so an
    // edit that leaves everything as it was sends no signals and returns false.
    const quint64 revision = mscan->draft().revision;
    const Core::MScanResult result = mscan->replaceDraft(draft);
    if (!result) {
        // The refused draft was a working copy, so the service still holds the old one, and the
        // value named as kept is read from there.
        qWarning().noquote() << "Refused list point edit:" << result.message;
        const int row = std::max(0, result.row);
        const QString keeps = numberText(cellValue(mscan->draft(), row, result.column));
        if (result.column < 0)
            noteRefusedCell(tr("The list was not changed: %1").arg(result.message), -1, 0);
        else
            noteRefusedCell(result.column == DwellColumn
                            ? tr("Row %1: the dwell time must be above 0 s; the cell keeps %2.").arg(row + 1).arg(keeps)
                            : tr("Row %1: the frequency must be above 0 Hz; the cell keeps %2.").arg(row + 1).arg(keeps),
                        row, std::max(0, result.column));
        return false;
    }
    if (mscan->draft().revision == revision)
        return false;
    // An accepted change retires the words of an earlier refusal; markListCells() then shows the
    // range notice in their place or hides the label.
    if (!m_refusedEdit.isEmpty()) {
        m_refusedEdit.clear();
        markListCells();
    }
    emit stateChanged();
    // Frequency and level sweeps do not use the table, so editing it matters to a running sweep
    // only while the type is List.
    if (sweepType() == List)
        emitArgsChangedIfEnabled();
    return true;
}

void StepSweepPanel::onListItemChanged(QTableWidgetItem *item)
{
    Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
    // Ignores changes made by showDraft() and markListCells(); what remains comes from the user.
    if (m_showingDraft || !item || !mscan)
        return;
    bool ok = false;
    const double value = item->text().trimmed().toDouble(&ok);
    Core::MScanDraftSnapshot draft = mscan->draft();
    const int row = item->row();
    if (!ok || !std::isfinite(value) || row < 0) {
        qWarning().noquote() << "Refused list point edit: not a number:" << item->text();
        const QString keeps = numberText(cellValue(draft, row, item->column()));
        noteRefusedCell(tr("Row %1: \"%2\" is not a number; the cell keeps %3.").arg(row + 1).arg(item->text(), keeps),
                        row, item->column());
        return;
    }
    QVector<double> *column = nullptr;
    switch (item->column()) {
    case FrequencyColumn:
        column = &draft.frequencies;
        break;
    case LevelColumn:
        column = &draft.levels;
        break;
    default:
        // A dwell typed into a row makes every point keep its own.
        if (draft.dwellMode != Core::MScanDwellMode::PerPoint) {
            // With a global dwell of 0.001 s and five rows, typing 0.5 into the third first gives
            // all five rows 0.001 and then sets the third to 0.5, so the other rows keep the dwell
            // they showed. The size reaches at least row + 1 so that the edited cell exists.
            draft.dwellMode = Core::MScanDwellMode::PerPoint;
            draft.dwellTimes.fill(draft.globalDwell, std::max(int(draft.frequencies.size()), row + 1));
        }
        column = &draft.dwellTimes;
        break;
    }
    // A value beyond the end of its column would leave a gap before it, so it is not taken and the
    // table is drawn again from the draft.
    if (row >= column->size()) {
        showDraft();
        return;
    }
    (*column)[row] = value;
    // The edit was made on a copy; if it is refused, the service's draft is unchanged and the cell
    // goes back to it.
    commitDraft(draft);
}

void StepSweepPanel::addListPoint()
{
    Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
    if (!mscan)
        return;
    // An empty list starts at 1 GHz and -20 dBm with the global dwell. After a last row of 1.5 GHz
    // and -10 dBm, the new row is 1.501 GHz at -10 dBm with the last dwell.
    Core::MScanDraftSnapshot draft = mscan->draft();
    const int rows = std::max({draft.frequencies.size(), draft.levels.size(), draft.dwellTimes.size()});
    // The button's state dates from the last showDraft(), while the limit depends on the device
    // open now, so it is checked again here.
    if (rows >= listPointLimit()) {
        qWarning().noquote() << "Refused list point: the table holds" << rows << "points, the most it can";
        return;
    }
    // Complete every column up to the new row; a new point continues from the last one.
    const double frequency = draft.frequencies.isEmpty() ? 1e9 : draft.frequencies.last() + 1e6;
    const double level = draft.levels.isEmpty() ? -20.0 : draft.levels.last();
    const double dwell = draft.dwellTimes.isEmpty() ? draft.globalDwell : draft.dwellTimes.last();
    // A selection that ran to the last row grows with the list: with five rows, a rangeStop of 4
    // becomes 5. One that stops earlier, at 2 for example, was chosen on purpose as a part and is
    // left alone.
    const bool selectionReachedEnd = rows == 0 || draft.rangeStop == rows - 1;
    draft.frequencies.resize(rows + 1);
    draft.levels.resize(rows + 1);
    draft.dwellTimes.resize(rows + 1);
    draft.frequencies[rows] = frequency;
    draft.levels[rows] = level;
    draft.dwellTimes[rows] = dwell;
    if (selectionReachedEnd)
        draft.rangeStop = rows;
    // The current cell moves only if the row was really added; after a refusal commitDraft() has
    // already shown the reason.
    if (commitDraft(draft))
        m_listTable->setCurrentCell(rows, FrequencyColumn);
}

void StepSweepPanel::removeListPoint()
{
    Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
    if (!mscan)
        return;
    Core::MScanDraftSnapshot draft = mscan->draft();
    const int rows = std::max({draft.frequencies.size(), draft.levels.size(), draft.dwellTimes.size()});
    int row = m_listTable->currentRow();
    // With no current row the last one is removed. An empty table gives -1 here and ends at the
    // next check.
    if (row < 0 || row >= rows)
        row = rows - 1;
    if (row < 0)
        return;
    // Columns may differ in length, and one that does not reach this row has nothing to remove.
    for (QVector<double> *column : {&draft.frequencies, &draft.levels, &draft.dwellTimes}) {
        if (row < column->size())
            column->remove(row);
    }
    // The selection keeps its rows; it shrinks where the removed row was inside it.
    const int remaining = rows - 1;
    // A bound behind the removed row moves up by one. With a range of 2 to 5, removing row 3 gives
    // 2 to 4, and removing row 0 gives 1 to 4.
    const auto shift = [row](int bound) { return row < bound ? bound - 1 : bound; };
    // Removing the last row can leave a bound one past the table: with eight rows and a range of 7
    // to 7, removing row 7 brings both ends to 6. An empty table goes back to 0 and 0.
    draft.rangeStart = remaining > 0 ? std::min(shift(draft.rangeStart), remaining - 1) : 0;
    draft.rangeStop = remaining > 0 ? std::max(draft.rangeStart, std::min(shift(draft.rangeStop), remaining - 1)) : 0;
    commitDraft(draft);
}

} // namespace Sweep
