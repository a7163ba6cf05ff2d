#pragma once

#include "../vyrn_global.h"

#include <utils/id.h>

#include <QColor>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

// The setting identifiers of the VYRN driver and their device-library codes. Identifiers
// shared with Core are Core's own constants; these are the driver's additions.
namespace Vyrn {
namespace Ids {

VYRN_EXPORT extern const Utils::Id ModeStream;
VYRN_EXPORT extern const Utils::Id SystemClockOutDisable;
VYRN_EXPORT extern const Utils::Id SystemClockOutEnable;

} // namespace Ids

// A constant identifier-to-code table, kept in the order it was written.
template<typename Code>
class IdCodeTable
{
public:
    IdCodeTable(std::initializer_list<std::pair<Utils::Id, Code>> entries) : m_entries(entries) {}

    std::optional<Code> code(Utils::Id id) const
    {
        for (const auto &entry : m_entries)
            if (entry.first == id)
                return entry.second;
        return std::nullopt;
    }

    // The first identifier with this code; the target stays as it is when none has it.
    bool findId(Code code, Utils::Id *target) const
    {
        for (const auto &entry : m_entries) {
            if (entry.second == code) {
                *target = entry.first;
                return true;
            }
        }
        return false;
    }

private:
    std::vector<std::pair<Utils::Id, Code>> m_entries;
};

struct OutputFlags
{
    quint8 rf = 0;
    quint8 modulation = 0;
};

namespace Tables {

VYRN_EXPORT const IdCodeTable<OutputFlags> &modeOutputFlags();
VYRN_EXPORT const IdCodeTable<quint16> &rfPortCodes();
VYRN_EXPORT const IdCodeTable<quint8> &loModeCodes();
VYRN_EXPORT const IdCodeTable<quint8> &refClockSourceCodes();
VYRN_EXPORT const IdCodeTable<quint8> &triggerInActionCodes();
VYRN_EXPORT const IdCodeTable<quint8> &triggerInEdgeCodes();
VYRN_EXPORT const IdCodeTable<quint8> &triggerSourceCodes();

} // namespace Tables

// Lookups with the fallback each setting has when its identifier is null or unknown.
VYRN_EXPORT quint8 loModeCode(Utils::Id id);    // Auto
VYRN_EXPORT quint16 rfPortCode(Utils::Id id);   // Standard
// The device keeps the code it used last.
VYRN_EXPORT quint8 codeOr(const IdCodeTable<quint8> &table, Utils::Id id, quint8 previous);

// The library's one trigger byte: the source code with the input edge folded in for
// the external sources (1 rising, 2 falling).
VYRN_EXPORT quint8 combinedTriggerSource(quint8 sourceCode, quint8 edgeCode);
// The reverse of combinedTriggerSource; false (and nothing changed) for an unknown code.
VYRN_EXPORT bool splitTriggerSource(quint8 code, Utils::Id *source, Utils::Id *edge);
VYRN_EXPORT Utils::Id rfPortId(quint16 code);

// Trace colours of the plugin's plots, for the dark and the light theme.
namespace Colors {

VYRN_EXPORT extern const QColor spectrumTraceColorDark;
VYRN_EXPORT extern const QColor spectrumTraceColorLight;
VYRN_EXPORT extern const QColor traceIColorDark;
VYRN_EXPORT extern const QColor traceIColorLight;
VYRN_EXPORT extern const QColor traceQColorDark;
VYRN_EXPORT extern const QColor traceQColorLight;

// The member of a pair that suits the current theme.
VYRN_EXPORT QColor themed(const QColor &dark, const QColor &light);

} // namespace Colors
} // namespace Vyrn
