#pragma once

#include "../corvane_global.h"
#include "../playback/generationplan.h"
#include "../profiles/digitalprofile.h"
#include "digitalspectrumresult.h"

#include <core/txpipeline/playbackpayload.h>
#include <tallisk/tallisk.h>

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVector>

#include <complex>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

QT_BEGIN_NAMESPACE
class QThread;
QT_END_NAMESPACE

namespace DigitalModule {

// The record as the library takes it.
CORVANE_EXPORT TalliskDigitalParams libraryRecord(const DigitalModParams &params);
// The record handed back from a parameter record: whole numbers widened to double.
CORVANE_EXPORT DigitalProfile profileFromParams(const DigitalModParams &params);

// Settings of the digital kind, kept normalised, and the generator of its waveform on a
// worker thread of its own: one request slot where a newer request replaces a waiting
// one, and a result overtaken by a newer request is dropped unpublished. The settings
// live on the GUI thread; the published payload, metrics, spectrum and status are
// guarded by the modulator's mutex. The library lock is always taken without it.
class CORVANE_EXPORT DigitalModulator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int modulationType READ modulationType NOTIFY modulationTypeChanged)
    Q_PROPERTY(int filterType READ filterType NOTIFY filterTypeChanged)
    Q_PROPERTY(double filterAlpha READ filterAlpha WRITE setFilterAlpha NOTIFY filterAlphaChanged)
    Q_PROPERTY(double symbolRate READ symbolRate WRITE setSymbolRate NOTIFY symbolRateChanged)
    Q_PROPERTY(int oversample READ oversample WRITE setOversample NOTIFY oversampleChanged)
    Q_PROPERTY(int filterLength READ filterLength WRITE setFilterLength NOTIFY filterLengthChanged)
    Q_PROPERTY(int pn READ pn WRITE setPn NOTIFY pnChanged)
    Q_PROPERTY(double sequenceSeed READ sequenceSeed WRITE setSequenceSeed NOTIFY sequenceSeedChanged)
    Q_PROPERTY(double fskDeviation READ fskDeviation WRITE setFskDeviation NOTIFY fskDeviationChanged)
    Q_PROPERTY(double sampleRate READ sampleRate NOTIFY sampleRateChanged)
    Q_PROPERTY(int sampleLength READ sampleLength NOTIFY sampleLengthChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool filterAlphaEditable READ filterAlphaEditable NOTIFY filterAlphaEditableChanged)
    Q_PROPERTY(bool fskDeviationEditable READ fskDeviationEditable NOTIFY fskDeviationEditableChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY errorOccurred)

public:
    // Makes a signal object of the library for one generation; negative: none.
    using SignalObjectFactory = std::function<qint32()>;

    explicit DigitalModulator(SignalObjectFactory factory, QObject *parent = nullptr);
    // Waits for a generation under way; it is dropped.
    ~DigitalModulator() override;

    int modulationType() const { return m_modulationType; }
    int filterType() const { return m_filterType; }
    double filterAlpha() const { return m_filterAlpha; }
    double symbolRate() const { return m_symbolRate; }
    int oversample() const { return m_oversample; }
    int filterLength() const { return m_filterLength; }
    int pn() const { return m_pn; }
    double sequenceSeed() const { return m_sequenceSeed; }
    double fskDeviation() const { return m_fskDeviation; }
    double sampleRate() const;
    int sampleLength() const;
    int status() const;
    bool filterAlphaEditable() const { return isFilterAlphaType(m_filterType); }
    bool fskDeviationEditable() const { return isFskType(m_modulationType); }
    QString lastError() const;

    // Stores the plan; generates it unless the panel has not been shown yet.
    void setGenerationPlan(const Analog::GenerationPlan &plan);
    DigitalProfile currentProfile() const;
    Core::PlaybackPayload currentPayload() const;
    Core::TxPowerMetrics powerMetrics() const;
    bool hasPayloadStorage() const;
    DigitalSpectrumResult spectrumResult() const;
    // The first `samples` I/Q samples (2 words each) of the published waveform; the whole
    // waveform when the count is out of range; empty while nothing is published.
    QVector<short> leadingIqSamples(qint64 samples) const;

    QJsonObject saveProfileJson() const;
    // Applies the keys present, normalised; generates nothing by itself.
    void loadProfileJson(const QJsonObject &json);

    // 1024-bin Blackman-Nuttall averaged spectrum of the first 16 x 1024 samples.
    static DigitalSpectrumResult computeSpectrum(const short *words, qint64 wordCount, double sampleRate);
    static std::vector<double> blackmanNuttallWindow(int length);
    // Forward, unscaled, for a power-of-two length.
    static void fftInPlace(std::vector<std::complex<double>> &data);

    static bool isFskType(int type) { return type >= FSK2 && type <= FSK16; }
    static bool isFilterAlphaType(int type) { return type >= RaisedCosine && type <= Gaussian; }

signals:
    void modulationTypeChanged();
    void filterTypeChanged();
    void filterAlphaChanged();
    void symbolRateChanged();
    void oversampleChanged();
    void filterLengthChanged();
    void pnChanged();
    void sequenceSeedChanged();
    void fskDeviationChanged();
    void sampleRateChanged();
    void sampleLengthChanged();
    void statusChanged();
    void fskDeviationEditableChanged();
    void filterAlphaEditableChanged();
    void errorOccurred();
    void spectrumDataChanged();

public slots:
    void setModulationType(DigitalModule::ModulationType type);
    void setFilterType(DigitalModule::FilterType_H type);
    void setFilterAlpha(double alpha);
    void setSymbolRate(double rate);
    void setOversample(int oversample);
    void setFilterLength(int length);
    void setPn(int pn);
    void setSequenceSeed(double seed);
    void setFskDeviation(double deviation);
    void resetSettings();
    bool resetModulationType();
    bool resetFilterType();
    bool resetFilterAlpha();
    bool resetSymbolRate();
    bool resetOversample();
    bool resetFilterLength();
    bool resetPn();
    bool resetSequenceSeed();
    bool resetFskDeviation();

    // Drops the published waveform and generates the current settings with the stored plan.
    void requestGenerateData();
    // The first call lets generation begin (the panel has been shown, or the output needs it).
    void init();

private:
    struct Request
    {
        DigitalProfile profile;
        Analog::GenerationPlan plan;
    };

    void revalidate();
    // Applies a normalised record as the modulator's own update: no errors, no revalidation.
    void applyInternal(const DigitalModParams &params);
    void setSampleRateValue(double rate);
    void setLastError(const QString &text);
    void workerLoop();
    bool newerRequestPending();

    SignalObjectFactory m_factory;
    QThread *m_thread = nullptr;

    // Settings (GUI thread).
    int m_modulationType = 0;
    int m_filterType = 0;
    double m_filterAlpha = 0;
    double m_symbolRate = 0;
    int m_oversample = 0;
    int m_filterLength = 0;
    int m_pn = 0;
    double m_sequenceSeed = 0;
    double m_fskDeviation = 0;
    bool m_internal = false;
    bool m_initPending = true;

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Request m_request;
    bool m_pending = false;
    bool m_quit = false;
    int m_status = 0;
    double m_sampleRate = 0;
    Core::PlaybackPayload m_payload;
    Core::TxPowerMetrics m_metrics;
    DigitalSpectrumResult m_spectrum;
    QString m_lastError;
};

} // namespace DigitalModule
