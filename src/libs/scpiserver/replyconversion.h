#pragma once

#include "ventrino_global.h"

#include <QVariant>

struct scpi_core_context;

namespace scpi {

// Writes a handler's value as response text of the running command.
VENTRINO_EXPORT void resultToReply(scpi_core_context *context, const QVariant &value);

} // namespace scpi
