// Frames an arbitrary byte stream twice, once whole and once in small pieces:
// both must give the same messages and the same framing error.
#include <scpiserver/transporttcp.h>

#include <cstdint>
#include <cstdlib>

namespace {

using scpi::TransportTCP;

struct Outcome {
    QList<QByteArray> messages;
    QString error;
};

Outcome frame(const QByteArray &stream, int pieceSize)
{
    Outcome outcome;
    TransportTCP::ClientState state;
    for (int offset = 0; offset < stream.size() && outcome.error.isEmpty(); offset += pieceSize) {
        state.buffer.append(stream.mid(offset, pieceSize));
        for (;;) {
            QByteArray message;
            const auto result = TransportTCP::extractProgramMessage(state, &message, &outcome.error);
            if (result == TransportTCP::Extraction::MessageReady) {
                if (message.size() > TransportTCP::MaxMessageBytes)
                    std::abort();
                outcome.messages.append(message);
                continue;
            }
            break;
        }
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    const int pieceSize = 1 + data[0] % 16;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const Outcome whole = frame(stream, stream.size() + 1);
    const Outcome pieces = frame(stream, pieceSize);
    if (whole.error != pieces.error)
        std::abort();
    // Pieces may stop earlier only when the whole stream failed.
    if (whole.error.isEmpty() && whole.messages != pieces.messages)
        std::abort();
    return 0;
}
