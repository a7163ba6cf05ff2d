#pragma once

// The plot classes (QCustomPlot, QCPGraph, QCPAxis, tickers, ...) come with the
// Controls library: include this header and link Controls.

// The library's header still loops with `foreach`, which this project switches
// off (QT_NO_FOREACH); a range loop stands in while it is read.
#if defined(QT_NO_FOREACH) && !defined(foreach)
#define foreach(variable, container) for (variable : qAsConst(container))
#define KESTRAVA_QCP_FOREACH
#endif
#include <qcustomplot.h>
#ifdef KESTRAVA_QCP_FOREACH
#undef foreach
#undef KESTRAVA_QCP_FOREACH
#endif
