#include <controls/messagedialog.h>

#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

using Controls::MessageDialog;

class TstMessageDialog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { MessageDialog::setAnswerer({}); }

    void answererRepliesLaterWithoutShowing()
    {
        QString seenText;
        int seenType = -1;
        MessageDialog::setAnswerer([&](const MessageDialog &dialog) {
            seenText = dialog.text();
            seenType = dialog.messageType();
            return QMessageBox::No;
        });
        QPointer<MessageDialog> dialog = new MessageDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QList<QMessageBox::StandardButton> answers;
        dialog->showMessage(QStringLiteral("Exit?"), KV::Question, QMessageBox::Yes | QMessageBox::No,
                            [&](QMessageBox::StandardButton b) { answers << b; });
        QVERIFY(answers.isEmpty()); // never inside showMessage
        QVERIFY(!dialog->isVisible());
        QTRY_COMPARE(answers, QList<QMessageBox::StandardButton>{QMessageBox::No});
        QCOMPARE(seenText, QStringLiteral("Exit?"));
        QCOMPARE(seenType, int(KV::Question));
        QTRY_VERIFY(!dialog); // closed and deleted
    }

    void realDialogAnswersOnce_data()
    {
        QTest::addColumn<bool>("pressButton");
        QTest::addColumn<int>("expected");
        QTest::newRow("button") << true << int(QMessageBox::Close);
        QTest::newRow("escape") << false << int(QMessageBox::NoButton);
    }

    void realDialogAnswersOnce()
    {
        QFETCH(bool, pressButton);
        QFETCH(int, expected);
        MessageDialog dialog;
        QList<int> answers;
        dialog.showMessage(QStringLiteral("Broken"), KV::Error, QMessageBox::Close,
                           [&](QMessageBox::StandardButton b) { answers << int(b); });
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.title().isEmpty());
        if (pressButton)
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
        else
            dialog.reject();
        QVERIFY(!dialog.isVisible());
        dialog.reject(); // a second close reports nothing more
        QCOMPARE(answers, QList<int>{expected});
    }

    void emptyCallbackAndUnknownType()
    {
        MessageDialog::setAnswerer([](const MessageDialog &) { return QMessageBox::Ok; });
        MessageDialog dialog;
        dialog.setTitle(QStringLiteral("Note"));
        dialog.showMessage(QStringLiteral("x"), KV::EMsgType(42), QMessageBox::Ok, {});
        QCOMPARE(dialog.title(), QStringLiteral("Note"));
        QSignalSpy finished(&dialog, &QDialog::finished);
        QTRY_COMPARE(finished.count(), 1);
    }
};

QTEST_MAIN(TstMessageDialog)
#include "tst_messagedialog.moc"
