#include "clientadmission.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>

namespace scpi {

bool admitClient(QTcpSocket *socket, int clientCount, int maxClients, const char *channel)
{
    if (clientCount >= maxClients) {
        qWarning().noquote() << channel << "refusing client" << socket->peerAddress().toString() << "beyond"
                             << maxClients << "clients";
        socket->abort();
        socket->deleteLater();
        return false;
    }
    // Replies are short and clients wait for them: Nagle's algorithm would hold them back.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

} // namespace scpi
