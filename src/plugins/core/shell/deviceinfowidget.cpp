/*
 * Shows the connected device in one status bar: state, warnings, throughput, identity, link and
 * temperature, with a battery on a portable host. The host type is fixed in the constructor and
 * selects one of two layouts, so some labels exist in only one of them and are checked for null
 * before use. DeviceInfo updates set m_deviceInfo, which the real-time and platform updates then
 * rely on to decide what may be shown. Warnings run separately, through a queue advanced by a
 * timer. Texts that depend on the free width are worked out again whenever the layout or the size
 * changes.
 */
#include "deviceinfowidget.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/battery.h>
#include <controls/thememanager.h>
#include <utils/localconfigmanager.h>
#include <utils/settings.h>
#include <utils/unitformat.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>

namespace Core {

namespace {

const char kStateProperty[] = "deviceConnectionState";
const QChar kCelsius(0x2103);
const QChar kEllipsis(0x2026);

// -100.0 is the marker this widget stores for "no reading"; the comparison is strict, so the
// marker itself is invalid while -99.9 still counts.
bool validTemperature(double celsius)
{
    return celsius > -100.0;
}

// Pads with zeros to the given number of digits. The upper-casing covers the prefix too: 0x1a2b
// with 8 digits becomes "0X00001A2B".
QString hex(quint64 value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// For example 0x00010203 becomes "1.2.3 (0X00010203)".
QString versionWithHex(quint32 value)
{
    return QStringLiteral("%1 (%2)").arg(DeviceInfoWidget::parseVersion(value), hex(value, 8));
}

// Created without a parent; the layout it is added to hands it to the widget that owns that
// layout.
QFrame *separator(const char *name)
{
    auto *line = new QFrame;
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setMaximumSize(1, 14);
    line->setStyleSheet(
        QStringLiteral("color: rgb(255, 255, 255); background-color: rgb(255, 255, 255); border: none;"));
    return line;
}

// Passing the widget to the constructor installs the layout on it, so call this once for a widget.
QHBoxLayout *rowLayout(QWidget *on, int spacing)
{
    auto *layout = new QHBoxLayout(on);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QLabel *valueLabel(const char *name, const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// A caption and its value side by side; returns the value label.
QLabel *addPair(QHBoxLayout *into, const char *captionName, const char *caption, const char *valueName,
                const QString &value)
{
    auto *pair = new QWidget;
    QHBoxLayout *layout = rowLayout(pair, 1);
    auto *captionLabel = new QLabel(QLatin1String(caption));
    captionLabel->setObjectName(QLatin1String(captionName));
    layout->addWidget(captionLabel);
    QLabel *label = valueLabel(valueName, value);
    layout->addWidget(label);
    into->addWidget(pair);
    return label;
}

// Lets callers pass parts that only one of the two layouts creates, such as the battery group.
void setVisibleIfPresent(QWidget *widget, bool visible)
{
    if (widget)
        widget->setVisible(visible);
}

} // namespace

// The state text gives way to the rest of the bar: it asks for its whole width but
// takes what is left, drawn cut at the right with the whole text as its tool tip.
class StateLabel : public QLabel
{
public:
    using QLabel::QLabel;

    void setStateText(const QString &text)
    {
        // A new text at an unchanged size brings no resize event, so the tool tip has to be
        // renewed here as well.
        setText(text);
        updateToolTip();
    }

    // Lets the layout squeeze the label down to a single ellipsis plus margins, or to nothing when
    // there is no text. QLabel's own hint would ask for the whole text and push the other parts
    // aside.
    QSize minimumSizeHint() const override
    {
        QSize size = QLabel::minimumSizeHint();
        const QMargins margins = contentsMargins();
        size.setWidth(text().isEmpty() ? 0
                                       : fontMetrics().horizontalAdvance(kEllipsis) + margins.left() + margins.right());
        return size;
    }

protected:
    // The width decides whether the text is cut, and so whether a tool tip is needed.
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        updateToolTip();
    }

    // Draws the text itself because QLabel would clip a long plain text without an ellipsis.
    // text() keeps the whole string; only the drawn copy is shortened.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        drawFrame(&painter);
        QStyleOption option;
        option.initFrom(this);
        const QRect area = contentsRect();
        style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), option.palette,
                              isEnabled(), shownText(), foregroundRole());
    }

private:
    QString shownText() const { return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()); }

    void updateToolTip() { setToolTip(shownText() != text() ? text() : QString()); }
};

QString applicationVersionText()
{
    return QStringLiteral("2.7.6.1");
}

// Joins the fields with tabs into one line, so they paste into separate cells of a table. The
// hardware, API and GUI texts come from the caller because they repeat what its labels show, while
// the rest is formatted from the raw numbers in info.
QString formatDeviceInfoCopyText(const DeviceInfo &info, const QString &hardwareText, const QString &apiText,
                                 const QString &guiText)
{
    const QString model = Utils::LocalConfigManager::getInstance()->resolveDeviceName(info.Model);
    const QStringList fields{
        QStringLiteral("UID64:%1").arg(hex(info.DeviceUID, 16)),
        QStringLiteral("UID32:%1").arg(hex(info.DeviceUID32, 8)),
        QStringLiteral("MODEL:%1(%2)").arg(model).arg(info.Model),
        QStringLiteral("HCD:%1").arg(hardwareText),
        QStringLiteral("MFW:%1").arg(versionWithHex(info.MFWVersion)),
        QStringLiteral("FFW:%1").arg(versionWithHex(info.FFWVersion)),
        QStringLiteral("BUS:%1").arg(versionWithHex(info.BUSVersion)),
        QStringLiteral("EIO:%1").arg(versionWithHex(info.EIOVersion)),
        QStringLiteral("API:%1").arg(apiText),
        QStringLiteral("GUI:%1").arg(guiText),
    };
    return fields.join(QLatin1Char('\t'));
}

DeviceInfoWidget::DeviceInfoWidget(QWidget *parent)
    : QWidget(parent)
{
    Utils::Settings *settings = Utils::Settings::instance();
    // Must be known before the layout is built. Without a settings object the host counts as not
    // portable.
    m_portableHost = settings && settings->hardwareType() == Utils::Settings::OmxHost;
    m_warningTimer = new QTimer(this);
    m_temperatureToggleTimer = new QTimer(this);
    m_temperatureToggleTimer->setInterval(kTemperatureToggleIntervalMs);

    if (m_portableHost)
        buildOmxUi();
    else
        buildUi();

    m_api->setText(QStringLiteral("0.0.0"));
    m_gui->setText(applicationVersionText());
    const QFontMetrics metrics(m_temperature->font());
    // Reserves room for a wide reading in advance, including the "CPU " prefix used on the
    // portable host, so that ordinary readings do not move the bar. updateTemperatureLabelWidth
    // uses this width as its lower limit.
    const QString widest = m_portableHost ? QStringLiteral("CPU -888.8") : QStringLiteral("-888.8");
    m_temperatureBaseWidth = metrics.horizontalAdvance(widest) + metrics.horizontalAdvance(QLatin1Char(' '));
    m_temperature->setMinimumWidth(m_temperatureBaseWidth);
    const QFontMetrics unitMetrics(m_temperatureUnit->font());
    m_temperatureUnit->setMinimumWidth(unitMetrics.horizontalAdvance(QLatin1Char(' '))
                                       + unitMetrics.horizontalAdvance(kCelsius));

    // The unlocked GNSS icon and the battery border are coloured in code, so they have to follow a
    // theme change explicitly.
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this, [this] {
        updateGnssIndicator();
        updateBatteryTheme();
    });
    connect(m_warningTimer, &QTimer::timeout, this, &DeviceInfoWidget::showNextWarningMessage);

    m_contextMenu = new QMenu(this);
    QAction *copy = m_contextMenu->addAction(tr("Copy Device Info"));
    copy->setShortcut(QKeySequence());
    connect(copy, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(formatCopiedDeviceInfo(), QClipboard::Clipboard); });

    PropertySystem::PropertyManager *properties = PropertySystem::PropertyManager::instance();
    if (PropertySystem::IProperty *api = properties ? properties->getProperty(QStringLiteral("DeviceApiVersion"))
                                                    : nullptr) {
        // Keeps the text in a member as well as in the label, because updateDeviceInfo writes the
        // label again from that member.
        auto follow = [this](const QVariant &value) {
            m_apiVersionText = value.toString();
            m_api->setText(m_apiVersionText);
        };
        // Called once by hand, as valueChanged reports only later changes.
        follow(api->value());
        connect(api, &PropertySystem::IProperty::valueChanged, this, follow);
    }

    // Only the portable host has two temperatures to alternate between, so the timer stays idle
    // elsewhere.
    if (m_portableHost) {
        connect(m_temperatureToggleTimer, &QTimer::timeout, this, [this] {
            m_showCpuTemperature = !m_showCpuTemperature;
            updateDisplayedTemperature();
        });
        m_temperatureToggleTimer->start();
        updateDisplayedTemperature();
    }
}

DeviceInfoWidget::~DeviceInfoWidget() = default;

// The low two bytes are minor and patch, and everything above them is major: 0x00020706 gives
// "2.7.6". The major part is not masked, so 0x01020304 gives "258.3.4".
QString DeviceInfoWidget::parseVersion(uint version)
{
    return QStringLiteral("%1.%2.%3").arg(version >> 16).arg((version >> 8) & 0xFF).arg(version & 0xFF);
}

QWidget *DeviceInfoWidget::buildStatusArea()
{
    m_statusArea = new QWidget;
    m_statusArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QHBoxLayout *status = rowLayout(m_statusArea, 6);

    m_warning = new QLabel;
    m_warning->setObjectName(QStringLiteral("warnningStatus"));
    // With the Ignored policy a long warning does not widen the bar. The label takes whatever the
    // stretch leaves, and updateWarningLabelText cuts the text to that width.
    m_warning->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_warning->setMinimumWidth(0);
    m_warning->setWordWrap(false);
    m_warning->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status->addWidget(m_warning, 1);

    m_dynamicGroup = new QWidget;
    m_dynamicGroup->setObjectName(QStringLiteral("dynamicStatusGroup"));
    // Fixed to its contents, so the group needs a new layout pass whenever one of its labels
    // appears or goes; relayoutDynamicGroup does that.
    m_dynamicGroup->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QHBoxLayout *dynamic = rowLayout(m_dynamicGroup, 6);
    m_rlo = new QLabel(QStringLiteral("RLO"));
    m_rlo->setObjectName(QStringLiteral("rloIndicator"));
    m_rlo->hide();
    dynamic->addWidget(m_rlo);
    m_bandwidth = new QLabel;
    m_bandwidth->setObjectName(QStringLiteral("bandwidth"));
    m_bandwidth->hide();
    dynamic->addWidget(m_bandwidth);
    status->addWidget(m_dynamicGroup);
    return m_statusArea;
}

QWidget *DeviceInfoWidget::wrapUid()
{
    auto *holder = new QWidget;
    QHBoxLayout *layout = rowLayout(holder, 1);
    m_uid = valueLabel("uid", QStringLiteral("0"));
    layout->addWidget(m_uid);
    return holder;
}

// The link the instrument is on. It stays in sight in both display modes and while
// the state label tells of a connection in trouble; the state text gives way to it.
QWidget *DeviceInfoWidget::buildLinkGroup()
{
    auto *group = new QWidget;
    group->setObjectName(QStringLiteral("linkGroup"));
    group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QHBoxLayout *link = rowLayout(group, 6);
    link->setContentsMargins(6, 0, 0, 0);
    // Hidden at first like the two indicators; setInterfaceSeparatorVisibility shows it as soon as
    // one of them is shown.
    m_interfaceLine = separator("line_interface");
    m_interfaceLine->hide();
    link->addWidget(m_interfaceLine);
    m_gnss = new QLabel;
    m_gnss->setObjectName(QStringLiteral("gnssIndicator"));
    m_gnss->setFixedSize(22, 22);
    m_gnss->setAlignment(Qt::AlignCenter);
    m_gnss->hide();
    link->addWidget(m_gnss, 0, Qt::AlignVCenter);
    m_interface = new QLabel;
    m_interface->setObjectName(QStringLiteral("interfaceIndicator"));
    m_interface->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_interface->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_interface->hide();
    link->addWidget(m_interface);
    return group;
}

QWidget *DeviceInfoWidget::buildTemperatureGroup(const QString &unitText)
{
    auto *group = new QWidget;
    QHBoxLayout *layout = rowLayout(group, 1);
    m_temperature = new QLabel(QStringLiteral("-"));
    m_temperature->setObjectName(QStringLiteral("temperature"));
    m_temperature->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_temperature->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_temperature);
    m_temperatureUnit = new QLabel(unitText);
    m_temperatureUnit->setObjectName(QStringLiteral("temperature_1"));
    m_temperatureUnit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(m_temperatureUnit);
    return group;
}

// Installs the outer layout on the widget itself and returns it for the caller to fill, so it must
// run first and only once.
QHBoxLayout *DeviceInfoWidget::buildStateLabel()
{
    auto *outer = new QHBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(15, 0, 15, 0);
    m_state = new StateLabel(tr("Disconnected"));
    m_state->setObjectName(QStringLiteral("deviceState"));
    m_state->setProperty(kStateProperty, QStringLiteral("disconnected"));
    outer->addWidget(m_state);
    return outer;
}

QHBoxLayout *DeviceInfoWidget::buildIdentityGroup()
{
    m_identityGroup = new QWidget;
    m_identityGroup->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QHBoxLayout *identity = rowLayout(m_identityGroup, 6);
    identity->addWidget(wrapUid());
    return identity;
}

void DeviceInfoWidget::buildUi()
{
    QHBoxLayout *outer = buildStateLabel();
    outer->addWidget(buildStatusArea(), 1);
    outer->addSpacing(6);

    QHBoxLayout *identity = buildIdentityGroup();
    identity->addWidget(separator("line_2"));
    m_model = valueLabel("model", QStringLiteral("0"));
    identity->addWidget(m_model);
    identity->addWidget(separator("line_3"));
    m_hardware = addPair(identity, "label_6", "H:", "hardware", QStringLiteral("0"));
    identity->addWidget(separator("line_4"));
    m_mfw = addPair(identity, "label_8", "M:", "mfwVersion", QStringLiteral("0.0.0"));
    identity->addWidget(separator("line_5"));
    m_ffw = addPair(identity, "label_9", "F:", "ffwVersion", QStringLiteral("0.0.0"));
    identity->addWidget(separator("line_6"));
    m_api = addPair(identity, "label_2", "A:", "apiVersion", QStringLiteral("0.0.0"));
    identity->addWidget(separator("line"));
    m_gui = addPair(identity, "label_3", "G:", "guiVersion", QStringLiteral("---"));
    outer->addWidget(m_identityGroup);
    outer->addWidget(buildLinkGroup());
    outer->addSpacing(6);
    outer->addWidget(buildTemperatureGroup(QString(kCelsius)));
}

// Leaves out the model, hardware, MFW and FFW labels that buildUi creates, and adds the battery
// group. Code that touches any of these must allow for null.
void DeviceInfoWidget::buildOmxUi()
{
    QHBoxLayout *outer = buildStateLabel();
    outer->addSpacing(6);
    outer->addWidget(buildStatusArea(), 1);
    outer->addSpacing(6);

    QHBoxLayout *identity = buildIdentityGroup();
    identity->addWidget(separator("line_6"));
    m_api = addPair(identity, "label_2", "A:", "apiVersion", QStringLiteral("0.0.0"));
    identity->addWidget(separator("line"));
    m_gui = addPair(identity, "label_3", "G:", "guiVersion", QStringLiteral("---"));
    outer->addWidget(m_identityGroup);
    outer->addWidget(buildLinkGroup());
    outer->addSpacing(6);
    outer->addWidget(buildTemperatureGroup(QString()));
    outer->addSpacing(6);

    m_batteryGroup = new QWidget;
    auto *battery = new QHBoxLayout(m_batteryGroup);
    battery->setContentsMargins(0, 0, 0, 1);
    battery->setSpacing(4);
    m_battery = new Controls::Battery;
    m_battery->setFixedSize(32, 16);
    m_battery->setValue(100);
    m_battery->setLowPowerAlert(true, 20, 10);
    battery->addWidget(m_battery);
    m_batteryPercentLabel = new QLabel(QStringLiteral("--"));
    m_batteryPercentLabel->setObjectName(QStringLiteral("batteryPercent"));
    battery->addWidget(m_batteryPercentLabel);
    m_batteryStatus = new QLabel(QStringLiteral("--"));
    m_batteryStatus->setObjectName(QStringLiteral("batteryStatus"));
    battery->addWidget(m_batteryStatus);
    // Stays hidden until setOmxBatteryVisible allows it.
    m_batteryGroup->setVisible(false);
    outer->addWidget(m_batteryGroup);
    updateBatteryTheme();
}

void DeviceInfoWidget::setWarningIntervalMs(int ms)
{
    // Restarting a running timer gives the warning on show one full new interval; an idle timer
    // picks the value up with the next warning.
    m_warningIntervalMs = ms;
    if (m_warningTimer->isActive())
        m_warningTimer->start(ms);
}

void DeviceInfoWidget::setTemperatureToggleIntervalMs(int ms)
{
    m_temperatureToggleTimer->setInterval(ms);
}

QString DeviceInfoWidget::convertDeviceName(ushort model) const
{
    return Utils::LocalConfigManager::getInstance()->resolveDeviceName(model);
}

// Qt does not evaluate style sheet selectors again when a dynamic property changes. Call this
// after each change of the state property, or the label keeps its former look.
void DeviceInfoWidget::repolishState()
{
    m_state->style()->unpolish(m_state);
    m_state->style()->polish(m_state);
}

void DeviceInfoWidget::updateDeviceInfo(const DeviceInfo &info)
{
    // Must compare before m_deviceInfo is replaced below: a lock seen on one device says nothing
    // about another.
    if (!info.connected || info.DeviceUID != m_deviceInfo.DeviceUID)
        m_gnssLocked = false;
    m_deviceInfo = info;
    // Needs the new m_deviceInfo already in place, since the indicators it refreshes read the link
    // and connection from there.
    updateDeviceConnectionSummary(info.connected);

    const bool connected = info.connected;
    if (!connected) {
        updateThroughputDisplay(0);
        if (!m_portableHost)
            setTemperatureDisplay(QStringLiteral("-"), QString(kCelsius));
    }
    // Shows only the first six hexadecimal digits: 0x1234567890 appears as "123456". The copied
    // text carries the whole id.
    if (m_uid)
        m_uid->setText(connected ? QString::number(info.DeviceUID, 16).left(6) : QStringLiteral("0"));
    if (m_model)
        m_model->setText(connected ? convertDeviceName(info.Model) : QStringLiteral("0"));
    if (m_hardware)
        m_hardware->setText(connected ? QString::number(info.HardwareVersion) : QStringLiteral("0.0.0"));
    if (m_mfw)
        m_mfw->setText(connected ? parseVersion(info.MFWVersion) : QStringLiteral("0.0.0"));
    if (m_ffw)
        m_ffw->setText(connected ? parseVersion(info.FFWVersion) : QStringLiteral("0.0.0"));
    m_api->setText(m_apiVersionText);

    // Only the device reading is dropped. The CPU temperature does not depend on the device, so it
    // can stay on display.
    if (m_portableHost && !connected) {
        m_deviceTemperature = -100.0;
        updateDisplayedTemperature();
    }
    updateRloIndicatorVisibility();
}

// While connected the state label is emptied and hidden, leaving its room to the rest of the bar.
// The throughput restarts from zero and returns with the next real-time status.
void DeviceInfoWidget::updateDeviceConnectionSummary(bool connected)
{
    if (connected) {
        m_state->setProperty(kStateProperty, QStringLiteral("connected"));
        repolishState();
        m_state->setStateText(QString());
        m_state->hide();
    } else {
        m_state->setProperty(kStateProperty, QStringLiteral("disconnected"));
        repolishState();
        m_state->setStateText(tr("Disconnected"));
        m_state->show();
        m_gnssLocked = false;
    }
    updateGnssIndicator();
    updateInterfaceIndicator();
    updateThroughputDisplay(0);
}

// Shows a passing state and leaves m_deviceInfo alone, so the identity labels keep their contents
// until the next updateDeviceInfo.
void DeviceInfoWidget::setDeviceStateText(const QString &text)
{
    m_state->show();
    m_state->setProperty(kStateProperty, QStringLiteral("connecting"));
    repolishState();
    m_state->setStateText(text);
    updateThroughputDisplay(0);
    m_gnssLocked = false;
    // An instrument still open (one that does not answer) keeps its link in sight.
    updateGnssIndicator();
    updateInterfaceIndicator();
}

void DeviceInfoWidget::updateDeviceRealTimeStatus(const DeviceRealTimeStatus &status)
{
    // The connection is taken from the last DeviceInfo, not from the status, so a status arriving
    // after a disconnect adds no readings.
    const bool connected = m_deviceInfo.connected;
    m_gnssLocked = connected && status.GNSS_LockState != 0;
    updateGnssIndicator();

    const int code = status.warnningCode;
    m_underruns = connected ? status.underruns : 0;
    // Only codes 15 to 18 light the RLO indicator: 16 is later shown as "RLO16", while 14 or 19 is
    // stored as 0 and shows nothing. Both members must be set before the display updates below
    // read them.
    m_lockOutCode = connected && code >= 15 && code <= 18 ? uint(code) : 0;

    if (m_portableHost) {
        // Has to be evaluated before the new reading is stored. While both temperatures stay
        // valid, the toggle timer alone refreshes the text, so a poll does not disturb the
        // alternation; a reading lost or regained redraws at once.
        const bool bothWereValid = validTemperature(m_deviceTemperature) && validTemperature(m_cpuTemperature);
        m_deviceTemperature = connected && validTemperature(status.temperature) ? status.temperature : -100.0;
        updateThroughputDisplay(connected ? status.throughputBps : 0);
        if (!validTemperature(m_deviceTemperature) || !validTemperature(m_cpuTemperature) || !bothWereValid)
            updateDisplayedTemperature();
    } else {
        if (!connected) {
            setTemperatureDisplay(QStringLiteral("-"), QString(kCelsius));
        } else if (!validTemperature(status.temperature)) {
            // A connected device without a reading shows blanks, which sets it apart from the "-"
            // of a disconnected one.
            setTemperatureDisplay(QStringLiteral(" "), QStringLiteral(" "));
            updateThroughputDisplay(status.throughputBps);
            updateRloIndicatorVisibility();
            return;
        } else {
            setTemperatureDisplay(QString::number(status.temperature, 'f', 1), QString(kCelsius));
        }
        updateThroughputDisplay(connected ? status.throughputBps : 0);
    }
    updateRloIndicatorVisibility();
}

// Takes the values of the host itself, so they are shown with or without a device. The redraw rule
// for the temperature is the same as in updateDeviceRealTimeStatus.
void DeviceInfoWidget::updatePlatformRuntimeStatus(const PlatformRuntimeStatus &status)
{
    if (!m_portableHost)
        return;
    setVisibleIfPresent(m_batteryGroup, m_batteryVisible);
    updateOmxBatteryDisplay(status);
    const bool bothWereValid = validTemperature(m_deviceTemperature) && validTemperature(m_cpuTemperature);
    m_cpuTemperature = status.cpuTemperatureValid ? status.cpuTemperatureCelsius : -100.0;
    if (!validTemperature(m_deviceTemperature) || !validTemperature(m_cpuTemperature) || !bothWereValid)
        updateDisplayedTemperature();
    updateRloIndicatorVisibility();
}

// With both readings valid the toggle flag picks one. With only one valid that one is shown
// whatever the flag says, and with none a dash without a unit.
void DeviceInfoWidget::updateDisplayedTemperature()
{
    if (!m_portableHost || !m_temperature || !m_temperatureUnit)
        return;
    const bool device = validTemperature(m_deviceTemperature);
    const bool cpu = validTemperature(m_cpuTemperature);
    if (!device && !cpu) {
        setTemperatureDisplay(QStringLiteral("-"), QString());
        return;
    }
    const bool showCpu = cpu && (!device || m_showCpuTemperature);
    const QString text = showCpu ? QStringLiteral("CPU %1").arg(m_cpuTemperature, 0, 'f', 1)
                                 : QStringLiteral("RFU %1").arg(m_deviceTemperature, 0, 'f', 1);
    setTemperatureDisplay(text, QString(kCelsius));
}

void DeviceInfoWidget::setTemperatureDisplay(const QString &value, const QString &unit)
{
    if (!m_temperature || !m_temperatureUnit)
        return;
    // Widened before the text is set, so the new value is not cut.
    updateTemperatureLabelWidth(value);
    m_temperature->setText(value);
    m_temperatureUnit->setText(unit);
}

void DeviceInfoWidget::updateTemperatureLabelWidth(const QString &text)
{
    const QFontMetrics metrics(m_temperature->font());
    // With a digit 8 pixels wide and 60 needed, a width from 60 to 68 is kept; 59 grows to 60 and
    // 69 shrinks to 60.
    const int needed = std::max(m_temperatureBaseWidth,
                                metrics.horizontalAdvance(QLatin1Char(' ')) + metrics.horizontalAdvance(text));
    const int current = m_temperature->minimumWidth();
    // Grows at once, shrinks only by more than a digit, so a ticking value does not jitter.
    if (current < needed || current > needed + metrics.horizontalAdvance(QLatin1Char('0'))) {
        m_temperature->setMinimumWidth(needed);
        m_temperature->updateGeometry();
    }
}

void DeviceInfoWidget::updateOmxBatteryDisplay(const PlatformRuntimeStatus &status)
{
    if (!m_battery || !m_batteryPercentLabel || !m_batteryStatus)
        return;
    if (status.batteryPercentValid) {
        m_batteryPercent = status.batteryPercent;
        m_battery->setValue(m_batteryPercent);
        m_batteryPercentLabel->setText(QString::number(m_batteryPercent) + QLatin1Char('%'));
    } else {
        // -1 marks an unknown charge; the icon is drawn empty and the label shows dashes instead
        // of "0%".
        m_batteryPercent = -1;
        m_battery->setValue(0);
        m_batteryPercentLabel->setText(QStringLiteral("--"));
    }
    QString state = QStringLiteral("--");
    // The remaining minutes appear only in state 1 and only when the lifetime is valid; otherwise
    // the dashes stay.
    if (status.batteryState == 3)
        state = tr("Full");
    else if (status.batteryState == 2)
        state = tr("Charging");
    else if (status.batteryState == 1 && status.batteryLifetimeValid)
        state = tr("%1 min").arg(status.batteryLifetimeMinutes);
    m_batteryStatus->setText(state);
    updateBatteryTheme();
}

void DeviceInfoWidget::updateBatteryTheme()
{
    if (m_battery)
        m_battery->setBorderColor(Controls::ThemeManager::instance()->isDark() ? Qt::white : Qt::black);
}

void DeviceInfoWidget::setOmxBatteryVisible(bool visible)
{
    // Remembered because updatePlatformRuntimeStatus applies it again with each update. On a host
    // that is not portable it stays false.
    m_batteryVisible = m_portableHost && visible;
    setVisibleIfPresent(m_batteryGroup, m_batteryVisible);
}

// Activates the parent layout at once instead of waiting for the event loop, because the warning
// text is then cut to the width this pass leaves for it.
void DeviceInfoWidget::relayoutDynamicGroup()
{
    if (m_dynamicGroup->layout())
        m_dynamicGroup->layout()->invalidate();
    m_dynamicGroup->updateGeometry();
    if (QWidget *parent = m_dynamicGroup->parentWidget()) {
        if (QLayout *layout = parent->layout()) {
            layout->invalidate();
            layout->activate();
        }
    }
    updateWarningLabelText();
}

void DeviceInfoWidget::updateThroughputDisplay(uint bytesPerSecond)
{
    if (!m_bandwidth)
        return;
    // Zero throughput and zero underruns leave the text empty and hide the label. If both are
    // present they share it, separated by two blanks.
    QString text = m_deviceInfo.connected && bytesPerSecond != 0
        ? Utils::normalize1K(bytesPerSecond, 2) + QStringLiteral("B/s")
        : QString();
    // Blocks of the running stream that did not reach the instrument.
    if (m_deviceInfo.connected && m_underruns != 0)
        text = (text.isEmpty() ? QString() : text + QStringLiteral("  ")) + tr("Underruns: %1").arg(m_underruns);
    m_bandwidth->setText(text);
    const bool visible = !text.isEmpty();
    // isVisibleTo ignores whether the bar itself is on screen, so the comparison also holds before
    // the first show. The layout pass below is needed only when the label appears or goes.
    if (m_bandwidth->isVisibleTo(this) == visible)
        return;
    m_bandwidth->setVisible(visible);
    relayoutDynamicGroup();
}

void DeviceInfoWidget::setInterfaceSeparatorVisibility()
{
    // isHidden reports the explicit hide only. isVisible would also be false while the window is
    // not shown, and the line would be missing afterwards.
    m_interfaceLine->setVisible(!m_interface->isHidden() || !m_gnss->isHidden());
}

void DeviceInfoWidget::updateInterfaceIndicator()
{
    QString text;
    if (m_deviceInfo.connected) {
        const QString &physical = m_deviceInfo.PhysicalInterface;
        if (physical == QLatin1String("USB")) {
            // A known bus speed replaces the name, so 3 gives "U3" and 0 gives "USB".
            text = m_deviceInfo.BusSpeed != 0 ? QStringLiteral("U%1").arg(m_deviceInfo.BusSpeed) : QStringLiteral("USB");
        } else if (physical == QLatin1String("ETH")) {
            const QString &display = m_deviceInfo.ConnectionDisplay;
            // Keeps what follows the last colon: "a:b" gives "ETH b". Without a colon lastIndexOf
            // returns -1, so mid starts at 0 and keeps the whole text.
            text = display.isEmpty() ? QStringLiteral("ETH")
                                     : QStringLiteral("ETH %1").arg(display.mid(display.lastIndexOf(QLatin1Char(':')) + 1));
        } else if (physical == QLatin1String("QS FP")) {
            text = QStringLiteral("QSFP");
        } else {
            text = physical;
        }
    }
    m_interface->setText(text);
    m_interface->setVisible(!text.isEmpty());
    setInterfaceSeparatorVisibility();
}

void DeviceInfoWidget::updateGnssIndicator()
{
    const bool dark = Controls::ThemeManager::instance()->isDark();
    // Drawn again only when what it shows changes, not on every poll.
    const GnssShown shown = !m_deviceInfo.connected ? GnssShown::Nothing
                            : m_gnssLocked          ? GnssShown::Locked
                            : dark                  ? GnssShown::UnlockedOnDark
                                                    : GnssShown::Unlocked;
    // The locked icon is the same in both themes, so a theme change redraws only the unlocked one.
    if (shown != m_gnssShown) {
        m_gnssShown = shown;
        if (shown == GnssShown::Nothing) {
            m_gnss->clear();
        } else {
            const QString path = m_gnssLocked ? QStringLiteral(":/Core/resource/image/gnss_lock.svg")
                                              : QStringLiteral(":/Core/resource/image/gnss_unlock.svg");
            QPixmap pixmap = QIcon(path).pixmap(22, 22);
            if (shown == GnssShown::UnlockedOnDark && !pixmap.isNull()) {
                // The unlocked icon is drawn dark; on the dark theme it is shown white.
                QPainter painter(&pixmap);
                // SourceIn paints only where the icon already has opacity, so the shape is kept
                // and just its colour changes.
                painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                painter.fillRect(pixmap.rect(), Qt::white);
            }
            m_gnss->setPixmap(pixmap);
            m_gnss->setProperty("gnssLocked", m_gnssLocked);
        }
    }
    m_gnss->setVisible(m_deviceInfo.connected);
    setInterfaceSeparatorVisibility();
}

// Shows the lock-out code only if there is room for it, and outside the portable host only in full
// mode. It depends on the code, the bandwidth label, the mode and the width, so it must run after
// a change to any of them.
void DeviceInfoWidget::updateRloIndicatorVisibility()
{
    if (!m_rlo || !m_statusArea)
        return;
    m_rlo->setText(m_lockOutCode != 0 ? QStringLiteral("RLO%1").arg(m_lockOutCode) : QStringLiteral("RLO"));
    bool show = false;
    const bool groupShown = m_dynamicGroup && !m_dynamicGroup->isHidden();
    if (m_lockOutCode != 0 && groupShown && (m_portableHost || m_displayMode == DeviceInfoDisplayMode::Full)) {
        const int available = m_statusArea->width();
        // The added pixels stand for the layout gaps of 6. An indicator 40 wide needs 46 alone, or
        // 40 + 100 + 12 = 152 beside a bandwidth label 100 wide.
        const int needed = m_bandwidth->isHidden() ? m_rlo->sizeHint().width() + 6
                                                   : m_rlo->sizeHint().width() + m_bandwidth->width() + 12;
        show = available >= needed;
    }
    // Leaves early when nothing changes, which spares a layout pass on each status update.
    if (m_rlo->isHidden() == !show)
        return;
    m_rlo->setVisible(show);
    relayoutDynamicGroup();
}

// On the portable host the mode is stored but hides nothing. Elsewhere compact drops the warning
// and the identity group.
void DeviceInfoWidget::applyDisplayMode(DeviceInfoDisplayMode mode)
{
    if (mode == m_displayMode)
        return;
    m_displayMode = mode;
    if (!m_portableHost) {
        const bool full = mode == DeviceInfoDisplayMode::Full;
        m_statusArea->setVisible(true);
        m_warning->setVisible(full);
        // The live read-outs (the streaming throughput and its like) stay in both modes:
        // compact leaves out only the identity, so a narrow window still shows them
        // beside the temperature.
        m_dynamicGroup->setVisible(true);
        m_identityGroup->setVisible(full);
        // The layout has to settle now, as the warning text and the RLO check below measure the
        // resulting widths.
        layout()->invalidate();
        layout()->activate();
    }
    updateWarningLabelText();
    updateRloIndicatorVisibility();
    updateGeometry();
}

void DeviceInfoWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateWarningLabelText();
    updateRloIndicatorVisibility();
}

void DeviceInfoWidget::contextMenuEvent(QContextMenuEvent *event)
{
    QWidget::contextMenuEvent(event);
    // popup returns at once, so status updates go on while the menu is open.
    m_contextMenu->popup(event->globalPos());
}

void DeviceInfoWidget::addWarnningMessage(const QString &text)
{
    // A text already waiting or on show is dropped, so a warning raised repeatedly does not fill
    // the queue.
    if (m_warningQueue.contains(text) || text == m_currentWarning)
        return;
    m_warningQueue.append(text);
    // An idle timer means nothing is on show, so the message appears at once; otherwise it waits
    // for its turn.
    if (!m_warningTimer->isActive())
        showNextWarningMessage();
}

// Advances the queue by one message. With A and B queued, normal mode shows A, then B, then clears
// the label and stops the timer. In loop mode each shown message goes back to the end, so after A
// the queue is B, A and the cycle goes on.
void DeviceInfoWidget::showNextWarningMessage()
{
    if (m_warningQueue.isEmpty()) {
        m_currentWarning.clear();
        m_warning->clear();
        m_warning->setToolTip(QString());
        if (!m_warningLoopMode)
            m_warningTimer->stop();
        return;
    }
    const QString next = m_warningQueue.takeFirst();
    m_warning->setStyleSheet(QStringLiteral("QLabel { color : orange; }"));
    // Must be set before updateWarningLabelText, which builds the label from it.
    m_currentWarning = next;
    updateWarningLabelText();
    if (m_warningLoopMode)
        m_warningQueue.append(next);
    m_warningTimer->start(m_warningIntervalMs);
}

void DeviceInfoWidget::removeWarnningMessage(const QString &text)
{
    // In loop mode the message on show also waits at the end of the queue, so it has to be removed
    // there too or it would return.
    m_warningQueue.removeAll(text);
    if (text == m_currentWarning) {
        m_currentWarning.clear();
        // The explicit stop is needed in loop mode, where showNextWarningMessage leaves the timer
        // running on an empty queue. If another message waits, that call starts the timer again.
        m_warningTimer->stop();
        showNextWarningMessage();
    }
}

// Leaves the timer alone: a message added while it still runs appears at the next timeout, not at
// once.
void DeviceInfoWidget::clearWarningQueue()
{
    m_warningQueue.clear();
    m_currentWarning.clear();
    m_warning->clear();
    m_warning->setToolTip(QString());
}

// Takes effect with the next message shown. One already on show when looping is switched on is not
// queued again, and those queued when it is switched off are each shown once more.
void DeviceInfoWidget::setWarningLoopMode(bool loop)
{
    m_warningLoopMode = loop;
}

// Fits the current warning to the label's width, with the whole text as tool tip when it is cut.
// Call it after any change of the text or the layout.
void DeviceInfoWidget::updateWarningLabelText()
{
    if (m_currentWarning.isEmpty()) {
        m_warning->clear();
        m_warning->setToolTip(QString());
        return;
    }
    const QString full = QLatin1Char(' ') + tr("Warning") + QStringLiteral(" : ") + m_currentWarning;
    int width = m_warning->contentsRect().width();
    if (width <= 0)
        width = m_warning->width();
    const QFontMetrics metrics(m_warning->font());
    // Too narrow even for the ellipsis: the label stays empty and the tool tip alone carries the
    // warning.
    if (width > 0 && width < metrics.horizontalAdvance(kEllipsis)) {
        m_warning->clear();
        m_warning->setToolTip(full);
        return;
    }
    // Without a width yet the text is set uncut; the next resize event cuts it to size.
    const QString shown = width > 0 ? metrics.elidedText(full, Qt::ElideRight, width) : full;
    m_warning->setText(shown);
    m_warning->setToolTip(shown != full ? full : QString());
}

// The portable layout has no hardware label, so that field falls back to "0.0.0". The MFW and FFW
// versions still come from m_deviceInfo, although that layout does not show them.
QString DeviceInfoWidget::formatCopiedDeviceInfo() const
{
    return formatDeviceInfoCopyText(m_deviceInfo, m_hardware ? m_hardware->text() : QStringLiteral("0.0.0"),
                                    m_api ? m_api->text() : QStringLiteral("0.0.0"),
                                    m_gui ? m_gui->text() : QStringLiteral("---"));
}

} // namespace Core
