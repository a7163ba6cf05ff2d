// The window's modulation side: the snapshot's "mod" section, the business menu,
// the popup with the business's remote editor and the MOD on/off pipeline.

#include "remoteminibarwindow.h"

#include "remotemodeditorhost.h"

#include <minibarprotocol/minibarprotocol.h>
#include <utils/translator.h>

#include <QAction>
#include <QDialog>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace Key = MinibarHelperProtocol::Key;

// Compares every field, both JSON objects and the revision included, so a new revision alone makes
// updateBusinesses rebuild the menu. A field added to the entry must be compared here too, or a
// change in it would not reach the stored list.
bool RemoteMiniBarWindow::BusinessEntry::operator==(const BusinessEntry &other) const
{
    return id == other.id && name == other.name && text == other.text && profile == other.profile
           && editorKind == other.editorKind && editorState == other.editorState && revision == other.revision;
}

// Replaces the stored MOD state as a whole: switch, enabled business and list. An empty section
// changes nothing. The list is stored before the popup is refreshed, because refreshModPopup looks
// its business up in it.
void RemoteMiniBarWindow::applyModSection(const QJsonObject &mod, int seq)
{
    if (mod.isEmpty())
        return;
    // Drops a section older than the last one applied. With m_modSeq at 7, a 6 is ignored while 7
    // and 8 are taken. A section with number 0 is applied regardless and leaves m_modSeq as it is.
    if (seq > 0 && m_modSeq > 0 && seq < m_modSeq)
        return;
    if (seq > 0)
        m_modSeq = seq;
    m_modEnabled = mod.value(Key::Enabled).toBool();
    m_enabledBusinessId = mod.value(Key::EnabledBusinessId).toString();

    QList<BusinessEntry> entries;
    const QJsonArray list = mod.value(Key::Businesses).toArray();
    for (const QJsonValue &value : list) {
        if (!value.isObject())
            continue;
        const QJsonObject object = value.toObject();
        BusinessEntry entry;
        entry.id = object.value(Key::Id).toString();
        entry.name = object.value(Key::Name).toString();
        // Text of nothing but white space becomes empty here, and the entry is then skipped below.
        entry.text = object.value(Key::Text).toString().simplified();
        entry.profile = object.value(Key::Profile).toObject();
        entry.editorKind = object.value(Key::EditorKind).toString(QStringLiteral("simple"));
        entry.editorState = object.value(Key::EditorState).toObject();
        entry.revision = object.value(Key::Revision).toInt();
        // The id links menu action, editor and request, and the text is the popup's title, so an
        // entry lacking either is left out.
        if (entry.id.isEmpty() || entry.text.isEmpty())
            continue;
        entries.append(entry);
    }
    updateBusinesses(entries);
    refreshModPopup();
}

// Stores the list and rebuilds the menu from it, or only renews the check marks when nothing
// changed. Replacing the list invalidates pointers that findBusiness returned earlier.
void RemoteMiniBarWindow::updateBusinesses(const QList<BusinessEntry> &entries)
{
    // The test for the menu matters on the first call: an empty list equals the initial one, yet
    // the menu must still be created and the MOD button disabled.
    if (entries == m_businesses && m_modMenu) {
        updateMenuChecks();
        return;
    }
    m_businesses = entries;
    if (!m_modMenu) {
        m_modMenu = new QMenu(this);
        m_modMenu->setObjectName(QStringLiteral("miniBarModMenu"));
        m_modMenu->setAttribute(Qt::WA_QuitOnClose, false);
        m_modMenu->setStyleSheet(modMenuStyleSheet(m_light));
        connect(m_modMenu, &QMenu::aboutToHide, this, [this] { armGuard(m_menuClosingGuard); });
        connect(m_modMenu, &QMenu::triggered, this, &RemoteMiniBarWindow::onModMenuTriggered);
    }
    // Clearing deletes the menu's actions, so an open menu is closed first.
    m_modMenu->hide();
    m_modMenu->clear();
    const bool chinese = Utils::Translator::settingValueForLanguage(Utils::Translator::instance()->currentLanguage())
                             .trimmed()
                             .toCaseFolded()
                         == QLatin1String("cn");
    for (const BusinessEntry &entry : qAsConst(m_businesses)) {
        // The name is the source text for the translation. The line breaks in the result suit a
        // button but not a menu row, and are taken out below.
        QString text = tr(entry.name.toUtf8().constData());
        if (chinese) {
            // Chinese is written without spaces between words, so the parts are joined directly.
            // In the other languages a break becomes one space: "A\nB" reads "A B".
            text.remove(QLatin1Char('\n'));
            text.remove(QLatin1Char('\r'));
            text.remove(QLatin1Char(' '));
        } else {
            text.replace(QLatin1Char('\n'), QLatin1Char(' '));
            text = text.simplified();
        }
        QAction *action = m_modMenu->addAction(text);
        action->setCheckable(true);
        // The action carries the id because its label is translated and cannot identify the
        // business.
        action->setData(entry.id);
    }
    updateMenuChecks();
    setButtonEnabled(m_modButton, !m_businesses.isEmpty());
    if (m_businesses.isEmpty())
        m_modMenu->hide();
}

// The business to show as enabled. A pending edit outranks the snapshot: if Core reports A and the
// user has just switched B on, this gives B. With a pending switch-off it is empty, which means
// none.
QString RemoteMiniBarWindow::effectiveEnabledBusinessId() const
{
    if (!m_pendingModEnable)
        return m_enabledBusinessId;
    return m_pendingModEnabledValue ? m_pendingModRequest.businessId : QString();
}

// Brings the check marks and the MOD button in line with the pending or reported state. setChecked
// does not emit triggered, so this cannot open an editor.
void RemoteMiniBarWindow::updateMenuChecks()
{
    if (m_modMenu) {
        const QString enabledId = effectiveEnabledBusinessId();
        const QList<QAction *> actions = m_modMenu->actions();
        for (QAction *action : actions)
            action->setChecked(!enabledId.isEmpty() && action->data().toString() == enabledId);
    }
    showSwitch(m_modButton, shownModEnabled(), m_modReading);
}

// Returns the first entry with this id, or null. The pointer goes into m_businesses and is valid
// only until updateBusinesses replaces the list.
const RemoteMiniBarWindow::BusinessEntry *RemoteMiniBarWindow::findBusiness(const QString &id) const
{
    for (const BusinessEntry &entry : m_businesses) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

void RemoteMiniBarWindow::onModClicked()
{
    // A click must not leave the button toggled.
    showSwitch(m_modButton, shownModEnabled(), m_modReading);
    if (!m_modButton->isEnabled() || !m_modMenu || m_modMenu->actions().isEmpty())
        return;
    // The sweep popup and the editor popup give way before the menu is shown or hidden.
    closeSweepPopup();
    closeModPopup();
    if (m_modMenu->isVisible()) {
        m_modMenu->hide();
        return;
    }
    const QSize size = m_modMenu->sizeHint().expandedTo(m_modMenu->minimumSizeHint());
    const int y = m_modButton->mapTo(this, QPoint(0, m_modButton->height() + 6)).y();
    const QPoint frame = frameGeometry().topLeft();
    // The menu's right edge lines up with the window's: with the frame at x 1000, a window 130
    // wide and a menu 200 wide, the left edge is 1000 + 130 - 200 = 930. Clamping may then shift
    // it.
    const QRect rect = clampRectToScreen(QRect(QPoint(frame.x() + width() - size.width(), frame.y() + y), size));
    m_modMenu->resize(rect.size());
    m_modMenu->move(rect.topLeft());
    m_modMenu->popup(rect.topLeft());
}

// Choosing a business opens its editor and does not switch the modulation on. That takes a change
// request from the editor itself.
void RemoteMiniBarWindow::onModMenuTriggered(QAction *action)
{
    const QString id = action ? action->data().toString() : QString();
    if (id.isEmpty())
        return;
    const BusinessEntry *entry = findBusiness(id);
    // The action's own check mark is overruled: only the enabled business is checked.
    updateMenuChecks();
    if (entry) {
        // A copy, because the pointer would dangle if the list were replaced while the popup is
        // being opened.
        const BusinessEntry copy = *entry;
        openModPopup(copy);
    }
}

// Each rule starts with the dialog's object name, so the sheet applies only inside this popup and
// depends on ensureModPopup setting that same name.
QString RemoteMiniBarWindow::modPopupStyleSheet() const
{
    const QString dialog = m_light ? QStringLiteral("#ffffff") : QStringLiteral("#000000");
    const QString border = m_light ? QStringLiteral("#bab4af") : QStringLiteral("#3E4349");
    const QString titleText = m_light ? QStringLiteral("#3c2a22") : QStringLiteral("#ffffff");
    const QString titleBackground = m_light ? QStringLiteral("#faf6f3") : QStringLiteral("#0001cf");
    const QString button = m_light ? QStringLiteral("#dad1ca") : QStringLiteral("#171a1f");
    const QString checked = m_light ? QStringLiteral("#63ACF6") : QStringLiteral("#2f536c");
    const QString on = m_light ? QStringLiteral("rgba(99,172,246,100)") : QStringLiteral("#00ce01");
    const QString off = m_light ? QStringLiteral("#c4bdb3") : QStringLiteral("#30373f");
    const QString command = m_light ? QStringLiteral("#3c2a22") : QStringLiteral("#ffffff");
    const QString popup = QStringLiteral("QDialog#miniBarHelperModPopup");
    return QStringLiteral(
               "%1 { background-color: %2; border: 1px solid %3; border-radius: 0px; }"
               "%1 QLabel#titleLabel { font-weight: bold; font-size: 16pt; color: %4; background-color: %5;"
               " padding-left: 5px; min-height: 33px; max-height: 33px; margin: 5px 8px 0px 8px; }"
               "%1 InfoButton, %1 LabelButton { background-color: %6; border: none; outline: none; }"
               "%1 InfoButton:checked, %1 InfoButton:pressed, %1 LabelButton:checked, %1 LabelButton:pressed"
               " { background-color: %7; }"
               "%1 InfoButton QLabel, %1 LabelButton QLabel, %1 SwitchButton QLabel, %1 SwitchButton QWidget"
               " { background: transparent; }"
               "%1 SwitchButton QPushButton#btnOn:checked { background-color: %8; }"
               "%1 SwitchButton QPushButton#btnOff:checked { background-color: %9; }"
               "%1 QPushButton#remoteModCommandButton { color: %10; background-color: %6; border: none; outline: none;"
               " font-size: 14px; font-weight: 600; }")
        .arg(popup, dialog, border, titleText, titleBackground, button, checked, on, off)
        .arg(command);
}

// Builds the dialog once; later openings reuse it with another business. The editor host reports
// through two signals: changes go to onEditorChangeRequested, number entry goes to startEditorEdit
// and the keypad.
void RemoteMiniBarWindow::ensureModPopup()
{
    if (m_modDialog)
        return;
    m_modDialog = new QDialog(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_modDialog->setObjectName(QStringLiteral("miniBarHelperModPopup"));
    m_modDialog->setModal(false);
    // Closing the popup must not count as closing the application's last window.
    m_modDialog->setAttribute(Qt::WA_QuitOnClose, false);
    m_modDialog->setAttribute(Qt::WA_StyledBackground);
    m_modDialog->setStyleSheet(modPopupStyleSheet());
    auto *layout = new QVBoxLayout(m_modDialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_modTitleLabel = new QLabel(tr("MOD"), m_modDialog);
    m_modTitleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_modTitleLabel->setWordWrap(true);
    layout->addWidget(m_modTitleLabel);
    m_editorHost = new RemoteModEditorHost(m_modDialog);
    layout->addWidget(m_editorHost);
    connect(m_editorHost, &RemoteModEditorHost::changeRequested, this, &RemoteMiniBarWindow::onEditorChangeRequested);
    connect(m_editorHost, &RemoteModEditorHost::numericEditRequested, this, &RemoteMiniBarWindow::startEditorEdit);
}

// Loads the business into the shared dialog, measures it and shows it below the MOD button.
// Content and style sheet are set before measuring, since text, fonts and padding decide the
// height.
void RemoteMiniBarWindow::openModPopup(const BusinessEntry &entry)
{
    if (entry.id.isEmpty())
        return;
    closeSweepPopup();
    if (m_modMenu)
        m_modMenu->hide();
    ensureModPopup();
    if (!m_modDialog || !m_editorHost)
        return;

    // Lifts the fixed size left by the previous opening, which would otherwise hold the dialog at
    // the old business's dimensions.
    m_modDialog->setMinimumSize(0, 0);
    m_modDialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_modTitleLabel->setText(entry.text);
    m_editorHost->setBusiness(entry.id, entry.name, entry.text, entry.profile, entry.editorKind, entry.editorState,
                              entry.revision, entry.id == effectiveEnabledBusinessId());
    m_modDialog->setStyleSheet(modPopupStyleSheet());

    const QPoint frame = frameGeometry().topLeft();
    const QPoint reference = frame + m_modButton->mapTo(this, QPoint(0, m_modButton->height() + 6));
    const QRect available = availableGeometryAt(reference);
    // At most 560 wide: a 1280 wide area gives 560, a 480 wide one gives 480.
    const int width = qMin(available.width(), 560);
    m_modDialog->setFixedWidth(width);
    m_editorHost->adjustSize();
    m_editorHost->updateGeometry();
    // Cached size hints may still belong to the previous editor, so both layouts are made to
    // compute anew, the inner one first.
    if (QLayout *hostLayout = m_editorHost->layout()) {
        hostLayout->invalidate();
        hostLayout->activate();
    }
    QLayout *dialogLayout = m_modDialog->layout();
    dialogLayout->invalidate();
    dialogLayout->activate();
    m_modDialog->adjustSize();
    dialogLayout->activate();
    int height = dialogLayout->sizeHint().height();
    // The title wraps, so the height can depend on the width. The plain size hint serves only when
    // no usable height for this width is given.
    if (dialogLayout->hasHeightForWidth()) {
        const int forWidth = dialogLayout->totalHeightForWidth(width);
        if (forWidth >= 1)
            height = forWidth;
    }
    // A height of 900 in an area 768 high becomes 768. The inner qMax keeps the upper bound from
    // falling below the lower one.
    height = qBound(1, height, qMax(1, available.height()));
    m_modDialog->setFixedHeight(height);

    const QRect rect = clampRectToScreen(QRect(QPoint(frame.x() + this->width() - width, reference.y()), QSize(width, height)));
    if (!QGuiApplication::screenAt(rect.center()) && !screen() && !QGuiApplication::primaryScreen())
        return;
    // closeModPopup arms the closing guard only if this flag is set.
    m_modPopupOpen = true;
    m_modDialog->resize(rect.size());
    m_modDialog->move(rect.topLeft());
    m_modDialog->show();
    m_modDialog->raise();
}

// Reloads the editor from the stored list, also while the dialog is hidden, since the host keeps
// its business. Does nothing until a business has been loaded.
void RemoteMiniBarWindow::refreshModPopup()
{
    if (!m_editorHost || m_editorHost->businessId().isEmpty())
        return;
    const BusinessEntry *entry = findBusiness(m_editorHost->businessId());
    if (!entry) {
        // The business left the list: its editor has nothing to show.
        closeModPopup();
        return;
    }
    m_editorHost->setBusiness(entry->id, entry->name, entry->text, entry->profile, entry->editorKind,
                              entry->editorState, entry->revision, entry->id == effectiveEnabledBusinessId());
    if (m_modTitleLabel)
        m_modTitleLabel->setText(entry->text);
    // When a resync is due for a field of this business, the keypad takes the value the editor has
    // just been given. If the editor no longer has that field, the resync is dropped.
    if (m_keypadResync && m_editBusinessId == entry->id && !m_editKey.isEmpty()) {
        RemoteNumericFieldSpec spec;
        if (m_editorHost->numericFieldSpec(m_editKey, &spec))
            refreshKeypadValue(spec.value);
        else
            m_keypadResync = false;
    }
}

// Requests without an on/off part are passed on at once. An on/off request is shown immediately
// and kept as the pending one, replacing an earlier one, so only the latest wish is sent after the
// current answer.
void RemoteMiniBarWindow::onEditorChangeRequested(const MinibarHelperProtocol::ModChangeRequest &request)
{
    if (!request.hasEnabled) {
        emit modChangeRequested(request);
        return;
    }
    m_pendingModRequest = request;
    m_pendingModEnable = true;
    m_pendingModEnabledValue = request.enabled;
    ++m_modEnableSeq;
    refreshReadouts();
    updateMenuChecks();
    if (!m_modEnableInFlight)
        sendPendingModEnable();
}

// Sends the pending switch unless one is already in flight, so at most one is under way.
void RemoteMiniBarWindow::sendPendingModEnable()
{
    if (!m_pendingModEnable || m_modEnableInFlight || !m_pendingModRequest.hasEnabled)
        return;
    // The revision is taken at sending time, because a snapshot may have raised it while the
    // request waited. If the business is gone, the request keeps the revision it came with.
    if (const BusinessEntry *entry = findBusiness(m_pendingModRequest.businessId))
        m_pendingModRequest.expectedRevision = entry->revision;
    // Flag and number are set before the signal, as a directly connected slot may resolve the
    // request during the emit.
    m_modEnableInFlight = true;
    m_modEnableSentSeq = m_modEnableSeq;
    emit modChangeRequested(m_pendingModRequest);
}

// Accepted and refused requests end alike: without a newer edit, the display returns to the
// snapshot's state, so a refused switch falls back by itself.
void RemoteMiniBarWindow::onModEnabledRequestResolved(bool, const QJsonObject &snapshot, const QString &)
{
    // Applied before anything is resent, so a waiting request picks up the new revision.
    if (!snapshot.isEmpty())
        applyModSection(snapshot.value(Key::Mod).toObject(), snapshot.value(Key::Seq).toInt(0));
    m_modEnableInFlight = false;
    // The user switched again meanwhile: if number 1 was sent and the edit count is now 2, the
    // pending request goes out and stays on display.
    if (m_modEnableSentSeq != m_modEnableSeq) {
        sendPendingModEnable();
        return;
    }
    // Cleared before the refreshes, which would otherwise still show the pending value.
    m_pendingModEnable = false;
    refreshReadouts();
    updateMenuChecks();
    refreshModPopup();
}

// Ends what hangs on the popup before hiding it: first the sub-popup, then the number entry. The
// dialog is kept for reuse. It may be called when nothing is open; the closing guard is then not
// armed by the last step.
void RemoteMiniBarWindow::closeModPopup()
{
    closeSubPopup(m_modSubPopup, m_modSubPopupGuard);
    endNumericEdit();
    if (m_modDialog)
        m_modDialog->hide();
    const bool wasOpen = m_modPopupOpen;
    m_modPopupOpen = false;
    if (wasOpen)
        armClosingGuard();
}
