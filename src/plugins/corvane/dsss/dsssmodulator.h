#pragma once

#include "../corvane_global.h"
#include "../playback/generationplan.h"
#include "../playback/generationworker.h"
#include "../profiles/dsssprofile.h"

#include <core/txpipeline/playbackpayload.h>
#include <tallisk/tallisk.h>

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>

namespace DsssModule {

// The record as the library takes it.
CORVANE_EXPORT TalliskDsssParams libraryRecord(const DsssParams &params);

// What one generation produced: the normalised settings, the payload (empty on
// failure), the plan's sample rate and the reason of a failure.
struct DsssWaveformResult
{
    DsssProfile profile;
    Core::PlaybackPayload payload;
    double sampleRate = 0;
    QString error;
};

// The DSSS settings, kept normalised, and the generator of their waveform on a worker
// thread of its own: one request slot where a newer request replaces a waiting one, and
// a result overtaken by a newer request is dropped unpublished. The settings live on the
// GUI thread; the published payload, metrics and status are guarded by the modulator's
// mutex, which is never held while the library runs or signals go out. The rate comes
// from the plan the business hands over; the modulator only checks it.
class CORVANE_EXPORT DsssModulator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(DsssModule::ModulationType modulationType READ modulationType WRITE setModulationType
                   NOTIFY modulationTypeChanged)
    Q_PROPERTY(DsssModule::FilterType_H filterType READ filterType WRITE setFilterType NOTIFY filterTypeChanged)
    Q_PROPERTY(double filterAlpha READ filterAlpha WRITE setFilterAlpha NOTIFY filterAlphaChanged)
    Q_PROPERTY(double symbolRate READ symbolRate WRITE setSymbolRate NOTIFY symbolRateChanged)
    Q_PROPERTY(int oversample READ oversample WRITE setOversample NOTIFY oversampleChanged)
    Q_PROPERTY(int filterLength READ filterLength WRITE setFilterLength NOTIFY filterLengthChanged)
    Q_PROPERTY(int code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(double sequenceSeed READ sequenceSeed WRITE setSequenceSeed NOTIFY sequenceSeedChanged)
    Q_PROPERTY(double sampleRate READ sampleRate NOTIFY sampleRateChanged)
    Q_PROPERTY(int sampleLength READ sampleLength NOTIFY sampleLengthChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool filterAlphaEditable READ filterAlphaEditable NOTIFY filterAlphaEditableChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY errorOccurred)

public:
    // Makes a signal object of the library for one generation (called under the library
    // lock); negative: none.
    using SignalObjectFactory = std::function<qint32()>;

    explicit DsssModulator(SignalObjectFactory factory, QObject *parent = nullptr);
    // Waits for a generation under way; it is dropped.
    ~DsssModulator() override;

    ModulationType modulationType() const { return m_modulationType; }
    FilterType_H filterType() const { return m_filterType; }
    double filterAlpha() const { return m_filterAlpha; }
    double symbolRate() const { return m_symbolRate; }
    int oversample() const { return m_oversample; }
    int filterLength() const { return m_filterLength; }
    int code() const { return m_code; }
    double sequenceSeed() const { return m_sequenceSeed; }
    double sampleRate() const;
    int sampleLength() const;
    int status() const;
    bool filterAlphaEditable() const { return isFilterAlphaType(m_filterType); }
    QString lastError() const;

    // Stores the plan; generates it unless the panel has not been shown yet.
    void setGenerationPlan(const Analog::GenerationPlan &plan);
    Analog::GenerationPlan generationPlan() const { return m_worker.plan(); }
    DsssProfile currentProfile() const;
    // Empty while status is 0.
    Core::PlaybackPayload currentPayload() const;
    Core::TxPowerMetrics powerMetrics() const;
    // The current settings with the stored plan, generated in the calling thread.
    DsssWaveformResult generateNow() const;

    QJsonObject saveProfileJson() const;
    // Applies the keys present, normalised; generates nothing by itself.
    void loadProfileJson(const QJsonObject &json);

    static bool isFilterAlphaType(int type) { return type >= RaisedCosine && type <= Gaussian; }
    // 2^code - 1 for code 1..30, else 0.
    static quint64 chipsPerSymbol(int code);

signals:
    void modulationTypeChanged();
    void filterTypeChanged();
    void filterAlphaChanged();
    void symbolRateChanged();
    void oversampleChanged();
    void filterLengthChanged();
    void codeChanged();
    void sequenceSeedChanged();
    void sampleRateChanged();
    void sampleLengthChanged();
    void statusChanged();
    void filterAlphaEditableChanged();
    void errorOccurred();
    void computationCompleted(DsssModule::DsssWaveformResult result);

public slots:
    void setModulationType(DsssModule::ModulationType type);
    void setFilterType(DsssModule::FilterType_H type);
    void setFilterAlpha(double alpha);
    void setSymbolRate(double rate);
    void setOversample(int oversample);
    void setFilterLength(int length);
    void setCode(int code);
    void setSequenceSeed(double seed);
    void resetSettings();
    bool resetModulationType();
    bool resetFilterType();
    bool resetFilterAlpha();
    bool resetSymbolRate();
    bool resetOversample();
    bool resetFilterLength();
    bool resetCode();
    bool resetSequenceSeed();

    // Drops the published waveform and generates the current settings with the stored plan.
    void requestGenerateData();
    // The first call lets generation begin (the panel has been shown, or the output needs it).
    void init();

private:
    void renormalize();
    // Sets every setting in the re-normalisation order with the batch flag set.
    void applyBatch(const DsssParams &params);
    void recomputeSampleRate();
    DsssWaveformResult generate(const DsssProfile &request, const Analog::GenerationPlan &plan) const;

    SignalObjectFactory m_factory;

    // Settings (GUI thread).
    ModulationType m_modulationType = BPSK;
    FilterType_H m_filterType = RootRaisedCosine;
    double m_filterAlpha = 0;
    double m_symbolRate = 0;
    int m_oversample = 0;
    int m_filterLength = 0;
    int m_code = 0;
    double m_sequenceSeed = 0;
    bool m_batch = false;
    bool m_initPending = true;

    // Guarded by the worker's mutex.
    double m_sampleRate = 0;

    // Last, so that it stops before the members its generation uses go.
    Analog::GenerationWorker<DsssProfile, DsssWaveformResult> m_worker;
};

} // namespace DsssModule

Q_DECLARE_METATYPE(DsssModule::DsssWaveformResult)
