#pragma once

#include "../device/deviceparamsmanager.h"
#include "../library/librarylock.h"
#include "analogplaybackbusiness.h"
#include "iqwavwriter.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <core/businesses/panel.h>

#include <QDebug>
#include <QJsonObject>
#include <QPointer>

#include <utility>

namespace Analog {

// The plumbing of a kind whose modulator publishes its waveform as a ready payload
// (DSSS, OFDM): the modulator and the page, the page's wiring, the profile through the
// modulator's JSON, the waveform accessors and Save IQ Data. The kind fits its settings
// to the device in replan() and keeps its own texts, which are translated in its context.
// GUI thread only, as the base.
template <class Modulator, class KindPanel>
class ModulatorPlaybackBusiness : public AnalogPlaybackBusiness
{
public:
    Modulator *modulator() const { return m_modulator; }

    void reset() override
    {
        if (m_modulator)
            m_modulator->resetSettings();
        switchOff();
        replan();
    }
    QMap<QString, QVariant> getProfile() const override
    {
        return m_modulator ? m_modulator->saveProfileJson().toVariantMap() : QMap<QString, QVariant>();
    }
    void setProfile(const QMap<QString, QVariant> &profile) override
    {
        if (!m_modulator)
            return;
        m_modulator->loadProfileJson(QJsonObject::fromVariantMap(profile));
        replan();
    }

protected:
    // `factory` makes the library's signal objects; none given: the device identity's.
    explicit ModulatorPlaybackBusiness(typename Modulator::SignalObjectFactory factory)
    {
        if (!factory)
            factory = [] { return DeviceUtils::DeviceParamsManager::instance()->createSignalObject(); };
        m_modulator = new Modulator(std::move(factory), this);
    }

    // Fits the settings to the device and hands the plan to the modulator.
    virtual void replan() = 0;

    static PropertySystem::IProperty *namedProperty(const char *name)
    {
        return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
    }

    // One property both ways: the modulator's value shows in the property, and a finished
    // edit goes to the modulator through `write` (given the property), then `edited` runs.
    template <class Notify, class Read, class Write, class Edited>
    PropertySystem::IProperty *bindSetting(PropertySystem::IProperty *property, Notify notify, Read read,
                                           Write write, Edited edited)
    {
        if (!property)
            return property;
        property->setValue(QVariant(read()));
        QPointer<PropertySystem::IProperty> guarded(property);
        QObject::connect(m_modulator, notify, this, [guarded, read] {
            if (guarded)
                guarded->setValue(QVariant(read()));
        });
        QObject::connect(property, &PropertySystem::IProperty::editingFinished, this, [guarded, write, edited] {
            if (!guarded)
                return;
            write(guarded.data());
            edited();
        });
        return property;
    }

    Core::PlaybackCapabilities effectiveCapabilities() const
    {
        const Core::CurrentDeviceCapabilitySnapshot &snapshot = deviceCapabilities();
        return effectivePlaybackCapabilities(snapshot.usable() ? snapshot.capabilities.playback
                                                               : Core::PlaybackCapabilities());
    }

    // The page's Enabled switch off, when there is a page.
    void switchOff()
    {
        if (m_panel)
            m_panel->setBtnEnabledChecked(false);
    }

    Core::Panel *createControlPanel() override
    {
        m_panel = new KindPanel;
        m_panel->setBtnEnabledChecked(false);
        connectPanel(m_panel);
        QObject::connect(m_panel, &Core::Panel::widgetShowed, m_modulator, &Modulator::init);
        QObject::connect(m_panel, &Core::Panel::requestSaveData, this, [this](const QString &path) {
            const bool saved = saveData(path);
            if (m_panel)
                m_panel->reportSavedData(path, saved);
        });
        return m_panel;
    }

    // requestGenerateData: the output asking is a first need, so generation begins
    // though the page was never shown.
    void replanAndInit()
    {
        replan();
        if (m_modulator)
            m_modulator->init();
    }

    // onModulatorStatusChanged: the waveform is ready while the modulator's status is not 0.
    void takeModulatorStatus() { applyWaveformStatus(m_modulator && m_modulator->status() != 0, {}); }

    // buildPlaybackExecutionContext: the modulator's published waveform, made from the
    // kept plan now that the output asks for it.
    bool buildModulatorContext(Core::TxProviderExecutionContext *context, QString *error,
                               const QString &notReadyText, const QString &exceedsText) const
    {
        if (m_modulator)
            m_modulator->init();
        return buildPublishedWaveformContext(context, error, publishedWaveformOf(m_modulator), notReadyText,
                                             exceedsText);
    }

    // saveData: the published waveform, or one generated now and released after, written
    // as an I/Q WAV file when the device's memory holds it.
    bool saveModulatorWaveform(const QString &filePath, quint64 capacity)
    {
        if (!m_modulator)
            return false;
        Core::PlaybackPayload payload = m_modulator->currentPayload();
        bool regenerated = false;
        if (!payload.hasStorage()) {
            payload = m_modulator->generateNow().payload;
            regenerated = true;
        }
        bool ok = false;
        if (payload.hasStorage() && 2 * payload.wordCount() <= capacity) {
            // No library call runs and no adopted buffer is freed while the file is written.
            Corvane::LibraryLock lock;
            QString error;
            ok = Corvane::writeIqWavFile(filePath, payload, m_modulator->sampleRate(), m_modulator->saveProfileJson(),
                                         &error);
            if (!ok)
                qWarning().noquote() << QStringLiteral("[%1 Save IQ]").arg(name()) << error;
        }
        if (regenerated)
            payload.releaseStorage();
        return ok;
    }

    // The kinds hand their payload over in buildPlaybackExecutionContext instead.
    QVector<float> waveformIqFloat() const override { return {}; }
    QVector<short> waveformIqWords() const override { return {}; }
    Core::TxPowerMetrics waveformPowerMetrics() const override
    {
        return m_modulator ? m_modulator->powerMetrics() : Core::TxPowerMetrics();
    }
    double waveformSampleRate() const override { return m_modulator ? m_modulator->sampleRate() : 0.0; }

    Modulator *m_modulator = nullptr;
    // Deleted with the business unless a window has adopted it.
    QPointer<KindPanel> m_panel;
};

} // namespace Analog
