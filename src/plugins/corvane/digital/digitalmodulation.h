#pragma once

#include "../corvane_global.h"
#include "../playback/analogplaybackbusiness.h"
#include "../profiles/digitalprofile.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QPointer>
#include <QProgressDialog>

#include <atomic>
#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

namespace PropertySystem {
class IProperty;
}

namespace DigitalModule {
class DigitalModulator;
}

namespace Analog {

class DigitalPanel;

// The modulator's settings fitted to the device, with the plan of the symbols to generate:
// all 2^PN of them, or as many as both the download memory and one call of the algorithm
// library take (a trimmed waveform).
struct DigitalFitResult
{
    DigitalModule::DigitalProfile profile;
    GenerationPlan plan;
    quint64 estimatedFullBytes = 0; // the whole 2^PN symbols
    quint64 fullSymbols = 0;        // 2^PN
    quint64 memorySymbols = 0;      // the most the download memory holds, at least 1
    quint64 librarySymbols = 0;     // the most one library call generates at the plan's rate
    bool valid = false;

    bool trimmed() const { return valid && quint64(plan.symbolCount) < fullSymbols; }
    // The library, not the memory, is what cuts the waveform.
    bool trimmedByLibrary() const { return trimmed() && librarySymbols < memorySymbols; }
    // The whole sequence can be generated in one call (a full export can run).
    bool fullWaveformFitsLibrary() const { return valid && librarySymbols >= fullSymbols; }
};

struct DigitalFullExportRequest
{
    QJsonObject profileJson;
    DigitalModule::DigitalProfile profile;
    QString filePath;
    qint64 estimatedBytes = 0;
    double sampleRate = 0;
    // Set by the user's cancel; the job looks at it before generating and while writing.
    std::shared_ptr<std::atomic<bool>> cancel;
};

struct DigitalFullExportResult
{
    bool success = false;
    bool canceled = false;
    QString filePath;
    QString error;
    qint64 estimatedSize = 0;
    qint64 writtenBytes = 0;
    qint64 elapsedMs = 0;
};

// The digital output mode: ASK, PSK, QAM, APSK and FSK waveforms from the algorithm
// library. Keeps the Digital_* properties and the modulator in step, fits the settings
// to the device (a waveform larger than the download memory is trimmed to whole
// symbols, after a warning unless default trim is on), hands the payload to the TX
// pipeline, serves the "digital" remote editor and exports the whole waveform as WAV.
// GUI thread only.
class CORVANE_EXPORT DigitalModulation : public AnalogPlaybackBusiness
{
    Q_OBJECT

public:
    using SignalObjectFactory = std::function<qint32()>;

    // `factory` makes the library's signal objects; by default from the device identity.
    explicit DigitalModulation(SignalObjectFactory factory = {});
    ~DigitalModulation() override;

    QString name() const override;
    QString fullName() const override;
    bool buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const override;
    void reset() override;
    QMap<QString, QVariant> getProfile() const override;
    void setProfile(const QMap<QString, QVariant> &profile) override;
    Core::ProfileSchema profileSchema() const override;
    QString remoteEditorKind() const override;
    QJsonObject remoteEditorState() const override;
    QHash<QString, std::pair<double, double>> remoteEntryLimits() const override;
    QHash<QString, EntryPieces> remoteEntryPieces() const override;
    bool applyRemoteEditorAction(const QString &action, const QJsonObject &arguments, QString *error) override;

    DigitalModule::DigitalModulator *modulator() const { return m_modulator; }
    DigitalPanel *digitalPanel() const;
    bool defaultTrimDownload() const { return m_defaultTrimDownload; }
    bool isExportRunning() const { return m_exportRunning; }
    QProgressDialog *exportProgressDialog() const { return m_progressDialog.data(); }

    DigitalFitResult fitToDevice(const DigitalModule::DigitalProfile &profile,
                                 const Core::PlaybackCapabilities &capabilities) const;
    bool profileSupported(const DigitalModule::DigitalProfile &profile,
                          const Core::PlaybackCapabilities &capabilities) const;
    qint64 fullWaveformEstimatedBytes() const;
    quint64 deviceDownloadMemoryBytes() const;
    bool holdsFullWaveform() const;
    QList<int> supportedOversampleValues() const;

    // Empty when one call of the algorithm library generates the whole sequence of 2^PN
    // symbols of the profile at the rate; else which limit it passes and which settings
    // to lower.
    static QString libraryLimitText(const DigitalModule::DigitalProfile &profile, double sampleRate);

    // The export's progress for its expected duration and the time gone by (0 .. 99).
    static int exportProgress(qint64 expectedMs, qint64 elapsedMs);
    static qint64 expectedExportMs(qint64 estimatedBytes);
    // The job of a full export; uses nothing but the request and the factory.
    static DigitalFullExportResult runFullExport(const DigitalFullExportRequest &request,
                                                 const SignalObjectFactory &factory);

public slots:
    void requestGenerateData() override;

protected slots:
    bool saveData(const QString &filePath) override;
    void onModulatorStatusChanged() override;
    void onSpectrumDataChanged();

protected:
    Core::Panel *createControlPanel() override;
    QVector<float> waveformIqFloat() const override;
    QVector<short> waveformIqWords() const override;
    Core::TxPowerMetrics waveformPowerMetrics() const override;
    double waveformSampleRate() const override;
    void applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot) override;

private:
    Core::PlaybackCapabilities usableCapabilities() const;
    void bindProperties();
    void refitAndGenerate();
    void refreshOversampleOptions();
    // The symbol rates an entry may take at the current oversampling and device.
    void refreshSymbolRateEntry();
    void onOversampleEdited();
    void onPnEdited();
    // Oversample and PN: the settings that change the waveform's length.
    void applyLengthEdit(PropertySystem::IProperty *property, bool oversample);
    void requestTrimmedChange(const TrimRequest &request, const DigitalFitResult &fit, std::function<void()> action);
    // Says what trims the waveform of `fit` and how large the whole one is.
    void warnTrimmedDownload(const DigitalFitResult &fit, std::function<void()> action);
    DigitalFitResult currentFit() const;
    void onEnabledChangeRequested(bool enabled);
    void onDefaultTrimDownloadChanged(bool enabled);
    void switchPanelOff();
    QWidget *dialogParent() const;

    DigitalFullExportRequest buildFullExportRequest(const QString &filePath) const;
    void showExportProgress(const DigitalFullExportRequest &request);
    void onExportProgressTick();
    void onFullExportFinished();
    void cancelExport();
    void reportSaved(const QString &filePath, bool saved, const QString &reason);

    SignalObjectFactory m_factory;
    DigitalModule::DigitalModulator *m_modulator = nullptr;
    DigitalPanel *m_panel = nullptr;
    QPointer<PropertySystem::IProperty> m_symbolRate;
    QPointer<PropertySystem::IProperty> m_filterType;
    QPointer<PropertySystem::IProperty> m_modulationType;
    QPointer<PropertySystem::IProperty> m_filterAlpha;
    QPointer<PropertySystem::IProperty> m_pn;
    QPointer<PropertySystem::IProperty> m_filterLength;
    QPointer<PropertySystem::IProperty> m_sequenceSeed;
    QPointer<PropertySystem::IProperty> m_oversample;
    QPointer<PropertySystem::IProperty> m_fskDeviation;
    bool m_defaultTrimDownload = true;

    bool m_exportRunning = false;
    qint64 m_expectedExportMs = 0;
    QElapsedTimer m_exportTimer;
    QPointer<QProgressDialog> m_progressDialog;
    QTimer *m_progressTimer = nullptr;
    QFutureWatcher<DigitalFullExportResult> m_exportWatcher;
    std::shared_ptr<std::atomic<bool>> m_exportCancel;
};

} // namespace Analog

Q_DECLARE_METATYPE(Analog::DigitalFullExportResult)
