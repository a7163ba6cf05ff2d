/*
 * Parses SCPI messages one at a time on a worker thread and answers each through its callback.
 * registerCommand collects records, initialize turns them into the parser's table and starts the
 * thread, and enqueue hands messages over to run. During a parse the library calls back into
 * dispatchCommand, which finds the record by its tag and runs its handlers, and into writeOutput,
 * which gathers the reply. The mutex guards the queue with its byte count, limit and flags; the
 * parser context and the output are left to the worker once it runs.
 */
#include "parserworker.h"

#include "replyconversion.h"

#include <QDebug>
#include <QString>
#include <QThread>

#include <limits>

namespace scpi {

// Cuts the pattern at its brackets and builds one variant for each choice of optional parts: A[B]C
// gives AC, then ABC.
std::vector<std::string> expandOptionalGroups(const std::string &pattern)
{
    struct Segment {
        std::string text;
        bool optional;
    };
    std::vector<Segment> segments;
    std::string current;
    for (const char c : pattern) {
        if (c == '[' || c == ']') {
            // The bracket that ends a run of text tells its kind: a closing one makes it optional,
            // an opening one required. Empty runs are skipped.
            if (!current.empty())
                segments.push_back({current, c == ']'});
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        segments.push_back({current, false});

    int optionalCount = 0;
    for (const Segment &segment : segments)
        optionalCount += segment.optional ? 1 : 0;
    // The mask has 32 bits, and shifting by 32 would be undefined. Such a pattern yields no
    // variants, so nothing is registered for it.
    if (optionalCount > 31)
        return {};

    std::vector<std::string> variants;
    const uint32_t combinations = uint32_t(1) << optionalCount;
    variants.reserve(combinations);
    for (uint32_t mask = 0; mask < combinations; ++mask) {
        std::string variant;
        int optionalIndex = 0;
        for (const Segment &segment : segments) {
            // The index moves on only for optional segments, because the first test
            // short-circuits; each of them thus has its own bit of the mask.
            if (!segment.optional || (mask >> optionalIndex++) & 1u)
                variant += segment.text;
        }
        variants.push_back(std::move(variant));
    }
    return variants;
}

// create only prepares the thread; run begins when initialize starts it, which is why registering
// needs no lock.
ParserWorker::ParserWorker()
    : m_thread(QThread::create([this] { run(); }))
{
    m_thread->setObjectName(QStringLiteral("ScpiParser"));
}

ParserWorker::~ParserWorker()
{
    // The thread uses the members, so it has to end before they are destroyed.
    shutdown();
}

void ParserWorker::registerCommand(const std::string &pattern, SetHandler setHandler, QueryHandler queryHandler)
{
    // The parser's table points into the strings of m_records, so nothing may be added once it is
    // built: a growing vector would move them.
    if (pattern.empty() || m_initialized)
        return;
    appendRecords(pattern, setHandler, queryHandler);
}

void ParserWorker::appendRecords(const std::string &pattern, const SetHandler &setHandler,
                                 const QueryHandler &queryHandler)
{
    for (std::string &variant : expandOptionalGroups(pattern))
        m_records.push_back({std::move(variant), setHandler, queryHandler});
}

void ParserWorker::setUserContext(UserContext *userContext)
{
    m_userContext = userContext;
}

void ParserWorker::setQueueLimit(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queueLimit = bytes;
}

void ParserWorker::initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;

    appendRecords("*ERR?", {}, [this](const void *ctx) { return errorQuery(ctx); });
    appendRecords("*OPC?", {}, [this](const void *ctx) { return operationCompleteQuery(ctx); });
    m_table.reserve(m_records.size() + 1);
    // The tag is the index by which dispatchCommand finds the record again.
    for (size_t i = 0; i < m_records.size(); ++i)
        m_table.push_back({m_records[i].pattern.c_str(), &ParserWorker::dispatchCommand, int32_t(i)});
    // The parser gets a bare pointer without a length, so an empty entry marks the end.
    m_table.push_back(scpi_command());

    m_context.commands = m_table.data();
    m_context.interface.write = &ParserWorker::writeOutput;
    m_context.units = scpi_units_def;
    m_context.specialNumbers = scpi_special_numbers_def;
    // This is the address of the member, so handlers have to dereference once more to reach the
    // user context.
    m_context.userContext = &m_userContext;
    m_context.owner = this;

    // Started last, because the worker uses the table and the context without a lock.
    m_thread->start(QThread::InheritPriority);
}

void ParserWorker::enqueue(std::string message, ReplyCallback reply)
{
    if (message.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A flooding client must not exhaust memory: refuse what does not fit and
        // let the worker report it, but always take a message when the queue is empty.
        if (m_queuedBytes == 0 || m_queuedBytes + message.size() <= m_queueLimit) {
            // Counted before the move, which may leave the message empty.
            m_queuedBytes += message.size();
            m_queue.push_back({std::move(message), std::move(reply)});
            m_wakeUp.notify_one();
            return;
        }
        m_overrun = true;
    }
    qWarning() << "[Parser] input queue full, message of" << message.size() << "bytes dropped";
    // Runs on the caller's thread with the lock released, so the callback may enqueue again
    // without a deadlock.
    if (reply)
        reply(false, QVariant(QByteArray()));
}

void ParserWorker::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // run tests this flag before the queue, so waiting messages are discarded without a reply,
        // while one already being processed is finished.
        m_interrupt = true;
        m_wakeUp.notify_all();
    }
    m_thread->wait();
}

void ParserWorker::run()
{
    for (;;) {
        Pending pending;
        bool overrun = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wakeUp.wait(lock, [this] { return m_interrupt || !m_queue.empty(); });
            if (m_interrupt)
                return;
            pending = std::move(m_queue.front());
            m_queue.pop_front();
            // Taken off before process appends a line feed, so it matches what enqueue added.
            m_queuedBytes -= pending.message.size();
            // Reading the flag also clears it, so several messages dropped in a row give one
            // error.
            overrun = std::exchange(m_overrun, false);
        }
        // Pushed here and not in enqueue because the context has no lock of its own.
        if (overrun)
            scpi_core_error_push(&m_context, -363);
        process(pending);
    }
}

void ParserWorker::process(Pending &pending)
{
    m_output.clear();
    m_blockReply = false;

    std::string &message = pending.message;
    // back needs a non-empty string, which enqueue ensures.
    if (message.back() != '\n')
        message.push_back('\n');
    // The parser takes a 32-bit signed length. A larger message is not parsed but still gets its
    // callback, with an empty reply.
    if (message.size() >= size_t(std::numeric_limits<int32_t>::max()))
        qWarning() << "[Parser] command is too large:" << message.size();
    else
        scpi_core_parse(&m_context, message.data(), int32_t(message.size()));

    // Called once per message on the worker thread; the last query that returned a value decides
    // m_blockReply.
    if (pending.reply)
        pending.reply(m_blockReply, QVariant(m_output));
}

size_t ParserWorker::writeOutput(scpi_core_context *context, const char *data, size_t len)
{
    static_cast<ParserWorker *>(context->owner)->m_output.append(data, int(len));
    return len;
}

int ParserWorker::dispatchCommand(scpi_core_context *context)
{
    auto *self = static_cast<ParserWorker *>(context->owner);
    const int32_t index = context->current->tag;
    if (index < 0 || size_t(index) >= self->m_records.size())
        return -1;
    const Record &record = self->m_records[size_t(index)];
    if (record.setHandler && !record.setHandler(context))
        return -1;
    // A set-only command also ends here after its handler succeeded, so -1 alone does not mean
    // failure.
    if (!record.queryHandler)
        return -1;
    const std::optional<QVariant> value = record.queryHandler(context);
    if (!value)
        return -1;
    self->m_blockReply = value->userType() == QMetaType::QByteArray;
    resultToReply(context, *value);
    return 1;
}

std::optional<QVariant> ParserWorker::errorQuery(const void *ctx)
{
    auto *context = static_cast<scpi_core_context *>(const_cast<void *>(ctx));
    // Popping removes the error, so repeated queries work through the queue.
    const scpi_error error = scpi_core_error_pop(context);
    return QVariant(QStringLiteral("%1, %2").arg(error.code).arg(QLatin1String(scpi_core_error_text(error.code))));
}

std::optional<QVariant> ParserWorker::operationCompleteQuery(const void *)
{
    return QVariant(QStringLiteral("1"));
}

} // namespace scpi
