#pragma once

#include <core/businesses/profileschema.h>

#include "generatedplayback.h"

#include <core/txpipeline/iplaybackbusiness.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QMetaProperty>
#include <QObject>
#include <QVariant>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <type_traits>

QT_BEGIN_NAMESPACE
class QThread;
QT_END_NAMESPACE

namespace VYRN {

// The waveform of one generation at the plan's rate, or why there is none.
struct GeneratedWaveform
{
    Core::PlaybackPayload payload;
    double sampleRate = 0;
    QString error;
};

// The generator's Q_PROPERTY that shows a profile field: "Rate" -> "rate".
VYRN_EXPORT QMetaProperty parameterProperty(const QObject *generator, const QByteArray &field);

// A generation with the parameters it used; each kind registers it as a metatype.
template <typename Profile>
struct GeneratedWaveformResult
{
    Profile parameters;
    Core::PlaybackPayload payload;
    double sampleRate = 0;
    QString error;
};

// The part of a generated kind's generator that does not depend on its parameters: one
// worker thread that computes the waveform for the latest plan, where a newer request
// replaces one still waiting and a result overtaken by a newer request is dropped, and
// writes "Save IQ Data" files. The parameters live on the GUI thread; the worker only
// runs jobs that carry their own copy of them.
class VYRN_EXPORT GeneratedWaveformGenerator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double sampleRate READ sampleRate NOTIFY sampleRateChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY errorOccurred)

public:
    // A generation under way completes and is dropped; nothing is emitted after it.
    ~GeneratedWaveformGenerator() override;

    // The waveform while ready (status 1), else an empty payload.
    Core::PlaybackPayload currentPayload() const;
    Core::TxPowerMetrics currentPowerMetrics() const;
    int status() const;
    double sampleRate() const;
    QString lastError() const;
    GeneratedPlayback::WaveformGenerationPlan generationPlan() const;

    // The parameters as JSON, keyed by the kind's profile fields; enumerations by key text.
    virtual QJsonObject saveSettings() const = 0;
    // Members naming no field are ignored, unknown enumeration keys keep the current value.
    virtual void restoreSettings(const QJsonObject &settings) = 0;
    // The value the named profile field takes after the kind's clamps.
    virtual QVariant clampedParameter(const char *field, const QVariant &value) const = 0;
    // What restoreSettings() may be handed from outside: each field of the kind's profile,
    // numbers finite (the kind's clamps handle the range), enumerations by key text or
    // number, and no other key.
    virtual Core::ProfileSchema settingsSchema() const = 0;

    // An enumeration field of a profile: one of its key texts, or a whole number, which
    // the kind corrects into its range.
    static Core::ProfileField enumerationField(const QString &key, const QMetaEnum &enumeration);

    // Writes the current waveform, or one computed again from the live parameters when its
    // memory was released, to an I/Q WAV file on the worker thread; saveFinished tells
    // how it went. A waveform above maxBytes is not written.
    void requestSave(const QString &path, quint64 maxBytes);
    // The same on the calling thread, which waits for the file; returns whether it was
    // written and tells saveFinished as well.
    bool saveNow(const QString &path, quint64 maxBytes);

signals:
    void sampleRateChanged(double sampleRate);
    void statusChanged(int status);
    void errorOccurred(const QString &error);
    void saveFinished(const QString &path, bool saved);

public slots:
    // The first need of the waveform: starts the worker and queues the first generation
    // once, when a valid plan is stored and none is ready. Until then plans are only kept.
    void init();
    virtual void resetSettings() = 0;
    void setGenerationPlan(const GeneratedPlayback::WaveformGenerationPlan &plan);

protected slots:
    virtual void normalizeConfiguration() = 0;
    void requestGenerateData();

protected:
    // One waveform from parameters copied when the job was made. Runs on the worker
    // thread, so it must not reach back into the generator.
    using Job = std::function<GeneratedWaveform(const GeneratedPlayback::WaveformGenerationPlan &)>;

    explicit GeneratedWaveformGenerator(QObject *parent);
    // A job for the live parameters after the kind's clamps (GUI thread).
    virtual Job makeJob() const = 0;

    // Set while parameters are applied in bulk, so the setters do not clamp in between.
    bool m_normalizing = false;

private:
    struct SaveRequest
    {
        QString path;
        QJsonObject settings;
        quint64 maxBytes = 0;
        Core::PlaybackPayload payload;
        double sampleRate = 0;
        Job job;
        GeneratedPlayback::WaveformGenerationPlan plan;
    };

    // What a save writes: the waveform of this moment, or the means to make it again.
    SaveRequest makeSaveRequest(const QString &path, quint64 maxBytes) const;
    void startWorker();
    void queueGeneration();
    void generationLoop();
    void publishResult(std::unique_lock<std::mutex> &lock, GeneratedWaveform result,
                       const Core::TxPowerMetrics &metrics);
    static GeneratedWaveform regenerateForSave(const SaveRequest &save);
    // False when the file was not written, whatever stopped it.
    static bool writeSave(const SaveRequest &save);
    static bool writeSaveOrThrow(const SaveRequest &save);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_dirty = false;
    bool m_quit = false;
    bool m_initPending = true;
    QThread *m_worker = nullptr;
    Job m_pendingJob;
    std::deque<SaveRequest> m_saves;
    Core::PlaybackPayload m_payload;
    GeneratedPlayback::WaveformGenerationPlan m_plan;
    Core::TxPowerMetrics m_metrics;
    double m_sampleRate = 0;
    int m_status = 0;
    QString m_lastError;
};

// The plan a kind's generator is handed: Kind::Plan when the kind keeps counts of its
// own beside the rate and layout (derived from WaveformGenerationPlan, with an isValid
// of its own), else the shared plan.
template <typename Kind, typename = void>
struct KindPlan
{
    using type = GeneratedPlayback::WaveformGenerationPlan;
};
template <typename Kind>
struct KindPlan<Kind, std::void_t<typename Kind::Plan>>
{
    using type = typename Kind::Plan;
};

// A kind's generator over its parameter record. Kind supplies:
//   Profile            a Q_GADGET whose properties are the settings' JSON keys; its
//                      default-constructed value holds the kind's defaults
//   prefix             the kind's short name in messages ("AM")
//   resultTypeName     the metatype name of GeneratedWaveformResult<Profile>
//   clamped(Profile)   the record within the kind's limits
//   matchesPlan(Profile, plan)      whether the plan was made for these parameters
//   fillPeriod(words, sampleCount, sampleRate, Profile)   one period, I then Q per sample;
//                      a kind with a Plan of its own: fillPeriod(words, plan, Profile)
//                      either may return a QString, whose non-empty text fails the generation
// The derived generator declares one Q_PROPERTY per field, named as the field with a
// lower-case first letter, with setters built on setParameter().
template <typename Kind>
class GeneratedWaveformModulator : public GeneratedWaveformGenerator
{
public:
    using Profile = typename Kind::Profile;
    using Result = GeneratedWaveformResult<Profile>;
    using Plan = typename KindPlan<Kind>::type;

    Profile parameters() const { return m_live; }

    // The record after the kind's clamps, applied field by field in one bulk update.
    void setParameters(const Profile &record) { applyParameters(Kind::clamped(record)); }

    QJsonObject saveSettings() const override
    {
        QJsonObject settings;
        forEachField([&](const QMetaProperty &field) {
            const QVariant value = field.readOnGadget(&m_live);
            settings.insert(QLatin1String(field.name()),
                            field.isEnumType() ? QJsonValue(QLatin1String(field.enumerator().valueToKey(value.toInt())))
                                               : QJsonValue::fromVariant(value));
        });
        return settings;
    }

    void restoreSettings(const QJsonObject &settings) override
    {
        Profile restored = m_live;
        forEachField([&](const QMetaProperty &field) {
            const auto member = settings.constFind(QLatin1String(field.name()));
            // A key text the enumeration lacks, or a value of the wrong type, fails to write.
            if (member != settings.constEnd())
                field.writeOnGadget(&restored, member->toVariant());
        });
        setParameters(restored);
    }

    Core::ProfileSchema settingsSchema() const override
    {
        QVector<Core::ProfileField> fields;
        forEachField([&](const QMetaProperty &field) {
            const QString key = QLatin1String(field.name());
            if (field.isEnumType())
                fields.append(enumerationField(key, field.enumerator()));
            else if (field.userType() == QMetaType::Bool)
                fields.append(Core::ProfileField::boolean(key));
            else
                fields.append(Core::ProfileField::real(key));
        });
        return Core::ProfileSchema::of(fields);
    }

    QVariant clampedParameter(const char *field, const QVariant &value) const override
    {
        const QMetaProperty property = Profile::staticMetaObject.property(Profile::staticMetaObject.indexOfProperty(field));
        Profile record = m_live;
        if (!property.writeOnGadget(&record, value))
            return property.readOnGadget(&m_live);
        record = Kind::clamped(record);
        return property.readOnGadget(&record);
    }

    void resetSettings() override { applyParameters(Profile()); }

    // The frame every kind shares: the plan must be valid and made for the parameters;
    // one period is written and repeated to the download length.
    static Result generate(const Profile &parameters, const Plan &plan)
    {
        Result result;
        result.parameters = parameters;
        const auto text = [](const char *message) {
            return QCoreApplication::translate("VYRN::GeneratedWaveform", message).arg(QLatin1String(Kind::prefix));
        };
        if (!plan.isValid()) {
            result.error = text("%1 generation plan is invalid");
            return result;
        }
        if (!Kind::matchesPlan(parameters, plan)) {
            result.error = text("%1 generation plan does not match parameters");
            return result;
        }
        result.sampleRate = plan.sampleRate;
        Core::PlaybackPayloadBuilder builder =
                Core::PlaybackPayloadBuilder::create(plan.layout.normalizedWordCount, &result.error);
        if (!builder.isValid())
            return result;
        if (short *words = builder.data()) {
            const auto fill = [&] {
                if constexpr (std::is_same_v<Plan, GeneratedPlayback::WaveformGenerationPlan>)
                    return Kind::fillPeriod(words, plan.layout.sampleCount, plan.sampleRate, parameters);
                else
                    return Kind::fillPeriod(words, plan, parameters);
            };
            if constexpr (std::is_void_v<decltype(fill())>) {
                fill();
            } else {
                const QString failure = fill();
                if (!failure.isEmpty()) {
                    result.error = failure;
                    return result;
                }
            }
        }
        result.payload = GeneratedPlayback::publishPlaybackPayload(&builder, plan.layout, &result.error);
        return result;
    }

protected:
    explicit GeneratedWaveformModulator(QObject *parent)
        : GeneratedWaveformGenerator(parent)
    {
        static const int registered = qRegisterMetaType<Result>(Kind::resultTypeName);
        Q_UNUSED(registered)
    }

    const Profile &live() const { return m_live; }
    const Plan &kindPlan() const { return m_kindPlan; }

    // A kind with a plan of its own hands it over here: its counts stay with the generator
    // and the shared part queues the generation.
    void setKindGenerationPlan(const Plan &plan)
    {
        m_kindPlan = plan;
        setGenerationPlan(plan);
    }

    // Stores a changed value, announces it and, outside a bulk update, clamps the record.
    template <typename T, typename Owner>
    void setParameter(T Profile::*field, T value, void (Owner::*changed)(T))
    {
        if constexpr (std::is_floating_point_v<T>) {
            if (GeneratedPlayback::nearlyEqual(m_live.*field, value))
                return;
        } else if (m_live.*field == value) {
            return;
        }
        m_live.*field = value;
        emit(static_cast<Owner *>(this)->*changed)(value);
        if (!m_normalizing)
            normalizeConfiguration();
    }

    void normalizeConfiguration() override { applyParameters(Kind::clamped(m_live)); }

    Job makeJob() const override
    {
        const Profile parameters = Kind::clamped(m_live);
        const Plan kindPlan = m_kindPlan;
        return [parameters, kindPlan](const GeneratedPlayback::WaveformGenerationPlan &plan) {
            // The kind's counts belong to the plan they came with; a bare shared plan
            // handed over without them makes an invalid kind plan.
            Plan full;
            static_cast<GeneratedPlayback::WaveformGenerationPlan &>(full) = plan;
            if (static_cast<const GeneratedPlayback::WaveformGenerationPlan &>(kindPlan) == plan)
                full = kindPlan;
            Result result = generate(parameters, full);
            return GeneratedWaveform{result.payload, result.sampleRate, result.error};
        };
    }

private:
    template <typename Fn>
    static void forEachField(Fn fn)
    {
        const QMetaObject &meta = Profile::staticMetaObject;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
            fn(meta.property(i));
    }

    // Through the setters (field "Rate" -> property "rate"), so each change is announced.
    void applyParameters(const Profile &record)
    {
        const bool wasNormalizing = std::exchange(m_normalizing, true);
        forEachField([&](const QMetaProperty &field) {
            parameterProperty(this, field.name()).write(this, field.readOnGadget(&record));
        });
        m_normalizing = wasNormalizing;
    }

    Profile m_live;
    Plan m_kindPlan;
};

} // namespace VYRN
