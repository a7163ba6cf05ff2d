#pragma once

// The helper's end of the minibar line protocol: the local socket to Core,
// lifecycle answers, and the window's edits as requests with their own time-out.

#include <minibarprotocol/minibarprotocol.h>
#include <minibarprotocol/minibarrequests.h>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QLocalSocket>
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QString>

class QTimer;

class MinibarClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultRequestTimeoutMs = 3000;

    explicit MinibarClient(QObject *parent = nullptr);
    ~MinibarClient() override;

    bool connectToServer(const QString &serverName, int timeoutMs);
    bool sendMessage(MinibarHelperProtocol::MessageType type, const QString &payload = QString());
    bool sendAuth(const QString &token);
    bool sendReady();
    // The request id, or 0 when nothing was sent.
    int sendRequest(const QString &command, const QJsonObject &args);

    // Tests shorten the wait for a response.
    void setRequestTimeoutMs(int ms) { m_requestTimeoutMs = ms; }
    int requestTimeoutMs() const { return m_requestTimeoutMs; }

    // (-1, -1) unless the payload is two decimal integers separated by a comma.
    static QPoint parseShowPoint(const QString &payload);

public slots:
    void requestRestore();
    void requestRf(bool enabled);
    void requestCenter(double hz);
    void requestLevel(double dbm, const QString &displayUnit);
    void requestSweep(const MinibarHelperProtocol::SweepChangeRequest &request);
    void requestMod(const MinibarHelperProtocol::ModChangeRequest &request);

signals:
    void showMiniBarRequested(QPoint topRight);
    void hideMiniBarRequested();
    void shutdownRequested();
    void snapshotReceived(QJsonObject snapshot);
    void requestStarted(int requestId);
    void requestFinished(int requestId);
    void requestError(int requestId, QString code, QString message);
    void rfRequestResolved(bool accepted, QJsonObject snapshot, QString errorCode);
    void centerRequestResolved(bool accepted, QJsonObject snapshot, QString errorCode);
    void levelRequestResolved(bool accepted, QJsonObject snapshot, QString errorCode);
    void sweepRequestResolved(bool accepted, QJsonObject snapshot, QString errorCode);
    void modEnabledRequestResolved(bool accepted, QJsonObject snapshot, QString errorCode);
    void protocolError(QString message);
    void disconnected();

private:
    enum Kind { RfKind, CenterKind, LevelKind, SweepKind, ModEnabledKind, KindCount };

    void onReadyRead();
    void onDisconnected();
    void handleMessage(const MinibarHelperProtocol::Message &message);
    void handleResponse(const QString &payload);
    bool finishRequest(int id);
    void onRequestTimeout(int id);
    // Takes the id out of every kind's set; the kinds that held it, in order.
    QVector<Kind> takeFromKinds(int id);
    void emitResolved(Kind kind, bool accepted, const QJsonObject &snapshot, const QString &errorCode);
    void resolveFailed(int id, const QString &code, const QString &message);
    void track(Kind kind, int id);

    QLocalSocket m_socket;
    QByteArray m_receiveBuffer;
    QHash<int, QTimer *> m_pendingTimers;
    QSet<int> m_kindIds[KindCount];
    int m_nextRequestId = 1;
    int m_latestRequestId = 0;
    int m_requestTimeoutMs = DefaultRequestTimeoutMs;
};
