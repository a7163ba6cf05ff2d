#pragma once

// Hosts the editor of the business chosen in the MOD popup: builds the editor
// for the business's editor kind, feeds it each snapshot's settings, and turns
// its edits into MOD change requests for Core.

#include "remotemodeditor.h"

#include <minibarprotocol/minibarrequests.h>

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QGridLayout;
class QLabel;
class QVBoxLayout;

// The kind text as editors are chosen by: simplified, lower case, blanks as "-".
QString normalizeEditorKind(const QString &text);
// The normalised editor kind, or the normalised business name when the kind is
// empty or "simple".
QString resolveEditorKind(const QString &editorKind, const QString &businessName);
// The editor for a resolved kind, or null when there is none.
RemoteModEditor *createRemoteModEditor(const QString &kind, QWidget *parent);

class RemoteModEditorHost : public QWidget
{
    Q_OBJECT
public:
    explicit RemoteModEditorHost(QWidget *parent = nullptr);

    // Called for every snapshot and for every pick of a business; enabled tells
    // whether the snapshot names this business as the enabled one.
    void setBusiness(const QString &businessId, const QString &name, const QString &text,
                     const QJsonObject &profile, const QString &editorKind, const QJsonObject &editorState,
                     int revision, bool enabled);

    bool numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const;
    void setNumericEditActive(const QString &key, bool active);
    void commitNumericValue(const QString &key, double value);

    RemoteModEditor *editor() const { return m_editor; }
    QString editorKind() const { return m_editorKind; }
    QString businessId() const { return m_businessId; }
    // The text shown in place of an editor; empty while an editor is shown.
    QString placeholderText() const;

signals:
    void changeRequested(const MinibarHelperProtocol::ModChangeRequest &request);
    void numericEditRequested(const QString &key, QAbstractButton *anchor);

private:
    void rebuildEditor();
    void onEditorActionEdited(const QString &action, const QJsonObject &arguments);
    void onEditorEnabledEdited();

    QVBoxLayout *m_layout;
    QString m_businessId;
    QString m_businessName;
    QString m_businessText;
    QJsonObject m_profile;
    QString m_editorKind;
    QJsonObject m_editorState;
    int m_revision = 0;
    QPointer<RemoteModEditor> m_editor;
    QPointer<QLabel> m_placeholder;
    bool m_stateApplied = false;
    bool m_lastEnabled = false;
    bool m_pendingLocalAction = false;
};

// Gives the last spacer of an editor's forms no height, so that a form sits at
// the top of the popup without a gap below it.
void collapseTrailingSpacers(QWidget *editor);
void collapseLastSpacer(QGridLayout *grid);
