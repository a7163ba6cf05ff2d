#pragma once

#include "scpicontext.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <string>

namespace scpi {

// Serves the host's SCPI commands over a TCP control channel and sends bulk
// data over an optional data channel. Call everything on the thread whose event
// loop serves the sockets; handlers run on the server's own parser thread.
class VENTRINO_EXPORT ScpiServer
{
public:
    ScpiServer();
    ~ScpiServer();
    ScpiServer(const ScpiServer &) = delete;
    ScpiServer &operator=(const ScpiServer &) = delete;

    // Patterns may hold optional "[...]" groups and "#" numeric suffixes; registrations
    // count only before the first start.
    void registerCommand(const std::string &pattern, QueryHandler queryHandler);
    void registerCommand(const std::string &pattern, SetHandler setHandler, QueryHandler queryHandler);
    // The same, answering with and without the SENSe node.
    void registerSenseCommand(const std::string &pattern, QueryHandler queryHandler);
    void registerSenseCommand(const std::string &pattern, SetHandler setHandler, QueryHandler queryHandler);
    // The monitor sees commands (true) and replies and channel events (false), from either thread.
    void registerCommandData(std::function<void(bool, const std::string &)> monitor);

    void setTCPChannel(int port);
    void setDataChannel(int port);
    void setUserContext(UserContext *userContext);

    bool start();
    bool stop();
    bool isRunning() const;
    int tcpChannelPort() const;  // 0 before setTCPChannel
    int dataChannelPort() const; // 0 before setDataChannel

    void transferData(const QByteArray &data);

    class Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace scpi
