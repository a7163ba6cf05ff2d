/*
 * Builds a grid of caption and value labels about the software and the connected device, and
 * refills it each time the dialog is shown. Device data is pulled from the property system on
 * show, while power readings are pushed by the DeviceManager signal and kept in m_status even when
 * the dialog is hidden. Both meet in updatePowerRows, which needs m_info refreshed first because
 * it compares the device id with the stamp on the status. The width is fitted last, since it is
 * measured from the label texts.
 */
#include "aboutdialog.h"

#include "../devicemanager/devicemanager.h"
#include "deviceinfowidget.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <utils/fileutils.h>
#include <utils/guicontext.h>
#include <utils/localconfigmanager.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace Core {

namespace {

// Stands for a wide reading in the layout: measuring it instead of the live text keeps the column
// still while the digits change.
const char kPowerSample[] = "9.999V 9.999A 99.999W";
constexpr int kMinimumContentWidth = 300;

// An invalid QVariant comes back both for a missing property and for one holding no value; pass
// exists to tell the two apart.
QVariant propertyValue(const char *name, bool *exists = nullptr)
{
    PropertySystem::PropertyManager *manager = PropertySystem::PropertyManager::instance();
    PropertySystem::IProperty *property = manager ? manager->getProperty(QLatin1String(name)) : nullptr;
    if (exists)
        *exists = property != nullptr;
    return property ? property->value() : QVariant();
}

int textAdvance(const QLabel *label)
{
    return label->fontMetrics().horizontalAdvance(label->text());
}

} // namespace

AboutDialog::AboutDialog(const QString &settingsFile)
    : Controls::Dialog(Utils::GUIContext::instance()->getMainWindow(), QString(), 4, QDialogButtonBox::NoButton)
{
    setHideWhenParentHidden(true);
    buildForm();
    setTitle(tr("About"));

    // Read once here, so a later change of the setting does not reach a dialog that already
    // exists.
    m_debugMode = isDebugModeEnabled(settingsFile.isEmpty()
                                         ? Utils::FileUtils::configurationPath(QStringLiteral("Settings.ini"))
                                         : settingsFile);
    // Indexes 10 and 11 are the captions of the RF Port and USB Port rows in buildForm's table;
    // adding or moving a row there means changing them here.
    for (QLabel *label : {m_captions.at(10), m_captions.at(11), m_rfPower, m_usbPower})
        label->setVisible(m_debugMode);
    m_gui->setText(applicationVersionText());
    // Holds only until the first show, when refreshDeviceInfo overwrites it.
    m_api->setText(QStringLiteral("0.0.0"));
    m_rfPower->setMinimumWidth(powerTextWidth());

    m_menu = new QMenu(this);
    QAction *copy = m_menu->addAction(tr("Copy Device Info"));
    copy->setShortcut(QKeySequence());
    connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(copyText()); });

    if (DeviceManager *manager = DeviceManager::instance())
        connect(manager, &DeviceManager::deviceRealTimeStatusUpdated, this,
                &AboutDialog::onDeviceRealTimeStatusUpdated);
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::buildForm()
{
    m_form = contentWidget();
    m_form->setObjectName(QStringLiteral("AboutDialog"));
    m_form->setWindowTitle(tr("Form"));
    m_form->resize(300, 230);
    m_form->setMinimumSize(300, 220);
    m_grid = new QGridLayout(m_form);
    m_grid->setObjectName(QStringLiteral("gridLayout"));
    m_grid->setContentsMargins(20, 20, 20, 20);
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 2);

    struct Row {
        const char *captionName;
        const char *caption;
        const char *valueName;
        const char *initial;
        QLabel **value;
    };
    // The table order sets both the grid row and the index in m_captions and m_values. The last
    // column points at the member that receives the value label, so the members are usable only
    // after this loop.
    const Row rows[] = {
        {"label", "Device_", "deviceModel", "TextLabel", &m_model},
        {"label_10", "UID32", "uid32", "TextLabel", &m_uid32},
        {"label_8", "UID64", "uid", "TextLabel", &m_uid},
        {"label_9", "HCD", "hcd", "TextLabel", &m_hcd},
        {"label_5", "GUI", "gui", "TextLabel", &m_gui},
        {"label_2", "API", "api", "TextLabel", &m_api},
        {"label_3", "FPGA", "fpga", "TextLabel", &m_fpga},
        {"label_4", "MCU", "mcu", "TextLabel", &m_mcu},
        {"label_6", "BUS", "bus", "TextLabel", &m_bus},
        {"label_11", "EIO", "eio", "TextLabel", &m_eio},
        {"RFPwrlabel", "RF Port", "RFPwrValueLabel", "--", &m_rfPower},
        {"USBPwrLabel", "USB Port", "USBPwrValueLabel", "--", &m_usbPower},
    };
    int row = 0;
    for (const Row &r : rows) {
        auto *caption = new QLabel(QLatin1String(r.caption), m_form);
        caption->setObjectName(QLatin1String(r.captionName));
        auto *value = new QLabel(QLatin1String(r.initial), m_form);
        value->setObjectName(QLatin1String(r.valueName));
        m_grid->addWidget(caption, row, 0);
        m_grid->addWidget(value, row, 1);
        m_captions.append(caption);
        m_values.append(value);
        *r.value = value;
        ++row;
    }
}

QString AboutDialog::parseVersion(quint32 version)
{
    return DeviceInfoWidget::parseVersion(version);
}

bool AboutDialog::isDebugModeEnabled(const QString &settingsFile)
{
    QSettings settings(settingsFile, QSettings::IniFormat);
    return settings.value(QStringLiteral("Debug/DebugMode"), false).toBool();
}

// The power is computed, not measured: 5.0 volts and 0.5 amperes give "5.000V 0.500A 2.500W".
QString AboutDialog::formatPowerReading(double volts, double amperes)
{
    return QStringLiteral("%1V %2A %3W")
        .arg(volts, 0, 'f', 3)
        .arg(amperes, 0, 'f', 3)
        .arg(volts * amperes, 0, 'f', 3);
}

int AboutDialog::powerTextWidth() const
{
    return m_rfPower->fontMetrics().horizontalAdvance(QLatin1String(kPowerSample)) + 2;
}

QString AboutDialog::resolveModelName() const
{
    return Utils::LocalConfigManager::getInstance()->resolveDeviceName(m_info.Model);
}

void AboutDialog::refreshDeviceInfo()
{
    // The property may hold a null pointer, which is handled below like a device that is not
    // connected.
    const QSharedPointer<DeviceInfo> info = propertyValue("DeviceInfo").value<QSharedPointer<DeviceInfo>>();
    bool apiExists = false;
    const QVariant api = propertyValue("DeviceApiVersion", &apiExists);
    m_apiVersion = apiExists ? api.toString() : QString();
    m_api->setText(m_apiVersion);

    // Copied by value, so the copy action and the power rows keep working on this snapshot until
    // the next show.
    m_info = info ? *info : DeviceInfo();
    // The GUI and API labels are left out because they describe the software and stay filled
    // without a device.
    const QList<QLabel *> deviceLabels{m_model, m_uid, m_uid32, m_hcd, m_fpga, m_mcu, m_bus, m_eio};
    if (!info || !info->connected) {
        for (QLabel *label : deviceLabels)
            label->setText(QStringLiteral("-"));
        return;
    }
    m_model->setText(resolveModelName());
    // Hexadecimal without prefix or padding, so an id of 0x00AB reads "ab".
    m_uid->setText(QString::number(m_info.DeviceUID, 16));
    m_uid32->setText(QString::number(m_info.DeviceUID32, 16));
    m_hcd->setText(QString::number(m_info.HardwareVersion));
    m_fpga->setText(parseVersion(m_info.FFWVersion));
    m_mcu->setText(parseVersion(m_info.MFWVersion));
    m_bus->setText(parseVersion(m_info.BUSVersion));
    m_eio->setText(parseVersion(m_info.EIOVersion));
}

void AboutDialog::updatePowerRows(const DeviceRealTimeStatus &status)
{
    // The id must be nonzero, otherwise an empty status would match an empty device record, and it
    // must equal the stamp so that readings of a previous device are not shown for the current
    // one.
    const bool sameDevice = m_info.connected && m_info.DeviceUID != 0 && m_info.DeviceUID == status.uidStamp
        && status.connected;
    // A reading at or below -1.0 counts as absent, while -0.5 is still shown. One absent reading
    // blanks both rows, not just its own.
    if (!sameDevice || status.rfVoltage <= -1.0 || status.rfCurrent <= -1.0 || status.usbVoltage <= -1.0
        || status.usbCurrent <= -1.0) {
        m_rfPower->setText(QStringLiteral("--"));
        m_usbPower->setText(QStringLiteral("--"));
        return;
    }
    m_rfPower->setText(formatPowerReading(status.rfVoltage, status.rfCurrent));
    m_usbPower->setText(formatPowerReading(status.usbVoltage, status.usbCurrent));
}

void AboutDialog::onDeviceRealTimeStatusUpdated(DeviceRealTimeStatus status)
{
    // Stored even while hidden, so that showEvent has the latest readings at once.
    m_status = status;
    if (isVisible())
        updatePowerRows(m_status);
}

void AboutDialog::showEvent(QShowEvent *event)
{
    // The order matters: updatePowerRows checks the status against the m_info that this call
    // loads.
    refreshDeviceInfo();
    updatePowerRows(m_status);
    Controls::Dialog::showEvent(event);
    fitWidthToContents();
    // Once more after the layout has settled.
    QTimer::singleShot(0, this, &AboutDialog::fitWidthToContents);
}

// Sums the widest value, the widest caption, the spacing and the margins. With 180 + 60 + 6 + 20 +
// 20 = 286 the minimum of 300 wins; a value of 240 gives 346 and widens the dialog.
void AboutDialog::fitWidthToContents()
{
    const int powerWidth = powerTextWidth();
    m_rfPower->setMinimumWidth(powerWidth);
    int valueWidth = 0;
    // The RF row counts with its sample width, not its present text, so "--" does not make the
    // dialog narrower than a reading needs.
    for (const QLabel *label : qAsConst(m_values))
        valueWidth = std::max(valueWidth, label == m_rfPower ? powerWidth : textAdvance(label));
    int captionWidth = 0;
    for (const QLabel *label : qAsConst(m_captions))
        captionWidth = std::max(captionWidth, textAdvance(label));
    // QGridLayout reports -1 for a spacing it cannot give as one number, hence the fallback and
    // the clamp to zero in the sum.
    int spacing = m_grid->horizontalSpacing();
    if (spacing < 0)
        spacing = m_grid->spacing();
    const QMargins margins = m_grid->contentsMargins();
    const int total = valueWidth + captionWidth + std::max(spacing, 0) + margins.left() + margins.right();

    m_form->setMinimumWidth(std::max(total, kMinimumContentWidth));
    setMinimumWidth(m_form->minimumWidth());
    m_grid->invalidate();
    m_grid->activate();
    m_form->adjustSize();
    adjustSize();
    resize(std::max(width(), minimumWidth()), height());
}

void AboutDialog::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_menu) {
        Controls::Dialog::contextMenuEvent(event);
        return;
    }
    m_menu->exec(event->globalPos());
    event->accept();
}

// Works on what the last show loaded, since m_info and m_apiVersion are set only in
// refreshDeviceInfo.
QString AboutDialog::copyText() const
{
    return formatDeviceInfoCopyText(m_info, m_hcd->text(), m_apiVersion, m_gui->text());
}

} // namespace Core
