#pragma once

#include "applytracker.h"

#include <QtGlobal>

namespace Core {
namespace Internal {

// An off the user asked for and the instrument refused, owed until the instrument takes
// it: for the RF switch, the modulation's, or both. Each switch it is owed for reads what
// the instrument holds meanwhile (RF On while the instrument keeps it on); a refusal never
// turns the user's RF off while the instrument keeps its switch on. Waiting: the rest of
// the wish goes out under the output the instrument kept; Due: its next try goes (its
// delay over, the instrument answering again, a new act), for the act that asked for it.
class OwedOff
{
public:
    enum class Phase { None, Waiting, Due };
    enum class Switch { Rf, Mod };

    Phase phase() const { return m_phase; }
    bool owed() const { return m_phase != Phase::None; }
    bool due() const { return m_phase == Phase::Due; }
    bool owes(Switch s) const { return s == Switch::Rf ? m_rf : m_mod; }
    // The user's act that asked for it (0: none owed).
    quint64 act() const { return m_act; }

    // The instrument refused the off the user asked for with act `act`: owed, waiting for
    // its next try; a try already due stays due.
    void refuse(Switch s, quint64 act)
    {
        (s == Switch::Rf ? m_rf : m_mod) = true;
        m_act = act;
        if (m_phase == Phase::None)
            m_phase = Phase::Waiting;
    }
    // Its next try is due.
    void fallDue()
    {
        if (owed())
            m_phase = Phase::Due;
    }
    // A try went, or a refusal's retry goes first: the next try waits for its time.
    void wait()
    {
        if (owed())
            m_phase = Phase::Waiting;
    }
    // The switch reads off as the user wanted: the instrument took the off, or the user
    // wrote the switch anew. Owed for neither switch, the off is served.
    void drop(Switch s)
    {
        (s == Switch::Rf ? m_rf : m_mod) = false;
        if (!m_rf && !m_mod)
            *this = OwedOff();
    }

private:
    Phase m_phase = Phase::None;
    bool m_rf = false;
    bool m_mod = false;
    quint64 m_act = 0;
};

// A refused request's one retry, which goes for that request while no act of the user's
// came since; the window shows what the instrument holds meanwhile, and once the retry is
// taken, the request again, unless the user acted since. Waiting: for its delay (or an
// answer, or a waveform made again); Handed: the retry under way as a request of its own;
// Overtaken: a newer act took the refused request's place while its retry was under way,
// whose end is still the retry's.
class RefusalRetry
{
public:
    enum class Phase { None, Waiting, Handed, Overtaken };

    Phase phase() const { return m_phase; }
    // The number of the request refused (Waiting, Handed), else 0.
    quint64 refused() const { return m_refused; }
    // The number of the retry (Handed, Overtaken), else 0.
    quint64 number() const { return m_number; }

    // Request `refused` refused once: its retry waits.
    void refuse(quint64 refused)
    {
        *this = RefusalRetry();
        m_phase = Phase::Waiting;
        m_refused = refused;
    }
    // The retry goes as request `number` (again, where a waveform had to be made again).
    void hand(quint64 number)
    {
        if (m_phase != Phase::Waiting && m_phase != Phase::Handed)
            return;
        m_phase = Phase::Handed;
        m_number = number;
    }
    // The refused request no longer goes: a newer act, another device, nothing to play.
    void giveUp()
    {
        if (m_phase == Phase::Waiting) {
            *this = RefusalRetry();
        } else if (m_phase == Phase::Handed) {
            m_phase = Phase::Overtaken;
            m_refused = 0;
        }
    }
    // Request `number` ended so; true where it was the retry. The retry's end, or a newer
    // request's, ends its hand: answered, the retry is over; not answered, or overrun by a
    // newer request, the refused request waits again.
    bool end(quint64 number, ApplyStatus status)
    {
        if ((m_phase != Phase::Handed && m_phase != Phase::Overtaken) || number < m_number)
            return false;
        const bool wasRetry = number == m_number;
        m_number = 0;
        if (m_phase == Phase::Overtaken || (wasRetry && status != ApplyStatus::NoAnswer))
            *this = RefusalRetry();
        else
            m_phase = Phase::Waiting;
        return wasRetry;
    }

private:
    Phase m_phase = Phase::None;
    quint64 m_refused = 0;
    quint64 m_number = 0;
};

} // namespace Internal
} // namespace Core
