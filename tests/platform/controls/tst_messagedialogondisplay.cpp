// A box on a real X display under a window manager (tst_messagedialogondisplay.sh runs
// it): a text changed while the box is open grows the box where it stands.

#include <controls/messagedialog.h>

#include <QApplication>
#include <QProcess>
#include <QTest>

using Controls::MessageDialog;

namespace {

// The window's client area as the X server has it, read by xdotool; null when unread.
QRect onDisplay(const QWidget *window)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window->winId())});
    if (!xdotool.waitForFinished(10000) || xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0)
        return {};
    QMap<QString, int> values;
    for (const QByteArray &line : xdotool.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() == 2)
            values.insert(QString::fromLatin1(pair.at(0)), pair.at(1).toInt());
    }
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                 values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
}

} // namespace

class TstMessageDialogOnDisplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void aTextChangedWhileOpenKeepsTheBoxInPlace()
    {
        const QString question = QStringLiteral("Whether to exit the application?");
        const QString warning = QStringLiteral("The instrument is not answering: if you exit now, its output may stay "
                                               "on, since the program cannot switch it off. Wait until it answers "
                                               "again to exit with the output off.\n\n")
                                + question;
        QWidget window;
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        // The window manager frames each new box while the toolkit reads where it is: some
        // rounds give that race the chance to leave the toolkit a stale place.
        for (int round = 0; round < 20; ++round) {
            MessageDialog box(&window);
            box.showMessage(question, KV::Question, QMessageBox::Yes | QMessageBox::No, {});
            QVERIFY(QTest::qWaitForWindowExposed(&box, 30000));
            const QRect before = onDisplay(&box);
            QVERIFY(before.isValid());
            box.setText(warning);
            QVERIFY(box.height() > before.height());
            QTRY_COMPARE_WITH_TIMEOUT(onDisplay(&box).size(), box.size(), 10000);
            QVERIFY2(onDisplay(&box).topLeft() == before.topLeft(),
                     qPrintable(QStringLiteral("round %1: from %2,%3 to %4,%5").arg(round).arg(before.x())
                                    .arg(before.y()).arg(onDisplay(&box).x()).arg(onDisplay(&box).y())));
            QCOMPARE(box.geometry().topLeft(), before.topLeft());
            box.reject();
        }
    }
};

QTEST_MAIN(TstMessageDialogOnDisplay)
#include "tst_messagedialogondisplay.moc"
