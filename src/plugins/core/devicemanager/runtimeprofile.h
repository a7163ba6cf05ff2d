#pragma once

#include "../core_global.h"

#include <QJsonObject>
#include <QString>

#include <functional>

namespace Sweep {
class StepSweepPanel;
}

namespace Core {

class IBusiness;

namespace Internal {

// The device a profile belongs to; with both UIDs 0 it is empty and not written.
struct RuntimeProfileDeviceContext
{
    quint32 uidHigh = 0;
    quint64 uidLow = 0;
    QString transport; // "USB" or "ETH"
    QString ip;
    quint16 port = 0;

    bool isEmpty() const { return uidHigh == 0 && uidLow == 0; }
};

// How applying a profile reaches the window; an empty callback is skipped.
struct RuntimeProfileLoadHandlers
{
    std::function<IBusiness *()> activeBusiness;
    std::function<bool(IBusiness *)> isBusinessSelectable;
    std::function<void(IBusiness *, bool)> setBusinessActive;
    std::function<void(IBusiness *)> showBusinessPage;
    std::function<void()> showSweepPage;
    std::function<void()> showDefaultPage;
};

// The whole control state as one JSON object. Empty without the common device profile
// or the business manager. The panel may be null.
CORE_EXPORT QJsonObject captureRuntimeProfile(Sweep::StepSweepPanel *panel, IBusiness *activeBusiness, IBusiness *shownBusiness,
                                              bool sweepPageShown, const RuntimeProfileDeviceContext &context);
// Resets everything to defaults, then applies what the profile holds. False only
// without the common device profile or the business manager.
CORE_EXPORT bool restoreRuntimeProfile(const QJsonObject &profile, Sweep::StepSweepPanel *panel,
                                       const RuntimeProfileLoadHandlers &handlers, bool applyGnss);

// Whether a profile from outside can be applied whole: every known member has the
// type the restore expects, and each registered business accepts its own settings.
// False with the reason; applying a profile that fails would leave a mix of its
// values and defaults.
CORE_EXPORT bool checkRuntimeProfile(const QJsonObject &profile, QString *error = nullptr);

CORE_EXPORT bool saveRuntimeProfileFile(const QString &path, Sweep::StepSweepPanel *panel, IBusiness *activeBusiness,
                                        IBusiness *shownBusiness, bool sweepPageShown);
CORE_EXPORT bool loadRuntimeProfileFile(const QString &path, Sweep::StepSweepPanel *panel,
                                        const RuntimeProfileLoadHandlers &handlers);
CORE_EXPORT bool readRuntimeProfileFile(const QString &path, QJsonObject *profile, QString *error = nullptr);
// Replaces the file atomically: on any failure the earlier file stays as it was.
CORE_EXPORT bool writeRuntimeProfileFile(const QString &path, const QJsonObject &profile, QString *error = nullptr);

CORE_EXPORT QString defaultRuntimeProfilePath();
CORE_EXPORT QString startupRuntimeProfilePath();
CORE_EXPORT bool startupRuntimeProfileRestoreRequested();
CORE_EXPORT void requestStartupRuntimeProfileRestore();
CORE_EXPORT void clearStartupRuntimeProfileRestoreRequest();

// Profiles are small; anything larger is not one of ours.
constexpr qint64 kMaxRuntimeProfileFileBytes = 16 * 1024 * 1024;

} // namespace Internal
} // namespace Core
