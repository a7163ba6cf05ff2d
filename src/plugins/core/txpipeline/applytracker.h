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
    // Refused, and the output that ran before could not be started again: none runs now.
    RefusedOutputStopped,
    LinkLost,
};

CORE_EXPORT const char *toString(ApplyStatus status);

// What a configuration did to the carrier (frequency and level), as the driver noted it.
enum class CarrierOutcome {
    Unknown, // not reached, or nothing noted
    Taken,   // the instrument holds the configuration's carrier (a later setting may have failed)
    Refused, // the refused call carried it: the instrument kept its own
};

CORE_EXPORT const char *toString(CarrierOutcome outcome);

// The status of the configuration this thread just made: Done when it succeeded, else
// what the driver noted for the last failed call on this thread (IDevice::noteCallFailure).
// carrier, when given: what became of the carrier; Refused only with a refused status.
CORE_EXPORT ApplyStatus applyStatusOnThisThread(bool succeeded, CarrierOutcome *carrier = nullptr);

// The one rule for every configuration's result, whoever carries it out (the core
// pipeline, a business configuring the device itself, CW and Mute). Each request handed
// gets a number; only the end of the newest counts:
// - done: recorded as applied;
// - no answer: owed, handed again once a poll finds the instrument answering, however
//   often (a hang never ends anything);
// - refused: tried once more after a delay; refused again, the refusal is told, once;
// - link lost: nothing is owed, the loss handling takes over.
// Safe from any thread; the caller acts on the returned step on the GUI thread.
class CORE_EXPORT ApplyTracker
{
public:
    enum class State { Idle, InFlight, Owed, Retried, Refused };
    enum class Step { Ignore, Record, HandWhenAnswering, RetryLater, TellRefusal, Lost };

    // A new request goes out: its number. An earlier refusal is forgotten.
    quint64 hand();
    // The owed or refused-once request goes out again: a new number, the same tries.
    quint64 handAgain();
    Step report(quint64 request, ApplyStatus status);
    // Nothing owed any more (the business was left, the device changed).
    void reset();

    State state() const;
    quint64 newest() const;
    // The newest request is the one retry of a refused one, under way.
    bool retrying() const;
    // The number the newest request's tries began with (its hand()).
    quint64 firstTry() const;

private:
    mutable std::mutex m_mutex;
    State m_state = State::Idle;
    quint64 m_newest = 0;
    quint64 m_firstTry = 0;
    bool m_refusedOnce = false;
};

CORE_EXPORT const char *toString(ApplyTracker::State state);

} // namespace Core

Q_DECLARE_METATYPE(Core::ApplyStatus)
Q_DECLARE_METATYPE(Core::CarrierOutcome)
