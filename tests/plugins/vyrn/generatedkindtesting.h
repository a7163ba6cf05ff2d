// What the tests of the generated waveform kinds share: the named properties as a
// panel edits them, device capability records, and the words of a payload.
#pragma once

#include <vyrn/modulation/generatedplayback.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <core/txpipeline/devicecapabilities.h>
#include <core/txpipeline/iplaybackbusiness.h>

#include <QTest>
#include <QVector>

#include <initializer_list>

namespace KindTesting {

inline PropertySystem::IProperty *named(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

// What a panel does when the user edits the property.
inline void userSets(const char *name, const QVariant &value)
{
    PropertySystem::IProperty *edited = named(name);
    QVERIFY2(edited, name);
    edited->setValue(value);
    emit edited->editingFinished();
}

// Properties registered for a scope and removed with it, so each test starts afresh.
struct RegisteredProperties
{
    RegisteredProperties(void (*registerGroup)(), std::initializer_list<const char *> names)
        : names(names)
    {
        registerGroup();
    }
    ~RegisteredProperties()
    {
        for (const char *name : names)
            delete named(name);
    }
    QVector<const char *> names;
};

// An open device with the default memory that plays the domain's rates.
inline Core::CurrentDeviceCapabilitySnapshot deviceWith(const Core::SampleRateDomain &domain, bool open = true)
{
    Core::CurrentDeviceCapabilitySnapshot snapshot;
    snapshot.open = open;
    snapshot.capabilityRevision = 3;
    snapshot.capabilities.valid = true;
    snapshot.capabilities.playback.sampleRates = domain;
    snapshot.capabilities.playback.maxPayloadBytes = 131072000;
    snapshot.capabilities.playback.alignmentBytes = 4;
    return snapshot;
}

inline Core::SampleRateDomain rangeDomain(double lowest, double highest)
{
    Core::SampleRateDomain domain;
    domain.ranges.append({lowest, highest});
    return domain;
}

inline QVector<short> wordsOf(const Core::PlaybackPayload &payload)
{
    QVector<short> words;
    payload.withStorageView([&words](const short *data, quint64 count) {
        words = QVector<short>(data, data + count);
        return true;
    });
    return words;
}

// A plan for sampleCount samples at sampleRate without the device checks, so tests can
// make waveforms at any rate.
inline GeneratedPlayback::WaveformGenerationPlan planAt(quint64 sampleCount, double sampleRate)
{
    GeneratedPlayback::WaveformGenerationPlan plan;
    plan.sampleRate = sampleRate;
    plan.layout.sampleCount = sampleCount;
    plan.layout.wordCount = 2 * sampleCount;
    plan.layout.normalizedWordCount =
            Core::IPlaybackBusiness::normalizedPlaybackPayloadWordCount(2 * sampleCount, sampleRate);
    plan.layout.byteCount = 2 * plan.layout.normalizedWordCount;
    return plan;
}

} // namespace KindTesting
