/*
 * Keeps one child in its layout: the editor for the current business and kind, or a label where
 * there is no such editor. setBusiness stores the incoming state, rebuilds the child when the
 * business or kind differs, and applies the state when something relevant has changed. Edits
 * travel the other way: the editor's signals are wrapped in a request with the stored business id
 * and revision and sent out through changeRequested. The spacer functions at the end trim a newly
 * built editor's grids.
 */
#include "remotemodeditorhost.h"

#include <controls/switchbutton.h>

#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QSpacerItem>
#include <QVBoxLayout>

using namespace MinibarHelperProtocol;

QString normalizeEditorKind(const QString &text)
{
    // simplified also trims the ends and joins runs of blanks, so "  Multi   Tone " becomes
    // "multi-tone".
    return text.simplified().toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

QString resolveEditorKind(const QString &editorKind, const QString &businessName)
{
    const QString kind = normalizeEditorKind(editorKind);
    if (kind.isEmpty() || kind == QLatin1String("simple"))
        return normalizeEditorKind(businessName);
    return kind;
}

RemoteModEditorHost::RemoteModEditorHost(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    // The request type has to be registered before it can pass through a queued signal connection.
    qRegisterMetaType<ModChangeRequest>();
    setObjectName(QStringLiteral("remoteModEditorHost"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    rebuildEditor();
}

void RemoteModEditorHost::setBusiness(const QString &businessId, const QString &name, const QString &text,
                                      const QJsonObject &profile, const QString &editorKind,
                                      const QJsonObject &editorState, int revision, bool enabled)
{
    const QString kind = resolveEditorKind(editorKind, name);
    const bool sameEntry = businessId == m_businessId && kind == m_editorKind;
    bool apply = true;
    if (sameEntry) {
        // An unchanged snapshot is skipped so that the widgets are not refilled for nothing. After
        // a local action it is applied even if equal, because the widgets may already show the
        // user's edit while Core's state stayed as it was.
        apply = !m_stateApplied || profile != m_profile || editorState != m_editorState || enabled != m_lastEnabled
            || m_pendingLocalAction;
    }

    // Stored before rebuildEditor, which reads the id, kind and text. The revision is taken over
    // even when nothing is applied, so the next request names the latest one.
    m_businessId = businessId;
    m_businessName = name;
    m_businessText = text;
    m_profile = profile;
    m_editorKind = kind;
    m_editorState = editorState;
    m_revision = revision;

    if (!sameEntry)
        rebuildEditor();
    if (m_editor && apply) {
        m_editor->applyEditorState(profile, editorState, enabled);
        m_stateApplied = true;
        m_lastEnabled = enabled;
    }
    m_pendingLocalAction = false;
}

bool RemoteModEditorHost::numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const
{
    return m_editor && m_editor->numericFieldSpec(key, out);
}

void RemoteModEditorHost::setNumericEditActive(const QString &key, bool active)
{
    if (m_editor)
        m_editor->setNumericEditActive(key, active);
}

void RemoteModEditorHost::commitNumericValue(const QString &key, double value)
{
    if (m_editor)
        m_editor->commitNumericValue(key, value);
}

QString RemoteModEditorHost::placeholderText() const
{
    return m_placeholder ? m_placeholder->text() : QString();
}

void RemoteModEditorHost::rebuildEditor()
{
    // The new editor has been shown no state yet; clearing this makes the next setBusiness apply
    // one even if all values are equal.
    m_stateApplied = false;
    m_lastEnabled = false;
    delete m_editor.data();
    delete m_placeholder.data();
    m_editor.clear();
    m_placeholder.clear();

    if (!m_businessId.isEmpty())
        m_editor = createRemoteModEditor(m_editorKind, this);
    if (!m_editor) {
        const QString text = m_businessId.isEmpty() ? tr("Select a modulation item.")
                                                    : tr("No UI editor is available for %1.").arg(m_businessText);
        m_placeholder = new QLabel(text, this);
        m_placeholder->setAlignment(Qt::AlignCenter);
        m_placeholder->setMinimumHeight(60);
        m_layout->addWidget(m_placeholder);
        return;
    }

    // Replaces the margins the editor gave its own layout, so that editors sit alike in the host.
    if (QLayout *own = m_editor->layout())
        own->setContentsMargins(8, 8, 8, 8);
    m_layout->addWidget(m_editor);
    const bool compact = m_editorKind != QLatin1String("brisal");
    for (SwitchButton *button : m_editor->findChildren<SwitchButton *>())
        button->setCompactMode(compact);
    collapseTrailingSpacers(m_editor);

    // These connections end with the editor, so a rebuild has nothing to disconnect.
    connect(m_editor.data(), &RemoteModEditor::enabledEdited, this, &RemoteModEditorHost::onEditorEnabledEdited);
    connect(m_editor.data(), &RemoteModEditor::actionEdited, this, &RemoteModEditorHost::onEditorActionEdited);
    connect(m_editor.data(), &RemoteModEditor::numericEditRequested, this, &RemoteModEditorHost::numericEditRequested);
}

void RemoteModEditorHost::onEditorActionEdited(const QString &action, const QJsonObject &arguments)
{
    if (m_businessId.isEmpty() || action.isEmpty())
        return;
    ModChangeRequest request;
    request.businessId = m_businessId;
    request.expectedRevision = m_revision;
    request.action = action;
    request.args = arguments;
    // Set before the signal: a receiver may call setBusiness directly, which clears the flag
    // again.
    m_pendingLocalAction = true;
    emit changeRequested(request);
}

void RemoteModEditorHost::onEditorEnabledEdited()
{
    if (m_businessId.isEmpty())
        return;
    ModChangeRequest request;
    request.businessId = m_businessId;
    request.expectedRevision = m_revision;
    request.hasEnabled = true;
    request.enabled = m_editor && m_editor->isEnabledChecked();
    // Remembers what the switch now shows. If the next snapshot still has the old status, it
    // differs from this and setBusiness applies it, which sets the switch back.
    m_lastEnabled = request.enabled;
    emit changeRequested(request);
}

void collapseLastSpacer(QGridLayout *grid)
{
    if (!grid)
        return;
    QSpacerItem *last = nullptr;
    int lastRow = -1;
    int lastColumn = -1;
    for (int i = 0; i < grid->count(); ++i) {
        QSpacerItem *spacer = grid->itemAt(i)->spacerItem();
        if (!spacer)
            continue;
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        // The last row the spacer covers: one at row 3 spanning 2 rows ends at row 4 and wins over
        // one that ends at row 3. On a tie the column further right wins.
        const int end = row + qMax(rowSpan, 1) - 1;
        if (end > lastRow || (end == lastRow && column > lastColumn)) {
            last = spacer;
            lastRow = end;
            lastColumn = column;
        }
    }
    if (!last || last->sizeHint().height() <= 0)
        return;
    last->changeSize(last->sizeHint().width(), 0, last->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    // A layout does not notice changeSize by itself and would go on using its cached sizes.
    grid->invalidate();
}

void collapseTrailingSpacers(QWidget *editor)
{
    if (!editor)
        return;
    auto *own = qobject_cast<QGridLayout *>(editor->layout());
    collapseLastSpacer(own);
    for (QGridLayout *grid : editor->findChildren<QGridLayout *>()) {
        // The editor's own grid is also among its children and has been handled above; a second
        // pass is needless.
        if (grid != own)
            collapseLastSpacer(grid);
    }
    if (QLayout *layout = editor->layout()) {
        layout->invalidate();
        // Lays the form out at once instead of at the next event loop pass, so the geometry is
        // current when this returns.
        layout->activate();
    }
    editor->updateGeometry();
}
