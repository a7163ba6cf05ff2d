#pragma once

#include "../core_global.h"
#include "../shell/adaptersource.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>

namespace Core {
namespace Internal {

// What Core asks of the host's network: the minibar's local channel, the adapter list
// and IPv4 text. Qt's network library and what it needs stay out of the program until
// first asked for: HostNetwork lives in a library of its own (libCoreNetwork.so). These
// classes are defined in this header alone, so that library needs nothing of Core.

// One accepted connection. Its handlers are called on the thread it lives on.
class LocalChannel : public QObject
{
public:
    using QObject::QObject;

    void setReadyReadHandler(std::function<void()> handler) { m_readyRead = std::move(handler); }
    void setDisconnectedHandler(std::function<void()> handler) { m_disconnected = std::move(handler); }

    virtual bool isConnected() const = 0;
    virtual QByteArray readAll() = 0;
    virtual qint64 write(const QByteArray &data) = 0;
    virtual void flush() = 0;
    virtual void disconnectFromServer() = 0;

protected:
    // A copy is called: the handler may clear the handlers while it runs.
    void readyRead() const
    {
        if (const auto handler = m_readyRead)
            handler();
    }
    void disconnected() const
    {
        if (const auto handler = m_disconnected)
            handler();
    }

private:
    std::function<void()> m_readyRead;
    std::function<void()> m_disconnected;
};

// A local server only this user may connect to.
class LocalListener : public QObject
{
public:
    using QObject::QObject;

    void setNewConnectionHandler(std::function<void()> handler) { m_newConnection = std::move(handler); }

    virtual bool listen(const QString &name) = 0;
    virtual bool isListening() const = 0;
    virtual QString fullServerName() const = 0;
    virtual QString errorString() const = 0;
    virtual void close() = 0;
    // Null when none waits; owned by the caller.
    virtual LocalChannel *nextPendingConnection() = 0;

protected:
    void newConnection() const
    {
        if (const auto handler = m_newConnection)
            handler();
    }

private:
    std::function<void()> m_newConnection;
};

class HostNetwork
{
public:
    virtual ~HostNetwork() = default;

    virtual LocalListener *makeListener(QObject *parent) const = 0;
    // Removes what a listener of that name left behind.
    virtual bool removeServer(const QString &name) const = 0;
    // Empty when the query fails.
    virtual QList<AdapterRecord> adapters() const = 0;
    // As a host address of that text; 0 when it is none.
    virtual quint32 ipv4Address(const QString &text) const = 0;
    virtual QString ipv4Text(quint32 address) const = 0;

    // Loaded by the first call; null, with a warning, when its library cannot be.
    CORE_EXPORT static const HostNetwork *instance();
};

} // namespace Internal
} // namespace Core
