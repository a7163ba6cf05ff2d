#pragma once

#include "../vyrn_global.h"

#include <QString>

namespace VYRN {
namespace StreamingTempFiles {

// The folder "kestrava_waveforms" under the system's temporary folder, cleaned.
VYRN_EXPORT QString folder();
// True for an existing regular file (not a link) whose real location lies inside the
// temporary waveform folder or one of its sub-folders.
VYRN_EXPORT bool isTemporary(const QString &path);

} // namespace StreamingTempFiles
} // namespace VYRN
