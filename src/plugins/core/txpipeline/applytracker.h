#pragma once

#include "../core_global.h"

#include <QMetaType>
#include <QtGlobal>

#include <mutex>

namespace Core {

// How one configuration of the instrument ended, as the library said.
enum class ApplyStatus {
    Done,
    NoAnswer, // not answered in time: the instrument is there but hangs
    Refused,  // answered with a failure status (or refused before reaching it)
    LinkLost,
};

CORE_EXPORT const char *toString(ApplyStatus status);

// The status of the configuration this thread just made: Done when it succeeded, else
// what the driver noted for the last failed call on this thread (IDevice::noteCallFailure).
// What the instrument holds afterwards is its output account's, not this.
CORE_EXPORT ApplyStatus applyStatusOnThisThread(bool succeeded);

// The rule every configuration's end follows, whoever carries it out (the core pipeline,
// a business configuring the device itself, CW and Mute). Each request handed out gets a
// number, and serves one act of the user's; only the end of the newest request decides:
// - done: recorded;
// - no answer: owed, handed again once the instrument answers, however often it hangs;
// - refused: owed once more after a delay; refused again, told once per act (a request
//   made for an act whose refusal was told already stays silent);
// - link lost: a loss.
// The tries belong to the act: a new act starts afresh, requests the program makes for
// the same act share its one retry. Safe from any thread; the caller acts on the step.
class CORE_EXPORT ApplyTracker
{
public:
    enum class State { Idle, InFlight, Owed, Retried, Refused };
    enum class Step { Ignore, Record, HandWhenAnswering, RetryLater, TellRefusal, KeepRefused, Lost };

    // A request goes out for act `act`: its number.
    quint64 hand(quint64 act);
    Step report(quint64 request, ApplyStatus status);
    // The newest request serves act `act` from now on (a business configuring the device
    // itself after the user's edit, under the request it was handed).
    void adopt(quint64 act);
    // A refusal's delay is over (retried, or told and tried again): the newest request
    // is owed.
    void owe();
    // The instrument holds what the newest owed request asked for (it made way for a newer
    // act, which asks for what is held): nothing is owed.
    void settle();
    // Nothing is owed any more, nothing under way counts (another device).
    void reset();

    State state() const;
    quint64 newest() const;
    // The act the newest request serves.
    quint64 act() const;

private:
    mutable std::mutex m_mutex;
    State m_state = State::Idle;
    quint64 m_newest = 0;
    quint64 m_act = 0;
    // The acts (counted from 1) whose refusal was retried, and told.
    quint64 m_retriedAct = 0;
    quint64 m_toldAct = 0;
};

CORE_EXPORT const char *toString(ApplyTracker::State state);

} // namespace Core

Q_DECLARE_METATYPE(Core::ApplyStatus)
