/*
 * Carries a function through the event queue: a one-shot receiver holds it until its event
 * arrives, then runs it and goes.
 */
#include "postedcall.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace Utils {

namespace {

const QEvent::Type kCallEvent = QEvent::Type(QEvent::registerEventType());

// A child of the context, so the call goes with the context.
class CallReceiver : public QObject
{
public:
    CallReceiver(QObject *context, std::function<void()> call)
        : QObject(context)
        , m_call(std::move(call))
    {
    }

    bool event(QEvent *event) override
    {
        if (event->type() != kCallEvent)
            return QObject::event(event);
        // The function is moved out and the deletion scheduled first, because the call may delete
        // the context and this receiver with it; no member is used afterwards.
        const std::function<void()> call = std::move(m_call);
        deleteLater();
        if (call)
            call();
        return true;
    }

private:
    std::function<void()> m_call;
};

} // namespace

void postCall(QObject *context, std::function<void()> call, Qt::EventPriority priority)
{
    if (!context)
        return;
    QCoreApplication::postEvent(new CallReceiver(context, std::move(call)), new QEvent(kCallEvent), priority);
}

} // namespace Utils
