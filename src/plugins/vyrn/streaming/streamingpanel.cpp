/*
 * Lets the user edit the list of WAV files to stream, the sample rate and the I/Q scale, and
 * switch streaming on or off. The Streaming_* properties hold the settings: loading, unloading,
 * removing and dragging all end in setFileList(), and the property's valueChanged then rebuilds
 * the table and the totals from scratch. The table is therefore a view of the property, except
 * that a drag is read back from its rows. Switching on has to pass two checks, readable files and
 * a sample rate fit for the device's interface, before enabledChanged(true) goes out. Streaming
 * itself is left to whoever receives that signal.
 */
#include "streamingpanel.h"

#include "../modulation/generatedwaveformpanel.h"
#include "streamingdatagenerator.h"
#include "streamingtempfiles.h"

#include <business/iproperty.h>
#include <business/propertybindinghelper.h>
#include <business/propertybindingmanager.h>
#include <business/propertymanager.h>
#include <controls/filedialogs.h>
#include <controls/labelbutton.h>
#include <controls/rowmovetable.h>
#include <controls/stylesheetonpolish.h>
#include <controls/messagedialog.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/idevice.h>
#include <utils/fileutils.h>
#include <utils/unitformat.h>
#include <utils/wavfile.h>
#include <utils/wavheader.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>


namespace {

// The raw pointer keeps nothing alive, so the property needs an owner elsewhere. It can be null,
// which is why the code tests each of the three property members before using it.
PropertySystem::IProperty *streamPanelProperty(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

// A tile that only displays a value: it is disabled so that it takes no clicks, while code can
// still change its label text.
LabelButton *makeFigure(QWidget *parent, const char *objectName, const QString &text, const QString &label)
{
    auto *figure = VYRN::makePanelTile<LabelButton>(parent, objectName, text, true);
    figure->setEnabled(false);
    figure->setLabelText(label);
    return figure;
}

} // namespace

// Does not write the file list itself; the new order reaches the property through onDragAndDrop().
bool StreamingPanel::moveTableRow(QTableWidget *table, int from, int to)
{
    return Controls::RowMoveTable::moveRow(table, from, to);
}

// The order matters in the second half: the properties are fetched and bound first, the rollback
// rate is read from them, and the switch gets its first state before its signal is connected.
StreamingPanel::StreamingPanel(QWidget *parent)
    : Core::Panel(parent)
{
    setObjectName(QStringLiteral("StreamingPanel"));
    resize(934, 792);
    setWindowTitle(tr("Form"));

    QGridLayout *grid = VYRN::makePanelGrid(this);

    m_enabled = VYRN::makePanelTile<SwitchButton>(this, "enabled", tr("Enabled"), false);
    m_sampleRate = VYRN::makePanelTile<LabelButton>(this, "btnSampleRate", tr("Sample Rate"), true);
    m_iqScale = VYRN::makePanelTile<LabelButton>(this, "btnIQScale", tr("I/Q Scale(%)"), true);
    m_totalFiles = makeFigure(this, "btnTotalFiles", tr("Total Files"), QStringLiteral("0"));
    m_load = VYRN::makePanelTile<QPushButton>(this, "Load", tr("Load Files"), true);
    m_totalSamplesButton = makeFigure(this, "btnTotalSamples", tr("Total Samples"), QStringLiteral("0"));
    m_unload = VYRN::makePanelTile<QPushButton>(this, "Unload", tr("Unload Files"), false);
    m_totalDurationButton = makeFigure(this, "btnTotalDuration", tr("Total Duration"), QStringLiteral("0 s"));
    m_remove = VYRN::makePanelTile<QPushButton>(this, "Remove", tr("Remove File"), false);
    m_playbackPos = makeFigure(this, "btnPlaybackPos", tr("Playback Pos"), QStringLiteral("0%"));
    m_listTitle = new QLabel(tr("File List"), this);
    m_listTitle->setObjectName(QStringLiteral("listTitle"));

    // The local keeps the derived type, which the connection to rowMoved needs. The lambda drops
    // whatever the signal carries, because onDragAndDrop() reads the whole order from the rows.
    auto *table = new Controls::RowMoveTable(0, 3, this);
    connect(table, &Controls::RowMoveTable::rowMoved, this, [this] { onDragAndDrop(); });
    m_table = table;
    m_table->setObjectName(QStringLiteral("FileList"));
    m_table->setHorizontalHeaderLabels({tr("File Name"), tr("Samples In File"), tr("Sample Rate")});
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Overrides the centred default for the first column, to match the left-aligned file names
    // below it.
    m_table->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setDragEnabled(true);
    m_table->setAcceptDrops(true);
    m_table->setDragDropMode(QAbstractItemView::InternalMove);
    m_table->setDefaultDropAction(Qt::MoveAction);
    // A drop inserts the row between others instead of overwriting the cells under the pointer.
    m_table->setDragDropOverwriteMode(false);
    m_table->setDropIndicatorShown(true);
    m_table->setShowGrid(false);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(45);
    m_table->verticalHeader()->setMinimumSectionSize(45);

    grid->addWidget(m_enabled, 0, 0);
    grid->addWidget(m_sampleRate, 0, 1);
    grid->addWidget(m_iqScale, 2, 0);
    grid->addWidget(m_totalFiles, 2, 1);
    grid->addWidget(m_load, 3, 0);
    grid->addWidget(m_totalSamplesButton, 3, 1);
    grid->addWidget(m_unload, 4, 0);
    grid->addWidget(m_totalDurationButton, 4, 1);
    grid->addWidget(m_remove, 5, 0);
    grid->addWidget(m_playbackPos, 5, 1);
    grid->addWidget(m_listTitle, 12, 0);
    grid->addWidget(m_table, 13, 0, 1, 2);
    // Gives spare height to the list rather than to the tiles above it.
    grid->setRowStretch(13, 1);

    // The signal reports later theme changes only, so the style for the present theme is applied
    // once by hand below.
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            &StreamingPanel::applyTableStyle);
    applyTableStyle();

    m_fileListProperty = streamPanelProperty("Streaming_FileList");
    m_iqScaleProperty = streamPanelProperty("Streaming_IQScale");
    m_sampleRateProperty = streamPanelProperty("Streaming_SampleRate");
    PropertySystem::PropertyBindingManager *bindings = PropertySystem::PropertyBindingManager::instance();
    if (m_iqScaleProperty)
        bindings->bindButtonToProperty(m_iqScale, m_iqScaleProperty);
    if (m_sampleRateProperty)
        bindings->bindButtonToProperty(m_sampleRate, m_sampleRateProperty);
    // Gives a declined edit a rate to go back to even before any rate was accepted; 0 when the
    // property is missing.
    m_lastAcceptedSampleRate = sampleRateValue();
    if (m_fileListProperty)
        connect(m_fileListProperty, &PropertySystem::IProperty::valueChanged, this,
                &StreamingPanel::onFileListPropertyChanged);
    if (m_iqScaleProperty)
        PropertyBindingHelper::openKeypadOnEdit(m_iqScaleProperty, m_iqScale);
    if (m_sampleRateProperty) {
        PropertyBindingHelper::openKeypadOnEdit(m_sampleRateProperty, m_sampleRate);
        connect(m_sampleRateProperty, &PropertySystem::IProperty::editingFinished, this,
                &StreamingPanel::onSampleRateEditingFinished);
        // The duration follows the rate however it is set (a restored profile sets the
        // files before the rate, and announces no edit).
        connect(m_sampleRateProperty, &PropertySystem::IProperty::valueChanged, this,
                &StreamingPanel::onSampleRateChanged);
    }

    // Runs before statusChanged is connected, so setting the first state cannot be taken for a
    // request to stream.
    syncEnabledSwitch(fileList().isEmpty());

    connect(m_enabled, &SwitchButton::statusChanged, this, &StreamingPanel::onEnabledChanged);
    if (Core::DeviceManager *devices = Core::DeviceManager::instance())
        connect(devices, &Core::DeviceManager::currentDeviceOpenStateChanged, this,
                &StreamingPanel::onCurrentDeviceOpenStateChanged);
    connect(m_load, &QPushButton::clicked, this, &StreamingPanel::loadFiles);
    connect(m_unload, &QPushButton::clicked, this, &StreamingPanel::unloadFiles);
    connect(m_table->model(), &QAbstractItemModel::rowsMoved, this, &StreamingPanel::onDragAndDrop);
    connect(m_remove, &QPushButton::clicked, this, &StreamingPanel::onRemoveFile);
    // A device that was already open sends no open-state change to this new panel, so its data is
    // fetched here.
    refreshCurrentDeviceInfo();
}

bool StreamingPanel::isBtnEnabledChecked() const
{
    return m_enabled->status();
}

// Switching on is ignored while the list is empty; switching off is not. Once on, the current rate
// becomes the one that a declined rate edit returns to.
void StreamingPanel::setBtnEnabledChecked(bool checked)
{
    if (checked && fileList().isEmpty())
        return;
    if (m_enabled->status() == checked)
        return;
    m_enabled->setStatus(checked);
    if (checked)
        m_lastAcceptedSampleRate = sampleRateValue();
}

// Hands the request to the switch as it is, without the empty-list test of setBtnEnabledChecked().
void StreamingPanel::triggerBtnEnabledChecked(bool checked)
{
    m_enabled->trigger(checked);
}

QStringList StreamingPanel::fileList() const
{
    return m_fileListProperty ? m_fileListProperty->value().toStringList() : QStringList();
}

// Setting the value alone does not announce a finished edit, so the signal is emitted by hand for
// those who wait for it. If the list holds an unusable file, onFileListPropertyChanged() calls
// this again from inside setValue() with the shorter list; editingFinished then goes out for the
// inner call first and again for the outer one.
void StreamingPanel::setFileList(const QStringList &files)
{
    if (!m_fileListProperty)
        return;
    m_fileListProperty->setValue(files);
    emit m_fileListProperty->editingFinished();
}

// 0 stands for a missing property; the duration code tests for a rate above 0 before it divides.
double StreamingPanel::sampleRateValue() const
{
    return m_sampleRateProperty ? m_sampleRateProperty->value().toDouble() : 0.0;
}

void StreamingPanel::applyTableStyle()
{
    Controls::setStyleSheetOnPolish(m_table, VYRN::listTableStyleSheet());
}

// Appends one row per usable file and returns the paths of those rows, in order. It adds to
// m_totalSamples and to the rows already there, so the caller clears both first. Only a malformed
// IQS file leaves a reason in unreadable, which must not be null; a file that cannot be opened or
// has no valid header is just left out of the result, and the caller notices by comparing sizes.
QStringList StreamingPanel::fillFileTable(const QStringList &files, QStringList *unreadable)
{
    QStringList usable;
    quint64 total = m_totalSamples->load();
    for (const QString &path : files) {
        quint64 samples = 0;
        double rate = 0;
        Utils::IqsWavInfo iqs;
        QString reason;
        const Utils::IqsKind kind = Utils::examineIqsWav(path, &iqs, &reason);
        if (kind == Utils::IqsKind::Malformed) {
            // Streamed as a plain file it would play the gaps between its blocks too.
            unreadable->append(tr("%1 cannot be streamed: %2").arg(QFileInfo(path).fileName(), reason));
            continue;
        }
        if (kind == Utils::IqsKind::Iqs) {
            samples = iqs.sampleCount;
            rate = iqs.sampleRate;
        } else {
            QFile file;
            if (!Utils::FileUtils::openRegularFile(file, path))
                continue;
            const Utils::WavHeader header(&file);
            // A valid header has channels and whole bytes per sample, so this never divides by zero.
            if (!header.isValid())
                continue;
            // Counts sample frames, one value per channel: 8,000,000 data bytes at 16 bits and 2
            // channels give 8,000,000 / (2 * 2) = 2,000,000 samples.
            samples = header.dataSize() / (quint64(header.bitsPerSample() / 8) * header.channels());
            rate = header.sampleRate();
        }
        total += samples;
        const double sampleRate = sampleRateValue();
        // The rate set in the panel decides how long the list plays, not the rate in the file,
        // which is only shown in its row. With 5,000,000 samples so far and 50 MHz the result is
        // 0.1 s.
        m_totalDuration = sampleRate > 0 ? double(total) / sampleRate : 0;
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        auto *name = new QTableWidgetItem(QFileInfo(path).fileName());
        // The cell shows only the file name, so the full path travels with the item. Removing and
        // reordering read it from here, and moving a row must carry it along.
        name->setData(Qt::UserRole, path);
        name->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        auto *count = new QTableWidgetItem(Utils::normalize1K(double(samples), 2));
        count->setTextAlignment(Qt::AlignCenter);
        auto *rateItem = new QTableWidgetItem(rate > 0 ? Utils::normalizeFrequency(rate)
                                                       : QStringLiteral("<unknown>"));
        rateItem->setTextAlignment(Qt::AlignCenter);
        for (QTableWidgetItem *item : {name, count, rateItem})
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
        m_table->setItem(row, 0, name);
        m_table->setItem(row, 1, count);
        m_table->setItem(row, 2, rateItem);
        // Each new row becomes the current one, so after a rebuild Remove acts on the last file
        // until another row is chosen.
        m_table->setCurrentCell(row, 0);
        usable.append(path);
    }
    // Stored once at the end, so that a reader of the shared counter never meets a partial sum of
    // this pass.
    m_totalSamples->store(total);
    return usable;
}

// Prints what the counters hold at this moment, so it has to follow fillFileTable().
void StreamingPanel::showTotals(int fileCount)
{
    m_totalFiles->setLabelText(QString::number(fileCount));
    m_totalSamplesButton->setLabelText(QString::number(m_totalSamples->load()));
    m_totalDurationButton->setLabelText(Utils::normalizeTimeSpan(m_totalDuration, 3));
}

// Ties the switch and the two list buttons to whether there are files. If the list runs empty
// while streaming is on, the switch goes off and enabledChanged(false) tells the receiver to end
// it, before the switch is disabled.
void StreamingPanel::syncEnabledSwitch(bool listEmpty)
{
    if (listEmpty && m_enabled->status()) {
        setBtnEnabledChecked(false);
        emit enabledChanged(false);
    }
    m_enabled->setEnabled(!listEmpty);
    // Nothing to unload or remove from an empty list.
    m_unload->setEnabled(!listEmpty);
    m_remove->setEnabled(!listEmpty);
}

// Rebuilds the whole view for every change of the property, whoever made it. An empty list resets
// all figures, the playback position included.
void StreamingPanel::onFileListPropertyChanged(const QVariant &value)
{
    // Rows, samples and duration are cleared together because fillFileTable() adds to what it
    // finds.
    m_table->setRowCount(0);
    const QStringList files = value.toStringList();
    m_totalSamples->store(0);
    m_totalDuration = 0;
    if (files.isEmpty()) {
        m_totalFiles->setLabelText(QStringLiteral("0"));
        m_totalSamplesButton->setLabelText(QStringLiteral("0"));
        m_totalDurationButton->setLabelText(QStringLiteral("0 s"));
        m_playbackPos->setLabelText(QStringLiteral("0%"));
    } else {
        QStringList unreadable;
        const QStringList usable = fillFileTable(files, &unreadable);
        // Unusable files are taken out of the property as well, not just hidden. With three files
        // and one malformed, the nested call lists two and shows their totals; this outer call
        // must then return, or showTotals() would put 3 back. If none is usable, the nested call
        // gets an empty list and switches streaming off.
        if (usable.size() != files.size()) {
            setFileList(usable); // comes back here with the usable files
            auto *message = new Controls::MessageDialog(this);
            // The dialog is on the heap and deletes itself when closed, so it can outlive this
            // call.
            message->setAttribute(Qt::WA_DeleteOnClose);
            // Collected reasons take precedence; the general text appears when every dropped file
            // failed without one.
            message->showMessage(!unreadable.isEmpty()
                                         ? unreadable.join(QLatin1Char('\n'))
                                         : tr("Invalid file type. Please select valid %1 file.").arg(QStringLiteral("WAV")),
                                 KV::Information, QMessageBox::Close, {});
            return;
        }
        showTotals(files.size());
    }
    syncEnabledSwitch(files.isEmpty());
}

// Adds one file at the end of the list; a cancelled dialog changes nothing. The button stays
// checked while the dialog is open.
void StreamingPanel::loadFiles()
{
    const QString folder = Utils::mkdirs(QStringLiteral("../data/"));
    m_load->setChecked(true);
    const QString path = Controls::getOpenPath(folder, false, tr("Select %1 file").arg(QStringLiteral("WAV")),
                                               tr("WAV Files (*.wav)"), this);
    m_load->setChecked(false);
    if (path.isEmpty())
        return;
    // There is no test for a path that is already listed, so a file can be added twice to play
    // twice in each pass.
    setFileList(fileList() << path);
    // Reads the list again instead of counting the new path in, because the file may have been
    // rejected while the property was set.
    showTotals(fileList().size());
}

// Files that count as temporary are also offered for deletion, by absolute path. That request goes
// out while the list still holds them, so its receiver cannot take it as proof that they are
// closed.
void StreamingPanel::unloadFiles()
{
    const QStringList files = fileList();
    if (files.isEmpty())
        return;
    QStringList temporary;
    for (const QString &file : files)
        if (VYRN::StreamingTempFiles::isTemporary(file))
            temporary.append(QFileInfo(file).absoluteFilePath());
    if (!temporary.isEmpty())
        emit requestDeleteTempFiles(temporary);
    setFileList({});
}

void StreamingPanel::onRemoveFile()
{
    if (m_table->rowCount() == 0)
        return;
    // With no current row, the first file is removed.
    const int row = m_table->currentRow() >= 0 ? m_table->currentRow() : 0;
    const QTableWidgetItem *item = m_table->item(row, 0);
    const QString path = item ? item->data(Qt::UserRole).toString() : QString();
    if (path.isEmpty())
        return;
    if (VYRN::StreamingTempFiles::isTemporary(path))
        emit requestDeleteTempFiles({QFileInfo(path).absoluteFilePath()});
    QStringList files = fileList();
    if (files.isEmpty())
        return;
    files.removeOne(path);
    setFileList(files);
}

// Takes the row order as the new list. Rows without a stored path are skipped, and setting the
// property then builds the table anew in that order.
void StreamingPanel::onDragAndDrop()
{
    QStringList files;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *item = m_table->item(row, 0);
        const QString path = item ? item->data(Qt::UserRole).toString() : QString();
        if (!path.isEmpty())
            files.append(path);
    }
    setFileList(files);
}

// Tells whether the rate, in Hz, exceeds what the current interface is expected to carry. Without
// an open device, or on an interface other than USB and ETH, there is no limit and no question.
// The message is optional, so a caller can ask for the answer alone.
bool StreamingPanel::sampleRateNeedsConfirmation(double rate, QString *message) const
{
    if (!m_deviceInfoValid)
        return false;
    QString interface = m_deviceInfo.PhysicalInterface.trimmed();
    double limit = 0;
    if (interface.compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0) {
        // At 50 MHz, a bus speed of 2 gives a limit of 10 MHz and a question that names USB2.0 and
        // 50.00 MHz; a bus speed of 3 gives 62.5 MHz and no question.
        limit = m_deviceInfo.BusSpeed < 3 ? 10e6 : 62.5e6;
        interface += QStringLiteral("%1.0").arg(m_deviceInfo.BusSpeed);
    } else if (interface.compare(QLatin1String("ETH"), Qt::CaseInsensitive) == 0) {
        limit = 15e6;
    } else {
        return false;
    }
    if (rate <= limit) // a NaN does not compare and is asked about
        return false;
    if (message)
        *message = tr("Current interface is %1. Streaming may not work normally at sample rate %2.\n\n"
                      "Do you want to continue?")
                           .arg(interface.isEmpty() ? QStringLiteral("<unknown>") : interface,
                                QStringLiteral("%1 MHz").arg(rate / 1e6, 0, 'f', 2));
    return true;
}

// One line for the log; empty texts become <unknown>, so each of those keys still shows a value.
QString StreamingPanel::deviceSummary() const
{
    const auto orUnknown = [](const QString &text) { return text.isEmpty() ? QStringLiteral("<unknown>") : text; };
    return QStringLiteral("interface=%1 busSpeed=%2 uid=%3 connection=%4")
            .arg(orUnknown(m_deviceInfo.PhysicalInterface))
            .arg(m_deviceInfo.BusSpeed)
            .arg(m_deviceInfo.DeviceUID32)
            .arg(orUnknown(m_deviceInfo.ConnectionDisplay));
}

// True means go on: either no question was needed or the user chose Yes. It blocks while the
// dialog is open, and any answer other than Yes counts as a refusal.
bool StreamingPanel::confirmSampleRate(double rate)
{
    QString message;
    if (!sampleRateNeedsConfirmation(rate, &message))
        return true;
    qDebug().noquote() << "[StreamingPanel] enable requires confirmation" << deviceSummary() << "sampleRate=" << rate;
    Controls::MessageDialog dialog(this);
    return dialog.execMessage(message, KV::Question, QMessageBox::Yes | QMessageBox::Cancel) == QMessageBox::Yes;
}

// Switching off passes straight through. Switching on is announced only after the files and then
// the rate have been accepted; a refusal puts the switch back and emits nothing, since no
// streaming was announced.
void StreamingPanel::onEnabledChanged(bool enabled)
{
    if (!enabled) {
        emit enabledChanged(false);
        return;
    }
    // A file gone or spoilt since it was listed: nothing would reach the instrument.
    QStringList unreadable;
    // Only the reasons are wanted. The returned sources are dropped at the end of the statement,
    // which closes the files again.
    VYRN::Streaming::openStreamSources(fileList(), &unreadable);
    if (!unreadable.isEmpty()) {
        // Signals are blocked so that resetting the switch cannot enter this slot again and send
        // enabledChanged(false). The former blocking state is restored rather than simply cleared.
        const bool blocked = m_enabled->blockSignals(true);
        m_enabled->setStatus(false);
        m_enabled->blockSignals(blocked);
        qWarning().noquote() << "[StreamingPanel] enable refused: files that cannot be streamed:" << unreadable;
        auto *message = new Controls::MessageDialog(this);
        message->setAttribute(Qt::WA_DeleteOnClose);
        message->showMessage(unreadable.join(QLatin1Char('\n')), KV::Warning, QMessageBox::Close, {});
        return;
    }
    const double rate = sampleRateValue();
    const bool ask = sampleRateNeedsConfirmation(rate);
    if (ask && !confirmSampleRate(rate)) {
        const bool blocked = m_enabled->blockSignals(true);
        m_enabled->setStatus(false);
        m_enabled->blockSignals(blocked);
        qDebug() << "[StreamingPanel] enable canceled by user";
        return;
    }
    if (!ask)
        qDebug().noquote() << "[StreamingPanel] enable accepted without prompt" << deviceSummary()
                           << "sampleRate=" << rate;
    // Reached only when both checks have passed, so a refused attempt leaves the earlier rollback
    // rate in place.
    m_lastAcceptedSampleRate = rate;
    emit enabledChanged(true);
}

// While streaming is off any rate is taken without a question, as onEnabledChanged() will ask
// later. While it is on, the property already holds the new rate when the question appears, so a
// refusal has to write the old one back: from 10 MHz to 20 MHz on USB with bus speed 2, Cancel
// restores 10 MHz.
void StreamingPanel::onSampleRateEditingFinished()
{
    const double rate = sampleRateValue();
    if (m_enabled->status() && sampleRateNeedsConfirmation(rate)) {
        if (confirmSampleRate(rate)) {
            m_lastAcceptedSampleRate = rate;
        } else if (m_sampleRateProperty) {
            m_sampleRateProperty->setValue(m_lastAcceptedSampleRate);
            qDebug() << "[StreamingPanel] sample rate change canceled by user, rollback to" << m_lastAcceptedSampleRate;
        }
    } else {
        m_lastAcceptedSampleRate = rate;
    }
    // Runs after a possible rollback, so the duration matches the rate that finally stands.
    onSampleRateChanged();
}

// Recomputes the duration from the stored sample count without reading the files again; a rate of
// 0 gives 0 s instead of a division by zero.
void StreamingPanel::onSampleRateChanged()
{
    const double rate = sampleRateValue();
    m_totalDuration = rate > 0 ? double(m_totalSamples->load()) / rate : 0;
    m_totalDurationButton->setLabelText(Utils::normalizeTimeSpan(m_totalDuration, 3));
}

// The position is already in percent. The g format drops trailing zeros and keeps six significant
// digits: 50 shows as 50%, 12.3456789 as 12.3457%.
void StreamingPanel::onPlaybackPosChanged(double pos)
{
    m_playbackPos->setLabelText(QStringLiteral("%1%").arg(pos, 0, 'g'));
}

// The argument is ignored; the state is read from the current device itself.
void StreamingPanel::onCurrentDeviceOpenStateChanged(bool)
{
    refreshCurrentDeviceInfo();
}

// Keeps a copy of the device's data, so the rate checks need no access to the device later.
void StreamingPanel::refreshCurrentDeviceInfo()
{
    const Core::DeviceLease device = Core::DeviceManager::leaseCurrentDevice();
    if (device && device->isOpen()) {
        m_deviceInfo = device->deviceInfo();
        m_deviceInfoValid = true;
        qDebug().noquote() << "[StreamingPanel] refreshCurrentDeviceInfo:" << device.device() << deviceSummary();
    } else {
        // Clears the copy together with its flag, so the limit of a device that has gone is not
        // applied to the next rate check.
        m_deviceInfo = Core::DeviceInfo();
        m_deviceInfoValid = false;
        qDebug() << "[StreamingPanel] refreshCurrentDeviceInfo: no open current device";
    }
}
