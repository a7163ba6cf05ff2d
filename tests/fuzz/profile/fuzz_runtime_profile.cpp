// Profile.json, the presets the user saves and loads, and the per-device
// profiles are files from outside. Each input is such a file, read and judged as
// the settings controller does before anything changes, then restored as a
// device profile is (which skips the judgement): every refusal must say why,
// what the judgement lets through must reach the businesses in the canonical
// types of their schemas, and whatever was restored must be saved again in a
// form the judgement takes.
#include "../common/qtfuzzing.h"

#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusiness.h>
#include <core/devicemanager/runtimeprofile.h>
#include <core/shell/coreruntimeservices.h>
#include <core/sweep/stepsweeppanel.h>
#include <extensionsystem/pluginmanager.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSettings>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

using namespace Core;
using namespace Core::Internal;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A business with a field of every kind, with the bounds the real ones use
// (counts up to 2^64 - 1, an integer with only a lower bound, closed choices).
class SchemaBusiness final : public IBusiness
{
public:
    QString name() const override { return QStringLiteral("Schema"); }
    QMap<QString, QVariant> getProfile() const override { return m_profile; }
    void setProfile(const QMap<QString, QVariant> &profile) override
    {
        for (auto it = profile.cbegin(); it != profile.cend(); ++it) {
            const ProfileField *field = m_schema.field(it.key());
            check(field != nullptr);
            const QVariant &value = it.value();
            switch (field->type) {
            case ProfileField::Type::Real:
                check(value.userType() == QMetaType::Double && std::isfinite(value.toDouble())
                      && value.toDouble() >= field->minimum && value.toDouble() <= field->maximum);
                break;
            case ProfileField::Type::Integer:
                check(value.userType() == QMetaType::Int && value.toInt() >= field->minimum
                      && value.toInt() <= field->maximum);
                break;
            case ProfileField::Type::Boolean:
                check(value.userType() == QMetaType::Bool);
                break;
            case ProfileField::Type::NumericSwitch:
                check(value.userType() == QMetaType::Int && (value.toInt() == 0 || value.toInt() == 1));
                break;
            case ProfileField::Type::Text:
                check(value.userType() == QMetaType::QString
                      && (field->options.isEmpty() || field->options.contains(value.toString())));
                break;
            case ProfileField::Type::Custom:
                break;
            }
        }
        m_profile = profile;
    }
    void reset() override { m_profile.clear(); }
    ProfileSchema profileSchema() const override { return m_schema; }

private:
    const ProfileSchema m_schema = ProfileSchema::of({
        ProfileField::real(QStringLiteral("Rate"), 1, 1e6),
        ProfileField::real(QStringLiteral("Count"), 0, 18446744073709551615.0),
        ProfileField::real(QStringLiteral("Any")),
        ProfileField::integer(QStringLiteral("Scroll"), -1),
        ProfileField::integer(QStringLiteral("Mode"), 0, 3),
        ProfileField::boolean(QStringLiteral("Enabled")),
        ProfileField::numericSwitch(QStringLiteral("NullDC")),
        ProfileField::text(QStringLiteral("Shape"), {QStringLiteral("Sine"), QStringLiteral("Square")}),
        ProfileField::text(QStringLiteral("File")),
        ProfileField::custom(QStringLiteral("Tones"),
                             [](const QVariant &value) {
                                 return value.toList().size() <= 16 ? QString() : QStringLiteral("too many");
                             }),
    });
    QMap<QString, QVariant> m_profile;
};

// A business that declares nothing: any key, finite numbers only.
class PlainBusiness final : public IBusiness
{
public:
    QString name() const override { return QStringLiteral("Plain"); }
    QMap<QString, QVariant> getProfile() const override { return m_profile; }
    void setProfile(const QMap<QString, QVariant> &profile) override { m_profile = profile; }
    void reset() override { m_profile.clear(); }

private:
    QMap<QString, QVariant> m_profile;
};

QString temporaryFile(const char *suffix)
{
    return QDir::temp().filePath(
        QStringLiteral("fuzz_runtime_profile_%1.%2").arg(QCoreApplication::applicationPid()).arg(QLatin1String(suffix)));
}

void removeFiles()
{
    QFile::remove(temporaryFile("ini"));
    QFile::remove(temporaryFile("json"));
}

struct Services
{
    Services()
    {
        ExtensionSystem::PluginManager::setGlobalSettings(new QSettings(temporaryFile("ini"), QSettings::IniFormat));
        std::atexit(removeFiles);
        services.initialize();
        BusinessManager::registerBusiness(&schema);
        BusinessManager::registerBusiness(&plain);
    }

    CoreRuntimeServices services;
    SchemaBusiness schema;
    PlainBusiness plain;
    Sweep::StepSweepPanel panel;
    const QString path = temporaryFile("json");
};

Services &services()
{
    FuzzSupport::application();
    static Services *instance = new Services;
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Services &s = services();
    {
        QFile file(s.path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    QJsonObject profile;
    QString error;
    if (!readRuntimeProfileFile(s.path, &profile, &error)) {
        check(!error.isEmpty());
        return 0;
    }
    const bool accepted = checkRuntimeProfile(profile, &error);
    check(accepted || !error.isEmpty());

    check(restoreRuntimeProfile(profile, &s.panel, RuntimeProfileLoadHandlers(), false));
    const QJsonObject saved = captureRuntimeProfile(&s.panel, nullptr, nullptr, false, RuntimeProfileDeviceContext());
    error.clear();
    check(checkRuntimeProfile(saved, &error));
    return 0;
}
