#pragma once

#include "scpicontext.h"
#include "scpicore.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QThread;

namespace scpi {

// The variants of a pattern with "[...]" groups, the one without any group first.
VENTRINO_EXPORT std::vector<std::string> expandOptionalGroups(const std::string &pattern);

// Parses and runs program messages one at a time on its own thread, in arrival order.
class VENTRINO_EXPORT ParserWorker
{
public:
    // Called on the worker thread with the block-reply flag and the output bytes.
    using ReplyCallback = std::function<void(bool, const QVariant &)>;

    // Bytes of program messages that may wait at once; beyond it messages are refused.
    static constexpr size_t DefaultQueueLimit = size_t(64) << 20;

    ParserWorker();
    ~ParserWorker();
    ParserWorker(const ParserWorker &) = delete;
    ParserWorker &operator=(const ParserWorker &) = delete;

    void registerCommand(const std::string &pattern, SetHandler setHandler, QueryHandler queryHandler);
    void setUserContext(UserContext *userContext);
    void setQueueLimit(size_t bytes);
    void initialize();
    void enqueue(std::string message, ReplyCallback reply);
    void shutdown();

    static int dispatchCommand(scpi_core_context *context);
    std::optional<QVariant> errorQuery(const void *ctx);
    std::optional<QVariant> operationCompleteQuery(const void *ctx);

private:
    struct Record {
        std::string pattern;
        SetHandler setHandler;
        QueryHandler queryHandler;
    };
    struct Pending {
        std::string message;
        ReplyCallback reply;
    };

    void appendRecords(const std::string &pattern, const SetHandler &setHandler, const QueryHandler &queryHandler);
    void run();
    void process(Pending &pending);
    static size_t writeOutput(scpi_core_context *context, const char *data, size_t len);

    bool m_initialized = false;
    bool m_blockReply = false;
    QByteArray m_output;
    UserContext *m_userContext = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    std::deque<Pending> m_queue;
    size_t m_queuedBytes = 0;
    size_t m_queueLimit = DefaultQueueLimit;
    bool m_overrun = false;
    bool m_interrupt = false;
    std::unique_ptr<QThread> m_thread;

    std::vector<Record> m_records;
    std::vector<scpi_command> m_table;
    scpi_core_context m_context;
};

} // namespace scpi
