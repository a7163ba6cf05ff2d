/*
 * Shows plain text in a read-only box inside a fixed-size dialog. Each setNotes call appends to
 * what is already there, and notes returns the accumulated text.
 */
#include "releasenotesdialog.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

ReleaseNotesDialog::ReleaseNotesDialog(QWidget *parent)
    : Controls::Dialog(parent, QString(), Controls::TitleBar::Close, QDialogButtonBox::NoButton)
{
    QWidget *form = contentWidget();
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("ReleaseNotesDialog"));
    form->resize(546, 315);
    auto *layout = new QHBoxLayout(form);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    m_releaseNote = new QPlainTextEdit(form);
    m_releaseNote->setObjectName(QStringLiteral("releaseNote"));
    m_releaseNote->setReadOnly(true);
    layout->addWidget(m_releaseNote);
    form->setWindowTitle(QString());

    setTitle(tr("Update Info"));
    setFixedSize(1000, 618);
}

void ReleaseNotesDialog::setNotes(const QString &text)
{
    m_releaseNote->appendPlainText(text);
    QPointer<QPlainTextEdit> box = m_releaseNote;
    // Appending may scroll the box, so the return to the top waits for the next event loop pass.
    // The guarded pointer covers the box being destroyed before then.
    QTimer::singleShot(0, this, [box] {
        if (box)
            box->verticalScrollBar()->setValue(0);
    });
}

QString ReleaseNotesDialog::notes() const
{
    return m_releaseNote->toPlainText();
}
