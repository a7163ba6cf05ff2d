#include "waitwatch.h"

namespace {

// Before main: no other thread hands out events yet.
const bool g_eventsHooked =
    QInternal::registerCallback(QInternal::EventNotifyCallback, &TestSupport::WaitWatch::eventHandedOut);

} // namespace
