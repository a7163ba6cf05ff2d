/*
 * Drives SequenceEditorController against real processes: a missing program, a running one, one
 * killed from outside and one ended by the controller. A small shell script stands in for the
 * editor, and processId() tells whether a call started something new.
 */
#include "messagecapture.h"

#include <core/shell/sequenceeditorcontroller.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using Core::Internal::SequenceEditorController;

class tst_SequenceEditor : public QObject
{
    Q_OBJECT

private slots:
    void defaultProgramLiesBesideTheApplication();
    void missingEditorStartsNothing();
    void oneEditorAtATime();

private:
    QString writeEditor(const QString &body);
    QTemporaryDir m_dir;
};

// Returns an empty path when the file cannot be written, so the caller has to check it before use.
QString tst_SequenceEditor::writeEditor(const QString &body)
{
    const QString path = m_dir.filePath(QStringLiteral("SequenceEditor.exe"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(QStringLiteral("#!/bin/sh\n%1\n").arg(body).toUtf8());
    file.close();
    // A newly written file is normally not executable, and the start would fail without the
    // owner's execute bit.
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

void tst_SequenceEditor::defaultProgramLiesBesideTheApplication()
{
    SequenceEditorController controller;
    QCOMPARE(controller.program(), QDir(QCoreApplication::applicationDirPath()).filePath("SequenceEditor.exe"));
}

void tst_SequenceEditor::missingEditorStartsNothing()
{
    SequenceEditorController controller(nullptr, m_dir.filePath(QStringLiteral("missing/SequenceEditor.exe")));
    CoreTest::WarningCapture log;
    controller.openSequenceEditor();
    QVERIFY(log.contains(QStringLiteral("editor process startDetached failed :  ")));
    QCOMPARE(controller.processId(), qint64(0));
    // The next use tries again; closing has nothing to end.
    log.clear();
    controller.openSequenceEditor();
    QVERIFY(log.contains(QStringLiteral("editor process startDetached failed")));
    controller.terminateSequenceEditor();
    QCOMPARE(controller.processId(), qint64(0));
}

void tst_SequenceEditor::oneEditorAtATime()
{
    // exec replaces the shell with sleep, so the process id the controller holds is that of the
    // sleeping process and signals reach it directly.
    const QString program = writeEditor(QStringLiteral("exec sleep 30"));
    QVERIFY(!program.isEmpty());
    SequenceEditorController controller(nullptr, program);
    controller.openSequenceEditor();
    const qint64 first = controller.processId();
    QVERIFY(first > 0);
    controller.openSequenceEditor();
    QCOMPARE(controller.processId(), first);

    // The user closes the editor: the next use starts a new one.
    QCOMPARE(::kill(pid_t(first), SIGTERM), 0);
    // The killed process may take a moment to vanish. The comma expression opens again on every
    // poll and succeeds once a new id appears.
    QTRY_VERIFY_WITH_TIMEOUT((controller.openSequenceEditor(), controller.processId() != first), 5000);
    const qint64 second = controller.processId();
    QVERIFY(second > 0);

    // Closing the application ends the editor it started: a later use finds it gone.
    controller.terminateSequenceEditor();
    // Ending the editor does not reset the stored id; the next open notices that the process is
    // gone.
    QCOMPARE(controller.processId(), second);
    controller.openSequenceEditor();
    QVERIFY(controller.processId() != second);
    controller.terminateSequenceEditor();
}

QTEST_MAIN(tst_SequenceEditor)
#include "tst_sequenceeditor.moc"
