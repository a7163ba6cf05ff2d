#pragma once

#include "../core_global.h"

#include <controls/dialog.h>

QT_BEGIN_NAMESPACE
class QPlainTextEdit;
QT_END_NAMESPACE

// The release notes shown once after an update.
class CORE_EXPORT ReleaseNotesDialog : public Controls::Dialog
{
    Q_OBJECT

public:
    explicit ReleaseNotesDialog(QWidget *parent = nullptr);

    // Appends the text and shows it from its first line.
    void setNotes(const QString &text);
    QString notes() const;

private:
    QPlainTextEdit *m_releaseNote;
};
