#pragma once

#include "../vyrn_global.h"

#include <core/businesses/panel.h>
#include <core/txpipeline/deviceinfo.h>

#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>

class LabelButton;
class QLabel;
class QPushButton;
class QTableWidget;
class SwitchButton;

namespace PropertySystem {
class IProperty;
}

// The page of the streaming mode: the Enabled switch, sample rate and I/Q scale, the
// file table with Load, Unload and Remove, and four read-only figures. It edits only the
// three streaming properties (announcing each change with editingFinished) and asks
// before a sample rate the device's link may not sustain.
class VYRN_EXPORT StreamingPanel : public Core::Panel
{
    Q_OBJECT

public:
    explicit StreamingPanel(QWidget *parent = nullptr);

    bool isBtnEnabledChecked() const override;
    void setBtnEnabledChecked(bool checked) override;
    void triggerBtnEnabledChecked(bool checked) override;

    quint64 totalSamples() const { return m_totalSamples->load(); }
    // The sum of the listed files' sample counts, shared with the business's worker.
    std::shared_ptr<std::atomic<quint64>> totalSamplesCounter() const { return m_totalSamples; }
    double totalDuration() const { return m_totalDuration; }
    // Whether the current device's link may not sustain the rate; message says why.
    bool sampleRateNeedsConfirmation(double rate, QString *message = nullptr) const;

    QTableWidget *fileTable() const { return m_table; }
    // Moves a whole row so that it stands before row `to` (rowCount() for the end).
    static bool moveTableRow(QTableWidget *table, int from, int to);
    SwitchButton *enabledSwitch() const { return m_enabled; }

signals:
    void requestDeleteTempFiles(const QStringList &files);

public slots:
    void onPlaybackPosChanged(double pos);
    void loadFiles();
    void unloadFiles();
    void onSampleRateEditingFinished();
    void onSampleRateChanged();
    void onDragAndDrop();
    void onRemoveFile();
    void onFileListPropertyChanged(const QVariant &value);
    void onEnabledChanged(bool enabled);
    void onCurrentDeviceOpenStateChanged(bool isOpen);

private:
    QStringList fileList() const;
    void setFileList(const QStringList &files);
    // Lists the usable files and returns them; unreadable receives why each file
    // that announces a layout it cannot give was left out.
    QStringList fillFileTable(const QStringList &files, QStringList *unreadable);
    void showTotals(int fileCount);
    void applyTableStyle();
    void refreshCurrentDeviceInfo();
    void syncEnabledSwitch(bool listEmpty);
    double sampleRateValue() const;
    QString deviceSummary() const;
    bool confirmSampleRate(double rate);

    SwitchButton *m_enabled = nullptr;
    LabelButton *m_sampleRate = nullptr;
    LabelButton *m_iqScale = nullptr;
    LabelButton *m_totalFiles = nullptr;
    LabelButton *m_totalSamplesButton = nullptr;
    LabelButton *m_totalDurationButton = nullptr;
    LabelButton *m_playbackPos = nullptr;
    QPushButton *m_load = nullptr;
    QPushButton *m_unload = nullptr;
    QPushButton *m_remove = nullptr;
    QLabel *m_listTitle = nullptr;
    QTableWidget *m_table = nullptr;

    std::shared_ptr<std::atomic<quint64>> m_totalSamples = std::make_shared<std::atomic<quint64>>(0);
    double m_totalDuration = 0;
    Core::DeviceInfo m_deviceInfo;
    bool m_deviceInfoValid = false;
    // What a cancelled rate edit puts back: the rate the stream was switched on at or
    // last accepted, also when it was set without an edit (a restored profile).
    double m_lastAcceptedSampleRate = 0;
    QPointer<PropertySystem::IProperty> m_fileListProperty;
    QPointer<PropertySystem::IProperty> m_iqScaleProperty;
    QPointer<PropertySystem::IProperty> m_sampleRateProperty;
};
