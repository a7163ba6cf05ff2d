// Uuid parsing and Id interning of arbitrary text. The product interns every name
// for the life of the process; fuzzed names are all different, so this target
// compiles the registry in and empties it after each input to stay bounded.
#include <utils/id.cpp>
#include <utils/uuid.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const Utils::Uuid uuid(text);
    // A parsed uuid must survive a round trip through its text.
    if (!uuid.isNull() && Utils::Uuid(uuid.toString()) != uuid)
        std::abort();

    const Utils::Id id(text);
    if (id.isValid() != !text.isEmpty())
        std::abort();
    if (id.isValid()
        && (Utils::Id::fromUniqueIdentifier(id.uniqueIdentifier()) != id || id.name() != text.toUtf8()
            || Utils::Id(id.name()) != id))
        std::abort();

    Utils::IdRegistry &interned = Utils::registry();
    QWriteLocker writer(&interned.lock);
    interned.numbers.clear();
    interned.names.resize(1);
    return 0;
}
