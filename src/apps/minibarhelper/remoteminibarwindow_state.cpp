// The window's output state: Core's snapshots, the readouts, and the optimistic
// RF, centre-frequency and level edits.

#include "remoteminibarwindow.h"

#include <business/unitadapters.h>
#include <controls/touchnumkeyboard.h>
#include <minibarprotocol/minibarprotocol.h>
#include <utils/stringutils.h>
#include <utils/unitformat.h>

#include <QJsonValue>
#include <QtDebug>

#include <cmath>
#include <optional>

namespace Key = MinibarHelperProtocol::Key;

namespace {

// A missing or non-numeric sequence number reads as 0, meaning unnumbered: isStale() never rejects
// it and noteSeq() does not record it. With 6 applied, 4 is stale, while 6 and 0 are taken.
int seqOf(const QJsonObject &payload)
{
    return payload.value(Key::Seq).toInt(0);
}

// A newer section was applied already: this one is stale.
bool isStale(int seq, int current)
{
    return seq > 0 && current > 0 && seq < current;
}

void noteSeq(int seq, int &current)
{
    if (seq > 0)
        current = seq;
}

// Gives no value for a missing, non-numeric or non-finite entry, so an absent limit stays distinct
// from a limit of 0.
std::optional<double> optionalNumber(const QJsonObject &section, QLatin1String key)
{
    const QJsonValue value = section.value(key);
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

// A reading this helper knows, else empty (the switch as set is shown).
QString knownReading(const QJsonValue &value)
{
    namespace Reading = MinibarHelperProtocol::SwitchReading;
    const QString reading = value.toString();
    for (QLatin1String known : {Reading::Off, Reading::On, Reading::Stopped, Reading::Pending, Reading::Unknown}) {
        if (reading == known)
            return reading;
    }
    return QString();
}

} // namespace

// Keeps the highest apply revision seen. It never falls, so replies and snapshots may arrive in
// either order. Pending edits are measured against it in completeAwaitedEdit().
void RemoteMiniBarWindow::raiseApplyRevision(const QJsonObject &tx)
{
    const QJsonValue value = tx.value(Key::ApplyRevision);
    if (!value.isDouble())
        return;
    const double number = value.toDouble();
    // The range is tested before the cast, as converting a double that does not fit an int is
    // undefined. 12.5 or 3000000000 becomes -1 and is ignored.
    const int revision = number == std::floor(number) && std::fabs(number) <= 2147483647.0 ? int(number) : -1;
    if (revision >= 0 && revision > m_maxApplyRevision)
        m_maxApplyRevision = revision;
}

// Each section keeps its own sequence number, because a reply to a request updates one section
// while an older full snapshot may still be on its way. A pending click is left alone: it is held
// apart in m_rfDesired.
void RemoteMiniBarWindow::applyRfSection(const QJsonObject &tx, int seq)
{
    if (!tx.contains(Key::Rf) || isStale(seq, m_rfSeq))
        return;
    noteSeq(seq, m_rfSeq);
    m_rfOn = tx.value(Key::Rf).toBool(false);
    m_rfReading = knownReading(tx.value(Key::RfReading));
    m_modReading = knownReading(tx.value(Key::ModReading));
}

void RemoteMiniBarWindow::applyCenterSection(const QJsonObject &tx, int seq)
{
    const QJsonValue hz = tx.value(Key::CenterHz);
    if (!hz.isDouble() || isStale(seq, m_centerSeq))
        return;
    noteSeq(seq, m_centerSeq);
    m_centerHz = hz.toDouble();
    m_centerText = tx.value(Key::CenterText).toString().trimmed();
    // Core's own text is preferred; the adapter formats the number when that text is missing or
    // blank.
    if (m_centerText.isEmpty())
        m_centerText = Adapters::OutputFrequencyUnitAdapter().displayText(m_centerHz);
    m_centerUnit = tx.value(Key::CenterUnit).toString();
    m_centerMinHz = optionalNumber(tx, Key::CenterMinHz);
    m_centerMaxHz = optionalNumber(tx, Key::CenterMaxHz);
    const QJsonValue step = tx.value(Key::CenterStepHz);
    // A missing, zero or negative step keeps the previous one, whereas missing limits above do
    // clear the old limits.
    if (step.isDouble() && step.toDouble() > 0)
        m_centerStepHz = step.toDouble();
}

// Follows the same rules as the centre section: no numeric level or a stale number leaves
// everything as it was, and a step that is not positive is ignored.
void RemoteMiniBarWindow::applyLevelSection(const QJsonObject &tx, int seq)
{
    const QJsonValue dbm = tx.value(Key::LevelDbm);
    if (!dbm.isDouble() || isStale(seq, m_levelSeq))
        return;
    noteSeq(seq, m_levelSeq);
    m_levelDbm = dbm.toDouble();
    m_levelText = tx.value(Key::LevelText).toString().trimmed();
    if (m_levelText.isEmpty())
        m_levelText = Adapters::PowerUnitAdapter().displayText(m_levelDbm);
    m_levelUnit = tx.value(Key::LevelUnit).toString();
    m_levelMinDbm = optionalNumber(tx, Key::LevelMinDbm);
    m_levelMaxDbm = optionalNumber(tx, Key::LevelMaxDbm);
    const QJsonValue step = tx.value(Key::LevelStepDb);
    if (step.isDouble() && step.toDouble() > 0)
        m_levelStepDb = step.toDouble();
}

void RemoteMiniBarWindow::completeAwaitedEdit(int kind)
{
    ValueEdit &edit = valueEdit(kind);
    // An accepted edit stays on show until a later apply is reported. Accepted at revision 7, it
    // still waits while the highest is 7 and ends at 8. A newer edit or a request under way keeps
    // it pending.
    if (edit.pending && !edit.inFlight && edit.awaitingApply && m_maxApplyRevision > edit.acceptedApplyRevision) {
        edit.pending = false;
        edit.awaitingApply = false;
        if (m_editKind == kind)
            refreshKeypadValue(snapshotValue(kind));
    }
}

// Takes a full snapshot from Core. The order matters: the revision and the sections come first, so
// that an edit completed after them falls back to the new values, and the readouts are drawn last
// from the finished state.
void RemoteMiniBarWindow::applySnapshot(const QJsonObject &snapshot)
{
    const int seq = seqOf(snapshot);
    if (isStale(seq, m_snapshotSeq))
        return;
    noteSeq(seq, m_snapshotSeq);

    // A Core that does not send "responding" has an instrument that answers.
    const QJsonObject device = snapshot.value(Key::Device).toObject();
    // A closed device never counts as hanging, whatever it reports about responding.
    m_deviceHangs = device.value(Key::Open).toBool(false) && !device.value(Key::Responding).toBool(true);

    const QJsonObject tx = snapshot.value(Key::Tx).toObject();
    raiseApplyRevision(tx);
    applyRfSection(tx, seq);
    applyCenterSection(tx, seq);
    applyLevelSection(tx, seq);
    completeAwaitedEdit(1);
    completeAwaitedEdit(2);

    const QJsonValue sweep = snapshot.value(Key::Sweep);
    bool sweepParsed = false;
    if (sweep.isObject()) {
        MinibarHelperProtocol::SweepSnapshot parsed;
        QString error;
        if (MinibarHelperProtocol::parseSweepSnapshot(sweep.toObject(), &parsed, &error)) {
            sweepParsed = true;
            m_sweepSnapshot = parsed;
            m_sweepValid = true;
            noteSeq(seq, m_sweepSeq);
            if (m_sweepPanel) {
                m_sweepPanel->applySweepSnapshot(parsed);
                refreshSweepKeypad();
            }
        } else {
            qWarning().noquote() << "Ignoring malformed minibar Sweep snapshot:" << error;
        }
    }
    // A snapshot without a readable sweep section means there is no sweep to show: the stored one
    // is dropped, the panel emptied and the sweep button disabled below.
    if (!sweepParsed) {
        m_sweepValid = false;
        m_sweepSnapshot = MinibarHelperProtocol::SweepSnapshot();
        if (m_sweepPanel)
            m_sweepPanel->clearSweepSnapshot();
    }

    applyModSection(snapshot.value(Key::Mod).toObject(), seq);

    refreshReadouts();
    for (QAbstractButton *button : std::initializer_list<QAbstractButton *>{
             m_rfCollapsed, m_rfExpanded, m_frequencyCollapsed, m_frequencyExpanded, m_levelCollapsed, m_levelExpanded})
        setButtonEnabled(button, true);
    // Unlike the other buttons, which any accepted snapshot enables, this one also needs a valid
    // sweep section that says it is available.
    setButtonEnabled(m_sweepButton, m_sweepValid && m_sweepSnapshot.available);
    if (m_sweepPanel)
        m_sweepPanel->setBusy(false);
}

// Redraws the buttons from the stored state and sends nothing, so it may be called at any time.
// Where an edit is pending its value takes precedence over Core's.
void RemoteMiniBarWindow::refreshReadouts()
{
    // Checked as the switch is set (a click at once); the value is what the main window's
    // tile reads, which changes only once the instrument answered.
    namespace Reading = MinibarHelperProtocol::SwitchReading;
    const bool rfShown = m_rfPending ? m_rfDesired : m_rfOn;
    // Whether a known switch still holds is not known while the instrument hangs.
    const bool known = m_rfReading.isEmpty() || m_rfReading == Reading::On || m_rfReading == Reading::Off;
    const QString hung = m_deviceHangs && known ? tr("Not responding") : QString();
    for (LabelButton *rf : {m_rfCollapsed, m_rfExpanded})
        showSwitch(rf, rfShown, m_rfReading, hung);

    QString frequency;
    // A pending value is formatted here, as Core's text still describes the old one. Two dashes
    // stand for a value not received yet.
    if (m_centerEdit.pending)
        frequency = Adapters::OutputFrequencyUnitAdapter().displayText(m_centerEdit.value, m_centerUnit);
    else
        frequency = m_centerText.isEmpty() ? QStringLiteral("--") : m_centerText;
    const bool editingCenter = m_keypad && m_editKind == 1;
    for (LabelButton *button : {m_frequencyCollapsed, m_frequencyExpanded}) {
        setButtonValue(button, frequency);
        setButtonChecked(button, editingCenter);
    }

    QString level;
    if (m_levelEdit.pending)
        level = Adapters::PowerUnitAdapter().displayText(
            m_levelEdit.value, m_levelEdit.unit.isEmpty() ? m_levelUnit : m_levelEdit.unit);
    else
        level = m_levelText.isEmpty() ? QStringLiteral("--") : m_levelText;
    const bool editingLevel = m_keypad && m_editKind == 2;
    for (LabelButton *button : {m_levelCollapsed, m_levelExpanded}) {
        setButtonValue(button, level);
        setButtonChecked(button, editingLevel);
    }

    // The sweep button follows the panel's possibly edited settings.
    bool haveSweep = false;
    MinibarHelperProtocol::SweepSettings sweep;
    if (m_sweepPanel && m_sweepPanel->hasSnapshot()) {
        sweep = m_sweepPanel->effectiveSettings();
        haveSweep = true;
    } else if (m_sweepValid) {
        sweep = m_sweepSnapshot.settings;
        haveSweep = true;
    }
    QString title = tr("Fre/Pwr");
    // The MScan plan names the button even while the sweep is off; the other plans do so just when
    // it is on. FScan switched off therefore reads "Fre/Pwr", and switched on "Freq".
    if (haveSweep && sweep.selectedPlanId == MinibarHelperProtocol::MScan)
        title = tr("List Mode");
    else if (haveSweep && sweep.enabled)
        title = sweep.selectedPlanId == MinibarHelperProtocol::FScan   ? tr("Freq")
                : sweep.selectedPlanId == MinibarHelperProtocol::LScan ? tr("Power")
                                                                      : tr("Unsupported");
    setButtonTitle(m_sweepButton, title);
    setButtonValue(m_sweepButton, tr("Sweep"));
    setButtonChecked(m_sweepButton, haveSweep && sweep.enabled);

    showSwitch(m_modButton, shownModEnabled(), m_modReading);
}

// Toggles what is shown, not what Core last reported, so quick clicks alternate as expected. From
// off, two clicks send "on" at once and leave "off" as the desired state, which goes out when the
// first reply arrives.
void RemoteMiniBarWindow::onRfClicked()
{
    const bool current = m_rfPending ? m_rfDesired : m_rfOn;
    m_rfPending = true;
    ++m_rfEditSeq;
    m_rfDesired = !current;
    refreshReadouts();
    if (!m_rfInFlight)
        sendRf();
}

void RemoteMiniBarWindow::sendRf()
{
    // Noted before the signal, so the reply can tell whether the user clicked again after this
    // request.
    m_rfSentSeq = m_rfEditSeq;
    m_rfInFlight = true;
    emit rfChangeRequested(m_rfDesired);
}

// The accepted flag is not used: Core's section in the reply is the truth either way. If more
// clicks came in meanwhile, the latest desired state is sent and the toggle stays pending.
void RemoteMiniBarWindow::onRfRequestResolved(bool, const QJsonObject &snapshot, const QString &)
{
    if (!snapshot.isEmpty())
        applyRfSection(snapshot.value(Key::Tx).toObject(), seqOf(snapshot));
    m_rfInFlight = false;
    if (m_rfEditSeq == m_rfSentSeq) {
        // The buttons show Core's state again, so a refused toggle springs back.
        m_rfPending = false;
        refreshReadouts();
        return;
    }
    sendRf();
}

// Shows the value at once and sends it if no request of this kind is under way. Otherwise it
// waits, and several edits made meanwhile shrink to the last one. Raising editSeq marks the
// request under way as outdated, and waiting for an older edit's apply is given up.
void RemoteMiniBarWindow::commitValue(int kind, double value, const QString &unit)
{
    if (kind != 1 && kind != 2)
        return;
    ValueEdit &edit = valueEdit(kind);
    edit.value = value;
    edit.pending = true;
    if (kind == 2 && !unit.isEmpty())
        edit.unit = unit;
    ++edit.editSeq;
    edit.awaitingApply = false;
    refreshReadouts();
    if (!edit.inFlight)
        sendPendingValue(kind);
}

void RemoteMiniBarWindow::sendPendingValue(int kind)
{
    ValueEdit &edit = valueEdit(kind);
    if (!edit.pending || edit.inFlight)
        return;
    edit.inFlight = true;
    edit.awaitingApply = false;
    // Adding 1 is the usual way to use qFuzzyCompare() near zero, where its relative tolerance
    // vanishes: 0 against 1e-15 differs, but 1 against 1.000000000000001 does not. The result
    // decides after the reply whether there is an apply to wait for.
    edit.differs = !qFuzzyCompare(snapshotValue(kind) + 1.0, edit.value + 1.0);
    edit.sentSeq = edit.editSeq;
    if (kind == 1)
        emit centerChangeRequested(edit.value);
    else
        emit levelChangeRequested(edit.value, edit.unit);
}

void RemoteMiniBarWindow::onCenterRequestResolved(bool accepted, const QJsonObject &snapshot, const QString &)
{
    onValueRequestResolved(1, accepted, snapshot);
}

void RemoteMiniBarWindow::onLevelRequestResolved(bool accepted, const QJsonObject &snapshot, const QString &)
{
    onValueRequestResolved(2, accepted, snapshot);
}

void RemoteMiniBarWindow::onValueRequestResolved(int kind, bool accepted, const QJsonObject &payload)
{
    const QJsonObject tx = payload.value(Key::Tx).toObject();
    raiseApplyRevision(tx);
    // Applied before the edit is judged, so snapshotValue() below already gives what Core answered
    // with.
    if (kind == 1)
        applyCenterSection(tx, seqOf(payload));
    else
        applyLevelSection(tx, seqOf(payload));

    ValueEdit &edit = valueEdit(kind);
    edit.inFlight = false;
    // The user edited again while this request ran. Its outcome no longer matters, so the newest
    // value is sent and the edit stays pending.
    if (edit.editSeq != edit.sentSeq) {
        sendPendingValue(kind);
        return;
    }
    auto clear = [&] {
        edit.pending = false;
        edit.awaitingApply = false;
        if (m_editKind == kind)
            refreshKeypadValue(snapshotValue(kind));
    };
    const QJsonValue revision = tx.value(Key::ApplyRevision);
    // A refused edit falls back to Core's value. So does an accepted one without a revision, as
    // there would be nothing to compare later applies with.
    if (!accepted || !revision.isDouble()) {
        clear();
    } else {
        // The edit takes over Core's value, so if Core adjusted the number, the readout shows the
        // adjusted one while it waits.
        edit.value = snapshotValue(kind);
        if (kind == 2)
            edit.unit = m_levelUnit;
        if (edit.differs) {
            // Shown until a snapshot reports an apply after the one Core accepted with.
            edit.awaitingApply = true;
            edit.acceptedApplyRevision = revision.toInt();
            // The snapshot with the later apply may have overtaken this reply. Accepted at 7 with
            // 8 already seen, the edit ends here instead of waiting for another snapshot.
            completeAwaitedEdit(kind);
        } else {
            clear();
        }
    }
    refreshReadouts();
}
