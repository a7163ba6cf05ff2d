#include "applytracker.h"

#include "../devicemanager/devicemanager.h"
#include "../devicemanager/idevice.h"

namespace Core {

const char *toString(ApplyStatus status)
{
    switch (status) {
    case ApplyStatus::Done: return "done";
    case ApplyStatus::NoAnswer: return "no answer";
    case ApplyStatus::Refused: return "refused";
    case ApplyStatus::LinkLost: return "link lost";
    }
    return "?";
}

const char *toString(ApplyTracker::State state)
{
    switch (state) {
    case ApplyTracker::State::Idle: return "idle";
    case ApplyTracker::State::InFlight: return "in flight";
    case ApplyTracker::State::Owed: return "owed";
    case ApplyTracker::State::Retried: return "retried";
    case ApplyTracker::State::Refused: return "refused";
    }
    return "?";
}

ApplyStatus applyStatusOnThisThread(bool succeeded)
{
    const IDevice::CallFailure failure = IDevice::takeCallFailure();
    if (succeeded)
        return ApplyStatus::Done;
    switch (failure) {
    case IDevice::CallFailure::NoAnswer:
    // Given up for an off asked for since: nothing refused, nothing to tell; owed as one
    // not answered, behind the newer wish.
    case IDevice::CallFailure::MadeWay: return ApplyStatus::NoAnswer;
    case IDevice::CallFailure::LinkLost: return ApplyStatus::LinkLost;
    case IDevice::CallFailure::Refused: return ApplyStatus::Refused; // its answer, whatever the bar says
    default:
        // Failed before the instrument answered: while it is known to hang, the call cut
        // short refused nothing. Otherwise the driver refused it: trying again the same way
        // gives the same answer, so it is not owed for ever.
        return DeviceManager::currentDeviceResponding() ? ApplyStatus::Refused : ApplyStatus::NoAnswer;
    }
}

quint64 ApplyTracker::hand(quint64 act)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_act = act;
    m_state = State::InFlight;
    return ++m_newest;
}

void ApplyTracker::adopt(quint64 act)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_act = act;
}

ApplyTracker::Step ApplyTracker::report(quint64 request, ApplyStatus status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An older request's end is neither the newest's success nor its failure.
    if (request != m_newest || m_newest == 0)
        return Step::Ignore;
    switch (status) {
    case ApplyStatus::Done:
        m_state = State::Idle;
        return Step::Record;
    case ApplyStatus::NoAnswer:
        m_state = State::Owed;
        return Step::HandWhenAnswering;
    case ApplyStatus::LinkLost:
        m_state = State::Idle;
        return Step::Lost;
    case ApplyStatus::Refused:
        if (m_retriedAct != m_act) {
            m_retriedAct = m_act;
            m_state = State::Retried;
            return Step::RetryLater;
        }
        m_state = State::Refused;
        if (m_toldAct == m_act)
            return Step::KeepRefused;
        m_toldAct = m_act;
        return Step::TellRefusal;
    }
    return Step::Ignore;
}

void ApplyTracker::owe()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == State::Retried || m_state == State::Refused)
        m_state = State::Owed;
}

void ApplyTracker::settle()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == State::Owed)
        m_state = State::Idle;
}

void ApplyTracker::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_newest; // whatever is still under way ends unrecorded
    m_state = State::Idle;
    m_retriedAct = 0;
    m_toldAct = 0;
}

ApplyTracker::State ApplyTracker::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

quint64 ApplyTracker::newest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_newest;
}

quint64 ApplyTracker::act() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_act;
}

} // namespace Core
