/*
 * Turns the program's control state into one JSON object and back, and keeps that object in a
 * file. Capture and restore share one set of member names; restore first puts everything back to
 * defaults, then applies the members in a fixed order and reaches the window only through
 * callbacks. Saving is a capture followed by an atomic write, loading a bounded read followed by a
 * restore, and checking a profile is a separate step that loading does not include. The startup
 * functions work on the global settings and choose which profile, if one at all, belongs to this
 * start.
 */
#include "runtimeprofile.h"

#include "../businesses/businessmanager.h"
#include "../businesses/ibusiness.h"
#include "../sweep/stepsweeppanel.h"
#include "commondeviceprofile.h"
#include "sessionwriter.h"

#include <extensionsystem/pluginmanager.h>
#include <utils/fileutils.h>

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSettings>

namespace Core {
namespace Internal {

namespace {

// Written into each captured profile but not read by the restore, which tells the older layout by
// its members instead.
constexpr int kFormatVersion = 4;
// Stands where a business name could: in "currentWidgetBusiness" and, in the older layout, as a
// key among the businesses. Saved profiles hold this text, so changing it would cut them off from
// the sweep page.
const char kSweepPageName[] = "Freq Level Sweep";
const char kRestoreRequestKey[] = "APP/StartupRuntimeProfileRestore";

// Null becomes an empty name, which the restore takes as no active business or as the default
// page.
QString businessName(const IBusiness *business)
{
    return business ? business->name() : QString();
}

// Pads with zeros to at least `digits`: 0x1a2b with 8 digits gives "00001A2B". Text rather than a
// JSON number, because a reader that holds numbers as doubles loses the low bits of a 64-bit value
// above 2^53.
QString hexText(quint64 value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// Returns false in every case, so a caller can store the reason and leave in one statement.
bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

void setRestoreRequest(bool requested)
{
    if (QSettings *settings = ExtensionSystem::PluginManager::globalSettings()) {
        settings->setValue(QLatin1String(kRestoreRequestKey), requested);
        // Written out now rather than when Qt next gets to it, so the request is in the file even
        // if the program ends right after.
        settings->sync();
    }
}

} // namespace

// The member names, odd spellings included, are shared with restoreRuntimeProfile and
// checkRuntimeProfile. A name changed on one side only counts as absent on the other, and its
// setting falls back to the default without an error.
QJsonObject captureRuntimeProfile(Sweep::StepSweepPanel *panel, IBusiness *activeBusiness, IBusiness *shownBusiness, bool sweepPageShown,
                                  const RuntimeProfileDeviceContext &context)
{
    // Empty rather than partial: writeRuntimeProfileFile refuses an empty profile, so a save at
    // such a moment keeps the earlier file.
    if (!CommonDeviceProfile::instance() || !BusinessManager::instance())
        return {};
    QJsonObject profile;
    profile.insert(QStringLiteral("formatVersion"), kFormatVersion);
    profile.insert(QStringLiteral("common"), CommonDeviceProfile::instance()->saveSettings());
    profile.insert(QStringLiteral("bussiness"), BusinessManager::toJson());
    if (panel) {
        profile.insert(QStringLiteral("sweep"),
                       QJsonObject{{QStringLiteral("analog"), QJsonObject::fromVariantMap(panel->analogProfileMap())},
                                   {QStringLiteral("list"), QJsonObject::fromVariantMap(panel->listModeProfileMap())},
                                   {QStringLiteral("enabled"), panel->isBtnEnabledChecked()}});
    }
    profile.insert(QStringLiteral("activedBussiness"), businessName(activeBusiness));
    // The sweep page is no business, so its fixed name takes precedence over whatever
    // shownBusiness holds.
    profile.insert(QStringLiteral("currentWidgetBusiness"),
                   sweepPageShown ? QString::fromLatin1(kSweepPageName) : businessName(shownBusiness));
    if (!context.isEmpty()) {
        // The widths fit the fields: 8 digits for the 32-bit half, 16 for the 64-bit one. The
        // restore does not read this member.
        profile.insert(QStringLiteral("deviceContext"),
                       QJsonObject{{QStringLiteral("uidHigh"), hexText(context.uidHigh, 8)},
                                   {QStringLiteral("uidLow"), hexText(context.uidLow, 16)},
                                   {QStringLiteral("transport"), context.transport},
                                   {QStringLiteral("ip"), context.ip},
                                   {QStringLiteral("port"), int(context.port)}});
    }
    return profile;
}

// Keep the order: the active business off, defaults, common settings, businesses, sweep panel, and
// only then activation and the page to show.
bool restoreRuntimeProfile(const QJsonObject &profile, Sweep::StepSweepPanel *panel,
                           const RuntimeProfileLoadHandlers &handlers, bool applyGnss)
{
    CommonDeviceProfile *common = CommonDeviceProfile::instance();
    if (!common || !BusinessManager::instance())
        return false;
    // Switched off first, so that the resets below do not change the settings of a business that
    // is still active.
    if (handlers.activeBusiness && handlers.setBusinessActive) {
        if (IBusiness *active = handlers.activeBusiness())
            handlers.setBusinessActive(active, false);
    }
    // What the profile lacks ends up at these defaults, not at the values set before the restore.
    BusinessManager::resetToDefault();
    common->resetToDefault();
    if (panel)
        panel->resetToDefault();

    // A missing member reads as an empty object, so nothing here needs a test for presence.
    common->restoreSettings(profile.value(QStringLiteral("common")).toObject());
    // Left to the caller and placed after the common settings are restored; loadRuntimeProfileFile
    // asks for it.
    if (applyGnss)
        CommonDeviceProfile::applyGnssSettingsToCurrentDevice();

    const QJsonObject businesses = profile.value(QStringLiteral("bussiness")).toObject();
    // Goes by the profile's members, not by the registered businesses: a name nobody is registered
    // under is passed over, and a business the profile does not name keeps its defaults. The sweep
    // page's entry waits for the older layout's branch below.
    for (auto it = businesses.constBegin(); it != businesses.constEnd(); ++it) {
        // A profile is outside input: a member that is not an object is not a profile.
        if (it.key() == QLatin1String(kSweepPageName) || !it.value().isObject())
            continue;
        // A refused profile leaves that business as it was (applyProfile logs why).
        if (IBusiness *business = BusinessManager::getBusinessByName(it.key()))
            business->applyProfile(it.value().toObject().toVariantMap(), nullptr);
    }

    if (panel) {
        const QJsonValue sweep = profile.value(QStringLiteral("sweep"));
        // A "sweep" object wins even when it is empty; the older layout is looked at only without
        // one, and gives the analog set-up alone.
        if (sweep.isObject()) {
            const QJsonObject sweepObject = sweep.toObject();
            const QVariantMap analog = sweepObject.value(QStringLiteral("analog")).toObject().toVariantMap();
            // With SweepType 2 on a panel without list mode, the set-up is still restored but the
            // button stays off, even if "enabled" is true. A missing SweepType converts to 0 and
            // does not count as unsupported.
            const bool listUnsupported =
                analog.value(QStringLiteral("SweepType")).toInt() == 2 && !panel->supportsListMode();
            panel->restoreAnalogProfile(analog);
            panel->restoreListModeProfile(sweepObject.value(QStringLiteral("list")).toObject().toVariantMap());
            // Comes after both set-ups, so the button is not turned on over default values.
            panel->setBtnEnabledChecked(!listUnsupported
                                        && sweepObject.value(QStringLiteral("enabled")).toBool(false));
        } else if (businesses.value(QLatin1String(kSweepPageName)).isObject()) {
            // The layout before "sweep" kept the analog set-up among the businesses.
            panel->restoreAnalogProfile(businesses.value(QLatin1String(kSweepPageName)).toObject().toVariantMap());
        }
    }

    // Without the callback, no business is ruled out.
    const auto selectable = [&handlers](IBusiness *business) {
        return !handlers.isBusinessSelectable || handlers.isBusinessSelectable(business);
    };
    // Activated only now, with the profile's settings in place. An empty or unknown name, or a
    // business that may not be selected, activates nothing.
    const QString activeName = profile.value(QStringLiteral("activedBussiness")).toString();
    if (!activeName.isEmpty()) {
        IBusiness *business = BusinessManager::getBusinessByName(activeName);
        if (business && selectable(business) && handlers.setBusinessActive)
            handlers.setBusinessActive(business, true);
    }

    const QString shownName = profile.value(QStringLiteral("currentWidgetBusiness")).toString();
    if (shownName.isEmpty()) {
        if (handlers.showDefaultPage)
            handlers.showDefaultPage();
    } else if (shownName == QLatin1String(kSweepPageName)) {
        if (handlers.showSweepPage)
            handlers.showSweepPage();
    } else if (IBusiness *business = BusinessManager::getBusinessByName(shownName)) {
        // The profile may name a business that cannot be selected now; the default page stands in
        // for it.
        if (!selectable(business)) {
            if (handlers.showDefaultPage)
                handlers.showDefaultPage();
        } else if (handlers.showBusinessPage) {
            handlers.showBusinessPage(business);
        }
    }
    return true;
}

// Stops at the first failure, so `error` holds one reason. Absent members pass, as the restore
// leaves those at their defaults.
bool checkRuntimeProfile(const QJsonObject &profile, QString *error)
{
    // Both texts go into one arg() call, so a "%2" inside a key from outside is not taken for a
    // place marker. For "sweep/enabled" the text reads: "sweep/enabled" must be true or false.
    const auto wrongType = [&](const QString &key, const char *expected) {
        return failWith(error, QStringLiteral("\"%1\" must be %2.").arg(key, QLatin1String(expected)));
    };
    // A missing key is Undefined and passes, but an explicit null has a type of its own: {} is
    // accepted, {"sweep": null} is refused.
    const auto fits = [](const QJsonValue &value, QJsonValue::Type type) {
        return value.isUndefined() || value.type() == type;
    };
    for (const char *key : {"common", "bussiness", "sweep", "deviceContext"}) {
        if (!fits(profile.value(QLatin1String(key)), QJsonValue::Object))
            return wrongType(QLatin1String(key), "an object");
    }
    for (const char *key : {"activedBussiness", "currentWidgetBusiness"}) {
        if (!fits(profile.value(QLatin1String(key)), QJsonValue::String))
            return wrongType(QLatin1String(key), "a text");
    }
    // Only the type counts; the number is not compared with kFormatVersion.
    if (!fits(profile.value(QStringLiteral("formatVersion")), QJsonValue::Double))
        return wrongType(QStringLiteral("formatVersion"), "a number");

    QString reason;
    if (!CommonDeviceProfile::checkSettings(profile.value(QStringLiteral("common")).toObject(), &reason))
        return failWith(error, QStringLiteral("common: %1").arg(reason));

    const QJsonObject businesses = profile.value(QStringLiteral("bussiness")).toObject();
    for (auto it = businesses.constBegin(); it != businesses.constEnd(); ++it) {
        // Stricter than the restore, which skips such a member and goes on.
        if (!it.value().isObject())
            return wrongType(QStringLiteral("bussiness/%1").arg(it.key()), "an object");
        // The sweep page's entry and names without a registered business are checked for their
        // type only.
        IBusiness *business = it.key() == QLatin1String(kSweepPageName) ? nullptr
                                                                        : BusinessManager::getBusinessByName(it.key());
        QMap<QString, QVariant> checked;
        // Only the verdict and the reason matter here; the values put into `checked` are dropped.
        if (business && !business->profileSchema().check(it.value().toObject().toVariantMap(), &checked, &reason))
            return failWith(error, QStringLiteral("%1: %2").arg(it.key(), reason));
    }

    // Without "sweep" this is an empty object, whose members are all Undefined and pass the tests
    // below.
    const QJsonObject sweep = profile.value(QStringLiteral("sweep")).toObject();
    for (const char *key : {"analog", "list"}) {
        if (!fits(sweep.value(QLatin1String(key)), QJsonValue::Object))
            return wrongType(QStringLiteral("sweep/%1").arg(QLatin1String(key)), "an object");
    }
    if (!fits(sweep.value(QStringLiteral("enabled")), QJsonValue::Bool))
        return wrongType(QStringLiteral("sweep/enabled"), "true or false");
    return true;
}

// The empty device context keeps "deviceContext" out of the file.
bool saveRuntimeProfileFile(const QString &path, Sweep::StepSweepPanel *panel, IBusiness *activeBusiness,
                            IBusiness *shownBusiness, bool sweepPageShown)
{
    return writeRuntimeProfileFile(path, captureRuntimeProfile(panel, activeBusiness, shownBusiness, sweepPageShown,
                                                               RuntimeProfileDeviceContext()));
}

bool loadRuntimeProfileFile(const QString &path, Sweep::StepSweepPanel *panel,
                            const RuntimeProfileLoadHandlers &handlers)
{
    QJsonObject profile;
    // The restore starts only after the whole file was read and parsed, so an unreadable file
    // leaves the current state untouched.
    if (!readRuntimeProfileFile(path, &profile))
        return false;
    return restoreRuntimeProfile(profile, panel, handlers, true);
}

// `*profile` is assigned only on success; after a failure it still holds what the caller put
// there.
bool readRuntimeProfileFile(const QString &path, QJsonObject *profile, QString *error)
{
    if (path.isEmpty() || !profile)
        return failWith(error, QStringLiteral("Runtime profile path is empty."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failWith(error, file.errorString());
    // Refused before reading, so a huge file costs no memory. A file of exactly the limit,
    // 16777216 bytes, still passes.
    if (file.size() > kMaxRuntimeProfileFileBytes)
        return failWith(error, QStringLiteral("Runtime profile file is too large: %1 bytes.").arg(file.size()));
    QJsonParseError parseError;
    // Bounded once more, as the file may have grown since its size was asked.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxRuntimeProfileFileBytes), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failWith(error, parseError.errorString());
    // An array is valid JSON too, but object() would make it an empty profile, which restores as
    // defaults alone.
    if (!document.isObject())
        return failWith(error, QStringLiteral("Runtime profile is not a JSON object."));
    *profile = document.object();
    return true;
}

bool writeRuntimeProfileFile(const QString &path, const QJsonObject &profile, QString *error)
{
    // An empty profile is what a capture without its managers gives; written, it would replace
    // good settings with defaults.
    if (path.isEmpty() || profile.isEmpty())
        return failWith(error, QStringLiteral("Runtime profile path or content is empty."));
    // After the files queued at close, one of which may be this one.
    waitForSessionWrites();
    // Writes go to a temporary file beside the target, so each return before commit() leaves the
    // earlier file in place.
    QSaveFile file(path);
    // Unbuffered: a buffered flush that fails at commit is not seen by QSaveFile, which
    // would then replace the old file with a truncated one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failWith(error, file.errorString());
    const QByteArray bytes = QJsonDocument(profile).toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size()) {
        // Taken before cancelWriting(), so the reason reported is that of the failed write.
        const QString text = file.errorString();
        file.cancelWriting();
        return failWith(error, text);
    }
    // Runs on the thread that called this function, not on the session writer's.
    runSessionSyncHook(path);
    // Synced, then renamed over the old file.
    if (!file.commit())
        return failWith(error, file.errorString());
    return true;
}

// One fixed file serves the requested restore, the "Last" setting and the reboot flag.
QString defaultRuntimeProfilePath()
{
    return Utils::FileUtils::configurationPath(QStringLiteral("Profile.json"));
}

bool startupRuntimeProfileRestoreRequested()
{
    QSettings *settings = ExtensionSystem::PluginManager::globalSettings();
    if (!settings)
        return false;
    // Compared as text, because a settings file may give the stored bool back as a string: " TRUE
    // ", "Yes" and "1" count, "0" and "on" do not.
    const QString value = settings->value(QLatin1String(kRestoreRequestKey), false).toString().trimmed();
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        || value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1");
}

// An explicit restore request comes first, then the reboot flag, then the start setting. An empty
// result names no profile, as with "Default" or an unknown start setting.
QString startupRuntimeProfilePath()
{
    QSettings *settings = ExtensionSystem::PluginManager::globalSettings();
    if (!settings)
        return {};
    if (startupRuntimeProfileRestoreRequested())
        return defaultRuntimeProfilePath();
    const QString start = settings->value(QStringLiteral("APP/StartSetting"), QStringLiteral("Default")).toString();
    QString path;
    if (start.compare(QLatin1String("Last"), Qt::CaseInsensitive) == 0)
        path = defaultRuntimeProfilePath();
    else if (start.compare(QLatin1String("User"), Qt::CaseInsensitive) == 0)
        path = settings->value(QStringLiteral("APP/Path")).toString();
    // Overrides the choice above: "User" with a path of its own still gives the default file when
    // this is "True". Unlike the restore request, "1" does not count here.
    if (settings->value(QStringLiteral("APP/Reboot"), QStringLiteral("False"))
            .toString()
            .compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        path = defaultRuntimeProfilePath();
    return path;
}

// Reading the request does not use it up; it holds for each start until
// clearStartupRuntimeProfileRestoreRequest is called.
void requestStartupRuntimeProfileRestore()
{
    setRestoreRequest(true);
}

// Stores false instead of removing the key; both read as no request.
void clearStartupRuntimeProfileRestoreRequest()
{
    setRestoreRequest(false);
}

} // namespace Internal
} // namespace Core
