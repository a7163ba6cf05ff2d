/*
 * Translates setting identifiers into the numeric codes the device library takes and, for the RF
 * port and the trigger source, back again. The tables hold the pairs, and the code functions look
 * an identifier up in them, falling back to a default or to the caller's previous code when it has
 * no entry. The trigger source and its input edge share one byte, so they are folded together on
 * the way out and split on the way back. The plot colours come in pairs, from which the current
 * theme picks one.
 */
#include "identifiers.h"

#include <controls/thememanager.h>
#include <core/txpipeline/devicefeatureids.h>

#include <QDebug>

namespace Vyrn {
namespace Ids {

const Utils::Id ModeStream("Kestrava.Device.Mode.Stream");
const Utils::Id SystemClockOutDisable("Kestrava.Device.VYRN.SystemClockOut.Disable");
const Utils::Id SystemClockOutEnable("Kestrava.Device.VYRN.SystemClockOut.Enable");

} // namespace Ids

namespace Tables {

using namespace Core::FeatureIds;

// Function-local statics: built on first use, after the identifiers of Core and of
// this library, whatever the order of static initialisation.
const IdCodeTable<OutputFlags> &modeOutputFlags()
{
    // Each pair is rf, then modulation. Two modes share {1, 1} and two share {1, 0}, so the flags
    // cannot be turned back into a mode.
    static const IdCodeTable<OutputFlags> table{{ModeMute, {0, 0}},
                                                {ModeContinuesWave, {1, 0}},
                                                {ModePlayFromRam, {1, 1}},
                                                {Ids::ModeStream, {1, 1}},
                                                {ModeSweep, {1, 0}}};
    return table;
}

const IdCodeTable<quint16> &rfPortCodes()
{
    static const IdCodeTable<quint16> table{{RfPortStandard, 0}, {RfPortHighPower, 1}};
    return table;
}

const IdCodeTable<quint8> &loModeCodes()
{
    static const IdCodeTable<quint8> table{
        {LoModeAuto, 0}, {LoModeHighSpeed, 1}, {LoModeLowSpur, 2}, {LoModeLowPhaseNoise, 3}};
    return table;
}

const IdCodeTable<quint8> &refClockSourceCodes()
{
    static const IdCodeTable<quint8> table{{ReferenceClockSourceInternal, 0}, {ReferenceClockSourceExternal, 1}};
    return table;
}

const IdCodeTable<quint8> &triggerInActionCodes()
{
    static const IdCodeTable<quint8> table{{TriggerInActionHop, 0}, {TriggerInActionSweep, 1}};
    return table;
}

const IdCodeTable<quint8> &triggerInEdgeCodes()
{
    static const IdCodeTable<quint8> table{{TriggerInEdgeRising, 0}, {TriggerInEdgeFalling, 1}};
    return table;
}

const IdCodeTable<quint8> &triggerSourceCodes()
{
    // Code 2 is left out on purpose: it means the external source with a falling edge, which
    // combinedTriggerSource makes from code 1.
    static const IdCodeTable<quint8> table{
        {TriggerSourceBus, 0}, {TriggerSourceExternal, 1}, {TriggerSourceXPps, 3}};
    return table;
}

} // namespace Tables

quint8 loModeCode(Utils::Id id)
{
    return Tables::loModeCodes().code(id).value_or(0);
}

quint16 rfPortCode(Utils::Id id)
{
    return Tables::rfPortCodes().code(id).value_or(0);
}

quint8 codeOr(const IdCodeTable<quint8> &table, Utils::Id id, quint8 previous)
{
    return table.code(id).value_or(previous);
}

quint8 combinedTriggerSource(quint8 sourceCode, quint8 edgeCode)
{
    // Source 1 with edge 1 gives 2, and with edge 0 gives 1. A source of 2 is accepted as well, so
    // a byte that is already combined takes the new edge.
    if (sourceCode == 1 || sourceCode == 2)
        return edgeCode == 1 ? 2 : 1;
    return sourceCode;
}

// For the bus and XPps sources the edge target is not written, so the caller keeps the edge chosen
// earlier.
bool splitTriggerSource(quint8 code, Utils::Id *source, Utils::Id *edge)
{
    using namespace Core::FeatureIds;
    switch (code) {
    case 0:
        *source = TriggerSourceBus;
        return true;
    case 1:
    case 2:
        *source = TriggerSourceExternal;
        *edge = code == 1 ? TriggerInEdgeRising : TriggerInEdgeFalling;
        return true;
    case 3:
        *source = TriggerSourceXPps;
        return true;
    default:
        qWarning() << "tx_query_stream returned unsupported trigger source" << code;
        return false;
    }
}

Utils::Id rfPortId(quint16 code)
{
    // Any code but 1 reads as the standard port, where splitTriggerSource would refuse an unknown
    // code.
    return code == 1 ? Core::FeatureIds::RfPortHighPower : Core::FeatureIds::RfPortStandard;
}

namespace Colors {

const QColor spectrumTraceColorDark(Qt::yellow);
const QColor spectrumTraceColorLight("#F57C00");
const QColor traceIColorDark(232, 216, 61);
const QColor traceIColorLight("#F57C00");
const QColor traceQColorDark(35, 233, 255);
const QColor traceQColorLight("#0288D1");

QColor themed(const QColor &dark, const QColor &light)
{
    // The theme is read on each call, so a colour kept by the caller does not follow a later theme
    // change.
    return Controls::ThemeManager::instance()->isDark() ? dark : light;
}

} // namespace Colors
} // namespace Vyrn
