// A small host that serves a few signal generator commands, so the library can
// be tried by hand with any raw-socket SCPI client:
//
//   scpi-example-host [control port] [data port]     (defaults 5025 and 5026)
//
// then for example: FREQ 1.5 GHZ, FREQ?, POW -10 DBM, OUTP ON, OUTP?,
// LIST:FREQ 1 MHZ,2 MHZ or a REAL,64 block (LIST:FREQ #216<16 bytes>), LIST:FREQ:POIN?, *ERR?.
// Each uploaded list is also sent, as big-endian doubles, to every data client.

#include <scpiserver/scpiserver.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QtEndian>

#include <cstdio>
#include <mutex>

namespace {

// Touched only by handlers, which all run on the server's parser thread.
struct Generator : scpi::UserContext {
    double frequency = 1e9;
    double level = -10;
    bool output = false;
    std::vector<double> listFrequencies;
};

Generator &generator(const void *ctx)
{
    return *static_cast<Generator *>(scpi::context::getUserContext(ctx));
}

std::optional<QVariant> nothing(const void *)
{
    return QVariant();
}

template<typename T, typename Read>
scpi::SetHandler setter(T Generator::*field, Read read)
{
    return [field, read](const void *ctx) {
        const auto value = read(ctx);
        if (value)
            generator(ctx).*field = *value;
        return value.has_value();
    };
}

template<typename T>
scpi::QueryHandler getter(T Generator::*field)
{
    return [field](const void *ctx) { return std::optional<QVariant>(QVariant::fromValue(generator(ctx).*field)); };
}

QByteArray toBigEndian(const std::vector<double> &values)
{
    QByteArray bytes(int(values.size() * sizeof(double)), Qt::Uninitialized);
    for (size_t i = 0; i < values.size(); ++i)
        qToBigEndian(values[i], bytes.data() + i * sizeof(double));
    return bytes;
}

int portArgument(const QStringList &arguments, int index, int fallback)
{
    bool ok = false;
    const int port = arguments.value(index).toInt(&ok);
    return ok && port >= 0 && port <= 65535 ? port : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();

    Generator state;
    scpi::ScpiServer server;
    server.setUserContext(&state);

    server.registerCommand("[SOURce:]FREQuency[:CW]", setter(&Generator::frequency, scpi::context::parseUnits),
                           &nothing);
    server.registerCommand("[SOURce:]FREQuency[:CW]?", getter(&Generator::frequency));
    server.registerCommand("[SOURce:]POWer[:LEVel][:IMMediate][:AMPLitude]",
                           setter(&Generator::level, scpi::context::parseUnits), &nothing);
    server.registerCommand("[SOURce:]POWer[:LEVel][:IMMediate][:AMPLitude]?", getter(&Generator::level));
    server.registerCommand("OUTPut[:STATe]", setter(&Generator::output, scpi::context::parseBool), &nothing);
    server.registerCommand("OUTPut[:STATe]?", getter(&Generator::output));
    server.registerCommand(
        "[SOURce:]LIST:FREQuency",
        [&server](const void *ctx) {
            auto values = scpi::context::parseListNumbers(ctx, scpi::context::Frequency);
            if (!values)
                return false;
            generator(ctx).listFrequencies = std::move(*values);
            // Data clients are served on the host's thread.
            const QByteArray bytes = toBigEndian(generator(ctx).listFrequencies);
            QMetaObject::invokeMethod(qApp, [&server, bytes] { server.transferData(bytes); }, Qt::QueuedConnection);
            return true;
        },
        &nothing);
    server.registerCommand("[SOURce:]LIST:FREQuency:POINts?", [](const void *ctx) {
        return std::optional<QVariant>(uint(generator(ctx).listFrequencies.size()));
    });

    std::mutex printing;
    server.registerCommandData([&printing](bool incoming, const std::string &text) {
        std::lock_guard<std::mutex> lock(printing);
        std::printf("%s %s\n", incoming ? ">" : "<", text.c_str());
        std::fflush(stdout);
    });

    server.setTCPChannel(portArgument(arguments, 1, 5025));
    server.setDataChannel(portArgument(arguments, 2, 5026));
    if (!server.start())
        return 1;
    return app.exec();
}
