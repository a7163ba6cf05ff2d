// The helper program's start-up: its exit statuses, and the session it holds with
// a local server standing in for Core.

#include "buildfolders.h"

#include <helperstartup.h>
#include <minibarclient.h>

#include <minibarprotocol/localserverpath.h>
#include <minibarprotocol/minibarprotocol.h>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUuid>

using namespace MinibarHelperProtocol;

namespace {

// Placed as Core places its own server, so that it can listen whatever TMPDIR holds.
QString freshName()
{
    QString why;
    const QString path
        = localServerPath(QStringLiteral("tst-helper-startup-") + QUuid::createUuid().toString(QUuid::WithoutBraces), &why);
    if (path.isEmpty())
        qWarning("%s", qPrintable(why));
    return path;
}

// The lines a server socket received, read until `count` came or the time ran out.
QStringList readLines(QLocalSocket *socket, int count)
{
    QStringList lines;
    QByteArray buffer;
    QTest::qWaitFor(
        [&] {
            buffer += socket->readAll();
            Message message;
            while (takeMessage(buffer, &message) == TakeResult::MessageTaken)
                lines << (messageTypeToString(message.type) + QLatin1Char(' ') + message.payload).trimmed();
            return lines.size() >= count;
        },
        10000);
    return lines;
}

} // namespace

class tst_HelperStartup : public QObject
{
    Q_OBJECT

private slots:
    void invalidOptionsShowOneMessage_data();
    void invalidOptionsShowOneMessage();
    void programExitStatus_data();
    void programExitStatus();
    void announceFailures();
    void sessionWithCore();
};

void tst_HelperStartup::invalidOptionsShowOneMessage_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString marker = QStringLiteral("--kestrava-minibar-helper");
    QTest::newRow("no arguments") << QStringList{"helper"};
    QTest::newRow("host pid 0") << QStringList{"helper", marker, "--server", "s", "--token", "t", "--host-pid", "0"};
    QTest::newRow("no host pid") << QStringList{"helper", marker, "--server", "s", "--token", "t"};
    QTest::newRow("empty token") << QStringList{"helper", marker, "--server", "s", "--token", " ", "--host-pid", "9"};
    QTest::newRow("no marker") << QStringList{"helper", "--server", "s", "--token", "t", "--host-pid", "9"};
}

void tst_HelperStartup::invalidOptionsShowOneMessage()
{
    QFETCH(QStringList, arguments);
    QStringList shown;
    QTimer closer;
    closer.setInterval(10);
    connect(&closer, &QTimer::timeout, this, [&shown] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (box && box->isVisible()) {
                shown << box->windowTitle() << box->text();
                box->done(QMessageBox::Ok);
            }
        }
    });
    closer.start();
    QCOMPARE(MinibarHelper::runHelper(arguments), int(MinibarHelper::InvalidOptions));
    QCOMPARE(shown, (QStringList{"KestravaMiniBar", "KestravaMiniBar is started automatically by the main application."}));
}

void tst_HelperStartup::programExitStatus_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("status");
    QTest::newRow("nobody listens") << false << "t" << int(MinibarHelper::NoConnection);
    // A line feed would smuggle a second line in; such a token is never written.
    QTest::newRow("token holds a line feed") << true << "t\nREADY" << int(MinibarHelper::AuthNotWritten);
}

void tst_HelperStartup::programExitStatus()
{
    QFETCH(bool, listening);
    QFETCH(QString, token);
    QFETCH(int, status);
    QLocalServer server;
    const QString name = freshName();
    if (listening)
        QVERIFY(server.listen(name));
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(TestSupport::builtPath(QStringLiteral(KESTRAVA_HELPER_PATH)), helperLaunchArguments(name, token, 4242));
    QVERIFY(helper.waitForFinished(10000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), status);
}

void tst_HelperStartup::announceFailures()
{
    QLocalServer server;
    QVERIFY(server.listen(freshName()));

    // Core has gone before READY could follow AUTH.
    MinibarClient late;
    QVERIFY(late.connectToServer(server.serverName(), 3000));
    QVERIFY(server.waitForNewConnection(3000));
    server.nextPendingConnection()->abort();
    QCOMPARE(MinibarHelper::announceToCore(late, QStringLiteral("t")), int(MinibarHelper::ReadyNotWritten));

    // The helper has seen the connection drop before it could authenticate.
    MinibarClient dropped;
    QSignalSpy disconnected(&dropped, &MinibarClient::disconnected);
    QVERIFY(dropped.connectToServer(server.serverName(), 3000));
    QVERIFY(server.waitForNewConnection(3000));
    server.nextPendingConnection()->abort();
    QTRY_COMPARE(disconnected.size(), 1);
    QCOMPARE(MinibarHelper::announceToCore(dropped, QStringLiteral("t")), int(MinibarHelper::AuthNotWritten));
}

void tst_HelperStartup::sessionWithCore()
{
    QLocalServer server;
    QVERIFY(server.listen(freshName()));
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(TestSupport::builtPath(QStringLiteral(KESTRAVA_HELPER_PATH)), helperLaunchArguments(server.serverName(), token, 4242));
    QVERIFY(server.waitForNewConnection(10000));
    QLocalSocket *core = server.nextPendingConnection();
    QCOMPARE(readLines(core, 2), (QStringList{"AUTH " + token, "READY"}));

    core->write("SHOW_MINIBAR 800,40\nHIDE_MINIBAR\nSHOW_MINIBAR bad\n");
    core->flush();
    QCOMPARE(readLines(core, 3), (QStringList{"VISIBLE", "HIDDEN", "VISIBLE"}));

    core->write("SHUTDOWN\n");
    core->flush();
    QVERIFY(helper.waitForFinished(10000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);

    // A helper whose Core goes away ends as well.
    QProcess orphan;
    orphan.start(TestSupport::builtPath(QStringLiteral(KESTRAVA_HELPER_PATH)), helperLaunchArguments(server.serverName(), token, 4242));
    QVERIFY(server.waitForNewConnection(10000));
    QLocalSocket *gone = server.nextPendingConnection();
    QCOMPARE(readLines(gone, 2).size(), 2);
    gone->abort();
    QVERIFY(orphan.waitForFinished(10000));
    QCOMPARE(orphan.exitCode(), 0);
}

QTEST_MAIN(tst_HelperStartup)
#include "tst_helperstartup.moc"
