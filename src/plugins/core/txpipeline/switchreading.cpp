/*
 * Reduces an output account and the window's own flags to what a switch tile shows. The two public
 * readers pick the inputs for the RF or the modulation switch and hand them to one shared
 * function, which settles what outranks what. The resulting value then supplies its own words and
 * style mark without looking at the account again.
 */
#include "switchreading.h"

#include <QCoreApplication>

namespace Core {
namespace {

// Unknown outranks pending, and pending outranks on and off. While unknown, heldOn and stopped
// keep their false defaults; while pending they go on describing the switch.
SwitchReading read(bool unknown, bool on, bool playing, bool pending)
{
    SwitchReading r;
    if (unknown) {
        r.state = SwitchReading::State::Unknown;
        return r;
    }
    r.heldOn = on;
    r.stopped = on && !playing;
    r.state = pending ? SwitchReading::State::Pending : on ? SwitchReading::State::On : SwitchReading::State::Off;
    return r;
}

} // namespace

QString SwitchReading::text() const
{
    switch (state) {
    case State::On: return QCoreApplication::translate("Core::SwitchReading", "ON");
    case State::Off: return QCoreApplication::translate("Core::SwitchReading", "OFF");
    case State::Pending: return QCoreApplication::translate("Core::SwitchReading", "PENDING");
    case State::Unknown: return QCoreApplication::translate("Core::SwitchReading", "UNKNOWN");
    }
    return QString();
}

QString SwitchReading::markText() const
{
    // The state is tested too because stopped stays set while an act is pending.
    return state == State::On && stopped ? QCoreApplication::translate("Core::SwitchReading", "NO OUTPUT") : QString();
}

QString SwitchReading::styleMark() const
{
    switch (state) {
    case State::Pending: return QStringLiteral("pending");
    case State::Unknown: return QStringLiteral("unknown");
    case State::On: return stopped ? QStringLiteral("stopped") : QString();
    case State::Off: break;
    }
    return QString();
}

SwitchReading readRfSwitch(const OutputAccount &account, bool lostWhileOn, bool pending, bool shown)
{
    // Without a link the account may still say that something can transmit, which reads as
    // unknown. Passing playing as true keeps the stopped mark away.
    if (!account.linked)
        return read(account.mayTransmit() || lostWhileOn, shown, true, false);
    return read(account.rf == OutputAccount::Part::Unknown, account.rf == OutputAccount::Part::On, account.onAir(),
                pending);
}

SwitchReading readModSwitch(const OutputAccount &account, bool lostWhileOn, bool pending, bool shown)
{
    if (!account.linked)
        return read(account.mayTransmit() || lostWhileOn, shown, true, false);
    // Under an RF switch off nothing is modulated, whatever the modulation switch holds.
    const bool underRf = account.rfMayBeOn();
    // When underRf is false both tests are false, so a modulation switch that is not known reads
    // OFF or PENDING here.
    return read(underRf && account.modulation == OutputAccount::Part::Unknown,
                underRf && account.modulation == OutputAccount::Part::On, account.modulated(), pending);
}

} // namespace Core
