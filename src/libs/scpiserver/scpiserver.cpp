/*
 * Ties a command parser running on its own thread to two TCP channels and mirrors the traffic to
 * an optional monitor. A message from the control channel is reported, queued on the worker, and
 * answered through the reply callback that came with it. Commands are registered and ports set
 * first; start() then initializes the worker and opens the listeners. The monitor is shared by
 * both threads and sits behind a mutex. On destruction the worker is shut down first, because its
 * callbacks use the monitor and the channels.
 */
#include "scpiserver.h"

#include "datachannel.h"
#include "parserworker.h"
#include "transporttcp.h"

#include <QString>

#include <mutex>

namespace scpi {

class ScpiServer::Private
{
public:
    using Monitor = std::function<void(bool, const std::string &)>;

    // Every client keeps to its share of the queue (a longer message goes alone), so
    // the queue never refuses what the control channel hands it.
    static constexpr size_t QueueLimit = size_t(TransportTCP::MaxClients) * TransportTCP::MaxMessageBytes;
    static_assert(TransportTCP::MaxBytesInFlight <= TransportTCP::MaxMessageBytes, "a share holds one message");

    // Eight clients at 16777216 bytes each give a limit of 134217728 bytes.
    Private() { worker.setQueueLimit(QueueLimit); }

    void submitCommand(const std::string &message, std::function<void(const QVariant &)> reply);
    void report(bool incoming, const std::string &text) const;
    void setMonitor(Monitor monitor);
    static std::string describeForMonitor(const char *data, int len, bool detectBlocks);

    bool running = false;
    ParserWorker worker;
    std::unique_ptr<DataChannel> dataChannel;
    std::unique_ptr<TransportTCP> tcpChannel;

private:
    // Guards the monitor, which the parser thread reads while another thread may replace it;
    // mutable because report() is const.
    mutable std::mutex monitorMutex;
    Monitor monitor;
};

namespace {

// Looks for '#' and a digit 1 to 9 outside quoted strings. A doubled quote inside a string stays
// part of it, so "a""#1" holds no block, while DATA #15hello does.
bool startsDefiniteBlock(const char *data, int len)
{
    char quote = 0;
    for (int i = 0; i < len; ++i) {
        const char c = data[i];
        if (quote) {
            if (c == quote) {
                if (i + 1 < len && data[i + 1] == quote)
                    ++i;
                else
                    quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#' && i + 1 < len && data[i + 1] >= '1' && data[i + 1] <= '9') {
            return true;
        }
    }
    return false;
}

// Accepts printable ASCII plus tab, CR and LF; an empty text passes.
bool isPlainText(const char *data, int len)
{
    for (int i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

} // namespace

void ScpiServer::Private::report(bool incoming, const std::string &text) const
{
    Monitor current;
    {
        // Copy under the lock, call outside it: a monitor that calls setMonitor() would otherwise
        // deadlock. A monitor replaced in between may still get this one call.
        std::lock_guard<std::mutex> lock(monitorMutex);
        current = monitor;
    }
    if (current)
        current(incoming, text);
}

void ScpiServer::Private::setMonitor(Monitor newMonitor)
{
    std::lock_guard<std::mutex> lock(monitorMutex);
    monitor = std::move(newMonitor);
}

// Returns short plain text unchanged and reduces the rest to its first word and size, so binary or
// bulky content stays out of the monitor. With detectBlocks set, DATA #15hello becomes "DATA
// [content omitted, 13 bytes, definite block]".
std::string ScpiServer::Private::describeForMonitor(const char *data, int len, bool detectBlocks)
{
    const bool block = detectBlocks && startsDefiniteBlock(data, len);
    if (!block && len <= 4096 && isPlainText(data, len))
        return std::string(data, size_t(len));

    // The lead ends at the first whitespace or after 96 bytes, which bounds it even when the data
    // has no whitespace at all.
    int lead = 0;
    while (lead < len && lead < 96 && data[lead] != ' ' && data[lead] != '\t' && data[lead] != '\n'
           && data[lead] != '\r')
        ++lead;
    return QStringLiteral("%1 [content omitted, %2 bytes%3]")
        .arg(QString::fromLatin1(data, lead))
        .arg(len)
        .arg(block ? QStringLiteral(", definite block") : QString())
        .toStdString();
}

void ScpiServer::Private::submitCommand(const std::string &message, std::function<void(const QVariant &)> reply)
{
    // Reported before queueing, so the monitor sees a command ahead of its reply.
    report(true, describeForMonitor(message.data(), int(message.size()), true));
    worker.enqueue(message, [this, reply = std::move(reply)](bool blockReply, const QVariant &output) {
        if (output.isValid())
            reply(output);
        // Output flagged blockReply has gone to the client above but is not shown to the monitor.
        if (blockReply)
            return;
        const QByteArray text = output.toByteArray().trimmed();
        if (!text.isEmpty())
            report(false, describeForMonitor(text.constData(), text.size(), false));
    });
}

ScpiServer::ScpiServer()
    : d(std::make_unique<Private>())
{
}

ScpiServer::~ScpiServer()
{
    // No reply may reach the monitor or a channel once they are gone.
    d->worker.shutdown();
    d->setMonitor({});
    d->tcpChannel.reset();
    d->dataChannel.reset();
}

void ScpiServer::registerCommand(const std::string &pattern, QueryHandler queryHandler)
{
    // The empty SetHandler registers the pattern with a query handler alone.
    registerCommand(pattern, SetHandler(), std::move(queryHandler));
}

void ScpiServer::registerCommand(const std::string &pattern, SetHandler setHandler, QueryHandler queryHandler)
{
    d->worker.registerCommand(pattern, std::move(setHandler), std::move(queryHandler));
}

void ScpiServer::registerSenseCommand(const std::string &pattern, QueryHandler queryHandler)
{
    registerSenseCommand(pattern, SetHandler(), std::move(queryHandler));
}

void ScpiServer::registerSenseCommand(const std::string &pattern, SetHandler setHandler, QueryHandler queryHandler)
{
    // "VOLTage" is registered as "[SENSe:]VOLTage", one pattern whose first node is optional.
    registerCommand("[SENSe:]" + pattern, std::move(setHandler), std::move(queryHandler));
}

void ScpiServer::registerCommandData(std::function<void(bool, const std::string &)> monitor)
{
    d->setMonitor(std::move(monitor));
}

void ScpiServer::setTCPChannel(int port)
{
    // The channel is created and wired once; later calls change only the port, which takes effect
    // at the next start().
    if (!d->tcpChannel) {
        d->tcpChannel = std::make_unique<TransportTCP>();
        // A raw pointer is enough here, as Private owns the channel and outlives it.
        Private *p = d.get();
        d->tcpChannel->setCommandHandler([p](const std::string &message, std::function<void(const QVariant &)> reply) {
            p->submitCommand(message, std::move(reply));
        });
        d->tcpChannel->setClientConnectedHandler([p] { p->report(false, "control channel new client connected"); });
        d->tcpChannel->setClientDisconnectedHandler([p] { p->report(false, "control channel client disconnected"); });
    }
    d->tcpChannel->setPort(port);
}

void ScpiServer::setDataChannel(int port)
{
    if (!d->dataChannel) {
        d->dataChannel = std::make_unique<DataChannel>();
        Private *p = d.get();
        d->dataChannel->setClientConnectedHandler([p] { p->report(false, "data channel new client connected"); });
        d->dataChannel->setClientDisconnectedHandler([p] { p->report(false, "data channel client disconnected"); });
    }
    d->dataChannel->setPort(port);
}

void ScpiServer::setUserContext(UserContext *userContext)
{
    d->worker.setUserContext(userContext);
}

// The control channel is required, the data channel is not: a data port that fails to open is only
// reported, and the result depends on the control channel alone.
bool ScpiServer::start()
{
    d->running = false;
    d->worker.initialize();

    bool dataStarted = false;
    if (d->dataChannel) {
        dataStarted = d->dataChannel->start();
        if (dataStarted)
            d->report(false, QStringLiteral("data channel listen port:%1").arg(d->dataChannel->port()).toStdString());
        else
            d->report(false, "data channel listen port error:" + d->dataChannel->errorString());
    }

    if (!d->tcpChannel) {
        // Undo the data channel's start, so a failed start() leaves no listener behind.
        if (dataStarted)
            d->dataChannel->stop();
        d->report(false, "control channel is not configured");
        return false;
    }
    if (!d->tcpChannel->start()) {
        if (dataStarted)
            d->dataChannel->stop();
        d->report(false, "control channel listen port error:" + d->tcpChannel->errorString());
        return false;
    }
    d->running = true;
    d->report(false, QStringLiteral("control channel listen port:%1").arg(d->tcpChannel->port()).toStdString());
    return true;
}

// Closes the channels but leaves the worker up; only the destructor shuts that down. Replies that
// arrive later find no client and are dropped by the control channel.
bool ScpiServer::stop()
{
    if (d->dataChannel)
        d->dataChannel->stop();
    if (d->tcpChannel)
        d->tcpChannel->stop();
    d->running = false;
    return true;
}

bool ScpiServer::isRunning() const
{
    return d->running;
}

int ScpiServer::tcpChannelPort() const
{
    // The configured port, whether or not the channel is listening.
    return d->tcpChannel ? d->tcpChannel->port() : 0;
}

int ScpiServer::dataChannelPort() const
{
    return d->dataChannel ? d->dataChannel->port() : 0;
}

void ScpiServer::transferData(const QByteArray &data)
{
    // Without a data channel the data is dropped silently.
    if (d->dataChannel)
        d->dataChannel->write(data);
}

} // namespace scpi
