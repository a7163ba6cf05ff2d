#include "coreservicesfixture.h"
#include "fftwfaults.h"
#include "generatedkindtesting.h"
#include "signalwait.h"
#include "wavfaults.h"

#include <corvane/dsss/dsssmodulation.h>
#include <corvane/plugin/corvaneproperties.h>
#include <vyrn/modulation/generatedplaybackbusiness.h>
#include <vyrn/modulation/generatedwaveformgenerator.h>
#include <vyrn/multitone/multitonegenerator.h>
#include <vyrn/multitone/multitonemodulation.h>
#include <vyrn/plugin/propertyregistration.h>
#include <vyrn/streaming/streamingbussiness.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <core/businesses/panel.h>
#include <core/txpipeline/txapplytypes.h>
#include <wavfixtures/wavfixtures.h>

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fftw3.h>

#include <memory>
#include <stdexcept>

using PropertySystem::PropertyManager;

namespace WorkerFailures {

// The record of a kind without parameters.
struct ThrowingProfile
{
    Q_GADGET
};

} // namespace WorkerFailures

Q_DECLARE_METATYPE(VYRN::GeneratedWaveformResult<WorkerFailures::ThrowingProfile>)

namespace {

// A generated kind whose period cannot be made: its fill throws what it is given.
struct ThrowingKind
{
    using Profile = WorkerFailures::ThrowingProfile;
    static constexpr char prefix[] = "Throwing";
    static constexpr char resultTypeName[] = "ThrowingWaveformResult";
    static std::string thrown;

    static Profile clamped(Profile profile) { return profile; }
    static bool matchesPlan(const Profile &, const GeneratedPlayback::WaveformGenerationPlan &) { return true; }
    static void fillPeriod(short *, quint64, double, const Profile &) { throw std::runtime_error(thrown); }
};
std::string ThrowingKind::thrown;

class ThrowingGenerator : public VYRN::GeneratedWaveformModulator<ThrowingKind>
{
public:
    explicit ThrowingGenerator(QObject *parent)
        : GeneratedWaveformModulator(parent)
    {
    }
};

class ThrowingBusiness : public VYRN::GeneratedPlaybackBusiness
{
public:
    ThrowingBusiness()
        : GeneratedPlaybackBusiness(ThrowingKind::prefix)
    {
        setUp([] { return nullptr; }, new ThrowingGenerator(this), {});
    }
    QString name() const override { return QStringLiteral("Throwing"); }

protected:
    std::optional<GeneratedPlayback::WaveformGenerationPlan> resolveGenerationPlan() const override
    {
        return KindTesting::planAt(64, 64e3);
    }
};

// The properties a group registers, removed again with it.
class RegisteredGroup
{
public:
    template <typename Register>
    explicit RegisteredGroup(Register registerGroup)
    {
        const auto added = QObject::connect(PropertyManager::instance(), &PropertyManager::propertyAdded,
                                            [this](PropertySystem::IProperty *p) { m_names.append(p->name()); });
        registerGroup();
        QObject::disconnect(added);
    }
    ~RegisteredGroup()
    {
        for (const QString &name : qAsConst(m_names))
            delete PropertyManager::instance()->getProperty(name).data();
    }

private:
    QStringList m_names;
};

// The page of one kind, its worker made to throw: what the page shows of it.
class FailingPage
{
public:
    virtual ~FailingPage() = default;
    // What sets the worker going as the page's use does.
    virtual void start() = 0;
    // The failure the page shows; empty until it shows one.
    virtual QString shownError() const = 0;
    // A waveform ready, or a stream running.
    virtual bool playsOn() const = 0;

protected:
    // The context the output asks for (which also starts a waveform not made yet).
    static Core::TxProviderExecutionContext contextOf(const Core::IPlaybackBusiness &business)
    {
        Core::TxProviderExecutionContext context;
        QString error;
        business.buildPlaybackExecutionContext(&context, &error);
        return context;
    }
};

// An analog kind's generator running a fill that throws.
class AnalogPage : public FailingPage
{
public:
    explicit AnalogPage(const QString &what) { ThrowingKind::thrown = what.toStdString(); }
    void start() override { contextOf(m_business); }
    // Until the generation ends the context says the waveform is not ready.
    QString shownError() const override
    {
        return m_business.generator()->lastError().isEmpty() ? QString() : contextOf(m_business).statusText;
    }
    bool playsOn() const override { return contextOf(m_business).payloadReady; }

private:
    ThrowingBusiness m_business;
};

// The streaming reader examining a file that throws.
class StreamingPage : public FailingPage
{
public:
    explicit StreamingPage(const QString &what)
    {
        QVERIFY(m_dir.isValid());
        const QString path = m_dir.filePath("stream.wav");
        QVERIFY(WavFixtures::writeFile(path, WavFixtures::plainIqWav(1000000, QVector<qint16>(4000, 100))));
        PropertySystem::IProperty *files = PropertyManager::instance()->getProperty("Streaming_FileList").data();
        QVERIFY(files);
        files->setValue(QStringList{path});
        emit files->editingFinished();
        // Once the page has listed the file: only the reader's look at it throws.
        m_fault = std::make_unique<WavFaults::ExaminingThrows>(path, what.toStdString());
    }
    ~StreamingPage() override
    {
        if (!m_business.isActive())
            return;
        QSignalSpy finished(&m_business, &StreamingBussiness::stopFinished);
        m_business.setActive(false);
        QVERIFY(finished.count() == 1 || finished.wait(TestSupport::kSetupWaitMs));
    }
    void start() override
    {
        m_business.setActive(true);
        m_business.controlPanel()->setBtnEnabledChecked(true);
    }
    QString shownError() const override { return m_errors.isEmpty() ? QString() : m_errors.values().front(); }
    bool playsOn() const override
    {
        return m_business.generator()->isEnabled() || m_business.controlPanel()->isBtnEnabledChecked();
    }

private:
    RegisteredGroup m_properties{Vyrn::Properties::registerMultitoneStreamingArb};
    QTemporaryDir m_dir;
    StreamingBussiness m_business;
    TestSupport::SignalRecorder<QString> m_errors{&m_business, &Core::IBusiness::errorOccored};
    std::unique_ptr<WavFaults::ExaminingThrows> m_fault;
};

// The Corvane generation worker, its library's signal object factory throwing.
class CorvanePage : public FailingPage
{
public:
    explicit CorvanePage(const QString &what)
        : m_business([what]() -> qint32 { throw std::runtime_error(what.toStdString()); })
    {
    }
    void start() override { contextOf(m_business); }
    QString shownError() const override { return m_business.modulator()->lastError(); }
    bool playsOn() const override { return m_business.isWaveformReady() || m_business.modulator()->status() == 1; }

private:
    RegisteredGroup m_properties{[] { Corvane::registerProperties(); }};
    Analog::DsssModulation m_business;
};

// The multitone worker's loop: once the period is made, the spectrum the page shows
// of it finds no memory for its transform of 512 points (the period's own work takes
// buffers of other sizes).
class MultitonePage : public FailingPage
{
public:
    MultitonePage()
        : m_fault(512 * sizeof(fftw_complex))
    {
    }
    void start() override { contextOf(m_business); }
    QString shownError() const override
    {
        return m_business.generator()->lastError().isEmpty() ? QString() : contextOf(m_business).statusText;
    }
    bool playsOn() const override { return contextOf(m_business).payloadReady; }

private:
    RegisteredGroup m_properties{Vyrn::Properties::registerMultitoneStreamingArb};
    FftwFaults::BufferFault m_fault;
    VYRN::MultitoneModulation m_business;
};

std::unique_ptr<FailingPage> pageOf(const QString &kind, const QString &what)
{
    if (kind == "analog")
        return std::make_unique<AnalogPage>(what);
    if (kind == "streaming")
        return std::make_unique<StreamingPage>(what);
    if (kind == "corvane")
        return std::make_unique<CorvanePage>(what);
    return std::make_unique<MultitonePage>();
}

} // namespace

class tst_WorkerFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    // Whatever a worker thread's work throws ends in its page's error state with the
    // exception's words (memory that could not be had says so), never in an abort.
    void aWorkerThatThrowsEndsInItsPagesErrorState_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("words");
        QTest::newRow("analog generator") << "analog" << "the period's fill failed";
        QTest::newRow("streaming reader") << "streaming" << "the file's examination failed";
        QTest::newRow("Corvane generation") << "corvane" << "the signal object's making failed";
        QTest::newRow("multitone loop") << "multitone" << "Not enough memory";
    }
    void aWorkerThatThrowsEndsInItsPagesErrorState()
    {
        QFETCH(QString, kind);
        QFETCH(QString, words);
        CoreTest::CoreServicesFixture core;
        const std::unique_ptr<FailingPage> page = pageOf(kind, words);
        if (QTest::currentTestFailed())
            return;
        page->start();
        QTRY_VERIFY_WITH_TIMEOUT(!page->shownError().isEmpty(), TestSupport::kSetupWaitMs);
        QVERIFY2(page->shownError().contains(words), qPrintable(page->shownError()));
        QTRY_VERIFY(!page->playsOn());
    }
};

QTEST_MAIN(tst_WorkerFailures)
#include "tst_workerfailures.moc"
