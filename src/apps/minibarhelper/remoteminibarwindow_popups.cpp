// The window's sweep popup, the numeric keypad for every value it edits, and the
// rules by which outside clicks and focus loss close popups or collapse it.

#include "remoteminibarwindow.h"

#include "remotemodeditorhost.h"

#include <business/unitadapters.h>
#include <controls/baseunitadapter.h>
#include <controls/overlaycontainer.h>
#include <controls/popupwidget.h>
#include <controls/touchnumkeyboard.h>
#include <minibarprotocol/minibarprotocol.h>

#include <cmath>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtDebug>

namespace Key = MinibarHelperProtocol::Key;

namespace {

// The widget of a native window, or null.
QWidget *widgetOfWindow(const QWindow *window)
{
    if (!window)
        return nullptr;
    // Searches top-level widgets alone, so the native window of an embedded child widget matches
    // nothing and gives null.
    const QList<QWidget *> tops = QApplication::topLevelWidgets();
    for (QWidget *top : tops) {
        if (top->windowHandle() == window)
            return top;
    }
    return nullptr;
}

// True when the object is the root, lies below it (across the windows its
// widgets own, such as drop-downs and dialogs), or is the native window of one of them.
bool isWithin(const QObject *object, const QWidget *root)
{
    if (!object || !root)
        return false;
    // Qt hands a mouse press to the native QWindow before the widget under it, so both kinds of
    // object have to be recognised. An object that is neither leaves the widget null and gives
    // false.
    const QWidget *widget = qobject_cast<const QWidget *>(object);
    if (!widget)
        widget = widgetOfWindow(qobject_cast<const QWindow *>(object));
    // parentWidget() crosses window borders, which QWidget::isAncestorOf() does not, so a dialog
    // owned by a child of the root still counts as inside.
    for (; widget; widget = widget->parentWidget()) {
        if (widget == root)
            return true;
    }
    return false;
}

} // namespace

// Sets the guard until the event loop next runs its zero timers, so events that belong to the same
// click or focus change can be told from later ones. The timer holds a reference to the guard, so
// the guard has to live as long as this window; the window as context cancels the timer when it is
// destroyed.
void RemoteMiniBarWindow::armGuard(Guard &guard)
{
    guard.set = true;
    // The count ties each timer to its own arming. Armed twice in one turn, the counts are 1 and
    // 2: the first timer finds 2, not 1, and leaves the guard set, and the second clears it.
    const quint64 armed = ++guard.count;
    QTimer::singleShot(0, this, [&guard, armed] {
        if (guard.count == armed)
            guard.set = false;
    });
}

// While this is set, the outside-input rules treat a press as one inside the keypad or the window
// and ignore the application's loss of focus. Closing a keypad or popup can cause such events
// itself, and they must not close the next layer or collapse the bar.
void RemoteMiniBarWindow::armClosingGuard()
{
    m_closingGuard = true;
    QTimer::singleShot(0, this, [this] { m_closingGuard = false; });
}

// Returns true when it closed a visible drop-down. Callers stop there, so one outside click
// removes one layer. The guard then covers the rest of this event-loop turn, in which the
// drop-down is gone but the same click may still be reported again.
bool RemoteMiniBarWindow::closeSubPopup(QPointer<PopupWidget> &popup, Guard &guard)
{
    if (!popup || !popup->isVisible())
        return false;
    popup->close();
    armGuard(guard);
    return true;
}

// The selectors depend on the object names that ensureSweepPopup() gives the dialog and its title
// label; renaming either there drops its styling without an error.
QString RemoteMiniBarWindow::sweepPopupStyleSheet() const
{
    return QStringLiteral(
               "QDialog#miniBarHelperSweepPopup { background-color: %1; border: 1px solid %2; border-radius: 0px; }"
               "QDialog#miniBarHelperSweepPopup QLabel#titleLabel { font-weight: bold; font-size: 16pt; color: %3;"
               " background-color: %4; padding-left: 5px; min-height: 33px; max-height: 33px; margin: 5px 8px 0px 8px; }")
        .arg(m_light ? QStringLiteral("#ffffff") : QStringLiteral("#000000"),
             m_light ? QStringLiteral("#bab4af") : QStringLiteral("#3E4349"),
             m_light ? QStringLiteral("#3c2a22") : QStringLiteral("#ffffff"),
             m_light ? QStringLiteral("#faf6f3") : QStringLiteral("#0001cf"));
}

// Builds the popup on first use as three nested layers: a transparent tool window, the overlay
// that catches input beside the dialog, and the dialog itself. Each layer is made when its pointer
// is null, so repeated calls are cheap and leave existing layers and their connections alone.
void RemoteMiniBarWindow::ensureSweepPopup()
{
    if (!m_sweepOverlayHost) {
        m_sweepOverlayHost = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        m_sweepOverlayHost->setObjectName(QStringLiteral("miniBarHelperSweepOverlayHost"));
        m_sweepOverlayHost->setAttribute(Qt::WA_QuitOnClose, false);
        m_sweepOverlayHost->setAttribute(Qt::WA_AcceptTouchEvents);
        m_sweepOverlayHost->setAttribute(Qt::WA_TranslucentBackground);
        m_sweepOverlayHost->setAttribute(Qt::WA_NoSystemBackground);
        // The bar stays the active window when the popup appears. Otherwise opening it would
        // already move the focus away from the bar.
        m_sweepOverlayHost->setAttribute(Qt::WA_ShowWithoutActivating);
        m_sweepOverlayHost->setFocusPolicy(Qt::NoFocus);
        m_sweepOverlayHost->setStyleSheet(
            QStringLiteral("QWidget#miniBarHelperSweepOverlayHost { background: transparent; }"));
    }
    if (!m_sweepOverlay) {
        m_sweepOverlay = new Controls::OverlayContainer(m_sweepOverlayHost);
        m_sweepOverlay->setBlocksOutsideInput(true);
        m_sweepOverlay->setOutsideInputHandler([this] { onOverlayOutsideInput(); });
    }
    if (m_sweepDialog)
        return;
    m_sweepDialog = new QDialog(m_sweepOverlay);
    // These flags name no window type, so the dialog becomes an ordinary child widget of the
    // overlay instead of a window. Its position is therefore relative to the overlay, which
    // onSweepClicked() and isInsideSweepPopup() rely on.
    m_sweepDialog->setWindowFlags(Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
    m_sweepDialog->setObjectName(QStringLiteral("miniBarHelperSweepPopup"));
    m_sweepDialog->setModal(false);
    m_sweepDialog->setAttribute(Qt::WA_QuitOnClose, false);
    m_sweepDialog->setAttribute(Qt::WA_StyledBackground);
    m_sweepDialog->setStyleSheet(sweepPopupStyleSheet());
    // Escape inside the popup rejects the dialog: the whole popup closes with it.
    connect(m_sweepDialog, &QDialog::rejected, this, &RemoteMiniBarWindow::closeSweepPopup);
    auto *layout = new QVBoxLayout(m_sweepDialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *title = new QLabel(tr("Sweep"), m_sweepDialog);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setWordWrap(true);
    layout->addWidget(title);
    m_sweepPanel = new RemoteSweepPanel(m_light, m_sweepDialog);
    layout->addWidget(m_sweepPanel);
    // The panel is created late, so it is given the snapshot that arrived before it existed
    // instead of staying empty until the next one.
    if (m_sweepValid)
        m_sweepPanel->applySweepSnapshot(m_sweepSnapshot);
    m_sweepPanel->setBusy(false);
    connect(m_sweepPanel, &RemoteSweepPanel::changeRequested, this, &RemoteMiniBarWindow::sweepChangeRequested);
    connect(m_sweepPanel, &RemoteSweepPanel::numericEditRequested, this, &RemoteMiniBarWindow::startSweepEdit);
    // The sweep button shows the panel's edited settings, so a change in the panel has to redraw
    // the readouts even when Core has sent nothing.
    connect(m_sweepPanel, &RemoteSweepPanel::displayStateChanged, this, &RemoteMiniBarWindow::refreshReadouts);
}

// Toggles the popup. To open, it works out a rectangle in global coordinates, picks the screen
// that holds it, spreads the overlay host over that whole screen and places the dialog inside it.
void RemoteMiniBarWindow::onSweepClicked()
{
    // The checked mark stands for an enabled sweep, not for an open popup, so it is set from the
    // state again instead of being left to the click.
    refreshReadouts();
    if (!m_sweepButton->isEnabled())
        return;
    if (m_sweepDialog && m_sweepDialog->isVisible()) {
        closeSweepPopup();
        return;
    }
    closeModPopup();
    ensureSweepPopup();
    // Applied at each opening because the dialog outlives a change of m_light, while
    // ensureSweepPopup() styles it just once.
    m_sweepDialog->setStyleSheet(sweepPopupStyleSheet());
    m_sweepDialog->adjustSize();
    const QSize size = m_sweepDialog->sizeHint().expandedTo(m_sweepDialog->minimumSizeHint());

    const QPoint frame = frameGeometry().topLeft();
    const QPoint reference = frame + m_sweepButton->mapTo(this, QPoint(0, m_sweepButton->height() + 6));
    // Caps the width at 560 pixels, or at the available width if that is smaller: 1920 gives 560,
    // and 480 gives 480.
    const int popupWidth = qMin(availableGeometryAt(reference).width(), 560);
    // Lines up the popup's right edge with the bar's. With the frame at x = 1000, a bar 700 wide
    // and a popup of 560, the left edge is 1140 and both end at 1700. A bar narrower than the
    // popup makes it reach out to the left.
    const QRect rect = clampRectToScreen(
        QRect(QPoint(frame.x() + width() - popupWidth, reference.y()), QSize(popupWidth, size.height())));

    // The screen is looked up at the centre of the clamped rectangle, which may differ from the
    // bar's own screen. The centre can lie on no screen, hence the fallbacks to the bar's screen
    // and then the primary one.
    QScreen *target = QGuiApplication::screenAt(rect.center());
    if (!target)
        target = screen();
    if (!target)
        target = QGuiApplication::primaryScreen();
    // Leaves before the open flag is set, so the input filters never believe in a popup that was
    // not shown.
    if (!target || !m_sweepOverlayHost || !m_sweepOverlay)
        return;

    // Set before anything is shown, so events raised while showing are already judged by the
    // popup's rules and do not collapse the bar.
    m_sweepPopupOpen = true;
    // winId() forces the native window into being. Before that windowHandle() is null and the
    // screen could not be set.
    m_sweepOverlayHost->winId();
    if (QWindow *native = m_sweepOverlayHost->windowHandle())
        native->setScreen(target);
    m_sweepOverlayHost->setGeometry(target->geometry());
    m_sweepOverlayHost->resize(target->size());
    m_sweepDialog->resize(rect.size());
    // Converts global to overlay coordinates. On a screen starting at (1920, 0), a popup meant for
    // (2500, 300) goes to (580, 300).
    m_sweepDialog->move(rect.topLeft() - target->geometry().topLeft());
    m_sweepOverlay->setActiveDialog(m_sweepDialog);
    m_sweepOverlayHost->show();
    m_sweepOverlayHost->raise();
    m_sweepOverlay->prepareForShow();
    m_sweepDialog->show();
    m_sweepDialog->raise();
}

// Takes the sweep section of a reply if it parses and is not older than the one held, then lets
// the panel settle its request. A malformed section is logged and the stored snapshot stays,
// unlike in applySnapshot(), which clears it.
void RemoteMiniBarWindow::onSweepRequestResolved(bool accepted, const QJsonObject &payload, const QString &errorCode)
{
    const int seq = payload.value(Key::Seq).toInt(0);
    bool validSection = false;
    const QJsonValue sweep = payload.value(Key::Sweep);
    if (sweep.isObject()) {
        MinibarHelperProtocol::SweepSnapshot parsed;
        QString error;
        if (MinibarHelperProtocol::parseSweepSnapshot(sweep.toObject(), &parsed, &error)) {
            validSection = true;
            // Sequence numbers below 1 mean unnumbered and never count as stale. With 7 applied, a
            // reply numbered 5 is not stored, but validSection stays true, so the panel is still
            // given the newer stored snapshot.
            const bool stale = seq >= 1 && m_sweepSeq >= 1 && seq < m_sweepSeq;
            if (!stale) {
                m_sweepSnapshot = parsed;
                m_sweepValid = true;
                if (seq > 0)
                    m_sweepSeq = seq;
            }
        } else {
            qWarning().noquote() << "Ignoring malformed Sweep response snapshot:" << error;
        }
    }
    // The panel gets null when the reply had no readable section or no valid snapshot is held, so
    // it has to settle the request by the accepted flag and error code alone.
    if (m_sweepPanel)
        m_sweepPanel->onRequestResolved(accepted, validSection && m_sweepValid ? &m_sweepSnapshot : nullptr, errorCode);
    if (validSection) {
        refreshReadouts();
        refreshSweepKeypad();
    }
}

void RemoteMiniBarWindow::closeSweepPopup()
{
    // Read before anything is hidden, because hiding the host changes the active window.
    const bool overlayActive = m_sweepOverlayHost && QApplication::activeWindow() == m_sweepOverlayHost.data();
    // Goes from the innermost layer outwards: the drop-down, the keypad with its uncommitted
    // input, the dialog, then the overlay and its host.
    closeSubPopup(m_sweepSubPopup, m_sweepSubPopupGuard);
    endNumericEdit();
    if (m_sweepDialog)
        m_sweepDialog->hide();
    if (m_sweepOverlay) {
        m_sweepOverlay->setActiveDialog(nullptr);
        m_sweepOverlay->hide();
    }
    if (m_sweepOverlayHost)
        m_sweepOverlayHost->hide();
    // The flag is kept and cleared first, so a repeated call, such as one through the dialog's
    // rejected signal, arms no further guard.
    const bool wasOpen = m_sweepPopupOpen;
    m_sweepPopupOpen = false;
    if (wasOpen)
        armClosingGuard();
    // A click into the popup made its overlay the active window. Hidden, it would leave
    // none, and the application losing the focus collapses the bar.
    if (overlayActive && isVisible())
        activateWindow();
}

// Escape closes the sweep popup wherever the key lands in the bar or the popup: the
// popup shows without taking the focus, but a click into it makes its overlay the
// active window. A keypad or a drop-down over it is a window of its own and takes
// its Escape itself.
bool RemoteMiniBarWindow::escapeFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !m_sweepPopupOpen)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // A key event can pass through the native window before it reaches a widget. That first
    // delivery is let through, and the one to the widget is handled.
    const auto *widget = qobject_cast<QWidget *>(watched);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier || !widget)
        return false;
    // The dialog and its children report the overlay host as their window, so these two
    // comparisons cover the whole bar and popup.
    if (widget->window() != this && widget->window() != m_sweepOverlayHost.data())
        return false;
    closeSweepPopup();
    return true;
}

// Called by the overlay for input beside the dialog. An open drop-down is closed alone; if the
// guard shows that one has just opened or closed, nothing more happens; otherwise the whole popup
// goes.
void RemoteMiniBarWindow::onOverlayOutsideInput()
{
    if (!closeSubPopup(m_sweepSubPopup, m_sweepSubPopupGuard) && !m_sweepSubPopupGuard.set)
        closeSweepPopup();
}

// Keypad edits

void RemoteMiniBarWindow::uncheckReadouts()
{
    for (QAbstractButton *button : std::initializer_list<QAbstractButton *>{
             m_frequencyCollapsed, m_frequencyExpanded, m_levelCollapsed, m_levelExpanded})
        setButtonChecked(button, false);
}

// Returns to the state of no edit: kind 0, where 1 is the centre frequency and 2 the level. Sweep
// and editor edits keep kind 0 and are known by their field or key. With the identity null, late
// signals of the former keypad no longer match and cannot clear a newer edit.
void RemoteMiniBarWindow::clearEditState()
{
    m_editKind = 0;
    m_sweepEditField = RemoteSweepPanel::Invalid;
    m_editBusinessId.clear();
    m_editKey.clear();
    m_keypadResync = false;
    m_keypad = nullptr;
    m_keypadIdentity = nullptr;
}

// Ends whichever edit is running without committing it. The functions that start an edit call this
// first, so one keypad at most is current.
void RemoteMiniBarWindow::endNumericEdit()
{
    const int kind = m_editKind;
    const QPointer<Controls::TouchNumKeyboard> keypad = m_keypad;
    // Cleared before the keypad is rejected, because rejecting runs the finished handler from
    // openKeypad(). That handler then finds a foreign identity and just calls the edit's end
    // function.
    clearEditState();
    if (!keypad) {
        uncheckReadouts();
        return;
    }
    armClosingGuard();
    if (kind == 1 || kind == 2)
        uncheckReadouts();
    // Rejected: the value typed so far is not committed.
    keypad->reject();
}

// Prepares a keypad and wires it to the edit's functions, but does not open it. When none can be
// made, m_keypad stays null, which callers check before they record the edit and open it. The edit
// is captured by value, so the caller's local may go out of scope.
void RemoteMiniBarWindow::openKeypad(QAbstractButton *anchor, const KeypadEdit &edit)
{
    Controls::TouchNumKeyboard *keypad = PropertyBindingHelper::prepareNumericKeyBoard(anchor, edit.config);
    if (!keypad)
        return;
    keypad->setWindowTitle(edit.config.title);
    m_keypad = keypad;
    // A plain pointer used for comparison alone. A QPointer is already null when destroyed is
    // emitted, so it could not tell there whether the dying keypad was the current one.
    m_keypadIdentity = keypad;
    const QPointer<Controls::BaseUnitAdapter> adapter = qobject_cast<Controls::BaseUnitAdapter *>(keypad->receiver());
    if (adapter) {
        connect(adapter, &Controls::BaseUnitAdapter::editingFinished, this, [this, keypad, adapter, edit](double value) {
            // In immediate mode a finished entry is committed while the keypad stays open,
            // provided this keypad and its field are still the ones being edited.
            if (m_keypadIdentity != keypad || !adapter || !adapter->isImmediateMode() || !edit.immediateAllowed())
                return;
            // Set before the commit, so the value Core answers with may be written back into the
            // keypad, even if the answer came within the commit itself.
            m_keypadResync = true;
            edit.commit(value, adapter->getCurrentUnit());
        });
    }
    connect(keypad, &QDialog::finished, this, [this, keypad, adapter, edit](int result) {
        // The state is cleared before the end and commit functions run, so the readouts they
        // refresh no longer show a keypad as open.
        if (m_keypadIdentity == keypad) {
            clearEditState();
            armClosingGuard();
        }
        edit.end();
        // In immediate mode the values were committed as they were entered; committing here too
        // would send the last one twice.
        if (result == QDialog::Accepted && adapter && !adapter->isImmediateMode())
            edit.commit(adapter->value(), adapter->getCurrentUnit());
    });
    // Covers a keypad destroyed without finishing: the edit is tidied up and nothing is committed.
    // After a normal finish this runs as well, so an edit's end function has to bear being called
    // twice.
    connect(keypad, &QObject::destroyed, this, [this, keypad, edit] {
        if (m_keypadIdentity == keypad) {
            clearEditState();
            armClosingGuard();
        }
        edit.end();
    });
}

void RemoteMiniBarWindow::startCenterEdit(QAbstractButton *anchor)
{
    startValueEdit(1, anchor);
}

void RemoteMiniBarWindow::startLevelEdit(QAbstractButton *anchor)
{
    startValueEdit(2, anchor);
}

void RemoteMiniBarWindow::startValueEdit(int kind, QAbstractButton *anchor)
{
    endNumericEdit();
    const bool center = kind == 1;
    const ValueEdit &pending = valueEdit(kind);
    KeypadEdit edit;
    edit.config.title = center ? tr("Frequency") : tr("Level");
    edit.config.unitAdapterType =
        center ? Adapters::OutputFrequencyUnitAdapter::adapterType() : Adapters::PowerUnitAdapter::adapterType();
    // Starts from an edit Core has not confirmed yet, if there is one, so the keypad opens on the
    // value the readout shows.
    edit.config.value = pending.pending ? pending.value : snapshotValue(kind);
    edit.config.step = center ? m_centerStepHz : m_levelStepDb;
    edit.config.unit = center ? m_centerUnit : m_levelUnit;
    edit.config.minimum = center ? m_centerMinHz : m_levelMinDbm;
    edit.config.maximum = center ? m_centerMaxHz : m_levelMaxDbm;
    edit.immediateAllowed = [this, kind] { return m_editKind == kind; };
    edit.commit = [this, kind](double value, const QString &unit) { commitValue(kind, value, unit); };
    edit.end = [this] { uncheckReadouts(); };
    openKeypad(anchor, edit);
    if (!m_keypad)
        return;
    // Recorded after openKeypad() succeeded, since endNumericEdit() above reset it. The refresh
    // then marks the matching readout as checked.
    m_editKind = kind;
    refreshReadouts();
    m_keypad->open();
}

void RemoteMiniBarWindow::startSweepEdit(RemoteSweepPanel::NumericField field, QAbstractButton *anchor)
{
    if (field == RemoteSweepPanel::Invalid || !m_sweepPanel)
        return;
    endNumericEdit();
    RemoteSweepPanel *panel = m_sweepPanel;
    KeypadEdit edit;
    edit.config.title = panel->fieldTitle(field);
    edit.config.unitAdapterType = panel->fieldUnitAdapterType(field);
    edit.config.value = panel->fieldValue(field);
    edit.config.step = panel->fieldStep(field);
    // A negative count means the field sets no decimals, and the configuration keeps its default.
    // In the same way an infinite or NaN limit below leaves that side unset.
    if (panel->fieldDecimals(field) >= 0)
        edit.config.decimals = panel->fieldDecimals(field);
    edit.config.unit = panel->fieldUnit(field);
    edit.config.stepStrategy = panel->fieldStepStrategy(field);
    const auto [minimum, maximum] = panel->fieldLimits(field);
    if (std::isfinite(minimum))
        edit.config.minimum = minimum;
    if (std::isfinite(maximum))
        edit.config.maximum = maximum;
    edit.immediateAllowed = [this, field] { return m_sweepEditField == field; };
    // The unit is dropped: the panel takes the plain value. The panel is looked up again when the
    // function runs, as it may be gone by then.
    edit.commit = [this, field](double value, const QString &) {
        if (m_sweepPanel)
            m_sweepPanel->commitNumericValue(field, value);
    };
    edit.end = [this, field] {
        if (m_sweepPanel)
            m_sweepPanel->setNumericEditActive(field, false);
    };
    openKeypad(anchor, edit);
    if (!m_keypad)
        return;
    m_sweepEditField = field;
    panel->setNumericEditActive(field, true);
    m_keypad->open();
}

void RemoteMiniBarWindow::startEditorEdit(const QString &key, QAbstractButton *anchor)
{
    if (!anchor || !m_editorHost || key.isEmpty())
        return;
    RemoteNumericFieldSpec spec;
    // Asked before the running edit is ended, so a key the editor does not know leaves an open
    // keypad untouched.
    if (!m_editorHost->numericFieldSpec(key, &spec))
        return;
    endNumericEdit();
    KeypadEdit edit;
    edit.config.title = spec.label;
    edit.config.unitAdapterType = spec.unitAdapterType;
    edit.config.value = spec.value;
    if (spec.hasStep)
        edit.config.step = spec.step;
    if (spec.decimals >= 0)
        edit.config.decimals = spec.decimals;
    if (spec.hasMinimum)
        edit.config.minimum = spec.minimum;
    if (spec.hasMaximum)
        edit.config.maximum = spec.maximum;
    edit.config.takenPieces = spec.pieces;
    edit.config.unit = spec.unitText;
    edit.config.stepStrategy = spec.stepStrategy;
    edit.config.wholeNumber = spec.integer;
    // The key alone is not enough, as another business in the editor may use the same one. The id
    // recorded at opening must match too, or an immediate entry is ignored.
    edit.immediateAllowed = [this, key] {
        return m_editorHost && m_editorHost->businessId() == m_editBusinessId && m_editKey == key;
    };
    edit.commit = [this, key](double value, const QString &) {
        if (m_editorHost)
            m_editorHost->commitNumericValue(key, value);
    };
    edit.end = [this, key] {
        if (m_editorHost)
            m_editorHost->setNumericEditActive(key, false);
    };
    openKeypad(anchor, edit);
    if (!m_keypad)
        return;
    m_editBusinessId = m_editorHost->businessId();
    m_editKey = key;
    m_editorHost->setNumericEditActive(key, true);
    m_keypad->open();
}

// Writes Core's value into the open keypad once after an immediate commit. Without a commit the
// flag is unset, so snapshots arriving while the user types do not overwrite the input.
void RemoteMiniBarWindow::refreshKeypadValue(double value)
{
    if (!m_keypadResync || !m_keypad)
        return;
    m_keypadResync = false;
    Controls::BaseUnitAdapter *adapter = m_keypad->adapter();
    if (!adapter)
        return;
    // The value is shown in the unit chosen in the keypad, with the numeric part selected again as
    // the setter replaces the text.
    adapter->setRealValueAndNormalize(value, adapter->getCurrentUnit());
    int cursor = 0;
    int start = 0;
    int length = 0;
    adapter->resetSelectionToNumericPart(cursor, start, length);
    m_keypad->setIndicatorText(adapter->getInputText(), start, length, cursor);
}

void RemoteMiniBarWindow::refreshSweepKeypad()
{
    // Reads the value from the panel, not from the snapshot, because the panel may hold edits that
    // Core has not answered yet.
    if (m_keypad && m_keypadResync && m_sweepEditField != RemoteSweepPanel::Invalid && m_sweepPanel)
        refreshKeypadValue(m_sweepPanel->fieldValue(m_sweepEditField));
}

// Outside input

bool RemoteMiniBarWindow::isInsideSweepPopup(QObject *object, const QPoint &globalPos) const
{
    if (isWithin(object, m_sweepDialog) || isWithin(object, m_sweepSubPopup))
        return true;
    // The host spans the whole screen, so a press on it or on its native window says nothing by
    // itself. The position decides, in overlay coordinates like the dialog's geometry.
    if (m_sweepOverlay && m_sweepDialog && isWithin(object, m_sweepOverlayHost))
        return m_sweepDialog->geometry().contains(m_sweepOverlay->mapFromGlobal(globalPos));
    return false;
}

bool RemoteMiniBarWindow::isInsideModPopup(QObject *object) const
{
    return isWithin(object, m_modDialog) || isWithin(object, m_modSubPopup);
}

bool RemoteMiniBarWindow::isInsideKeypad(QObject *object) const
{
    // During the closing guard any object counts as inside, so the press that ended a keypad does
    // not close the popup below it as well.
    return m_closingGuard || isWithin(object, m_keypad);
}

bool RemoteMiniBarWindow::belongsToWindow(QObject *object) const
{
    // The popups, the menu and the keypads are all owned below the window.
    return m_menuClosingGuard.set || m_closingGuard || isWithin(object, this);
}

// Tracks drop-downs as they show and hide in either mode, then, with the bar expanded, applies the
// rules for focus loss and mouse presses. It returns true just for a press that closed or spared a
// popup layer; other events go on to their receivers.
bool RemoteMiniBarWindow::outsideInputFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Guarded from the moment a drop-down prepares to show: opening it may deactivate the
    // application before it is visible, and that must not close the popup that owns it.
    if (type == PopupWidget::prepareToShowEventType() || type == QEvent::Show) {
        if (auto *popup = qobject_cast<PopupWidget *>(watched)) {
            if (m_sweepPanel && isWithin(popup, m_sweepPanel)) {
                m_sweepSubPopup = popup;
                armGuard(m_sweepSubPopupGuard);
            } else if (m_editorHost && isWithin(popup, m_editorHost)) {
                m_modSubPopup = popup;
                armGuard(m_modSubPopupGuard);
            }
        }
        return false;
    }
    if (type == QEvent::Hide || type == QEvent::Close) {
        // A drop-down that closes itself arms its guard here, so the click that dismissed it does
        // not go on to close the popup. The null test keeps an unset pointer from matching a null
        // object.
        if (watched && watched == m_sweepSubPopup.data())
            armGuard(m_sweepSubPopupGuard);
        else if (watched && watched == m_modSubPopup.data())
            armGuard(m_modSubPopupGuard);
        return false;
    }
    if (m_mode != Expanded)
        return false;

    if (type == QEvent::ApplicationDeactivate) {
        // Focus loss peels off one layer: the drop-down, else the popup, and with no popup open
        // the bar collapses. An open keypad or a running guard stops the last two, as the focus
        // then most likely went to one of the bar's own windows.
        if (m_sweepPopupOpen) {
            if (!closeSubPopup(m_sweepSubPopup, m_sweepSubPopupGuard) && !m_sweepSubPopupGuard.set && !m_keypad
                && !m_closingGuard)
                closeSweepPopup();
        } else if (m_modPopupOpen) {
            if (!closeSubPopup(m_modSubPopup, m_modSubPopupGuard) && !m_modSubPopupGuard.set && !m_keypad
                && !m_closingGuard)
                closeModPopup();
        } else if (!(m_modMenu && m_modMenu->isVisible()) && !m_menuClosingGuard.set && !m_keypad && !m_closingGuard) {
            setMode(Collapsed);
        }
        return false;
    }

    if (type != QEvent::MouseButtonPress)
        return false;
    const QPoint globalPos = static_cast<QMouseEvent *>(event)->globalPos();
    if (m_sweepPopupOpen) {
        if (isInsideSweepPopup(watched, globalPos) || isInsideKeypad(watched))
            return false;
        if (!closeSubPopup(m_sweepSubPopup, m_sweepSubPopupGuard) && !m_sweepSubPopupGuard.set)
            closeSweepPopup();
        // The press is consumed, so closing the popup does not also trigger the control beneath
        // it.
        event->accept();
        return true;
    }
    if (m_modPopupOpen) {
        if (isInsideModPopup(watched) || isInsideKeypad(watched))
            return false;
        if (!closeSubPopup(m_modSubPopup, m_modSubPopupGuard) && !m_modSubPopupGuard.set)
            closeModPopup();
        event->accept();
        return true;
    }
    // With no popup open, a press that neither belongs to the window's widgets nor falls in its
    // frame collapses the bar. It is passed on, so whatever was clicked still reacts.
    if (!belongsToWindow(watched) && !frameGeometry().contains(globalPos))
        setMode(Collapsed);
    return false;
}
