/*
 * Builds the waveform file page and keeps its tiles in step with the shared "Arb_" properties. The
 * constructor creates the widgets first and connects the properties afterwards, because the
 * binding code uses the tiles. Loading a file checks only that it opens and then writes its path
 * to the file name property; the value read back tells whether the file was accepted. Paths that
 * take the file away turn the switch off, with an announcement, before it is disabled. A property
 * may be absent, so its pointer is tested before use.
 */
#include "arbpanel.h"

#include "../modulation/generatedwaveformpanel.h"

#include <business/iproperty.h>
#include <business/propertybindinghelper.h>
#include <business/propertybindingmanager.h>
#include <business/propertymanager.h>
#include <controls/filedialogs.h>
#include <controls/labelbutton.h>
#include <controls/messagedialog.h>
#include <controls/switchbutton.h>
#include <utils/fileutils.h>
#include <utils/unitformat.h>
#include <utils/wavfile.h>

#include <QFileInfo>
#include <QDir>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

namespace {

constexpr char kFileKind[] = "WAV/ARB";
// Every message of this page is shown as information.
constexpr KV::EMsgType kMessageType = KV::EMsgType(2);

PropertySystem::IProperty *arbProperty(const char *name)
{
    PropertySystem::PropertyManager *manager = PropertySystem::PropertyManager::instance();
    // The raw pointer shares no ownership: the page relies on the property staying alive
    // elsewhere. Without a manager the result is null, which callers must expect.
    return manager ? manager->getProperty(QLatin1String(name)).data() : nullptr;
}

} // namespace

ArbPanel::ArbPanel(QWidget *parent)
    : Core::Panel(parent)
{
    buildForm();
    bindProperties();
}

void ArbPanel::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ArbPanel"));
    resize(742, 835);
    setWindowTitle(tr("Form"));

    QGridLayout *grid = VYRN::makePanelGrid(this);
    // Hands the button back with its concrete type, so one statement can create a tile, place it
    // and store it in its member.
    const auto place = [grid](auto *button, int row, int column) {
        grid->addWidget(button, row, column);
        return button;
    };
    using VYRN::makePanelTile;
    m_enabled = place(makePanelTile<SwitchButton>(this, "enabled", tr("Enabled"), false), 0, 0);
    m_btnSampleRate = place(makePanelTile<LabelButton>(this, "btnSampleRate", tr("Sample Rate"), true), 0, 1);
    m_btnLoad = place(makePanelTile<QPushButton>(this, "btnLoad", tr("Load"), true), 1, 0);
    m_btnSamplesInFile =
            place(makePanelTile<LabelButton>(this, "btnSamplesInFile", tr("Samples In File"), true), 1, 1);
    m_btnFileName = place(makePanelTile<LabelButton>(this, "btnFileName", tr("File Name"), true), 2, 0);
    m_btnPeriodLen = place(makePanelTile<LabelButton>(this, "btnPeriodLen", tr("Period Length"), true), 2, 1);
    m_btnSignalLen = place(makePanelTile<LabelButton>(this, "btnSignalLen", tr("Signal Length"), true), 3, 0);
    m_btnIQScale = place(makePanelTile<LabelButton>(this, "btnIQScale", tr("I/Q Scale(%)"), true), 3, 1);
    m_btnAutoScale = place(makePanelTile<SwitchButton>(this, "btnAutoScale", tr("Auto Scale"), false), 4, 0);
    m_btnPeriod = place(makePanelTile<LabelButton>(this, "btnPeriod", tr("Period_Arb"), true), 4, 1);
    m_btnSampleOffset = place(makePanelTile<LabelButton>(this, "btnSampleOffset", tr("Sample Offset"), true), 6, 0);
    m_btnSamplesToUse =
            place(makePanelTile<LabelButton>(this, "btnSamplesToUse", tr("Samples To Use"), true), 6, 1);
    grid->setRowMinimumHeight(7, 1);
    // The expanding spacer below the tiles spans both columns and takes the spare height, so the
    // rows above are not stretched.
    grid->addItem(new QSpacerItem(0, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 10, 0, 1, 2);
}

void ArbPanel::bindProperties()
{
    m_sampleRate = arbProperty("Arb_SampleRate");
    m_fileName = arbProperty("Arb_FileName");
    m_autoScale = arbProperty("Arb_AutoScale");
    m_iqScale = arbProperty("Arb_IqScale");
    m_sampleOffset = arbProperty("Arb_SampleOffset");
    m_samplesToUse = arbProperty("Arb_SampleToUse");
    m_period = arbProperty("Arb_Period");
    m_samplesInFile = arbProperty("Arb_SamplesInFile");

    PropertySystem::PropertyBindingManager *bindings = PropertySystem::PropertyBindingManager::instance();
    const std::pair<LabelButton *, PropertySystem::IProperty *> bound[] = {
            {m_btnSampleRate, m_sampleRate}, {m_btnIQScale, m_iqScale}, {m_btnPeriod, m_period},
            {m_btnSampleOffset, m_sampleOffset}, {m_btnSamplesToUse, m_samplesToUse}};
    for (const auto &[button, target] : bound) {
        if (!target)
            continue;
        bindings->bindButtonToProperty(button, target);
        PropertyBindingHelper::openKeypadOnEdit(target, button);
    }
    // These three values are what the two lengths are computed from. The sample offset is left out
    // because it moves the window without changing its length.
    for (PropertySystem::IProperty *lengthSource : {m_sampleRate, m_period, m_samplesToUse}) {
        if (lengthSource)
            connect(lengthSource, &PropertySystem::IProperty::valueChanged, this, [this] { updateLengths(); });
    }

    // Set before the handler is connected, so showing the stored value does not write it back as
    // an edit.
    m_btnAutoScale->setStatus(m_autoScale && m_autoScale->value().toInt() != 0);
    connect(m_btnAutoScale, &SwitchButton::statusChanged, this, [this](bool on) {
        // The lock is tested first: a change made under it is put back to on, and neither the
        // property nor the I/Q scale tile is touched.
        if (m_iqsLock) {
            m_btnAutoScale->setStatus(true);
            return;
        }
        if (m_autoScale) {
            m_autoScale->setValue(QVariant(on ? 1 : 0));
            emit m_autoScale->editingFinished();
        }
        m_btnIQScale->setEnabled(!on);
    });
    if (m_autoScale) {
        connect(m_autoScale, &PropertySystem::IProperty::valueChanged, this, [this] {
            // The lock outranks the property: under it a stored 0 still shows as on, with the I/Q
            // scale disabled.
            const bool on = m_iqsLock || m_autoScale->value().toBool();
            m_btnAutoScale->setStatus(on);
            m_btnIQScale->setEnabled(!on);
        });
    }

    m_btnFileName->setEnabled(false);
    // A long path is shortened in the middle instead of widening the window; the
    // tooltip keeps it whole.
    m_btnFileName->setLabelElideMode(Qt::ElideMiddle);
    // An empty name gives "N/A" and an empty tooltip. The tooltip uses the platform's separators,
    // so on Windows "C:/data/a.wav" reads "C:\data\a.wav".
    const auto showName = [this](const QString &name) {
        m_btnFileName->setLabelText(name.isEmpty() ? tr("N/A") : name);
        m_btnFileName->setToolTip(QDir::toNativeSeparators(name));
    };
    showName(m_fileName ? m_fileName->value().toString() : QString());
    if (m_fileName) {
        // The value now, not the one announced: the business, which may hear the change
        // first, can have refused the file and put the name back meanwhile.
        connect(m_fileName, &PropertySystem::IProperty::valueChanged, this, [this, showName] {
            const QString name = m_fileName->value().toString();
            showName(name);
            // If a refusal has put back an empty name, this also turns the switch off and disables
            // it.
            setEnabledSwitchAvailable(!name.isEmpty());
        });
    }
    setEnabledSwitchAvailable(fileLoaded());

    m_btnSamplesInFile->setEnabled(false);
    // A page made after a file was loaded shows its count at once.
    m_btnSamplesInFile->setLabelText(QString::number(m_samplesInFile ? m_samplesInFile->value().toInt() : 0));
    if (m_samplesInFile) {
        connect(m_samplesInFile, &PropertySystem::IProperty::valueChanged, this, [this] {
            m_btnSamplesInFile->setLabelText(QString::number(m_samplesInFile->value().toInt()));
        });
    }

    // Both lengths are results, not settings, so their tiles cannot be edited.
    for (LabelButton *length : {m_btnSignalLen, m_btnPeriodLen}) {
        length->setEnabled(false);
        length->setLabelText(QStringLiteral("0 s"));
    }
    updateLengths();

    // Connected last, so switch changes made while the page is being filled are not forwarded to
    // listeners.
    connect(m_enabled, &SwitchButton::statusChanged, this, &Core::Panel::enabledChanged);
    connect(m_btnLoad, &QPushButton::clicked, this, &ArbPanel::loadFile);
}

bool ArbPanel::fileLoaded() const
{
    // Judged by the property, not by the tile, which shows "N/A" when there is no name.
    return m_fileName && !m_fileName->value().toString().isEmpty();
}

void ArbPanel::updateLengths()
{
    const double rate = m_sampleRate ? m_sampleRate->value().toDouble() : 0;
    const auto length = [rate](PropertySystem::IProperty *samples) {
        const quint64 count = samples ? samples->value().toULongLong() : 0;
        // Samples divided by samples per second: 5000000 samples at 5e7 give 0.1 s. Writing the
        // test as !(rate > 0) catches NaN as well as zero and negative rates, so the division
        // never sees them.
        return count == 0 || !(rate > 0) ? QStringLiteral("0 s") : Utils::normalizeTimeSpan(double(count) / rate, 3);
    };
    m_btnPeriodLen->setLabelText(length(m_period));
    m_btnSignalLen->setLabelText(length(m_samplesToUse));
}

bool ArbPanel::isBtnEnabledChecked() const
{
    return m_enabled->status();
}

void ArbPanel::setBtnEnabledChecked(bool on)
{
    // A request for on without a file ends as off, even if the switch was on before.
    const bool wanted = on && fileLoaded();
    if (m_enabled->status() != wanted)
        m_enabled->setStatus(wanted);
}

void ArbPanel::triggerBtnEnabledChecked(bool on)
{
    m_enabled->trigger(on);
}

void ArbPanel::onDataStatusChanged(int)
{
}

void ArbPanel::switchOffAnnounced()
{
    // An already off switch is not announced again. Otherwise the signal follows the change, so a
    // listener asking for the state reads off.
    if (!m_enabled->status())
        return;
    setBtnEnabledChecked(false);
    emit enabledChanged(false);
}

void ArbPanel::setIqsLock(bool locked)
{
    // Stored before the tiles change, so a status change reported by the switch meets the new lock
    // state in its handler. The property itself is not altered by locking: with a stored 0 the
    // tile shows on while locked, then off again with the I/Q scale editable.
    m_iqsLock = locked;
    const bool on = locked || (m_autoScale && m_autoScale->value().toBool());
    m_btnAutoScale->setStatus(on);
    m_btnAutoScale->setEnabled(!locked);
    m_btnIQScale->setEnabled(!locked && !on);
}

void ArbPanel::resetFileName()
{
    if (m_fileName)
        m_fileName->setValue(QVariant(QString()));
    // Zeroed by hand, because updateLengths follows the rate, period and sample count, none of
    // which is changed here.
    m_btnPeriodLen->setLabelText(QStringLiteral("0 s"));
    m_btnSignalLen->setLabelText(QStringLiteral("0 s"));
}

void ArbPanel::setEnabledSwitchAvailable(bool available)
{
    if (!available)
        switchOffAnnounced();
    m_enabled->setEnabled(available);
}

void ArbPanel::onFileRejectedByDeviceCapacity(qulonglong, qulonglong)
{
    // The switch goes off while the property still holds the name, and the message comes last, so
    // the page is already settled while the dialog is open.
    switchOffAnnounced();
    m_enabled->setEnabled(false);
    resetFileName();
    showCapacityMessage();
}

void ArbPanel::onPlaybackParametersReset()
{
    switchOffAnnounced();
    // Playback has ended but a file that is still loaded can be played again, so the switch stays
    // available for it.
    m_enabled->setEnabled(fileLoaded());
}

void ArbPanel::onFileUnreadable(const QString &fileName, const QString &reason)
{
    // Tells loadFile, when this slot runs inside its setValue call, that the reason has been given
    // and no capacity message is due.
    m_unreadableReported = true;
    auto *message = new Controls::MessageDialog(this);
    // The dialog must outlive this call, so it is created on the heap and deletes itself when
    // closed.
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->showMessage(tr("%1 cannot be played: %2").arg(QFileInfo(fileName).fileName(), reason), kMessageType,
                         QMessageBox::Close, {});
}

void ArbPanel::showCapacityMessage()
{
    Controls::MessageDialog dialog(this);
    dialog.execMessage(tr("File size exceeds device memory."), kMessageType, QMessageBox::Close);
}

void ArbPanel::loadFile()
{
    const QString folder = Utils::mkdirs(QStringLiteral("../data/"));
    m_btnLoad->setChecked(true);
    const QString path = Controls::getOpenPath(folder, false, tr("Select %1 file").arg(QLatin1String(kFileKind)),
                                               tr("WAV Files (*.wav)"), this);
    // Cleared before the path is tested, so a cancelled dialog does not leave the button checked.
    m_btnLoad->setChecked(false);
    if (path.isEmpty())
        return;

    // A trial open turns away an invalid file before the property changes, so the file loaded
    // earlier stays in place.
    Utils::Decoder decoder;
    if (!decoder.open(path)) {
        qWarning("[ArbFile] cannot open \"%s\": %s", path.toLocal8Bit().constData(),
                 decoder.errorString().toLocal8Bit().constData());
        auto *message = new Controls::MessageDialog(this);
        message->setAttribute(Qt::WA_DeleteOnClose);
        message->showMessage(tr("Invalid file type. Please select valid %1 file.").arg(QLatin1String(kFileKind)),
                             kMessageType, QMessageBox::Close, {});
        return;
    }
    // Closed before the property is set, since its listeners may want to open the same file.
    decoder.close();
    if (!m_fileName)
        return;
    // Must precede setValue, during which a refusal can set the flag; a value left from an earlier
    // file would hide the capacity message.
    m_unreadableReported = false;
    m_fileName->setValue(QVariant(path));
    // Listeners may replace the name during setValue. If "b.wav" was chosen and the property reads
    // "a.wav" again, the file was refused; if it still reads "b.wav", it was accepted.
    if (m_fileName->value().toString() == path)
        updateLengths();
    else if (!m_unreadableReported) // that refusal has told its own reason
        showCapacityMessage();
}
