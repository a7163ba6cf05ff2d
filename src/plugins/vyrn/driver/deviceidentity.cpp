/*
 * Turns the fixed-size record filled by the device library into texts, packed version numbers and
 * a link speed class, and maps a hardware version to its GPIO line count. Version and link texts
 * go through one bounded reader, and the parsers work on its lists, passing over entries they do
 * not recognize instead of reporting an error. The history writer stands apart: it acts only when
 * a setting asks for it, and it reads, updates and rewrites the whole JSON file.
 */
#include "deviceidentity.h"
#include "drivertext.h"

#include <utils/fileutils.h>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Vyrn {
namespace {

constexpr int kTextSize = 16;
constexpr int kMaxVersionTexts = 16;
// The number of whole slots in the link area; an area of 64 bytes would give 4.
constexpr int kMaxLinkTexts = DEVICE_INFO_LINK_SIZE / kTextSize;

QStringList fixedTexts(const char *first, int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i) {
        const char *text = first + i * kTextSize;
        // A text that fills all 16 bytes has no terminating zero, so the search for one stops at
        // the slot's end. Empty slots are kept, so list positions match slot numbers.
        texts << QString::fromLatin1(text, int(strnlen(text, kTextSize)));
    }
    return texts;
}

} // namespace

QStringList versionTexts(const device_info &record)
{
    // The version texts are consecutive 16-byte fields that begin with the hardware one.
    const char *first = reinterpret_cast<const char *>(&record) + offsetof(device_info, hw_version);
    // The count comes from the record itself and is capped: a reported 20 reads 16 slots.
    return fixedTexts(first, std::min<int>(record.version_count, kMaxVersionTexts));
}

QStringList linkTexts(const device_info &record)
{
    return fixedTexts(record.link, std::min<int>(record.link_count, kMaxLinkTexts));
}

void applyVersionTexts(const device_info &record, Core::DeviceInfo *info)
{
    static const QRegularExpression form(QStringLiteral("^([^-]*)-(\\d+)\\.(\\d+)\\.(\\d+)$"));
    // Cleared first, so a part missing from this record reads 0 instead of keeping an earlier
    // value.
    info->HardwareVersion = 0;
    info->MFWVersion = info->FFWVersion = info->BUSVersion = info->EIOVersion = 0;
    for (const QString &raw : versionTexts(record)) {
        const QString text = raw.trimmed();
        const QRegularExpressionMatch match = form.match(text);
        const QString name = match.captured(1).trimmed().toLower();
        bool ok[3] = {};
        const qulonglong a = match.captured(2).toULongLong(&ok[0]);
        const qulonglong b = match.captured(3).toULongLong(&ok[1]);
        const qulonglong c = match.captured(4).toULongLong(&ok[2]);
        // A failed match yields empty captures, whose conversion fails too, so every bad form ends
        // here. The limits keep each number within its own bits of the packed value: 16 for the
        // first, 8 for each of the others.
        if (!match.hasMatch() || name.isEmpty() || !ok[0] || !ok[1] || !ok[2] || a > 65535 || b > 255 || c > 255) {
            qWarning().noquote() << "[Q7ApiMetadata] ignored unrecognized version string " + QStringLiteral("\"%1\"").arg(text);
            continue;
        }
        // "mcu-1.2.3" becomes 0x00010203, so packed versions compare in the same order as their
        // numbers.
        const quint32 value = quint32((a << 16) | (b << 8) | c);
        if (name == QLatin1String("mcu")) {
            info->MFWVersion = value;
        } else if (name == QLatin1String("fpga")) {
            info->FFWVersion = value;
        } else if (name == QLatin1String("bus")) {
            info->BUSVersion = value;
        } else if (name == QLatin1String("eio")) {
            info->EIOVersion = value;
        } else if (name == QLatin1String("hw")) {
            // The field has 16 bits, so the first number must be 0: "hw-0.96.1" gives 0x6001,
            // while "hw-1.0.0" gives 0x10000 and leaves the field at 0.
            if (value <= 0xFFFF)
                info->HardwareVersion = quint16(value);
            else
                qWarning().noquote() << "[Q7ApiMetadata] hardware version " + QStringLiteral("\"%1\"").arg(text)
                                            + " cannot be represented by DeviceInfo::HardwareVersion";
        }
    }
}

quint32 linkSpeedClass(const device_info &record)
{
    for (const QString &raw : linkTexts(record)) {
        const QString text = raw.trimmed();
        if (!text.startsWith(QLatin1String("usb-")) || !text.endsWith(QLatin1String("MB/s")))
            continue;
        bool ok = false;
        // Drops four characters at each end: "usb-625MB/s" leaves 625 and class 3, "usb-40MB/s"
        // leaves 40 and class 2. The first usable text decides; one without a positive number is
        // passed over.
        const double speed = text.mid(4, text.size() - 8).toDouble(&ok);
        if (ok && speed > 0)
            return speed >= 500 ? 3 : 2;
    }
    return 0;
}

int gpioLineCount(quint16 hardwareVersion)
{
    // The high byte selects the board: 0x6001 gives 0x60 and 8 lines. A version left at 0 gives no
    // lines.
    switch (hardwareVersion >> 8) {
    case 0:
        return 0;
    case 0x60:
        return 8;
    default:
        return 4;
    }
}

QString configurationDir()
{
    return Utils::FileUtils::configurationPath();
}

void recordDeviceHistory(const QString &configurationDir, const device_info &record)
{
    const QSettings settings(configurationDir + QStringLiteral("/Settings.ini"), QSettings::IniFormat);
    // Tested before anything is created, so with the setting off or missing the disk is left
    // untouched.
    if (!settings.value(QStringLiteral("Debug/RecordDeviceHistory"), false).toBool())
        return;
    QDir().mkpath(configurationDir);
    const QString path = configurationDir + QStringLiteral("/DeviceHistory.json");

    QJsonArray entries;
    QFile in(path);
    // An existing file that cannot be opened ends the call, because going on would replace its
    // entries with a single new one. A missing file simply starts an empty list.
    if (in.exists() && !in.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QStringLiteral("DeviceHistory: %1 cannot be opened; left as it is").arg(path);
        return;
    }
    if (in.isOpen()) {
        const QByteArray content = in.readAll();
        const QJsonDocument document = QJsonDocument::fromJson(content);
        // Anything but a JSON array gives an empty list here. A blank file holds nothing worth
        // copying and is just filled anew.
        entries = document.array();
        // The fresh array will be written over it: keep what was there.
        if (!document.isArray() && !content.trimmed().isEmpty()) {
            const QString copy = Utils::FileUtils::keepCopy(path, QStringLiteral(".unreadable"));
            if (copy.isEmpty()) {
                qWarning().noquote()
                    << QStringLiteral("DeviceHistory: %1 is unreadable and cannot be copied; left as it is").arg(path);
                return;
            }
            qWarning().noquote() << QStringLiteral("DeviceHistory: %1 is unreadable; kept as %2 and started anew")
                                        .arg(path, copy);
        }
    }
    in.close();

    const QString uid = QString::number(record.uid);
    const QString timestamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The UID is stored as text because a JSON number read as a double is exact only up to 2^53.
    // Entries that hold it as a number are still matched.
    auto matches = [&uid](const QJsonValue &stored) {
        return stored.isDouble() ? QString::number(quint64(stored.toDouble())) == uid : stored.toString() == uid;
    };
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const QJsonValueRef value) { return matches(value.toObject().value("DeviceUID")); });
    // Starting from the stored object keeps any other keys it has. It is a copy, so it must be
    // written back into the array after the inserts.
    QJsonObject object = entry == entries.end() ? QJsonObject{{"DeviceUID", uid}} : (*entry).toObject();
    object.insert("Timestamp", timestamp);
    object.insert("DeviceUIDHex", Text::hex(record.uid));
    object.insert("DeviceUID32", QString::number(record.uid2));
    object.insert("Model", int(record.device_type));
    if (entry == entries.end())
        entries.append(object);
    else
        *entry = object;

    // Written whole or not at all, so an unwritable file keeps its old content.
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(QJsonDocument(entries).toJson(QJsonDocument::Indented));
        out.commit();
    }
}

} // namespace Vyrn
