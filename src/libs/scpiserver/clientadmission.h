#pragma once

class QTcpSocket;

namespace scpi {

// Takes a new client of a channel that already serves `clientCount` of at most
// `maxClients`: sets it up for prompt replies, or closes it when the channel is full.
// `channel` names the channel in the log. False when the client was refused.
bool admitClient(QTcpSocket *socket, int clientCount, int maxClients, const char *channel);

} // namespace scpi
