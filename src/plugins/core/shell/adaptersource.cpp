/*
 * Decides which adapter source callers get: the one installed through setInstance, otherwise a
 * built-in one forwarding to HostNetwork.
 */
#include "adaptersource.h"

#include "../hostnetwork/hostnetwork.h"

namespace Core {
namespace Internal {

namespace {

class HostAdapterSource final : public AdapterSource
{
public:
    QList<AdapterRecord> adapters() const override
    {
        const HostNetwork *network = HostNetwork::instance();
        return network ? network->adapters() : QList<AdapterRecord>();
    }
};

const AdapterSource *s_source = nullptr;

} // namespace

AdapterSource::~AdapterSource() = default;

const AdapterSource *AdapterSource::instance()
{
    static const HostAdapterSource host;
    return s_source ? s_source : &host;
}

void AdapterSource::setInstance(const AdapterSource *source)
{
    // Only the pointer is kept, so the source must outlive its use or be replaced by null first.
    s_source = source;
}

} // namespace Internal
} // namespace Core
