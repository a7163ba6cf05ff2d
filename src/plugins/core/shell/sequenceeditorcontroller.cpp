/*
 * Launches an external editor process and keeps its process object in m_editor, whose status is
 * asked before another launch. A record of an ended or missing process is dropped and a new start
 * follows, while a running process or an unknown state blocks the start.
 */
#include "sequenceeditorcontroller.h"

#include <processcontrol/launchedprocess.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

namespace Core {
namespace Internal {

using ProcessControl::LaunchedProcess;

SequenceEditorController::SequenceEditorController(QObject *parent, const QString &program)
    : QObject(parent)
    , m_program(program.isEmpty()
                    ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("SequenceEditor.exe"))
                    : program)
{
}

// Defined here, where LaunchedProcess is a complete type, which the unique_ptr needs in order to
// delete it.
SequenceEditorController::~SequenceEditorController() = default;

qint64 SequenceEditorController::processId() const
{
    return m_editor ? m_editor->processId() : 0;
}

void SequenceEditorController::openSequenceEditor()
{
    if (m_editor) {
        int exitCode = 0;
        switch (m_editor->status(&exitCode)) {
        case LaunchedProcess::Status::Running:
            qDebug() << "Process is running.";
            return;
        case LaunchedProcess::Status::Exited:
            m_editor.reset();
            qDebug() << "Process has exited with code:" << exitCode;
            break;
        case LaunchedProcess::Status::Unknown:
            // Nothing is known of it: starting a second one could double it.
            return;
        case LaunchedProcess::Status::NotStarted:
            qDebug() << "Process not found or access denied.";
            m_editor.reset();
            break;
        }
    }

    // Held locally until start() succeeds: m_editor is null by now, so after a failed start it
    // stays null and the next call tries again.
    auto editor = std::make_unique<LaunchedProcess>();
    QString error;
    if (!editor->start(m_program, {}, &error)) {
        qWarning().noquote() << "editor process startDetached failed :  " + error;
        return;
    }
    m_editor = std::move(editor);
}

void SequenceEditorController::terminateSequenceEditor()
{
    // The editor stays on record: the application is closing.
    if (m_editor)
        m_editor->terminate(1);
}

} // namespace Internal
} // namespace Core
