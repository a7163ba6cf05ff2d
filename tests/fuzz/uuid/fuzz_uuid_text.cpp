#include <utils/id.h>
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
    if (id.isValid() && Utils::Id::fromUniqueIdentifier(id.uniqueIdentifier()) != id)
        std::abort();
    return 0;
}
