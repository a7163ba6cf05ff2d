#pragma once

#include "../corvane_global.h"
#include "../playback/generationplan.h"
#include "../playback/generationworker.h"
#include "../profiles/ofdmprofile.h"

#include <core/txpipeline/playbackpayload.h>

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>

namespace OfdmModule {

// What one generation produced: the normalised settings, the payload (empty on
// failure), the plan's sample rate and the reason of a failure.
struct OfdmWaveformResult
{
    OfdmProfile profile;
    Core::PlaybackPayload payload;
    double sampleRate = 0;
    QString error;
};

// The settings as the normalisation and the library record take them, and back.
CORVANE_EXPORT OfdmSettings toSettings(const OfdmProfile &profile);
CORVANE_EXPORT OfdmProfile toProfile(const OfdmSettings &settings);

// The OFDM settings, kept normalised, and the generator of their waveform on a worker
// thread of its own: one request slot where a newer request replaces a waiting one, and
// a result overtaken by a newer request is dropped unpublished. The settings live on
// the GUI thread except the sample rate, which the worker writes when it publishes; the
// published payload, metrics, status and rate are guarded by the modulator's mutex,
// which is never held while the library runs or signals go out. Rate and symbol count
// come from the plan the business hands over; the modulator only checks them.
class CORVANE_EXPORT OfdmModulator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(OfdmModule::ModulationType modulationType READ modulationType WRITE setModulationType
                   NOTIFY modulationTypeChanged)
    Q_PROPERTY(double fftSize READ fftSize WRITE setFftSize NOTIFY fftSizeChanged)
    Q_PROPERTY(double symbolCount READ symbolCount WRITE setSymbolCount NOTIFY symbolCountChanged)
    Q_PROPERTY(double guardBandCarriersLeft READ guardBandCarriersLeft WRITE setGuardBandCarriersLeft
                   NOTIFY guardBandCarriersLeftChanged)
    Q_PROPERTY(double guardBandCarriersRight READ guardBandCarriersRight WRITE setGuardBandCarriersRight
                   NOTIFY guardBandCarriersRightChanged)
    Q_PROPERTY(double guardInterval READ guardInterval WRITE setGuardInterval NOTIFY guardIntervalChanged)
    Q_PROPERTY(double windowLength READ windowLength WRITE setWindowLength NOTIFY windowLengthChanged)
    Q_PROPERTY(bool nullDC READ nullDC WRITE setNullDC NOTIFY nullDCChanged)
    Q_PROPERTY(bool windowed READ windowed WRITE setWindowed NOTIFY windowedChanged)
    Q_PROPERTY(double sampleRate READ sampleRate WRITE setSampleRate NOTIFY sampleRateChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY errorOccurred)

public:
    // Makes a signal object of the library for one generation (called under the library
    // lock); negative: none.
    using SignalObjectFactory = std::function<qint32()>;

    explicit OfdmModulator(SignalObjectFactory factory, QObject *parent = nullptr);
    // Waits for a generation under way; it is dropped.
    ~OfdmModulator() override;

    ModulationType modulationType() const { return m_settings.ModulationType; }
    double fftSize() const { return m_settings.FFTSize; }
    double symbolCount() const { return m_settings.SymbolCount; }
    double guardBandCarriersLeft() const { return m_settings.GuardBandCarriersLeft; }
    double guardBandCarriersRight() const { return m_settings.GuardBandCarriersRight; }
    double guardInterval() const { return m_settings.GuardInterval; }
    double windowLength() const { return m_settings.WindowLength; }
    bool nullDC() const { return m_settings.NullDC != 0; }
    bool windowed() const { return m_settings.Windowed != 0; }
    double sampleRate() const;
    int status() const;
    QString lastError() const;

    // Stores the plan; generates it unless the panel has not been shown yet.
    void setGenerationPlan(const Analog::GenerationPlan &plan);
    OfdmProfile currentProfile() const;
    // Empty while a waveform for a usable plan is still to come.
    Core::PlaybackPayload currentPayload() const;
    Core::TxPowerMetrics powerMetrics() const;
    // The current settings with the stored plan, generated in the calling thread and
    // not published.
    OfdmWaveformResult generateNow() const;

    QJsonObject saveProfileJson() const;
    // Applies the keys present, normalised, and requests a waveform.
    void loadProfileJson(const QJsonObject &json);

signals:
    void modulationTypeChanged();
    void fftSizeChanged();
    void symbolCountChanged();
    void guardBandCarriersLeftChanged();
    void guardBandCarriersRightChanged();
    void guardIntervalChanged();
    void windowLengthChanged();
    void nullDCChanged();
    void windowedChanged();
    void sampleRateChanged();
    void statusChanged();
    void errorOccurred();
    void computationCompleted(OfdmModule::OfdmWaveformResult result);

public slots:
    void setModulationType(OfdmModule::ModulationType type);
    void setFftSize(double size);
    void setSymbolCount(double count);
    void setGuardBandCarriersLeft(double count);
    void setGuardBandCarriersRight(double count);
    void setGuardInterval(double percent);
    void setWindowLength(double percent);
    void setNullDC(bool on);
    void setWindowed(bool on);
    void setSampleRate(double rate);
    void resetSettings();
    // The first call lets generation begin (the panel has been shown, or the output needs it).
    void init();

private slots:
    // Drops the published waveform and generates the current settings with the stored plan.
    void requestGenerateData();

private:
    // Field by field with the batch flag set, one signal per changed field.
    void applyBatch(const OfdmSettings &settings);
    void renormalize();
    // Stores a changed double, signals it and re-normalises outside a batch.
    void changeField(double &field, double value, void (OfdmModulator::*changed)());
    OfdmWaveformResult generate(const OfdmProfile &request, const Analog::GenerationPlan &plan) const;

    SignalObjectFactory m_factory;

    // Settings (GUI thread); SampleRate is read and written under the worker's mutex.
    OfdmProfile m_settings;
    bool m_batch = false;
    bool m_initPending = true;

    // Last, so that it stops before the members its generation uses go.
    Analog::GenerationWorker<OfdmProfile, OfdmWaveformResult> m_worker;
};

} // namespace OfdmModule

Q_DECLARE_METATYPE(OfdmModule::OfdmWaveformResult)
