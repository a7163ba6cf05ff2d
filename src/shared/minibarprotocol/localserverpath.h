#pragma once

#include <QString>

namespace MinibarHelperProtocol {

// Where a local server listens under `name`. A socket's path holds at most the bytes of
// its address, less one: the name alone (in the temporary folder) when that path fits,
// else the name in a short folder only this user may enter, as a full path. Empty, with
// the reason, when neither fits.
QString localServerPath(const QString &name, QString *why);

} // namespace MinibarHelperProtocol
