/*
 * Declares the object that links the minibar protocol to live application state. Requests enter as
 * JSON through handleRequest(), while the RequestHandler overrides answer questions about that
 * state, change it and report success or an error by request id. The private slots-style handlers
 * follow device, sweep and configuration changes. Revision trackers, two timers and a snapshot
 * sequence number are shared between these paths, so they have to be used from one thread.
 */
#pragma once

#include "../core_global.h"

#include <minibarprotocol/minibardispatch.h>
#include <minibarprotocol/minibarrequests.h>

#include <QHash>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

// These types are only forward declared, so code that uses members of them needs their full
// headers.
class QWidget;

namespace PropertySystem {
class IProperty;
}

namespace Sweep {
class StepSweepPanel;
}

namespace Core {

class IBusiness;
class DeviceRealTimeStatus;

namespace Internal {

class MinibarHelperController;

// What the minibar helper talks to: carries its requests out against the global
// properties, the step sweep and the businesses, and keeps it informed with status
// snapshots. GUI thread only.
class CORE_EXPORT RemoteMinibarService : public QObject, private MinibarHelperProtocol::RequestHandler
{
    Q_OBJECT

public:
    static constexpr int SnapshotDelayMs = 50;
    static constexpr int DeviceCloseGraceMs = 2000;

    RemoteMinibarService(QObject *mainWindow, MinibarHelperController *controller, Sweep::StepSweepPanel *sweepPanel,
                         QObject *parent);
    ~RemoteMinibarService() override;

    void handleRequest(const QJsonObject &request);
    void scheduleSnapshot();
    // Public here although the interface is inherited privately, so holders of the service can
    // call it directly.
    void publishSnapshot() override;
    QJsonObject buildSnapshot(qint64 sequence);

    // Tests shorten the grace time after the device closed.
    void setDeviceCloseGrace(int ms) { m_deviceCloseTimer.setInterval(ms); }

private:
    // RequestHandler
    void sendSuccess(int id) override;
    void sendError(int id, const QString &code, const QString &message) override;
    bool hasOpenCurrentDevice() const override;
    bool hasRfProperty() const override;
    bool hasCenterProperty() const override;
    bool hasLevelProperty() const override;
    QString levelUnitText(const QString &unit) const override;
    void applyRf(bool enabled) override;
    void applyCenter(double hz) override;
    void applyLevel(double dbm, const QString &unit) override;
    bool hasSweepPanel() const override;
    int sweepRevision() const override;
    int configuredSweepPlan() const override;
    void applySweep(const MinibarHelperProtocol::SweepSettings &settings) override;
    bool hasModTarget(const QString &businessId) const override;
    // Not const, unlike sweepRevision(), so reading a revision may update the tracker.
    int modRevision(const QString &businessId) override;
    // Reports its outcome through the return value and actionError, whereas applySweep() returns
    // nothing.
    bool applyMod(const MinibarHelperProtocol::ModChangeRequest &request, QString *actionError) override;

    void sendSuccessWith(int id, const QJsonObject &snapshot);
    void applyNumeric(const QString &name, double value, const QString &unit);
    void applyModEnabled(IBusiness *business, bool enabled);
    void applyStreamingProfile(const QJsonObject &profile);
    void setPropertyValue(const QString &name, const QVariant &value);
    void onDeviceConfigurationDone(const QString &error);
    void onAppliedStateChanged();
    void onStepSweepStateChanged();
    void onCurrentDeviceOpenStateChanged(bool open);
    void onDeviceCloseGraceTimeout();
    void showMinibarForOpenDevice();
    void rebuildBusinessConnections();
    MinibarHelperProtocol::SweepSettings currentSweepRequest() const;
    QJsonObject businessItem(IBusiness *business);
    IBusiness *modTarget(const QString &businessId) const;
    bool sessionOpen() const;

    // Returned as a QPointer because a property can be destroyed while a caller still holds it;
    // test it before use.
    static QPointer<PropertySystem::IProperty> property(const QString &name);
    static QString propertyDisplayText(PropertySystem::IProperty *property);
    // The caller chooses the fallback, so different properties can have different default steps.
    static double propertyStep(PropertySystem::IProperty *property, double fallback);
    // The limits an entry of the property must keep; NaN for a side without one.
    static std::pair<double, double> entryLimits(PropertySystem::IProperty *property);
    // The property's finite entry limits into a snapshot section under the keys given.
    static void insertLimits(QJsonObject &section, PropertySystem::IProperty *property, QLatin1String minimumKey,
                             QLatin1String maximumKey);
    static QString normalizeLevelUnit(const QString &unit);

    // The service owns none of these three objects. Each pointer turns null when its object is
    // destroyed, so test it at every use, also in late timer or signal handlers.
    QPointer<QWidget> m_mainWindow;
    QPointer<MinibarHelperController> m_controller;
    QPointer<Sweep::StepSweepPanel> m_sweepPanel;
    QTimer m_snapshotTimer;
    QTimer m_deviceCloseTimer;
    qint64 m_snapshotSequence = 0;
    MinibarHelperProtocol::SweepRevisionTracker m_sweepRevision;
    int m_applyRevision = 0;
    // Starts true, so the state does not read as failed before anything was applied.
    bool m_applySucceeded = true;
    bool m_hiddenForDeviceClose = false;
    QMetaObject::Connection m_selectedProviderConnection;
    // The keys are plain pointers and do not keep a business alive. Remove an entry when its
    // business goes away: a new object may get the same address and would then match the old
    // connection.
    QHash<IBusiness *, QMetaObject::Connection> m_providerConnections;
    QHash<IBusiness *, QMetaObject::Connection> m_panelConnections;
    MinibarHelperProtocol::BusinessRevisionTracker m_businessRevisions;
};

} // namespace Internal
} // namespace Core
