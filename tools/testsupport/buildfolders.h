// Where a test finds what the build made and the files of the source tree, worked out
// when it runs: a unit that names no absolute folder compiles alike wherever the tree is
// built, so the compiler cache serves a build of the same commit in another folder (CI's
// fresh clone). The build gives the tests' units paths relative to those two folders
// (kestrava_built_path, kestrava_source_path in cmake/KestravaHelpers.cmake).
#pragma once

#include <QString>

namespace TestSupport {

// The path `relative` under the build folder ("bin/plugins"): every program of the build
// lies in a folder just below it (bin/, tests/, fuzz/, bench/). Usable before the
// application object exists.
QString builtPath(const QString &relative);
// The path `relative` under the source tree ("tests/platform/tallisk/data"), from
// KESTRAVA_SOURCE_DIR, which CTest sets for every test; without it the program ends
// with a message saying so.
QString sourcePath(const QString &relative);

} // namespace TestSupport
