/*
 * Exercises MessageDialog in both ways it can answer: through an answerer set with a static call,
 * which replies without the box being shown, and through the real box, whose buttons are clicked
 * or which is rejected. Answers land in local lists that the callbacks capture by reference, so
 * each callback has to run while its test function is still active. The answerer is state shared
 * by the tests, and cleanup() clears it between them. The last two tests also need windows that
 * get exposed and activated, because they check layout geometry and keyboard focus.
 */
#include <controls/baseunitadapter.h>
#include <controls/messagedialog.h>
#include <controls/touchnumkeyboard.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using Controls::MessageDialog;

class TstMessageDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and data row, failed ones included. An answerer
    // left in place would keep later dialogs from showing, and the one in the first test would
    // also hold references to locals that are gone.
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
        // WA_DeleteOnClose requires a heap object, and the QPointer turns null on deletion, which
        // lets the end of the test see that the unseen dialog was closed as well as answered.
        QPointer<MessageDialog> dialog = new MessageDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QList<QMessageBox::StandardButton> answers;
        dialog->showMessage(QStringLiteral("Exit?"), KV::Question, QMessageBox::Yes | QMessageBox::No,
                            [&](QMessageBox::StandardButton b) { answers << b; });
        QVERIFY(answers.isEmpty()); // never inside showMessage
        QVERIFY(!dialog->isVisible());
        // The answer comes from a later turn of the event loop, which QTRY_COMPARE keeps running
        // while it waits. Comparing the whole list also catches a second answer.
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
        // Pressing Escape in a QDialog calls reject(), so this row calls it directly. No button
        // was pressed, hence NoButton.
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
        // The test sets no title, so the text found here was supplied by the dialog itself.
        QVERIFY(!dialog.title().isEmpty());
        if (pressButton)
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
        else
            dialog.reject();
        QVERIFY(!dialog.isVisible());
        dialog.reject(); // a second close reports nothing more
        // The list holds one entry per callback run: {Close} or {NoButton}. A repeated report from
        // the second reject() would make it two entries long.
        QCOMPARE(answers, QList<int>{expected});
    }

    void emptyCallbackAndUnknownType()
    {
        MessageDialog::setAnswerer([](const MessageDialog &) { return QMessageBox::Ok; });
        MessageDialog dialog;
        // Set before showMessage() with a type that has no title of its own; the compare below
        // shows that such a type leaves the caller's title alone.
        dialog.setTitle(QStringLiteral("Note"));
        dialog.showMessage(QStringLiteral("x"), KV::EMsgType(42), QMessageBox::Ok, {});
        QCOMPARE(dialog.title(), QStringLiteral("Note"));
        // Attaching the spy after showMessage() is early enough, because the answerer's reply
        // closes the dialog only once the event loop runs. An empty callback must not stop that
        // close.
        QSignalSpy finished(&dialog, &QDialog::finished);
        QTRY_COMPARE(finished.count(), 1);
    }

    void execMessageReturnsThePressedButton()
    {
        // The reply depends on the buttons on offer: here Yes | Cancel contains Cancel, so Cancel
        // comes back. This shows that the buttons are already set when the answerer is asked.
        MessageDialog::setAnswerer([](const MessageDialog &dialog) {
            return dialog.buttons().testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : QMessageBox::Yes;
        });
        MessageDialog dialog;
        QCOMPARE(dialog.execMessage(QStringLiteral("Stream?"), KV::Question, QMessageBox::Yes | QMessageBox::Cancel),
                 QMessageBox::Cancel);
        QVERIFY(!dialog.isVisible());

        // Without an answerer the dialog runs modally until a button is pressed.
        MessageDialog::setAnswerer({});
        MessageDialog real;
        // Has to be queued before execMessage(), which blocks. The zero timer fires inside the
        // modal event loop and presses the button that ends it.
        QTimer::singleShot(0, &real, [&real] {
            real.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
        });
        QCOMPARE(real.execMessage(QStringLiteral("Too large."), KV::Information, QMessageBox::Close),
                 QMessageBox::Close);
    }

    // Each entry gives a button, its text and its own action. The action runs before the common
    // callback, and both run within click().
    void messageButtonsCarryTextsAndActions()
    {
        MessageDialog dialog;
        QStringList log;
        dialog.showMessage(QStringLiteral("Load failed."), KV::Warning,
                           {{QMessageBox::Ok, QStringLiteral("OK"), [&] { log << "ok action"; }},
                            {QMessageBox::Retry, QString(), [&] { log << "retry action"; }}},
                           [&](QMessageBox::StandardButton b) { log << QString::number(b); });
        auto *box = dialog.findChild<QDialogButtonBox *>();
        QCOMPARE(box->button(QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));
        // QDialogButtonBox and QMessageBox use the same values for their standard buttons, so a
        // button found by one enum can be compared with the other.
        QCOMPARE(box->button(QDialogButtonBox::Ok)->property("id").toInt(), int(QMessageBox::Ok));
        box->button(QDialogButtonBox::Ok)->click();
        // The order matters: first the action, then the callback with the button's number. An
        // entry from the Retry action would show that the wrong action ran.
        QCOMPARE(log, (QStringList{"ok action", QString::number(QMessageBox::Ok)}));
    }

    // A box whose text changes while it is open (a question that turns into a warning)
    // shows the new text whole: the label gets every line its width needs, inside the box.
    void aTextChangedWhileOpenIsShownWhole_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        const QString question = QStringLiteral("Whether to exit the application?");
        const QString warning = QStringLiteral("The instrument is not answering: if you exit now, its output may stay "
                                               "on, since the program cannot switch it off. Wait until it answers "
                                               "again to exit with the output off.\n\n")
                                + question;
        QTest::newRow("one line grows to five") << question << warning;
        // Starts from a text that already wraps, so the box has to grow from a height that was
        // itself computed for several lines.
        QTest::newRow("grows by a paragraph") << warning << warning + QStringLiteral("\n\n") + warning;
    }
    void aTextChangedWhileOpenIsShownWhole()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        MessageDialog dialog;
        dialog.showMessage(first, KV::Question, QMessageBox::Yes | QMessageBox::No, {});
        // The first text must be laid out and on screen before it changes; otherwise the second
        // would merely be part of the first layout.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.setText(second);
        QApplication::processEvents(); // what the layouts do on their own next turn comes too
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("messageText"));
        QVERIFY(label);
        QCOMPARE(label->text(), second);
        // heightForWidth() is the height the wrapped text needs at the label's present width. A
        // lower label would cut off its last lines.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(QStringLiteral("%1 px for %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
        // The label may be nested in other widgets, so its rectangle is mapped to the dialog's
        // coordinates before the two are compared.
        const QRect inBox(label->mapTo(&dialog, QPoint(0, 0)), label->size());
        QVERIFY2(dialog.rect().contains(inBox), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                               .arg(inBox.x()).arg(inBox.y()).arg(inBox.width())
                                                               .arg(inBox.height()).arg(dialog.width())
                                                               .arg(dialog.height())));
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        // QRect::bottom() is y + height - 1: a label at y 40 that is 100 high ends at 139, and
        // buttons placed right below it start at 140.
        QVERIFY(buttons->mapTo(&dialog, QPoint(0, 0)).y() >= inBox.bottom());
        dialog.reject();
    }

    // A box that arrives while the user types on a keypad waits for it: what is typed
    // after it arrived still goes into the entry, and the box comes once the keypad is done.
    void aBoxArrivingOverAnOpenKeypadLeavesTheEntry()
    {
        QWidget window;
        window.resize(480, 360);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *adapter = new Controls::PlainUnitAdapter;
        QPointer<Controls::TouchNumKeyboard> keypad = new Controls::TouchNumKeyboard(adapter, &window);
        keypad->setAttribute(Qt::WA_DeleteOnClose);
        QSignalSpy entered(adapter, &Controls::BaseUnitAdapter::editingFinished);
        keypad->open();
        // type() sends keys to whichever window has the focus, so the keypad must have it before
        // the first digit.
        QTRY_COMPARE(QGuiApplication::focusWindow(), keypad->windowHandle());
        // Keys go where the user's keyboard sends them: to the window that has the focus.
        const auto type = [](const QString &keys) {
            for (const QChar key : keys)
                QTest::keyClick(QGuiApplication::focusWindow(), key.toLatin1());
        };
        type(QStringLiteral("12"));

        // Declared after window and therefore destroyed before it, so the parent never tries to
        // delete a child that lives on the stack.
        MessageDialog box(&window);
        box.showMessage(QStringLiteral("Streaming stopped: the device did not accept the samples."), KV::Error,
                        QMessageBox::Close, {});
        // The focus settles on whichever window is on top.
        QTRY_COMPARE(QGuiApplication::focusWindow(), box.isVisible() ? box.windowHandle() : keypad->windowHandle());
        // Typed after the box arrived. Had the box taken the focus, this digit would be missing
        // from the entry.
        type(QStringLiteral("3"));
        // Pressed only: the window that takes it goes away with it.
        QTest::keyPress(QGuiApplication::focusWindow(), Qt::Key_Return);
        QCOMPARE(entered.count(), 1);
        // 12 from before the box and 3 from after it make 123; a lost digit would give 12.
        QCOMPARE(entered.first().first().toDouble(), 123.0);

        // Return finishes the entry and closes the keypad, which is deleted from the event loop.
        // The waiting box may show only after that.
        QTRY_VERIFY(!keypad);
        QTRY_VERIFY(box.isVisible());
        box.reject();
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(TstMessageDialog)
#include "tst_messagedialog.moc"
