#include "adaptersource.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>
#include <vector>
#else
#include <QNetworkInterface>
#endif

namespace Core {
namespace Internal {

namespace {

class HostAdapterSource final : public AdapterSource
{
public:
    QList<AdapterRecord> adapters() const override
    {
        QList<AdapterRecord> result;
#ifdef Q_OS_WIN
        ULONG size = 16384;
        std::vector<unsigned char> buffer(size);
        auto *first = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data());
        ULONG rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr, first, &size);
        if (rc == ERROR_BUFFER_OVERFLOW) {
            buffer.resize(size);
            first = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data());
            rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr, first, &size);
        }
        if (rc != NO_ERROR)
            return result;
        for (IP_ADAPTER_ADDRESSES *a = first; a; a = a->Next) {
            AdapterRecord record;
            record.name = QString::fromLatin1(a->AdapterName ? a->AdapterName : "");
            record.friendlyName = a->FriendlyName ? QString::fromWCharArray(a->FriendlyName) : QString();
            record.description = a->Description ? QString::fromWCharArray(a->Description) : QString();
            record.ifType = int(a->IfType);
            record.up = a->OperStatus == IfOperStatusUp;
            record.physicalAddressLength = int(a->PhysicalAddressLength);
            for (IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u; u = u->Next) {
                if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET)
                    continue;
                const auto *in = reinterpret_cast<const sockaddr_in *>(u->Address.lpSockaddr);
                record.ipv4.append({ntohl(in->sin_addr.s_addr), int(u->OnLinkPrefixLength)});
            }
            result.append(record);
        }
#else
        for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
            AdapterRecord record;
            record.name = iface.name();
            record.friendlyName = iface.humanReadableName();
            record.ifType = iface.type() == QNetworkInterface::Ethernet ? 6 : 0;
            record.up = iface.flags().testFlag(QNetworkInterface::IsUp);
            record.physicalAddressLength = iface.hardwareAddress().remove(QLatin1Char(':')).size() / 2;
            for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                    record.ipv4.append({entry.ip().toIPv4Address(), entry.prefixLength()});
            }
            result.append(record);
        }
#endif
        return result;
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
    s_source = source;
}

} // namespace Internal
} // namespace Core
