/*
 * Keeps two copies of the sweep settings, the last snapshot and a locally edited copy with a bit
 * mask of changed fields, and shows the edited copy while the mask is not zero. A user edit passes
 * through stageEdit, which marks the bits, refreshes the widgets and, unless a request is out or a
 * resync is awaited, emits changeRequested. The owner then has to report the outcome through
 * onRequestResolved, because until that call (or clearSweepSnapshot) later edits are only
 * collected. Snapshots arrive through applySweepSnapshot, which also merges and resends the edits
 * after a conflict. The field accessors at the end read the same effective settings, so a keypad
 * sees edits that are not yet confirmed.
 */
#include "remotesweeppanel.h"

#include <business/unitadapters.h>
#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <minibarprotocol/minibarprotocol.h>

#include <QGridLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

using MinibarHelperProtocol::SweepSettings;
using MinibarHelperProtocol::SweepSnapshot;

namespace {

// The base settings with the fields named by `bits` taken from `edited`.
SweepSettings mergeSettings(const SweepSettings &base, const SweepSettings &edited, unsigned bits)
{
    // The literals repeat the values of DirtyBit, which is private to the panel and cannot be
    // named here, so both lists must change together. For example bits 0x14 takes startHz (0x4)
    // and stepHz (0x10) from the edited copy and leaves the rest as in the base.
    SweepSettings merged = base;
    if (bits & 0x1)
        merged.enabled = edited.enabled;
    if (bits & 0x2)
        merged.selectedPlanId = edited.selectedPlanId;
    if (bits & 0x4)
        merged.startHz = edited.startHz;
    if (bits & 0x8)
        merged.stopHz = edited.stopHz;
    if (bits & 0x10)
        merged.stepHz = edited.stepHz;
    if (bits & 0x20)
        merged.startDbm = edited.startDbm;
    if (bits & 0x40)
        merged.stopDbm = edited.stopDbm;
    if (bits & 0x80)
        merged.stepDb = edited.stepDb;
    if (bits & 0x100)
        merged.dwellSeconds = edited.dwellSeconds;
    return merged;
}

// Entry limits are left out of the comparison. applySweepSnapshot stores the new snapshot before
// acting on the result, so fieldLimits still reads fresh limits even when nothing is redrawn.
bool sameSnapshot(const SweepSnapshot &a, const SweepSnapshot &b)
{
    return a.available == b.available && a.revision == b.revision && a.supportedPlanIds == b.supportedPlanIds
           && a.settings == b.settings;
}


void setLabelIfChanged(LabelButton *button, const QString &text)
{
    if (button->labelText() != text)
        button->setLabelText(text);
}

void setCheckedIfChanged(QAbstractButton *button, bool checked)
{
    if (button->isChecked() != checked)
        button->setChecked(checked);
}

// The thresholds are inclusive: 1e6 gives MHz and 999999 gives kHz. The sign is ignored, and zero
// or NaN falls through to Hz.
QString frequencyUnitByMagnitude(double hz)
{
    const double magnitude = std::fabs(hz);
    if (magnitude >= 1e9)
        return QStringLiteral("GHz");
    if (magnitude >= 1e6)
        return QStringLiteral("MHz");
    if (magnitude >= 1e3)
        return QStringLiteral("kHz");
    return QStringLiteral("Hz");
}

} // namespace

RemoteSweepPanel::RemoteSweepPanel(bool lightTheme, QWidget *parent)
    : QWidget(parent)
    , m_lightTheme(lightTheme)
{
    setObjectName(QStringLiteral("remoteSweepPanel"));
    setAttribute(Qt::WA_StyledBackground);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(5);
    grid->setVerticalSpacing(5);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    m_enabled = new SwitchButton(this);
    m_enabled->setObjectName(QStringLiteral("enabled"));
    m_enabled->setText(tr("Enabled"));
    m_enabled->setCompactMode(true);
    m_enabled->setFocusPolicy(Qt::NoFocus); // as every button of the popup, which never takes the focus
    m_enabled->setFixedHeight(60);
    grid->addWidget(m_enabled, 0, 0);

    m_mode = new EnumTextButton(this);
    m_mode->setObjectName(QStringLiteral("btnMode"));
    m_mode->setText(tr("Sweep Type"));
    m_mode->setFocusPolicy(Qt::NoFocus);
    m_mode->setFixedHeight(60);
    // The values 0 and 1 are the entries that onSweepTypeEdited, showPlan and updateEnabledStates
    // use for FScan and LScan.
    m_mode->setEnums({EnumTextButton::EnumSpec(0, tr("Freq")), EnumTextButton::EnumSpec(1, tr("Power"))});
    m_mode->setLabelText(QStringLiteral("--"));
    grid->addWidget(m_mode, 0, 1);

    m_container = new QWidget(this);
    auto *containerLayout = new QVBoxLayout(m_container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(0);
    grid->addWidget(m_container, 1, 0, 1, 2);

    m_stack = new QStackedWidget(m_container);
    containerLayout->addWidget(m_stack);

    // A page gets its stack index from the order of these calls. refresh() selects by number, so
    // frequency must stay 0, level 1 and the unsupported notice 2.
    auto makePage = [this] {
        auto *page = new QWidget(m_stack);
        auto *layout = new QGridLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(5);
        layout->setColumnStretch(0, 1);
        layout->setColumnStretch(1, 1);
        m_stack->addWidget(page);
        return layout;
    };
    QGridLayout *frequencyPage = makePage();
    m_startFreq = makeValueButton(QStringLiteral("btnStartFreq"), tr("Start Frequency"), FrequencyStart);
    m_stopFreq = makeValueButton(QStringLiteral("btnStopFreq"), tr("Stop Frequency"), FrequencyStop);
    m_stepFreq = makeValueButton(QStringLiteral("btnStepFreq"), tr("Frequency Step"), FrequencyStep);
    // Dwell has a button on both pages because a widget can sit on only one of them. Both buttons
    // carry the same field, so an edit on either page changes the same value.
    m_dwellFreq = makeValueButton(QStringLiteral("btnDwellTime_Analog"), tr("Dwell Time"), Dwell);
    frequencyPage->addWidget(m_startFreq, 0, 0);
    frequencyPage->addWidget(m_stopFreq, 0, 1);
    frequencyPage->addWidget(m_stepFreq, 1, 0);
    frequencyPage->addWidget(m_dwellFreq, 1, 1);

    QGridLayout *levelPage = makePage();
    m_startLevel = makeValueButton(QStringLiteral("btnStartLevel"), tr("Start Level"), LevelStart);
    m_stopLevel = makeValueButton(QStringLiteral("btnStopLevel"), tr("Stop Level"), LevelStop);
    m_stepLevel = makeValueButton(QStringLiteral("btnStepLevel"), tr("Level Step"), LevelStep);
    m_dwellLevel = makeValueButton(QStringLiteral("btnDwellTime_Analog_Level"), tr("Dwell Time"), Dwell);
    levelPage->addWidget(m_startLevel, 0, 0);
    levelPage->addWidget(m_stopLevel, 0, 1);
    levelPage->addWidget(m_stepLevel, 1, 0);
    levelPage->addWidget(m_dwellLevel, 1, 1);

    auto *unsupportedPage = new QWidget(m_stack);
    auto *unsupportedLayout = new QVBoxLayout(unsupportedPage);
    unsupportedLayout->setContentsMargins(8, 8, 8, 8);
    m_unsupportedLabel = new QLabel(tr("The configured Sweep plan is not available in the helper."), unsupportedPage);
    m_unsupportedLabel->setObjectName(QStringLiteral("remoteSweepUnsupportedLabel"));
    m_unsupportedLabel->setAlignment(Qt::AlignCenter);
    m_unsupportedLabel->setWordWrap(true);
    unsupportedLayout->addWidget(m_unsupportedLabel);
    m_stack->addWidget(unsupportedPage);

    // This label sits beside the stack rather than in it, so that refresh() can hide the whole
    // stack and leave a single row of height 60.
    m_listModeLabel = new QLabel(tr("MScan must be used in the full application."), m_container);
    m_listModeLabel->setObjectName(QStringLiteral("remoteSweepListModePlaceholderLabel"));
    m_listModeLabel->setAlignment(Qt::AlignCenter);
    m_listModeLabel->setWordWrap(true);
    m_listModeLabel->setFixedHeight(60);
    containerLayout->addWidget(m_listModeLabel);

    connect(m_enabled, &SwitchButton::statusChanged, this, &RemoteSweepPanel::onEnabledToggled);
    connect(m_mode, &EnumTextButton::currentItemEdited, this, &RemoteSweepPanel::onSweepTypeEdited);

    setStyleSheet(styleSheetText());
    // Has to come last, since refresh() dereferences the widgets created above. Without a snapshot
    // it puts the panel into its placeholder state with the controls disabled.
    refresh(false);
}

LabelButton *RemoteSweepPanel::makeValueButton(const QString &objectName, const QString &title, NumericField field)
{
    // The panel is only the first parent; adding the button to a page's layout moves it to that
    // page.
    auto *button = new LabelButton(this);
    button->setObjectName(objectName);
    button->setText(title);
    button->setLabelText(QStringLiteral("--"));
    button->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    button->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The checked state marks the field being edited and is driven by setNumericEditActive, not by
    // the user's click.
    button->setCheckable(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedHeight(60);
    connect(button, &QAbstractButton::clicked, this, [this, field, button] { onValueButtonClicked(field, button); });
    return button;
}

QString RemoteSweepPanel::styleSheetText() const
{
    // Both rules use %1, and the single arg() call fills both places. The theme is read once, when
    // the constructor sets the sheet.
    const QString notice = m_lightTheme ? QStringLiteral("#938b84") : QStringLiteral("#69727c");
    return QStringLiteral(
               "QWidget#remoteSweepPanel { background: transparent; }"
               "QWidget#remoteSweepPanel SwitchButton#enabled QPushButton#btnOn,"
               " QWidget#remoteSweepPanel SwitchButton#enabled QPushButton#btnOff { min-width: 72px; max-width: 72px; }"
               "QWidget#remoteSweepPanel QLabel#remoteSweepUnsupportedLabel"
               " { color: %1; background: transparent; font-size: 13pt; }"
               "QWidget#remoteSweepPanel QLabel#remoteSweepListModePlaceholderLabel"
               " { color: %1; background: transparent; font-size: 13pt; }")
        .arg(notice);
}

MinibarHelperProtocol::SweepSettings RemoteSweepPanel::effectiveSettings() const
{
    // The edited copy is returned whole as soon as one bit is set. Its unmarked fields hold the
    // settings the edit was staged on, which may be older than m_snapshot until the next merge.
    return m_sweepDirtyFields != 0 ? m_editedSettings : m_snapshot.settings;
}

bool RemoteSweepPanel::interactive() const
{
    // A request in flight does not block editing; such edits are collected by stageEdit and follow
    // later.
    return m_hasSnapshot && m_snapshot.available && !m_busy;
}

void RemoteSweepPanel::onEnabledToggled(bool enabled)
{
    if (!interactive())
        return;
    SweepSettings settings = effectiveSettings();
    // Also stops a status change made by refresh() itself from turning into a request, because the
    // value then already equals the effective one.
    if (settings.enabled == enabled)
        return;
    settings.enabled = enabled;
    stageEdit(settings, EnabledBit);
}

void RemoteSweepPanel::onSweepTypeEdited(int entry)
{
    if (!interactive())
        return;
    // An entry other than 0 or 1 maps to InvalidPlan, which the test against the supported plans
    // below turns away unless the snapshot lists it.
    const int plan = entry == 0 ? MinibarHelperProtocol::FScan
                     : entry == 1 ? MinibarHelperProtocol::LScan
                                  : MinibarHelperProtocol::InvalidPlan;
    SweepSettings settings = effectiveSettings();
    if (plan == settings.selectedPlanId || !m_snapshot.supportedPlanIds.contains(plan))
        return;
    settings.selectedPlanId = plan;
    // Values filled in below need their own bits, or a merge after a conflict would take the
    // snapshot's unusable zero again. Choosing LScan with step and dwell both 0 gives 0x2 | 0x80 |
    // 0x100 = 0x182.
    unsigned bits = PlanBit;
    if (plan == MinibarHelperProtocol::FScan && settings.stepHz <= 0) {
        settings.stepHz = 10000000.0;
        bits |= FrequencyStepBit;
    }
    if (plan == MinibarHelperProtocol::LScan && settings.stepDb <= 0) {
        settings.stepDb = 1.0;
        bits |= LevelStepBit;
    }
    if (settings.dwellSeconds <= 0) {
        settings.dwellSeconds = 0.001;
        bits |= DwellBit;
    }
    // Set before stageEdit so that showPlan, reached through refresh(false), finds the entry
    // already shown and does not set it again.
    m_shownModeIndex = plan == MinibarHelperProtocol::FScan ? 0 : 1;
    stageEdit(settings, bits);
}

void RemoteSweepPanel::onValueButtonClicked(NumericField field, QAbstractButton *button)
{
    // A click toggles the button; it is checked only while the keypad edits it.
    button->setChecked(false);
    if (m_busy || !m_snapshot.available)
        return;
    // Sent after the button was unchecked, so a receiver that calls setNumericEditActive in its
    // slot keeps the button checked.
    emit numericEditRequested(field, button);
}

void RemoteSweepPanel::commitNumericValue(NumericField field, double value)
{
    // Only NaN and infinity are refused here; the range from fieldLimits is not applied. The value
    // is stored as it comes, so it must be in the unit of the setting: Hz, dBm, dB or seconds.
    if (!interactive() || !std::isfinite(value))
        return;
    SweepSettings settings = effectiveSettings();
    unsigned bit = 0;
    switch (field) {
    case FrequencyStart: settings.startHz = value; bit = FrequencyStartBit; break;
    case FrequencyStop: settings.stopHz = value; bit = FrequencyStopBit; break;
    case FrequencyStep: settings.stepHz = value; bit = FrequencyStepBit; break;
    case LevelStart: settings.startDbm = value; bit = LevelStartBit; break;
    case LevelStop: settings.stopDbm = value; bit = LevelStopBit; break;
    case LevelStep: settings.stepDb = value; bit = LevelStepBit; break;
    case Dwell: settings.dwellSeconds = value; bit = DwellBit; break;
    default: return;
    }
    stageEdit(settings, bit);
}

// `settings` replaces the edited copy as a whole, so callers must start from effectiveSettings();
// starting from the snapshot would lose edits staged earlier. `bits` names just the fields changed
// by this call and is added to the mask.
void RemoteSweepPanel::stageEdit(const SweepSettings &settings, unsigned bits)
{
    if (bits == 0)
        return;
    m_editedSettings = settings;
    m_sweepDirtyFields |= bits;
    if (m_requestInFlight) {
        // Goes out once the request in flight has its outcome.
        m_sweepInFlightEdits |= bits;
        refresh(false);
        return;
    }
    if (m_resyncPending) {
        // The next snapshot re-bases and sends it.
        refresh(false);
        return;
    }
    refresh(false);
    sendEditsIfDirty();
}

// Does not check for a request already out; the callers make sure there is none. The full settings
// are sent, not just the marked fields, together with the revision they are based on.
void RemoteSweepPanel::sendEditsIfDirty()
{
    if (!m_hasSnapshot || !m_snapshot.available || m_sweepDirtyFields == 0)
        return;
    // The state is complete before the signal goes out, so a slot that answers at once already
    // finds the request in flight. Clearing the in-flight mask makes it count only edits made from
    // here on.
    m_requestInFlight = true;
    m_resyncPending = false;
    m_sweepInFlightEdits = 0;
    MinibarHelperProtocol::SweepChangeRequest request;
    request.expectedRevision = m_snapshot.revision;
    request.settings = m_editedSettings;
    emit changeRequested(request);
}

void RemoteSweepPanel::dropEdits()
{
    // Leaves m_requestInFlight alone; callers that end a request clear it themselves.
    m_editedSettings = SweepSettings();
    m_sweepDirtyFields = 0;
    m_sweepInFlightEdits = 0;
    m_resyncPending = false;
}

void RemoteSweepPanel::applySweepSnapshot(const SweepSnapshot &snapshot)
{
    // Both flags have to be taken before m_snapshot and m_hasSnapshot are overwritten. The first
    // snapshot after a cleared state forces the plan to be set again.
    const bool changed = !(m_hasSnapshot && sameSnapshot(snapshot, m_snapshot));
    const bool wasShown = m_hasSnapshot;
    m_snapshot = snapshot;
    m_hasSnapshot = true;

    if (!m_resyncPending) {
        // Staged edits are not touched on this path. If a request is in flight, the panel goes on
        // showing them over the new snapshot.
        if (!changed)
            return;
    } else {
        // After a conflict the next snapshot is handled even if it equals the previous one, since
        // the edits still wait to be resent.
        m_resyncPending = false;
        if (!snapshot.available) {
            m_requestInFlight = false;
            dropEdits();
        } else {
            // Fields the user changed win, the others follow the new snapshot. If the user set
            // stop to 5 MHz while start moved from 1 to 2 MHz elsewhere, the result is start 2 MHz
            // and stop 5 MHz, sent with the new revision.
            const SweepSettings merged = mergeSettings(snapshot.settings, m_editedSettings, m_sweepDirtyFields);
            // Nothing is lost here, because stageEdit put these bits into the dirty mask as well.
            m_sweepInFlightEdits = 0;
            m_editedSettings = merged;
            if (m_sweepDirtyFields != 0 && merged != snapshot.settings) {
                refresh(!wasShown);
                sendEditsIfDirty();
                return;
            }
            // The snapshot already holds the edited values, so there is nothing left to send.
            m_requestInFlight = false;
            dropEdits();
        }
    }
    refresh(!wasShown);
}

void RemoteSweepPanel::onRequestResolved(bool accepted, const SweepSnapshot *snapshot, const QString &errorCode)
{
    // An answer that arrives after clearSweepSnapshot ends here, so it cannot bring back a state
    // that was cleared.
    if (!m_requestInFlight)
        return;
    // Applied while the request still counts as in flight. No resync can be pending at this point,
    // so this call stores and redraws but sends nothing.
    if (snapshot)
        applySweepSnapshot(*snapshot);
    m_requestInFlight = false;

    if (!accepted) {
        // A snapshot delivered with this answer was applied above, before the flag is set, so the
        // resend waits for the following one.
        if (errorCode == QLatin1String(MinibarHelperProtocol::ErrorCode::Conflict)) {
            // Keep the edits; the next snapshot re-bases and resends them.
            m_resyncPending = true;
            return;
        }
        // On other errors the edits go, including those made while the request was out, and the
        // snapshot's values return to the screen.
        dropEdits();
        refresh(false);
        return;
    }
    // Without a sweep section there is no new base to merge on, so the display returns to the last
    // snapshot.
    if (!snapshot) {
        dropEdits();
        refresh(false);
        return;
    }
    if (m_sweepInFlightEdits == 0) {
        // Compared before dropEdits resets the edited copy. A redraw is needed only if the
        // accepted settings differ from those shown, for instance when Core adjusted a value.
        const bool differed = m_editedSettings != m_snapshot.settings;
        dropEdits();
        if (differed)
            refresh(false);
        return;
    }
    // Only edits made during the flight survive. If start (0x4) was sent and stop (0x8) was edited
    // meanwhile, the dirty mask is 0xC and becomes 0x8, while start now comes from the answer. The
    // merge needs the in-flight mask, so it precedes the reset.
    m_editedSettings = mergeSettings(m_snapshot.settings, m_editedSettings, m_sweepInFlightEdits);
    m_sweepDirtyFields = m_sweepInFlightEdits;
    m_sweepInFlightEdits = 0;
    if (!m_snapshot.available) {
        dropEdits();
        refresh(false);
        return;
    }
    refresh(false);
    if (m_editedSettings != m_snapshot.settings) {
        sendEditsIfDirty();
    } else {
        // The later edits match the snapshot, so dropping them changes no shown value and needs no
        // further refresh.
        dropEdits();
        m_requestInFlight = false;
    }
}

void RemoteSweepPanel::clearSweepSnapshot()
{
    // Skips the redraw when the panel is already empty.
    if (!m_hasSnapshot && m_sweepDirtyFields == 0)
        return;
    m_hasSnapshot = false;
    m_snapshot = SweepSnapshot();
    // Abandons the request as well, so that a later edit on a new snapshot is not held back
    // waiting for its answer.
    m_requestInFlight = false;
    dropEdits();
    refresh(false);
}

void RemoteSweepPanel::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    // Values and staged edits stay as they are. Busy only blocks new input, and snapshots and
    // answers are still processed.
    updateEnabledStates();
}

// Redraws from the effective settings, or as placeholders when there is no snapshot. `force` is
// passed on to showPlan alone, to set the plan even if it seems to be shown already.
void RemoteSweepPanel::refresh(bool force)
{
    const QList<LabelButton *> valueButtons = {m_startFreq,  m_stopFreq, m_stepFreq,  m_dwellFreq,
                                               m_startLevel, m_stopLevel, m_stepLevel, m_dwellLevel};
    if (!m_hasSnapshot) {
        m_enabled->setVisible(true);
        m_mode->setVisible(true);
        m_stack->setVisible(true);
        m_listModeLabel->setVisible(false);
        m_enabled->setStatus(false);
        showPlan(MinibarHelperProtocol::InvalidPlan, true);
        setCheckedIfChanged(m_mode, false);
        m_stack->setCurrentIndex(0);
        for (LabelButton *button : valueButtons) {
            setLabelIfChanged(button, QStringLiteral("--"));
            setCheckedIfChanged(button, false);
        }
        updateEnabledStates();
        emitDisplayStateIfChanged();
        return;
    }

    const SweepSettings e = effectiveSettings();
    const bool listMode = e.selectedPlanId == MinibarHelperProtocol::MScan;
    // isHidden() reports the label's own state even while the popup is closed, where isVisible()
    // would be false regardless.
    const bool noticeWasHidden = m_listModeLabel->isHidden();
    m_enabled->setVisible(true);
    m_mode->setVisible(true);
    m_stack->setVisible(!listMode);
    m_listModeLabel->setVisible(listMode);
    m_enabled->setStatus(e.enabled);

    updateEnabledStates();
    showPlan(e.selectedPlanId, force);

    // Plans without an editor get the notice page. MScan also lands on index 2, but the stack is
    // hidden for it.
    m_stack->setCurrentIndex(e.selectedPlanId == MinibarHelperProtocol::FScan   ? 0
                             : e.selectedPlanId == MinibarHelperProtocol::LScan ? 1
                                                                                : 2);

    // Shown as the main window's sweep page shows them.
    const std::pair<LabelButton *, NumericField> readouts[] = {
        {m_startFreq, FrequencyStart}, {m_stopFreq, FrequencyStop}, {m_stepFreq, FrequencyStep},
        {m_dwellFreq, Dwell},          {m_dwellLevel, Dwell},       {m_startLevel, LevelStart},
        {m_stopLevel, LevelStop},      {m_stepLevel, LevelStep}};
    // Both pages are filled, including the one not shown, so a change of plan shows current values
    // at once.
    for (const auto &[button, field] : readouts)
        setLabelIfChanged(button, fieldText(field));

    QWidget *parent = parentWidget();
    // The popup is resized only when the list-mode notice appeared or went away. adjustSize() may
    // change the width too, so the old one is put back and just the height follows the content.
    if (noticeWasHidden != m_listModeLabel->isHidden() && parent && parent->isVisible()) {
        const int width = parent->width();
        parent->adjustSize();
        parent->resize(width, parent->height());
    }
    emitDisplayStateIfChanged();
}

void RemoteSweepPanel::showPlan(int plan, bool force)
{
    if (plan == MinibarHelperProtocol::FScan || plan == MinibarHelperProtocol::LScan) {
        const int entry = plan == MinibarHelperProtocol::FScan ? 0 : 1;
        if (force || m_shownModeIndex != entry)
            m_shownModeIndex = m_mode->setCurrentEnum(entry) ? entry : -1;
        return;
    }
    const QString text = plan == MinibarHelperProtocol::MScan        ? tr("MScan")
                         : plan == MinibarHelperProtocol::Unsupported ? tr("Unsupported")
                                                                      : QStringLiteral("--");
    // A shown entry must be replaced even if its label happened to match, hence the test of the
    // index beside the text.
    if (force || m_shownModeIndex != -1 || m_mode->labelText() != text)
        m_mode->setLabelText(text);
    m_shownModeIndex = -1;
}

void RemoteSweepPanel::updateEnabledStates()
{
    const bool on = interactive();
    m_enabled->setEnabled(on);
    const bool fscan = on && m_snapshot.supportedPlanIds.contains(MinibarHelperProtocol::FScan);
    const bool lscan = on && m_snapshot.supportedPlanIds.contains(MinibarHelperProtocol::LScan);
    // The two flags remember what was last passed to setItemEnabled, so it is called only on a
    // change. They must not be altered without that call.
    if (fscan != m_fscanEntryEnabled) {
        m_fscanEntryEnabled = fscan;
        m_mode->setItemEnabled(0, fscan);
    }
    if (lscan != m_lscanEntryEnabled) {
        m_lscanEntryEnabled = lscan;
        m_mode->setItemEnabled(1, lscan);
    }
    // One supported plan is enough to open the list. With only LScan supported, entry 0 is off and
    // entry 1 on.
    m_mode->setEnabled(on && (fscan || lscan));
    const bool values = on && effectiveSettings().selectedPlanId != MinibarHelperProtocol::MScan;
    for (LabelButton *button : {m_startFreq, m_stopFreq, m_stepFreq, m_dwellFreq, m_startLevel, m_stopLevel,
                                m_stepLevel, m_dwellLevel})
        button->setEnabled(values);
}

void RemoteSweepPanel::emitDisplayStateIfChanged()
{
    if (!m_hasSnapshot) {
        // Losing the snapshot is reported once; further refreshes without one stay silent.
        if (m_lastShownValid) {
            m_lastShownValid = false;
            emit displayStateChanged();
        }
        return;
    }
    const SweepSettings e = effectiveSettings();
    // Only the settings count. A new snapshot that differs just in revision, limits or
    // availability raises no signal.
    if (!m_lastShownValid || m_lastShownSettings != e) {
        // Stored before the signal, so a slot that causes another refresh does not set off the
        // same signal again.
        m_lastShownSettings = e;
        m_lastShownValid = true;
        emit displayStateChanged();
    }
}

void RemoteSweepPanel::setNumericEditActive(NumericField field, bool active)
{
    const struct
    {
        LabelButton *button;
        NumericField field;
    } buttons[] = {{m_startFreq, FrequencyStart}, {m_stopFreq, FrequencyStop}, {m_stepFreq, FrequencyStep},
                   {m_startLevel, LevelStart},    {m_stopLevel, LevelStop},   {m_stepLevel, LevelStep}};
    // Sets the whole group at once, so marking one field unmarks the others. With `active` false
    // they are all unchecked, whatever `field` says.
    for (const auto &entry : buttons)
        setCheckedIfChanged(entry.button, active && entry.field == field);
    const int plan = effectiveSettings().selectedPlanId;
    // Dwell is marked on the page of the effective plan; under a plan other than FScan or LScan
    // neither button is checked.
    setCheckedIfChanged(m_dwellFreq, active && field == Dwell && plan == MinibarHelperProtocol::FScan);
    setCheckedIfChanged(m_dwellLevel, active && field == Dwell && plan == MinibarHelperProtocol::LScan);
}

LabelButton *RemoteSweepPanel::valueButton(NumericField field) const
{
    switch (field) {
    case FrequencyStart: return m_startFreq;
    case FrequencyStop: return m_stopFreq;
    case FrequencyStep: return m_stepFreq;
    case LevelStart: return m_startLevel;
    case LevelStop: return m_stopLevel;
    case LevelStep: return m_stepLevel;
    case Dwell:
        // Plans other than LScan fall back to the frequency page's button. Invalid returns null,
        // which the caller must check.
        return effectiveSettings().selectedPlanId == MinibarHelperProtocol::LScan ? m_dwellLevel : m_dwellFreq;
    default: return nullptr;
    }
}

QString RemoteSweepPanel::fieldTitle(NumericField field) const
{
    // These titles repeat the ones given to makeValueButton in the constructor, so a changed
    // wording has to be changed in both places.
    switch (field) {
    case FrequencyStart: return tr("Start Frequency");
    case FrequencyStop: return tr("Stop Frequency");
    case FrequencyStep: return tr("Frequency Step");
    case LevelStart: return tr("Start Level");
    case LevelStop: return tr("Stop Level");
    case LevelStep: return tr("Level Step");
    case Dwell: return tr("Dwell Time");
    default: return QString();
    }
}

QString RemoteSweepPanel::fieldText(NumericField field) const
{
    // The adapter is owned here and freed on return. Invalid has an empty type, and a factory
    // result of null gives an empty text.
    const std::unique_ptr<Controls::BaseUnitAdapter> adapter(
        Adapters::UnitAdapterFactory::createAdapter(fieldUnitAdapterType(field)));
    if (!adapter)
        return QString();
    // A negative count leaves the adapter's own precision in place; 0 would be a real setting.
    if (fieldDecimals(field) >= 0)
        adapter->setDecimals(fieldDecimals(field));
    return adapter->displayText(fieldValue(field));
}

QString RemoteSweepPanel::fieldUnitAdapterType(NumericField field) const
{
    switch (field) {
    case FrequencyStart:
    case FrequencyStop:
    case FrequencyStep: return Adapters::FrequencyUnitAdapter::adapterType();
    case LevelStart:
    case LevelStop: return Adapters::PowerUnitAdapter::adapterType();
    case LevelStep: return Adapters::PowerStepUnitAdapter::adapterType();
    case Dwell: return Adapters::TimeUnitAdapter::adapterType();
    default: return QString();
    }
}

double RemoteSweepPanel::fieldValue(NumericField field) const
{
    const SweepSettings e = effectiveSettings();
    switch (field) {
    case FrequencyStart: return e.startHz;
    case FrequencyStop: return e.stopHz;
    case FrequencyStep: return e.stepHz;
    case LevelStart: return e.startDbm;
    case LevelStop: return e.stopDbm;
    case LevelStep: return e.stepDb;
    case Dwell: return e.dwellSeconds;
    default: return 0.0;
    }
}

double RemoteSweepPanel::fieldStep(NumericField field) const
{
    // In the same units as fieldValue: 1000000.0 is 1 MHz and 0.001 is 1 ms.
    switch (field) {
    case FrequencyStart:
    case FrequencyStop: return 1000000.0;
    case FrequencyStep: return 10000000.0;
    case LevelStart:
    case LevelStop:
    case LevelStep: return 10.0;
    case Dwell: return 0.001;
    default: return 1.0;
    }
}

QString RemoteSweepPanel::fieldUnit(NumericField field) const
{
    switch (field) {
    case FrequencyStart:
    case FrequencyStop:
    // The unit follows the current value, staged edits included: 2.5e9 gives GHz, 0 gives Hz.
    case FrequencyStep: return frequencyUnitByMagnitude(fieldValue(field));
    case LevelStart:
    case LevelStop: return QStringLiteral("dBm");
    case LevelStep: return QStringLiteral("dB");
    // fieldValue still returns seconds for dwell, so a value of 0.001 corresponds to 1 in this
    // unit.
    case Dwell: return QStringLiteral("ms");
    default: return QString();
    }
}

QString RemoteSweepPanel::fieldStepStrategy(NumericField field) const
{
    return field == FrequencyStart || field == FrequencyStop ? QStringLiteral("125") : QString();
}

int RemoteSweepPanel::fieldDecimals(NumericField field) const
{
    switch (field) {
    case LevelStart:
    case LevelStop:
    case LevelStep: return 2;
    case Dwell: return 3;
    default: return -1;
    }
}

std::pair<double, double> RemoteSweepPanel::fieldLimits(NumericField field) const
{
    namespace Key = MinibarHelperProtocol::Key;
    QLatin1String key;
    // The floors keep steps and dwell above zero: 1 Hz, 1e-6 dB and 1e-12 s. Start and stop have
    // none and keep NaN. Since comparisons with NaN are false, callers have to test for it.
    double floor = qQNaN();
    switch (field) {
    case FrequencyStart: key = Key::StartHz; break;
    case FrequencyStop: key = Key::StopHz; break;
    case FrequencyStep: key = Key::StepHz; floor = 1.0; break;
    case LevelStart: key = Key::StartDbm; break;
    case LevelStop: key = Key::StopDbm; break;
    case LevelStep: key = Key::StepDb; floor = 1e-6; break;
    case Dwell: key = Key::DwellSeconds; floor = 1e-12; break;
    default: return {qQNaN(), qQNaN()};
    }
    // A published pair replaces the floor entirely, even if its lower side is NaN. Without an
    // entry, StepHz gives {1.0, NaN} and StartDbm gives {NaN, NaN}.
    return m_snapshot.entryLimits.value(key, {floor, qQNaN()});
}
