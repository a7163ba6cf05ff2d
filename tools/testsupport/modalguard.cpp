// A dialog or menu that code under test runs with exec() waits for a person; in a test
// nobody answers it, and the test would hang until CTest kills it. This guard, linked
// into every test program, closes one that stays up and fails the running test with
// its title and text, so such a test fails within seconds.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

constexpr int TickMs = 200;
// About two seconds. Counted in ticks, not in time: a test process paused for a while
// gains one late tick, not enough to close a dialog that the test answers itself.
constexpr int TicksBeforeClosing = 10;

class ModalGuard : public QObject
{
public:
    explicit ModalGuard(QObject *parent) : QObject(parent)
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalGuard::tick);
        m_timer.start(TickMs);
    }

private:
    // The widget an exec() waits on: it runs an event loop of its own around an
    // application-modal dialog or a menu. A progress dialog is only ever shown.
    static QWidget *blockingWidget()
    {
        if (QThread::currentThread()->loopLevel() == 0)
            return nullptr;
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->windowModality() == Qt::ApplicationModal && !qobject_cast<QProgressDialog *>(modal))
            return modal;
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    }

    static QString describe(QWidget *widget)
    {
        QString text;
        if (auto *box = qobject_cast<QMessageBox *>(widget)) {
            text = box->text();
        } else {
            const QList<QLabel *> labels = widget->findChildren<QLabel *>();
            for (const QLabel *label : labels) {
                if (!label->text().isEmpty()) {
                    text = label->text();
                    break;
                }
            }
        }
        return QStringLiteral("%1 \"%2\" (%3) waited for an answer that no test gives; the guard closed it.")
                .arg(QString::fromLatin1(widget->metaObject()->className()), widget->windowTitle(), text);
    }

    void tick()
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
            m_timer.stop();
            return;
        }
        QWidget *widget = blockingWidget();
        if (widget != m_seen) {
            m_seen = widget;
            m_ticks = 0;
            return;
        }
        if (!widget || ++m_ticks < TicksBeforeClosing)
            return;
        m_seen = nullptr;
        m_ticks = 0;
        const QByteArray message = describe(widget).toUtf8();
        if (auto *dialog = qobject_cast<QDialog *>(widget))
            dialog->reject();
        else
            widget->close();
        // As a failed check, so that a test of the guard can expect it.
        QTest::qVerify(false, "a modal dialog answered", message.constData(), __FILE__, __LINE__);
    }

    QTimer m_timer;
    QPointer<QWidget> m_seen;
    int m_ticks = 0;
};

void installModalGuard()
{
    // Queued: the application object is still being built when this runs.
    QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] { new ModalGuard(QCoreApplication::instance()); },
            Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installModalGuard)
