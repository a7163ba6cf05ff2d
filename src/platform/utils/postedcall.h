#pragma once

#include "utils_global.h"

#include <QtGlobal>
#include <qnamespace.h>

#include <functional>

QT_BEGIN_NAMESPACE
class QObject;
QT_END_NAMESPACE

namespace Utils {

// Runs `call` once from the event loop of the context's thread, as a queued call
// does, but with the given priority among the events already waiting: a high one
// runs it before the events posted earlier with the normal one. Dropped when the
// context is deleted first.
UTILS_EXPORT void postCall(QObject *context, std::function<void()> call, Qt::EventPriority priority);

} // namespace Utils
