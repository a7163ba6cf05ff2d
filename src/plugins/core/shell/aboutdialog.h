#pragma once

#include "../core_global.h"
#include "../txpipeline/deviceinfo.h"

#include <controls/dialog.h>

QT_BEGIN_NAMESPACE
class QGridLayout;
class QLabel;
class QMenu;
QT_END_NAMESPACE

namespace Core {

// What the software and the connected instrument are: model, ids, versions and,
// in debug mode, the live supply readings of the RF and USB ports.
class CORE_EXPORT AboutDialog : public Controls::Dialog
{
    Q_OBJECT

public:
    // settingsFile: where "Debug/DebugMode" is read; empty means
    // "../configuration/Settings.ini" beside the program.
    explicit AboutDialog(const QString &settingsFile = QString());
    ~AboutDialog() override;

    static QString parseVersion(quint32 version);
    static bool isDebugModeEnabled(const QString &settingsFile);
    // "%1V %2A %3W", each with three decimals.
    static QString formatPowerReading(double volts, double amperes);

    bool debugMode() const { return m_debugMode; }
    // The clipboard text of the context menu's copy action.
    QString copyText() const;

protected:
    void showEvent(QShowEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private slots:
    void onDeviceRealTimeStatusUpdated(Core::DeviceRealTimeStatus status);

private:
    void buildForm();
    void refreshDeviceInfo();
    void updatePowerRows(const DeviceRealTimeStatus &status);
    void fitWidthToContents();
    int powerTextWidth() const;
    QString resolveModelName() const;

    DeviceInfo m_info;
    QString m_apiVersion;
    DeviceRealTimeStatus m_status;
    QMenu *m_menu = nullptr;
    bool m_debugMode = false;

    QWidget *m_form = nullptr;
    QGridLayout *m_grid = nullptr;
    QList<QLabel *> m_captions;
    QList<QLabel *> m_values;
    QLabel *m_model = nullptr;
    QLabel *m_uid32 = nullptr;
    QLabel *m_uid = nullptr;
    QLabel *m_hcd = nullptr;
    QLabel *m_gui = nullptr;
    QLabel *m_api = nullptr;
    QLabel *m_fpga = nullptr;
    QLabel *m_mcu = nullptr;
    QLabel *m_bus = nullptr;
    QLabel *m_eio = nullptr;
    QLabel *m_rfPower = nullptr;
    QLabel *m_usbPower = nullptr;
};

} // namespace Core
