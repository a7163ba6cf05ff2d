// Feeds outside bytes through the minibar line framing and every reader of what
// a peer sends: request envelopes with their arguments, events and snapshots.
#include "../common/qtmessages.h"

#include <minibarprotocol/minibardispatch.h>
#include <minibarprotocol/minibarprotocol.h>
#include <minibarprotocol/minibarrequests.h>

#include <QJsonObject>
#include <QVector>

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace MinibarHelperProtocol;

namespace {

// Each input is split into messages twice, once whole and once in two reads, and both ways must
// give the same messages and the same leftover bytes. Each message is then encoded and decoded
// again, and a payload that is a JSON object goes to the request dispatcher, with a
// CountingHandler standing in for Core, and to the readers of sweep and mod records. What a reader
// accepts must survive being written out and read back. A broken rule aborts.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// What Core offers follows the bits of the request's id, so every refusal is reachable.
class CountingHandler : public RequestHandler
{
public:
    // A set bit takes something away or makes a call fail: id 5 (1 + 4) means no open device and
    // no sweep panel, while id 128 leaves everything on offer.
    explicit CountingHandler(int conditions) : m_conditions(conditions) {}

    // Counts successes and errors alike; readPayload checks it after the dispatch.
    int answers = 0;

    void sendSuccess(int id) override { answer(id); }
    void sendError(int id, const QString &code, const QString &message) override
    {
        // A refusal must tell the peer both a code and a message.
        check(!code.isEmpty() && !message.isEmpty());
        answer(id);
    }
    void publishSnapshot() override {}
    bool hasOpenCurrentDevice() const override { return !has(1); }
    // The three properties share bit 2, so they go missing together.
    bool hasRfProperty() const override { return !has(2); }
    bool hasCenterProperty() const override { return !has(2); }
    bool hasLevelProperty() const override { return !has(2); }
    QString levelUnitText(const QString &unit) const override
    {
        return unit.compare(QLatin1String("dBm"), Qt::CaseInsensitive) == 0 ? QStringLiteral("dBm") : QString();
    }
    void applyRf(bool) override {}
    // NaN and infinity must have been refused by the dispatcher before a value gets here.
    void applyCenter(double hz) override { check(std::isfinite(hz)); }
    void applyLevel(double dbm, const QString &) override { check(std::isfinite(dbm)); }
    bool hasSweepPanel() const override { return !has(4); }
    int sweepRevision() const override { return 1; }
    int configuredSweepPlan() const override { return has(8) ? Unsupported : FScan; }
    void applySweep(const SweepSettings &settings) override { check(isRequestablePlan(settings.selectedPlanId)); }
    bool hasModTarget(const QString &businessId) const override { return !businessId.isEmpty() && !has(16); }
    int modRevision(const QString &) override { return 1; }
    bool applyMod(const ModChangeRequest &request, QString *error) override
    {
        check(!request.businessId.isEmpty());
        // Bit 64 fails with a text and bit 32 alone fails with *error left as it came, so an error
        // sent for id 32 still needs a message from elsewhere to pass sendError's check.
        if (has(64))
            *error = QStringLiteral("refused");
        return !has(32) && !has(64);
    }

private:
    bool has(int condition) const { return m_conditions & condition; }
    void answer(int id)
    {
        // A missing or non-integer id reads as 0 in readPayload, and such a request must get no
        // answer.
        check(id > 0);
        ++answers;
    }

    const int m_conditions;
};

void readRecords(const QJsonObject &object)
{
    SweepChangeRequest sweepRequest;
    // Only accepted records are compared; a refusal is a valid outcome for arbitrary input.
    if (isRequestableSweepRequest(object, &sweepRequest, nullptr)) {
        SweepChangeRequest again;
        check(isRequestableSweepRequest(sweepRequestArgsToJson(sweepRequest), &again, nullptr));
        check(again.expectedRevision == sweepRequest.expectedRevision && again.settings == sweepRequest.settings);
    }

    SweepSnapshot snapshot;
    if (parseSweepSnapshot(object, &snapshot, nullptr)) {
        SweepSnapshot again;
        check(parseSweepSnapshot(sweepSnapshotToJson(snapshot), &again, nullptr));
        check(again.available == snapshot.available && again.revision == snapshot.revision
              && again.supportedPlanIds == snapshot.supportedPlanIds && again.settings == snapshot.settings);
    }

    ModChangeRequest modRequest;
    if (parseModChangeRequest(object, &modRequest, nullptr)) {
        const QJsonObject json = modChangeRequestToJson(modRequest);
        ModChangeRequest again;
        check(parseModChangeRequest(json, &again, nullptr));
        // Compared as JSON, so a field that changes between the first and second writing shows up
        // here.
        check(modChangeRequestToJson(again) == json);
    }
}

void readPayload(const Message &message)
{
    QJsonObject object;
    if (!parseJsonObject(message.payload, &object, nullptr))
        return;
    CountingHandler handler(object.value(Key::Id).toInt());
    dispatchRequest(object, handler);
    // No answer at all is allowed, but two answers to one request are not.
    check(handler.answers <= 1);

    // The same readers try the object itself, its arguments and the sweep part of an event's
    // snapshot. A missing key gives an empty object, which they must cope with too.
    readRecords(object);
    readRecords(object.value(Key::Args).toObject());
    readRecords(snapshotFromEvent(object).value(Key::Sweep).toObject());
}

// Takes messages off the front of the caller's buffer until none is complete; what remains stays
// there for the next read to extend.
QVector<Message> takeAll(QByteArray &buffer)
{
    QVector<Message> messages;
    Message message;
    while (takeMessage(buffer, &message) == TakeResult::MessageTaken)
        messages.append(message);
    return messages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceQtMessages();
    if (size == 0)
        return 0;

    // The first byte picks where the stream is cut into two reads.
    const QByteArray stream(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    // Scales the byte to the stream's length: with 100 bytes, 0 cuts at 0, 128 at 50 and 255 at
    // 100. The 64-bit product keeps long streams from overflowing.
    const int cut = int(stream.size() * qint64(data[0]) / 255);

    QByteArray whole = stream;
    const QVector<Message> messages = takeAll(whole);
    QByteArray chunked = stream.left(cut);
    QVector<Message> pieces = takeAll(chunked);
    // Appended to what the first read left over, so a message split by the cut can be completed.
    chunked += stream.mid(cut);
    pieces += takeAll(chunked);
    check(pieces == messages && chunked == whole);

    for (const Message &message : messages) {
        const QByteArray line = encodeMessage(message.type, message.payload);
        // An empty line is the encoder's refusal, allowed for the Invalid type and for no other.
        check(line.isEmpty() == (message.type == MessageType::Invalid));
        // The last byte closes the line and is cut off, as decodeMessage takes the line without
        // it.
        if (!line.isEmpty())
            check(decodeMessage(line.chopped(1)) == message);
        readPayload(message);
    }
    return 0;
}
