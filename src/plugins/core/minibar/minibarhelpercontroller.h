#pragma once

#include "../core_global.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

QT_BEGIN_NAMESPACE
class QTimer;
class QWidget;
QT_END_NAMESPACE

namespace ProcessControl {
class SpawnedProcess;
}

namespace Core {
namespace Internal {

class LocalChannel;
class LocalListener;

// Core's end of the minibar session: the local server, the helper process and
// the authenticated channel. It hands the user interface between the main window
// and the minibar and passes the helper's requests on. GUI thread only.
class CORE_EXPORT MinibarHelperController : public QObject
{
    Q_OBJECT

public:
    enum State : int { Idle = 0, Starting = 1, Showing = 2, Visible = 3, Hiding = 4, Suspended = 5, ShutDown = 6 };
    enum HideReason : int { HelperRestoreRequest = 0, CoreRequest = 1 };

    static constexpr int DefaultWaitMs = 2000;
    static constexpr int ShutdownWaitMs = 1000;

    explicit MinibarHelperController(QWidget *mainWindow);
    ~MinibarHelperController() override;

    bool requestShow(QString *error);
    bool requestRestore(QString *error);
    void shutdown();

    bool isInMiniBarMode() const;
    bool isMiniBarShown() const;
    State state() const { return m_state; }
    bool isHelperReady() const { return m_helperReady; }
    bool isAuthenticated() const { return m_authenticated; }
    bool hasChannel() const { return m_channel != nullptr; }

    bool sendEvent(const QJsonObject &envelope);
    bool sendResponse(const QJsonObject &envelope);

    // The folder the helper program is started from; the application's folder by default.
    void setHelperDirectory(const QString &directory) { m_helperDirectory = directory; }
    // Tests change the waits for READY, VISIBLE and HIDDEN; KESTRAVA_MINIBAR_WAIT_MS, when
    // set, does so for the whole program.
    void setWaitInterval(int ms) { m_waitMs = ms; }
    // Shows a session failure to the user; a warning box by default.
    void setFailureNotifier(std::function<void(const QString &)> notifier) { m_notifier = std::move(notifier); }

    static QString serverName();

signals:
    void helperReadyChanged(bool ready);
    void miniBarVisibleChanged(bool visible);
    void mainRestoredFromHelper();
    void requestReceived(QJsonObject request);

private:
    bool requestSwitchToMiniBar(QString *error);
    bool requestHide(HideReason reason, QString *error);
    bool sendMessage(int type, const QString &payload = QString());
    void sendShowRequest();
    void restoreMainWindow();
    bool ensureListening(QString *error);
    void stopServer();
    bool startHelper(QString *error);
    void failSession(const QString &message);
    void notifyUser(const QString &message);
    void onHelperReadyRead();
    void handleLifecycleMessage(int type, const QString &payload);
    void onNewConnection();
    void onHelperDisconnected();
    void onHelperNotStarted(const QString &reason);
    void onProcessFinished(int exitCode, bool crashed);
    void onWaitTimeout();

    void dropChannel();
    void clearReadiness();
    void setPopupPromptsSuppressed(bool suppressed);
    void startWait();
    bool tokenMatches(const QString &candidate) const;

    QPointer<QWidget> m_mainWindow;
    // Made when first needed: Qt's network library is loaded then, not at start.
    LocalListener *m_server = nullptr;
    ProcessControl::SpawnedProcess *m_process = nullptr;
    LocalChannel *m_channel = nullptr;
    QTimer *m_waitTimer = nullptr;
    QByteArray m_receiveBuffer;
    QString m_serverName;
    QString m_token;
    Qt::WindowStates m_savedWindowState = Qt::WindowNoState;
    State m_state = Idle;
    HideReason m_hideReason = HelperRestoreRequest;
    bool m_authenticated = false;
    bool m_helperReady = false;
    bool m_showPending = false;
    bool m_stopRequested = false;
    QString m_helperDirectory;
    int m_waitMs = DefaultWaitMs;
    std::function<void(const QString &)> m_notifier;
};

} // namespace Internal
} // namespace Core
