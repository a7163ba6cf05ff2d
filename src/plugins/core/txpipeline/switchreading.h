#pragma once

#include "../core_global.h"
#include "../devicemanager/outputaccount.h"

#include <QString>

namespace Core {

// What a switch tile (RF, MOD) reads, in the window and the minibar alike: the
// instrument's switch as the output account the device publishes holds it, never the
// wish. On while the instrument holds the switch on (stopped: nothing plays under it),
// Off only once it holds it off; Pending while an act has waited past a short moment
// for the instrument's answer (meanwhile the tile keeps what the instrument held);
// Unknown where the account does not know the switch. Unknown never reads as off.
struct CORE_EXPORT SwitchReading
{
    enum class State : quint8 { Off, On, Pending, Unknown };
    State state = State::Off;
    bool stopped = false; // On with nothing playing under it (a refused or stopped output)

    bool heldOn = false; // the switch held on (also while Pending)

    // The tile is checked: the switch held on, or not known (never read as off).
    bool shownOn() const { return heldOn || state == State::Unknown; }

    // "ON", "OFF", "PENDING" or "UNKNOWN", in the chosen language.
    QString text() const;
    // The stopped mark's words ("NO OUTPUT"), empty where there is none.
    QString markText() const;
    // The theme's mark: "pending", "unknown", "stopped" or empty.
    QString styleMark() const;

    friend bool operator==(const SwitchReading &a, const SwitchReading &b)
    {
        return a.state == b.state && a.stopped == b.stopped && a.heldOn == b.heldOn;
    }
    friend bool operator!=(const SwitchReading &a, const SwitchReading &b) { return !(a == b); }
};

// The RF switch from the account. `lostWhileOn`: the link went with RF on or not known
// off. `pending`: an act of the user's that may switch it has gone unanswered past the
// moment. With nothing linked there is no switch to read: the window's own (`shown`).
CORE_EXPORT SwitchReading readRfSwitch(const OutputAccount &account, bool lostWhileOn, bool pending, bool shown);
// The modulation switch under RF, the same way.
CORE_EXPORT SwitchReading readModSwitch(const OutputAccount &account, bool lostWhileOn, bool pending, bool shown);

} // namespace Core
