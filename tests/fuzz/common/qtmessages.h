// Qt's messages silenced in a fuzz target, once: logging every input buries the
// fuzzer's own report.
#pragma once

#include <QtGlobal>

namespace FuzzSupport {

inline void ignoreMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

inline void silenceQtMessages()
{
    static const bool installed = (qInstallMessageHandler(ignoreMessages), true);
    Q_UNUSED(installed)
}

} // namespace FuzzSupport
