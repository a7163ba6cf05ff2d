/*
 * Runs the "qdt" tool on two timers, one reading CPU temperature and battery, the other setting
 * the fan. Each poll works on a copy of the last status, stores it and emits it. The fan pass
 * sends the desired mode, then a temperature: the one handed in for the device if usable, else the
 * CPU reading left by the last poll. That shared status is why start() polls before it first
 * drives the fan. Tool failures are logged and the timers keep running, so the next tick tries
 * again.
 */
#include "omxruntimestatusservice.h"

#include <utils/process.h>

#include <QDebug>
#include <QRegularExpression>
#include <QTimer>

namespace Core {
namespace Internal {

namespace {

const char kTool[] = "qdt";
constexpr int kPollIntervalMs = 1000;
constexpr int kFanIntervalMs = 3000;
// Three polls pass without a battery query after each one that makes it, so at 1000 ms per poll
// the battery is read about every 4 seconds.
constexpr int kPollsBetweenBatteryQueries = 3;

// Takes standard output alone, so that error text from the tool cannot mix with the values to be
// parsed.
Utils::ProcessRunResult runQuery(const QString &argument)
{
    return Utils::runProcess(QLatin1String(kTool), {argument}, Utils::ProcessOutput::StandardOutput);
}

// Merges both channels because the output serves only as the detail in a failure message.
Utils::ProcessRunResult runFanCommand(const QStringList &arguments)
{
    return Utils::runProcess(QLatin1String(kTool), arguments, Utils::ProcessOutput::MergedChannels);
}

// The first integer in a text (optional minus sign and digits), 0 when there is none.
int firstInteger(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("-?\\d+"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qlonglong value = match.captured().toLongLong(&ok);
    if (!ok) // more digits than fit: the sign tells which end
        return match.captured().startsWith(QLatin1Char('-')) ? INT_MIN : INT_MAX;
    // Clamps before narrowing: 3000000000 fits in qlonglong but becomes INT_MAX here.
    return int(qBound<qlonglong>(INT_MIN, value, INT_MAX));
}

void logFanFailure(const QString &what, const QString &output)
{
    if (output.isEmpty())
        qWarning().noquote() << what;
    else
        qWarning().noquote() << QStringLiteral("%1: %2").arg(what, output);
}

} // namespace

OmxRuntimeStatusService::OmxRuntimeStatusService(QObject *parent)
    : QObject(parent)
    , m_pollTimer(new QTimer(this))
    , m_fanTimer(new QTimer(this))
{
    // The timers are children of the service and so move with it to another thread. They are
    // started only in start(), which has to run in that thread, since Qt does not allow starting a
    // timer from a different one.
    m_pollTimer->setInterval(kPollIntervalMs);
    m_fanTimer->setInterval(kFanIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &OmxRuntimeStatusService::pollOnce);
    connect(m_fanTimer, &QTimer::timeout, this, &OmxRuntimeStatusService::applyFanControlOnce);
}

void OmxRuntimeStatusService::start()
{
    // A repeated start must not reset the status or the battery countdown of a running service.
    if (m_pollTimer->isActive())
        return;
    m_status = PlatformRuntimeStatus();
    m_status.polled = true;
    m_status.batteryQueried = true;
    // Zero makes the first poll query the battery at once.
    m_batteryPollCountdown = 0;
    m_deviceTemperatureValid = false;
    m_deviceTemperatureCelsius = 0;
    pollOnce();
    applyFanControlOnce();
    m_pollTimer->start();
    m_fanTimer->start();
}

void OmxRuntimeStatusService::stop()
{
    m_pollTimer->stop();
    m_fanTimer->stop();
}

void OmxRuntimeStatusService::setDesiredFanMode(int mode)
{
    // Any positive mode becomes 1, and zero or a negative one becomes 0. Before start() the value
    // is only stored; start() does not reset it and applies it in its first fan pass.
    m_desiredFanMode = mode <= 0 ? 0 : 1;
    if (m_fanTimer->isActive())
        applyFanControlOnce();
}

void OmxRuntimeStatusService::updateDeviceTemperature(bool valid, double temperature)
{
    m_deviceTemperatureValid = valid;
    m_deviceTemperatureCelsius = valid ? temperature : 0;
}

void OmxRuntimeStatusService::pollOnce()
{
    // Starting from the last status carries the battery fields through the polls that skip the
    // battery query.
    PlatformRuntimeStatus status = m_status;
    status.polled = true;
    status.batteryQueried = true;
    status.timestamp = QDateTime::currentDateTime();
    QStringList errors;
    const auto collect = [&errors](bool ok, const QString &error) {
        if (ok || error.isEmpty())
            return;
        errors.append(error);
        qWarning().noquote() << error;
    };

    QString error;
    // The error is bound by reference, so collect reads what the query wrote whichever argument is
    // evaluated first.
    collect(queryCpuTemperature(&status, &error), error);
    if (m_batteryPollCountdown > 0) {
        --m_batteryPollCountdown;
    } else {
        error.clear();
        collect(queryBattery(&status, &error), error);
        m_batteryPollCountdown = kPollsBetweenBatteryQueries;
    }
    // Built anew each poll, so a battery error is reported only by the poll that ran the query.
    status.errorText = errors.join(QStringLiteral("; "));
    m_status = status;
    emit platformStatusUpdated(m_status);
}

bool OmxRuntimeStatusService::queryCpuTemperature(PlatformRuntimeStatus *status, QString *error)
{
    status->cpuTemperatureValid = false;
    status->cpuTemperatureCelsius = 0;
    const Utils::ProcessRunResult run = runQuery(QStringLiteral("--get-cpu-temp"));
    if (!run.succeeded) {
        *error = QStringLiteral("Failed to query CPU temperature via qdt --get-cpu-temp");
        return false;
    }
    bool ok = false;
    const double celsius = run.output.toDouble(&ok);
    if (!ok || !qIsFinite(celsius) || celsius <= 0) {
        *error = QStringLiteral("Invalid CPU temperature output: %1").arg(run.output);
        return false;
    }
    status->cpuTemperatureValid = true;
    status->cpuTemperatureCelsius = celsius;
    return true;
}

bool OmxRuntimeStatusService::queryBattery(PlatformRuntimeStatus *status, QString *error)
{
    // Cleared before the tool runs, so a failed query reports unknown values instead of old ones.
    status->batteryPercentValid = false;
    status->batteryPercent = 0;
    status->batteryState = 0;
    status->batteryLifetimeValid = false;
    status->batteryLifetimeMinutes = 0;
    const Utils::ProcessRunResult run = runQuery(QStringLiteral("-b"));
    if (!run.succeeded) {
        *error = QStringLiteral("Failed to query battery info via qdt -b");
        return false;
    }
    status->batteryQueried = true;

    bool chargingLineSeen = false;
    bool charging = false;
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    const QStringList lines = run.output.split(lineBreaks, Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const int colon = line.indexOf(QLatin1Char(':'));
        const QString value = colon < 0 ? QString() : line.mid(colon + 1).trimmed();
        const QString lowerValue = value.toLower();
        const bool unusable = value.isEmpty() || lowerValue.contains(QLatin1String("unknown"));
        const QString key = line.trimmed();
        if (key.startsWith(QLatin1String("Battery Charging Status"), Qt::CaseInsensitive)) {
            if (unusable)
                continue;
            chargingLineSeen = true;
            // Compares the whole value, so "not charging" does not count as charging.
            charging = lowerValue == QLatin1String("yes") || lowerValue == QLatin1String("charging");
        } else if (key.startsWith(QLatin1String("Battery Percent"), Qt::CaseInsensitive)) {
            if (unusable)
                continue;
            status->batteryPercentValid = true;
            // Bounded before the cast, because quint8 would wrap: 300 would turn into 44 instead
            // of 100.
            status->batteryPercent = quint8(qBound(0, firstInteger(value), 100));
        } else if (key.startsWith(QLatin1String("Battery Lifetime"), Qt::CaseInsensitive)) {
            // An estimate still being calculated leaves the lifetime invalid, which also keeps the
            // state below from becoming 1.
            if (lowerValue.contains(QLatin1String("calcul")) || lowerValue.contains(QLatin1String("unknown")))
                continue;
            status->batteryLifetimeValid = true;
            status->batteryLifetimeMinutes = qMax(0, firstInteger(value));
        }
    }

    // Decided after the loop, so the order of the tool's lines does not matter. Charging at 100
    // percent gives 3, charging at 60 or at an unknown percentage gives 2; otherwise a lifetime
    // estimate gives 1 and its absence 0.
    if (chargingLineSeen && charging)
        status->batteryState = status->batteryPercentValid && status->batteryPercent == 100 ? 3 : 2;
    else
        status->batteryState = status->batteryLifetimeValid ? 1 : 0;
    return true;
}

void OmxRuntimeStatusService::applyFanControlOnce()
{
    const QString mode = QString::number(m_desiredFanMode);
    const Utils::ProcessRunResult modeRun = runFanCommand({QStringLiteral("--set-fan-mode"), mode});
    // A failed mode command does not end the pass; the temperature is still sent.
    if (!modeRun.succeeded)
        logFanFailure(QStringLiteral("Failed to apply fan mode via qdt --set-fan-mode %1").arg(mode), modeRun.output);

    double celsius = 0;
    // A device reading that is not finite, or is -100 or lower, falls through to the CPU
    // temperature.
    if (m_deviceTemperatureValid && qIsFinite(m_deviceTemperatureCelsius) && m_deviceTemperatureCelsius > -100) {
        celsius = m_deviceTemperatureCelsius;
    } else if (m_status.cpuTemperatureValid) {
        celsius = m_status.cpuTemperatureCelsius;
    } else {
        qWarning("Skipping qdt --fan-temp-apply because neither RFU nor CPU temperature is available");
        return;
    }
    // Negative readings are sent as zero: -5 becomes "0.00", while 41.237 becomes "41.24".
    const QString temperature = QString::number(qMax(0.0, celsius), 'f', 2);
    const Utils::ProcessRunResult tempRun = runFanCommand({QStringLiteral("--fan-temp-apply"), temperature});
    if (!tempRun.succeeded)
        logFanFailure(QStringLiteral("Failed to apply fan temperature via qdt --fan-temp-apply %1").arg(temperature),
                      tempRun.output);
}

} // namespace Internal
} // namespace Core
