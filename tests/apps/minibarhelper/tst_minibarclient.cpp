// The helper's client against a local server standing in for Core.

#include <minibarclient.h>
#include <minibarprotocol/localserverpath.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace MinibarHelperProtocol;

class tst_MinibarClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void showPoint_data();
    void showPoint();
    void lifecycleCommandsAreAcknowledged();
    void events();
    void editRoundTrip_data();
    void editRoundTrip();
    void onlyTheLatestResponsePassesItsSnapshot();
    void refusalCarriesCoresCode();
    void timeoutThenLateResponse();
    void disconnectionFailsEveryPendingRequest();
    void unsentRequests();
    void oversizedMessageDropsTheConnection();

private:
    // Waits until the fake Core has received this many lines, decoded into m_lines.
    void receive(int count);
    void sendFromCore(const QByteArray &bytes);
    QJsonObject lastRequest();

    QLocalServer *m_server = nullptr;
    QLocalSocket *m_core = nullptr;
    MinibarClient *m_client = nullptr;
    QByteArray m_received;
    QVector<Message> m_lines;
};

void tst_MinibarClient::init()
{
    m_server = new QLocalServer;
    // Placed as Core places its own server, so that it can listen whatever TMPDIR holds.
    QString why;
    const QString path
        = localServerPath(QStringLiteral("tst-minibar-client-") + QUuid::createUuid().toString(QUuid::WithoutBraces), &why);
    QVERIFY2(!path.isEmpty(), qPrintable(why));
    QVERIFY2(m_server->listen(path), qPrintable(m_server->errorString()));
    m_client = new MinibarClient;
    QVERIFY(m_client->connectToServer(m_server->serverName(), 3000));
    QVERIFY(m_server->waitForNewConnection(3000));
    m_core = m_server->nextPendingConnection();
    QVERIFY(m_core);
    m_received.clear();
    m_lines.clear();
}

void tst_MinibarClient::cleanup()
{
    delete m_client;
    m_client = nullptr;
    delete m_server; // takes the accepted socket with it
    m_server = nullptr;
    m_core = nullptr;
}

void tst_MinibarClient::receive(int count)
{
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            m_received += m_core->readAll();
            Message message;
            while (takeMessage(m_received, &message) == TakeResult::MessageTaken)
                m_lines.append(message);
            return m_lines.size() >= count;
        }(),
        3000);
}

void tst_MinibarClient::sendFromCore(const QByteArray &bytes)
{
    m_core->write(bytes);
    m_core->flush();
}

QJsonObject tst_MinibarClient::lastRequest()
{
    if (m_lines.isEmpty() || m_lines.last().type != MessageType::Request)
        return {};
    return QJsonDocument::fromJson(m_lines.last().payload.toUtf8()).object();
}

void tst_MinibarClient::showPoint_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QPoint>("point");
    QTest::newRow("two numbers") << "100,20" << QPoint(100, 20);
    QTest::newRow("blanks and negative") << " -8 , 42 " << QPoint(-8, 42);
    QTest::newRow("semicolon") << "100;20" << QPoint(-1, -1);
    QTest::newRow("letters") << "1a,20" << QPoint(-1, -1);
    QTest::newRow("three numbers") << "1,2,3" << QPoint(-1, -1);
    QTest::newRow("empty part") << "1," << QPoint(-1, -1);
    QTest::newRow("empty") << "" << QPoint(-1, -1);
}

void tst_MinibarClient::showPoint()
{
    QFETCH(QString, payload);
    QFETCH(QPoint, point);
    QCOMPARE(MinibarClient::parseShowPoint(payload), point);
}

void tst_MinibarClient::lifecycleCommandsAreAcknowledged()
{
    QSignalSpy shows(m_client, &MinibarClient::showMiniBarRequested);
    QSignalSpy hides(m_client, &MinibarClient::hideMiniBarRequested);
    QSignalSpy shutdowns(m_client, &MinibarClient::shutdownRequested);
    sendFromCore("SHOW_MINIBAR 640,12\nSHOW_MINIBAR x\nHIDE_MINIBAR\nREQ {}\nSHUTDOWN\n");
    receive(3);
    const QVector<Message> lines = m_lines;
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0).type, MessageType::Visible);
    QCOMPARE(lines.at(1).type, MessageType::Visible);
    QCOMPARE(lines.at(2).type, MessageType::Hidden);
    QCOMPARE(shows.size(), 2);
    QCOMPARE(shows.at(0).at(0).toPoint(), QPoint(640, 12));
    QCOMPARE(shows.at(1).at(0).toPoint(), QPoint(-1, -1));
    QCOMPARE(hides.size(), 1);
    QCOMPARE(shutdowns.size(), 1);
}

void tst_MinibarClient::events()
{
    QSignalSpy snapshots(m_client, &MinibarClient::snapshotReceived);
    QSignalSpy errors(m_client, &MinibarClient::protocolError);
    sendFromCore("EVT {\"v\":1,\"seq\":1,\"event\":\"OTHER\",\"payload\":{\"a\":1}}\n"
                 "EVT {\"v\":1,\"seq\":2,\"event\":\"STAT:SNAP\",\"payload\":7}\n"
                 "EVT {not json\n"
                 "EVT {\"v\":1,\"seq\":3,\"event\":\"STAT:SNAP\",\"payload\":{\"seq\":3}}\n");
    QTRY_COMPARE(snapshots.size(), 1);
    QCOMPARE(snapshots.at(0).at(0).toJsonObject().value("seq").toInt(), 3);
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.at(0).at(0).toString().startsWith("Malformed minibar event: "));
}

void tst_MinibarClient::editRoundTrip_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QByteArray>("resolvedSignal");
    SweepChangeRequest sweep;
    sweep.expectedRevision = 4;
    ModChangeRequest mod;
    mod.businessId = QStringLiteral("{b}");
    mod.hasEnabled = true;
    mod.enabled = true;
    QTest::newRow("rf") << "rf" << "OUTP:STAT" << QJsonObject{{"enabled", true}}
                        << QByteArray(SIGNAL(rfRequestResolved(bool, QJsonObject, QString)));
    QTest::newRow("center") << "center" << "SOUR:FREQ:CENT" << QJsonObject{{"hz", 2.5e9}}
                            << QByteArray(SIGNAL(centerRequestResolved(bool, QJsonObject, QString)));
    QTest::newRow("level") << "level" << "SOUR:POW:LEV" << QJsonObject{{"dbm", -7.5}, {"levelUnit", "dBuV"}}
                           << QByteArray(SIGNAL(levelRequestResolved(bool, QJsonObject, QString)));
    QTest::newRow("sweep") << "sweep" << "SOUR:SWEEP:CONF" << sweepRequestArgsToJson(sweep)
                           << QByteArray(SIGNAL(sweepRequestResolved(bool, QJsonObject, QString)));
    QTest::newRow("mod") << "mod" << "SOUR:MOD:CONF" << modChangeRequestToJson(mod)
                         << QByteArray(SIGNAL(modEnabledRequestResolved(bool, QJsonObject, QString)));
}

void tst_MinibarClient::editRoundTrip()
{
    QFETCH(QString, edit);
    QFETCH(QString, command);
    QFETCH(QJsonObject, args);
    QFETCH(QByteArray, resolvedSignal);
    QSignalSpy resolved(m_client, resolvedSignal.constData());
    QSignalSpy rf(m_client, &MinibarClient::rfRequestResolved);
    QSignalSpy started(m_client, &MinibarClient::requestStarted);
    QSignalSpy finished(m_client, &MinibarClient::requestFinished);
    QSignalSpy snapshots(m_client, &MinibarClient::snapshotReceived);

    if (edit == "rf")
        m_client->requestRf(true);
    else if (edit == "center")
        m_client->requestCenter(2.5e9);
    else if (edit == "level")
        m_client->requestLevel(-7.5, QStringLiteral("dBuV"));
    else if (edit == "sweep")
        m_client->requestSweep(SweepChangeRequest{4, SweepSettings()});
    else {
        ModChangeRequest mod;
        mod.businessId = QStringLiteral("{b}");
        mod.hasEnabled = true;
        mod.enabled = true;
        m_client->requestMod(mod);
    }
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.at(0).at(0).toInt(), 1);
    receive(1);
    const QJsonObject request = lastRequest();
    QCOMPARE(request.value("v").toInt(), 1);
    QCOMPARE(request.value("id").toInt(), 1);
    QCOMPARE(request.value("cmd").toString(), command);
    QCOMPARE(request.value("args").toObject(), args);

    const QJsonObject snapshot{{"seq", 9}};
    sendFromCore("RSP " + QJsonDocument(makeResponse(1, snapshot)).toJson(QJsonDocument::Compact) + "\n");
    QTRY_COMPARE(resolved.size(), 1);
    QCOMPARE(resolved.at(0).at(0).toBool(), true);
    QCOMPARE(resolved.at(0).at(1).toJsonObject(), snapshot);
    QCOMPARE(resolved.at(0).at(2).toString(), QString());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(snapshots.size(), 1);
    if (edit != "rf")
        QCOMPARE(rf.size(), 0);
}

void tst_MinibarClient::onlyTheLatestResponsePassesItsSnapshot()
{
    QSignalSpy centers(m_client, &MinibarClient::centerRequestResolved);
    QSignalSpy levels(m_client, &MinibarClient::levelRequestResolved);
    QSignalSpy snapshots(m_client, &MinibarClient::snapshotReceived);
    m_client->requestCenter(1e9);
    m_client->requestLevel(-3, QString());
    receive(2);
    // The later request is answered first; the earlier answer must not overwrite it.
    sendFromCore("RSP " + toCompactJson(makeResponse(2, {{"seq", 2}})).toUtf8() + "\n"
                 + "RSP " + toCompactJson(makeResponse(1, {{"seq", 1}})).toUtf8() + "\n");
    QTRY_COMPARE(centers.size(), 1);
    QCOMPARE(levels.size(), 1);
    QCOMPARE(snapshots.size(), 1);
    QCOMPARE(snapshots.at(0).at(0).toJsonObject().value("seq").toInt(), 2);
}

void tst_MinibarClient::refusalCarriesCoresCode()
{
    QSignalSpy rf(m_client, &MinibarClient::rfRequestResolved);
    QSignalSpy errors(m_client, &MinibarClient::requestError);
    QSignalSpy protocolErrors(m_client, &MinibarClient::protocolError);
    m_client->requestRf(false);
    receive(1);
    sendFromCore("RSP [1]\n" + ("RSP " + toCompactJson(makeErrorResponse(1, "NOT_OPEN", "No device.")).toUtf8())
                 + "\n");
    QTRY_COMPARE(rf.size(), 1);
    QCOMPARE(rf.at(0).at(0).toBool(), false);
    QCOMPARE(rf.at(0).at(2).toString(), QStringLiteral("NOT_OPEN"));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0), (QVariantList{1, "NOT_OPEN", "No device."}));
    QCOMPARE(protocolErrors.size(), 1);
    QVERIFY(protocolErrors.at(0).at(0).toString().startsWith("Malformed minibar response: "));
}

void tst_MinibarClient::timeoutThenLateResponse()
{
    m_client->setRequestTimeoutMs(50);
    QSignalSpy levels(m_client, &MinibarClient::levelRequestResolved);
    QSignalSpy errors(m_client, &MinibarClient::requestError);
    QSignalSpy finished(m_client, &MinibarClient::requestFinished);
    QSignalSpy snapshots(m_client, &MinibarClient::snapshotReceived);
    m_client->requestLevel(0, QString());
    QTRY_COMPARE(levels.size(), 1);
    QCOMPARE(levels.at(0), (QVariantList{false, QJsonObject(), "TIMEOUT"}));
    QCOMPARE(errors.at(0), (QVariantList{1, "TIMEOUT", "Minibar request timed out."}));

    // Too late: nothing is resolved or shown, but a refusal is still reported.
    sendFromCore("RSP " + toCompactJson(makeResponse(1, {{"seq", 1}})).toUtf8() + "\n"
                 + "RSP " + toCompactJson(makeErrorResponse(1, "CONFLICT", "late")).toUtf8() + "\n");
    QTRY_COMPARE(errors.size(), 2);
    QCOMPARE(errors.at(1).at(1).toString(), QStringLiteral("CONFLICT"));
    QCOMPARE(levels.size(), 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(snapshots.size(), 0);
}

void tst_MinibarClient::disconnectionFailsEveryPendingRequest()
{
    QSignalSpy order(m_client, &MinibarClient::requestError);
    QSignalSpy finished(m_client, &MinibarClient::requestFinished);
    QSignalSpy rf(m_client, &MinibarClient::rfRequestResolved);
    QSignalSpy sweeps(m_client, &MinibarClient::sweepRequestResolved);
    QSignalSpy mods(m_client, &MinibarClient::modEnabledRequestResolved);
    bool errorsBeforeDisconnect = false;
    connect(m_client, &MinibarClient::disconnected, this, [&] { errorsBeforeDisconnect = order.size() == 3; });
    QSignalSpy disconnects(m_client, &MinibarClient::disconnected);
    m_client->requestRf(true);
    m_client->requestSweep(SweepChangeRequest());
    ModChangeRequest noEnabled;
    noEnabled.businessId = QStringLiteral("{b}");
    m_client->requestMod(noEnabled);
    receive(3);
    m_core->abort();
    QTRY_COMPARE(disconnects.size(), 1);
    QVERIFY(errorsBeforeDisconnect);
    QCOMPARE(finished.size(), 3);
    for (const QVariantList &error : order)
        QCOMPARE(error.at(1).toString(), QStringLiteral("TRANSPORT_ERROR"));
    QCOMPARE(rf.size(), 1);
    QCOMPARE(sweeps.size(), 1);
    QCOMPARE(mods.size(), 0);
}

void tst_MinibarClient::unsentRequests()
{
    MinibarClient unconnected;
    QSignalSpy errors(&unconnected, &MinibarClient::requestError);
    QSignalSpy started(&unconnected, &MinibarClient::requestStarted);
    QSignalSpy centers(&unconnected, &MinibarClient::centerRequestResolved);
    QSignalSpy mods(&unconnected, &MinibarClient::modEnabledRequestResolved);
    unconnected.requestCenter(1e9);
    ModChangeRequest noEnabled;
    unconnected.requestMod(noEnabled);
    QCOMPARE(centers.size(), 1);
    QCOMPARE(centers.at(0), (QVariantList{false, QJsonObject(), "TRANSPORT_ERROR"}));
    QCOMPARE(mods.size(), 0);
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors.at(0), (QVariantList{1, "TRANSPORT_ERROR", "Failed to send minibar request."}));
    // The id of an unsent request stays used.
    QCOMPARE(errors.at(1).at(0).toInt(), 2);
    QCOMPARE(started.size(), 0);
    QVERIFY(!unconnected.sendAuth(QStringLiteral("t")));
}

void tst_MinibarClient::oversizedMessageDropsTheConnection()
{
    QSignalSpy errors(m_client, &MinibarClient::protocolError);
    QSignalSpy disconnects(m_client, &MinibarClient::disconnected);
    sendFromCore(QByteArray(MaximumMessageSize + 1, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(disconnects.size(), 1, 10000);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Main process sent an oversized minibar protocol message."));
}

QTEST_MAIN(tst_MinibarClient)
#include "tst_minibarclient.moc"
