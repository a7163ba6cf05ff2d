#pragma once

#include "../core_global.h"

#include <QObject>
#include <QString>

#include <memory>

namespace ProcessControl {
class LaunchedProcess;
}

namespace Core {
namespace Internal {

// Starts the outside sequence editor beside the program, keeps one instance of it
// and ends it when the application closes. The started editor is kept by its
// process object from the start: an id alone could name an unrelated process once
// the editor has ended.
class CORE_EXPORT SequenceEditorController : public QObject
{
    Q_OBJECT

public:
    // `program` replaces "SequenceEditor.exe" in the program's folder (tests).
    explicit SequenceEditorController(QObject *parent = nullptr, const QString &program = QString());
    ~SequenceEditorController() override;

    QString program() const { return m_program; }
    // The id of the editor on record, 0 when none.
    qint64 processId() const;

public slots:
    // Starts the editor unless the one on record still runs.
    void openSequenceEditor();
    // Ends the editor this controller started, if it still runs.
    void terminateSequenceEditor();

private:
    QString m_program;
    std::unique_ptr<ProcessControl::LaunchedProcess> m_editor;
};

} // namespace Internal
} // namespace Core
