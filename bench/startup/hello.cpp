// The baseline of the start-up bench: a Qt widgets program that shows one labelled window.
// With the logging rule kestrava.startup.debug it marks its steps as the application
// does, so the bench can set the two splits side by side.
#include <QApplication>
#include <QLabel>
#include <QLoggingCategory>

#include <ctime>

namespace {

Q_LOGGING_CATEGORY(startupLog, "kestrava.startup", QtWarningMsg)

void mark(const char *step)
{
    if (!startupLog().isDebugEnabled())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    const auto ms = [](const timespec &t) { return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6; };
    qCDebug(startupLog, "startup %.2f %.2f %s", ms(now), ms(cpu), step);
}

} // namespace

int main(int argc, char **argv)
{
    mark("main");
    QApplication app(argc, argv);
    mark("application");
    QLabel label(QStringLiteral("Hello"));
    label.resize(320, 200);
    mark("window built");
    label.show();
    mark("shown");
    return app.exec();
}
