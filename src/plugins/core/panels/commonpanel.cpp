/*
 * Builds the carrier strip and keeps its tiles in step with the global properties, the device's
 * limits and the session's switch readings. The constructor creates the widgets first and connects
 * them second, since the bindings need finished buttons. A click on RF or MOD goes out as a
 * property write and comes back through refreshSwitchTiles, which redraws both tiles from property
 * and session. Highlights, the unlevel badge and the RMS power are pushed in through setters.
 * Layout changes run through applyLayoutMode, which moves the same two row widgets between one
 * grid row and two.
 */
#include "commonpanel.h"

#include "../actionmanager/actionmanager.h"
#include "../actionmanager/command.h"
#include "../devicemanager/devicemanager.h"
#include "../txpipeline/devicecapabilities.h"
#include "../txpipeline/devicefeatureids.h"
#include "../txpipeline/switchreading.h"
#include "../txpipeline/txsessionservice.h"
#include "panelbindings.h"

#include <business/externalpropertymapping.h>
#include <business/iproperty.h>
#include <business/propertybindingmanager.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <business/unitadapters.h>
#include <controls/thememanager.h>

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

#include <cmath>
#include <limits>

namespace Core {
namespace Internal {

namespace {

constexpr int kModeButtonWidth = 100;
// The three value tiles at their single-row maximum, 210 + 150 + 150, plus two gaps of 5 make 520.
// Change it together with updateValueButtonWidths and the row's spacing.
constexpr int kSingleRowValueWidth = 520;

QPointer<PropertySystem::IProperty> panelProperty(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name));
}

// unpolish drops what the style had applied and polish evaluates its rules again with the current
// dynamic properties; an update alone would repaint the old look.
void repolishPanelWidget(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Dynamic-property rules of the theme take effect only after a re-polish.
void refreshButtonStyle(LabelButton *button)
{
    if (!button)
        return;
    repolishPanelWidget(button);
    if (auto *caption = button->findChild<QLabel *>(QStringLiteral("textLabel")))
        repolishPanelWidget(caption);
    for (QLabel *label : {button->topBadgeLabel(), button->valueLabel()}) {
        if (!label)
            continue;
        // The button's checked state is copied onto the label as a property, so that a style rule
        // on the label can test it. It has to be set before the re-polish that reads it.
        label->setProperty("parentChecked", button->isChecked());
        repolishPanelWidget(label);
    }
}

void updateButtonLabelColor(LabelButton *button)
{
    if (!button || !button->valueLabel())
        return;
    if (button->isEnabled()) {
        button->valueLabel()->setStyleSheet(QString());
        return;
    }
    // The theme's greyed text, which reads at 4.5:1 on a greyed tile.
    button->valueLabel()->setStyleSheet(
        QStringLiteral("color: %1;").arg(Controls::ThemeManager::instance()->disabledTextColor().name()));
}

// Equal limits pass, so 10..10 is a range; 10..5 fails, and so does a NaN or infinite limit on
// either side.
bool isFiniteOrderedRange(double a, double b)
{
    return std::isfinite(a) && std::isfinite(b) && b >= a;
}

QString onOffText(bool on)
{
    return on ? CommonPanel::tr("ON") : CommonPanel::tr("OFF");
}

void showOnOff(LabelButton *button, bool on)
{
    button->setChecked(on);
    button->setLabelText(onOffText(on));
    refreshButtonStyle(button);
}

// A switch tile: checked as the window wants it (a click asks the other); its value line
// reads the instrument's switch, the theme marking a reading that is not plain (not
// answered, not known, on with nothing playing under it).
void showReading(LabelButton *button, bool wanted, const SwitchReading &reading)
{
    button->setProperty("switchReading", reading.styleMark());
    button->setChecked(wanted);
    button->setLabelText(reading.text());
    const QString mark = reading.markText();
    button->setTopBadgeText(mark);
    button->setTopBadgeVisible(!mark.isEmpty());
    refreshButtonStyle(button);
}

// The limits of "Center" and "Level": the device's carrier ranges when it reports
// both as usable, otherwise the defaults for both. Each value is written again so
// that one outside the new range is clamped at once.
void applyCarrierLimits(PropertySystem::IProperty *center, PropertySystem::IProperty *level,
                        const CurrentDeviceCapabilitySnapshot &snapshot)
{
    if (!center || !level)
        return;
    constexpr double highest = std::numeric_limits<double>::max();
    double frequencyMin = 9000;
    double frequencyMax = highest;
    // lowest() is the most negative double; min() would be the smallest positive one and would
    // rule out negative levels.
    double levelMin = std::numeric_limits<double>::lowest();
    double levelMax = highest;
    const TxCarrierCapabilities &carrier = snapshot.capabilities.carrier;
    // One bad limit drops both ranges: a good frequency range together with a NaN levelMin leaves
    // the defaults in force for the frequency as well.
    if (snapshot.open && snapshot.capabilities.valid && carrier.available
        && isFiniteOrderedRange(carrier.frequencyMin, carrier.frequencyMax)
        && isFiniteOrderedRange(carrier.levelMin, carrier.levelMax)) {
        frequencyMin = carrier.frequencyMin;
        frequencyMax = carrier.frequencyMax;
        levelMin = carrier.levelMin;
        levelMax = carrier.levelMax;
    }
    if (PropertySystem::PropertyMetadata *metadata = center->metadata()) {
        metadata->setMinValue(frequencyMin);
        metadata->setMaxValue(frequencyMax);
    }
    if (PropertySystem::PropertyMetadata *metadata = level->metadata()) {
        metadata->setMinValue(levelMin);
        metadata->setMaxValue(levelMax);
    }
    // These writes come after both limits are set; made earlier, they would be held against the
    // previous range.
    center->setValue(center->value());
    level->setValue(level->value());
}

} // namespace

PreferredWidthWidget::~PreferredWidthWidget() = default;

void PreferredWidthWidget::setPreferredWidth(int width)
{
    if (m_preferredWidth == width)
        return;
    m_preferredWidth = width;
    updateGeometry();
}

QSize PreferredWidthWidget::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    if (m_preferredWidth > 0)
        hint.setWidth(m_preferredWidth);
    return hint;
}

QSize PreferredWidthWidget::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    // The three tiles ask for at least 100 + 80 + 80 plus two gaps of 5, 270 in all. Reporting 0
    // lets the grid squeeze the row below that instead of forcing the panel wider.
    hint.setWidth(0);
    return hint;
}

CommonPanel::CommonPanel(QWidget *parent)
    : QWidget(parent)
{
    buildUi();
    buildBindings();

    m_sweepHighlighted = false;
    m_sweepButton->setChecked(false);
    refreshButtonStyle(m_sweepButton);
    m_sweepPageHighlighted = false;
    m_sweepButton->setProperty("pageHighlighted", false);
    refreshButtonStyle(m_sweepButton);
    m_deviceSettingsHighlighted = false;
    m_deviceSettingsButton->setChecked(false);
    refreshButtonStyle(m_deviceSettingsButton);

    connect(m_sweepButton, &QAbstractButton::clicked, this, &CommonPanel::sweepClicked);
    // The page button shows the page, not the click: the window highlights it.
    connect(m_deviceSettingsButton, &QAbstractButton::clicked, this, [this] {
        // This is an ordinary checkable button, so Qt has toggled it before clicked arrives. The
        // remembered highlight is put back before the signal goes out, so a listener that calls
        // setDeviceSettingsHighlighted has the last word.
        m_deviceSettingsButton->setChecked(m_deviceSettingsHighlighted);
        refreshButtonStyle(m_deviceSettingsButton);
        emit deviceSettingsClicked();
    });
}

CommonPanel::~CommonPanel() = default;

void CommonPanel::buildUi()
{
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(10, 0, 6, 0);
    m_grid->setHorizontalSpacing(5);
    m_grid->setVerticalSpacing(5);

    m_valueRow = new PreferredWidthWidget(this);
    m_valueRow->setObjectName(QStringLiteral("valueRowWidget"));
    m_valueRow->setAttribute(Qt::WA_StyledBackground);
    m_buttonRow = new QWidget(this);
    m_buttonRow->setObjectName(QStringLiteral("buttonRowWidget"));
    m_buttonRow->setAttribute(Qt::WA_StyledBackground);

    m_valueRowLayout = new QHBoxLayout(m_valueRow);
    m_valueRowLayout->setContentsMargins(0, 0, 0, 0);
    m_valueRowLayout->setSpacing(5);
    m_buttonRowLayout = new QHBoxLayout(m_buttonRow);
    m_buttonRowLayout->setContentsMargins(0, 0, 0, 0);
    m_buttonRowLayout->setSpacing(5);

    const auto setUp = [](LabelButton *button, const char *name, const QString &caption) {
        button->setObjectName(QLatin1String(name));
        button->setText(caption);
        button->setCheckable(true);
        return button;
    };
    const auto valueButton = [this, &setUp](const char *name, const QString &caption, int minimumWidth) {
        LabelButton *button = setUp(new LabelButton(m_valueRow), name, caption);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setMinimumWidth(minimumWidth);
        button->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        button->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return button;
    };
    m_frequencyButton = valueButton("freq", tr("Frequency"), 100);
    m_levelButton = valueButton("level", tr("Level"), 80);
    m_rmsPowerButton = valueButton("rmsPower", tr("RMS"), 80);

    m_rfButton = setUp(new LabelButton(m_buttonRow), "btnRf", tr("RF"));
    m_modButton = setUp(new LabelButton(m_buttonRow), "btnMod", tr("MOD"));
    m_sweepButton = static_cast<ExternallyCheckedLabelButton *>(
        setUp(new ExternallyCheckedLabelButton(m_buttonRow), "sweep", tr("Fre/Pwr")));
    m_deviceSettingsButton = setUp(new LabelButton(m_buttonRow), "deviceSettings", tr("General"));

    // The RMS tile only displays: the checkable flag from setUp is taken back and the button
    // disabled, so no click reaches it. The dashes stay until setRmsPowerDisplay brings a valid
    // value.
    m_rmsPowerButton->setCheckable(false);
    m_rmsPowerButton->setEnabled(false);
    m_rmsPowerButton->setLabelText(QStringLiteral("--"));

    m_levelCaption = m_levelButton->text();
    m_levelButton->setProperty("warningUnlevel", false);
    m_levelButton->setTopBadgeText(tr("UNLEVEL"));
    m_levelButton->setTopBadgeVisible(false);

    for (LabelButton *button : {m_rfButton, m_modButton, static_cast<LabelButton *>(m_sweepButton),
                                m_deviceSettingsButton}) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        button->setMinimumWidth(kModeButtonWidth);
        button->setMaximumWidth(kModeButtonWidth);
        button->setTextAlignment(Qt::AlignCenter);
        button->setLabelAlignment(Qt::AlignCenter);
        // Narrow tiles: the value line needs the room more than the margins do.
        if (QLayout *inner = button->layout())
            inner->setContentsMargins(2, 6, 2, 6);
        refreshButtonStyle(button);
    }
    m_sweepButton->setLabelText(tr("Sweep"));
    m_deviceSettingsButton->setLabelText(tr("Settings"));

    // The stretch factors repeat the single-row maximum widths, so in two rows, where the caps are
    // lifted, the width is still shared 210 : 150 : 150.
    m_valueRowLayout->addWidget(m_frequencyButton, 210);
    m_valueRowLayout->addWidget(m_levelButton, 150);
    m_valueRowLayout->addWidget(m_rmsPowerButton, 150);
    m_buttonRowLayout->addStretch(1);
    m_buttonRowLayout->addWidget(m_rfButton);
    m_buttonRowLayout->addWidget(m_modButton);
    m_buttonRowLayout->addWidget(m_sweepButton);
    m_buttonRowLayout->addWidget(m_deviceSettingsButton);

    applyLayoutMode(CommonPanelLayoutMode::SingleRow);
}

void CommonPanel::buildBindings()
{
    const QPointer<PropertySystem::IProperty> center = panelProperty("Center");
    const QPointer<PropertySystem::IProperty> level = panelProperty("Level");

    if (DeviceManager *devices = DeviceManager::instance()) {
        connect(devices, &DeviceManager::currentDeviceCapabilitiesChanged, this,
                [center, level](const CurrentDeviceCapabilitySnapshot &snapshot) {
                    applyCarrierLimits(center, level, snapshot);
                });
    }
    // The signal tells of later changes only, so the present capabilities are applied once here,
    // before the value buttons are bound.
    applyCarrierLimits(center, level, DeviceManager::currentDeviceCapabilities());

    if (center)
        bindNumericValueButton(center, m_frequencyButton);
    if (level) {
        bindNumericValueButton(level, m_levelButton);
        // The RMS text uses the level's unit. A unit change redraws it from the stored dBm value
        // without waiting for a new reading.
        m_levelUnit = level->currentUnit();
        connect(level, &PropertySystem::IProperty::currentUnitChanged, this, [this](const QString &unit) {
            m_levelUnit = unit;
            updateRmsPowerDisplay();
        });
    }

    m_rf = panelProperty("RF");
    m_mod = panelProperty("Mod");
    const QPointer<PropertySystem::IProperty> port = panelProperty("RfPort");
    // RF and MOD are wired as a pair, because refreshSwitchTiles reads both and does nothing when
    // one is absent. The port is optional: without it the RF tile keeps its plain title and width.
    if (m_rf && m_mod) {
        refreshSwitchTiles();
        if (port)
            updateRfButtonPresentation(port->value().toUInt());
        connect(m_rfButton, &QAbstractButton::clicked, this, &CommonPanel::onBusinessModeButtonGroupClicked);
        connect(m_modButton, &QAbstractButton::clicked, this, &CommonPanel::onBusinessModeButtonGroupClicked);
        // Changes made elsewhere (minibar, restored profile) are only shown.
        connect(m_rf, &PropertySystem::IProperty::valueChanged, this, &CommonPanel::refreshSwitchTiles);
        connect(m_mod, &PropertySystem::IProperty::valueChanged, this, &CommonPanel::refreshSwitchTiles);
        // With a session the value lines also follow the instrument when its reading changes and
        // the properties do not.
        if (TxSessionService *session = TxSessionService::instance())
            connect(session, &TxSessionService::switchReadingsChanged, this, &CommonPanel::refreshSwitchTiles);
        if (port) {
            connect(port, &PropertySystem::IProperty::valueChanged, this,
                    [this](const QVariant &value) { updateRfButtonPresentation(value.toUInt()); });
        }
    }

    if (const QPointer<PropertySystem::IProperty> count = panelProperty("TriggerCount"))
        connect(count, &PropertySystem::IProperty::valueChanged, this, &CommonPanel::onTriggerCountChanged);
}

// A count of 1 checks Single and unchecks Continue; another count, such as 0 or 5, does the
// reverse. setChecked on an action emits toggled but not triggered, so code connected to triggered
// does not run.
void CommonPanel::onTriggerCountChanged(const QVariant &value)
{
    const bool single = value.toInt() == 1;
    const auto check = [](const char *id, bool checked) {
        Command *command = ActionManager::command(Utils::Id(id));
        if (QAction *action = command ? command->action() : nullptr)
            action->setChecked(checked);
    };
    check("Kestrava.Action.Single", single);
    check("Kestrava.Action.Continue", !single);
}

void CommonPanel::onBusinessModeButtonGroupClicked()
{
    // sender() is set only while a signal is being delivered, so this slot serves the two buttons'
    // clicked signals. A direct call would find no sender and be taken for MOD.
    const bool rfClicked = sender() == m_rfButton;
    LabelButton *button = rfClicked ? m_rfButton : m_modButton;
    PropertySystem::IProperty *property = rfClicked ? m_rf.data() : m_mod.data();
    // Qt has already toggled the button, so its checked state is the state asked for. With the
    // property at 0 a click gives true, the two differ and true is written; when they already
    // agree, nothing is written.
    const bool checked = button->isChecked();
    if (property && (property->value().toInt() != 0) != checked)
        PropertySystem::PropertyBindingManager::writeUserValue(property, QVariant(checked));
    // A switch held off (no instrument) refuses the click: the button shows what it holds.
    if (property)
        refreshSwitchTiles();
    else
        showOnOff(button, checked);
}

void CommonPanel::refreshSwitchTiles()
{
    if (!m_rf || !m_mod)
        return;
    const TxSessionService *session = TxSessionService::instance();
    // Takes the place of the instrument's reading when there is no session: the property's value
    // serves as both the state and what is held.
    const auto plain = [](bool on) {
        SwitchReading r;
        r.state = on ? SwitchReading::State::On : SwitchReading::State::Off;
        r.heldOn = on;
        return r;
    };
    // The checked state comes from the property and the value line from the session, so the two
    // may differ: with RF at 1 and the session reading the switch as off, the tile is checked
    // while its text tells the reading.
    const bool rfWanted = m_rf->value().toInt() != 0;
    const bool modWanted = m_mod->value().toInt() != 0;
    showReading(m_rfButton, rfWanted, session ? session->rfSwitch() : plain(rfWanted));
    showReading(m_modButton, modWanted, session ? session->modSwitch() : plain(modWanted));
}

// The tile's checked state, which refreshSwitchTiles takes from the property; the instrument's own
// reading shows only in the tile's text.
bool CommonPanel::rf() const
{
    return m_rfButton->isChecked();
}

bool CommonPanel::mod() const
{
    return m_modButton->isChecked();
}

bool CommonPanel::triggerModButton()
{
    if (!m_modButton->isEnabled())
        return false;
    // click() toggles the button and emits clicked, so "Mod" is written on the same path as for a
    // mouse click. The direct connection finishes it before the return; true means the click was
    // made, not that the property took the value.
    QMetaObject::invokeMethod(m_modButton, "click", Qt::DirectConnection);
    return true;
}

void CommonPanel::setModButtonEnabled(bool enabled)
{
    if (!enabled) {
        // The mark and badge of the last reading are cleared too, or they would still style the
        // greyed tile. setChecked emits no clicked, so the handler that writes the property does
        // not run.
        m_modButton->setProperty("switchReading", QString());
        m_modButton->setTopBadgeVisible(false);
        m_modButton->setChecked(false);
        m_modButton->setLabelText(onOffText(false));
        refreshButtonStyle(m_modButton);
    }
    m_modButton->setEnabled(enabled);
    // This comes after setEnabled, because the colour is chosen from isEnabled().
    updateButtonLabelColor(m_modButton);
}

void CommonPanel::setSweepButtonEnabled(bool enabled)
{
    m_sweepButton->setEnabled(enabled);
    updateButtonLabelColor(m_sweepButton);
}

void CommonPanel::setSweepHighlighted(bool highlighted)
{
    m_sweepHighlighted = highlighted;
    m_sweepButton->setChecked(highlighted);
    refreshButtonStyle(m_sweepButton);
}

void CommonPanel::setSweepPageHighlighted(bool highlighted)
{
    m_sweepPageHighlighted = highlighted;
    // The page highlight is a property of its own because the checked state already says that the
    // sweep is on; both may hold at once.
    m_sweepButton->setProperty("pageHighlighted", highlighted);
    refreshButtonStyle(m_sweepButton);
}

void CommonPanel::setDeviceSettingsHighlighted(bool highlighted)
{
    m_deviceSettingsHighlighted = highlighted;
    m_deviceSettingsButton->setChecked(highlighted);
    refreshButtonStyle(m_deviceSettingsButton);
}

void CommonPanel::setLevelUnlevelActive(bool active)
{
    // Skipped only when the member and the style property both match already, so repeated reports
    // of the same state cost no re-polish.
    if (active == m_unlevelActive && m_levelButton->property("warningUnlevel").toBool() == active)
        return;
    m_unlevelActive = active;
    updateLevelButtonBadge();
}

void CommonPanel::updateLevelButtonBadge()
{
    m_levelButton->setProperty("warningUnlevel", m_unlevelActive);
    m_levelButton->setText(m_levelCaption);
    m_levelButton->setTopBadgeVisible(m_unlevelActive);
    refreshButtonStyle(m_levelButton);
}

void CommonPanel::setRmsPowerDisplay(bool valid, double rmsDbm)
{
    m_rmsValid = valid;
    m_rmsPower = rmsDbm;
    updateRmsPowerDisplay();
}

void CommonPanel::updateRmsPowerDisplay()
{
    if (!m_rmsPowerButton)
        return;
    QString text = QStringLiteral("--");
    if (m_rmsValid) {
        const Adapters::PowerUnitAdapter adapter;
        // The level may be in a unit the power adapter does not offer; the text then falls back to
        // dBm. The match is case-sensitive, so "DBM" does not count as "dBm".
        const QString unit = adapter.availableUnits().contains(m_levelUnit, Qt::CaseSensitive) ? m_levelUnit
                                                                                               : QStringLiteral("dBm");
        text = adapter.displayText(m_rmsPower, unit);
    }
    if (m_rmsPowerButton->labelText() != text)
        m_rmsPowerButton->setLabelText(text);
}

QString CommonPanel::rfButtonTitleForPort(uint port)
{
    return port == uint(FeatureIds::RfPortHighPower.uniqueIdentifier()) ? tr("RF-HP") : tr("RF");
}

void CommonPanel::updateRfButtonPresentation(uint port)
{
    const QString title = rfButtonTitleForPort(port);
    if (m_rfButton->text() != title)
        m_rfButton->setText(title);
    updateRfButtonWidth(port == uint(FeatureIds::RfPortHighPower.uniqueIdentifier()));
    m_rfButton->updateGeometry();
    refreshButtonStyle(m_rfButton);
}

void CommonPanel::updateRfButtonWidth(bool wide)
{
    if (!m_rfButton || wide == m_rfWide)
        return;
    m_rfWide = wide;
    // Wide: the Minimum policy takes the size hint as the least width and the cap is lifted, so
    // the longer title fits. Narrow: policy, minimum and maximum together pin the width at 100
    // again.
    m_rfButton->setSizePolicy(wide ? QSizePolicy::Minimum : QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_rfButton->setMinimumWidth(kModeButtonWidth);
    m_rfButton->setMaximumWidth(wide ? QWIDGETSIZE_MAX : kModeButtonWidth);
    m_rfButton->updateGeometry();
    // The new width has to reach the row's cached layout, the row's hint in the grid and this
    // panel's hint in its parent.
    m_buttonRowLayout->invalidate();
    m_buttonRow->updateGeometry();
    updateGeometry();
}

void CommonPanel::applyLayoutMode(CommonPanelLayoutMode mode)
{
    const bool single = mode == CommonPanelLayoutMode::SingleRow;
    m_layoutMode = single ? CommonPanelLayoutMode::SingleRow : CommonPanelLayoutMode::TwoRows;
    // Both rows leave the grid before they are placed again, so neither keeps its former cell. On
    // the first call they are not in it yet and the removal does nothing.
    m_grid->removeWidget(m_valueRow);
    m_grid->removeWidget(m_buttonRow);
    if (single) {
        m_grid->addWidget(m_valueRow, 0, 0, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
        m_grid->addWidget(m_buttonRow, 0, 1, 1, 1, Qt::AlignRight | Qt::AlignVCenter);
        m_grid->setColumnStretch(0, 1);
        m_grid->setColumnStretch(1, 0);
        // Hint and cap are both 520: the row prefers that width, does not pass it, and may shrink
        // because its minimum hint is 0.
        m_valueRow->setPreferredWidth(kSingleRowValueWidth);
        m_valueRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        m_valueRow->setMinimumWidth(0);
        m_valueRow->setMaximumWidth(kSingleRowValueWidth);
        m_buttonRow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        setFixedHeight(60);
    } else {
        m_grid->addWidget(m_valueRow, 0, 0, 1, 2);
        m_grid->addWidget(m_buttonRow, 1, 0, 1, 2);
        m_grid->setColumnStretch(0, 1);
        m_grid->setColumnStretch(1, 1);
        // Undoes what the single-row branch sets: -1 brings back the plain hint, and without the
        // cap the row can use the panel's full width.
        m_valueRow->setPreferredWidth(-1);
        m_valueRow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        m_valueRow->setMinimumWidth(0);
        m_valueRow->setMaximumWidth(QWIDGETSIZE_MAX);
        m_buttonRow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Room for two rows of 60 and the vertical spacing of 5.
        setFixedHeight(125);
    }
    updateValueButtonWidths();
    m_grid->invalidate();
    m_grid->activate();
    updateGeometry();
}

void CommonPanel::updateValueButtonWidths()
{
    const bool single = m_layoutMode == CommonPanelLayoutMode::SingleRow;
    // A maximum width stays on a widget until it is replaced, so the caps of the single row have
    // to be lifted explicitly for two rows.
    m_frequencyButton->setMaximumWidth(single ? 210 : QWIDGETSIZE_MAX);
    m_levelButton->setMaximumWidth(single ? 150 : QWIDGETSIZE_MAX);
    m_rmsPowerButton->setMaximumWidth(single ? 150 : QWIDGETSIZE_MAX);
}

} // namespace Internal
} // namespace Core
