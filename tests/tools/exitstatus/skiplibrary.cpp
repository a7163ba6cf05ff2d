// A shared library whose function skips the running case, as a shared fixture library
// of tests would.
#include <QTest>

__attribute__((visibility("default"))) void skipFromLibrary()
{
    QSKIP("skipped inside a shared library");
}
