// The guard linked into every test program: a dialog or menu run with exec() that
// nobody answers fails the running test within seconds instead of hanging it, and
// one the test answers itself is left alone.

#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

class tst_ModalGuard : public QObject
{
    Q_OBJECT

private slots:
    void unansweredDialogFailsTheTest_data()
    {
        QTest::addColumn<bool>("menu");
        QTest::newRow("message box") << false;
        QTest::newRow("menu") << true;
    }

    void unansweredDialogFailsTheTest()
    {
        QFETCH(bool, menu);
        QElapsedTimer clock;
        clock.start();
        QEXPECT_FAIL("", "nobody answers it", Continue);
        if (menu) {
            QMenu popup;
            popup.addAction(QStringLiteral("Exit"));
            QCOMPARE(popup.exec(QPoint(10, 10)), nullptr);
        } else {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Minibar"),
                            QStringLiteral("Timed out while waiting for the minibar helper to become ready."),
                            QMessageBox::Ok);
            box.exec();
            QVERIFY(!box.isVisible());
        }
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    }

    void answeredDialogIsLeftAlone()
    {
        QDialog dialog;
        // Answered after the guard has looked at it a few times.
        QTimer::singleShot(700, &dialog, &QDialog::accept);
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(tst_ModalGuard)
#include "tst_modalguard.moc"
