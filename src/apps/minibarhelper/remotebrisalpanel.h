#pragma once

// The editor of the WAV playback business: its parameters, and a browser over
// the business's waveform folder (the helper runs on the same computer and
// lists the folder itself); the chosen file goes to the business as
// "select-file".

#include "remotemodeditor.h"

#include <QColor>
#include <QHeaderView>
#include <QIcon>
#include <QStringList>

#include <functional>

class LabelButton;
class QFileSystemWatcher;
class QPushButton;
class QTableWidget;
class QTimer;
class SwitchButton;

// The file table's header, with a locate icon that brings the loaded file into view.
class RemoteBrisalHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    explicit RemoteBrisalHeaderView(QWidget *parent = nullptr);

    void setColors(const QColor &background, const QColor &text, const QColor &line);
    void setLocateAvailable(std::function<bool()> available) { m_locateAvailable = std::move(available); }
    void setLocateRequested(std::function<void()> requested) { m_locateRequested = std::move(requested); }
    QRect locateIconRect() const;
    bool isHovered() const { return m_hovered; }

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    bool locateAvailable() const { return m_locateAvailable && m_locateAvailable(); }
    void setHovered(bool hovered);

    QIcon m_icon;
    QIcon m_hoverIcon;
    QColor m_background;
    QColor m_text;
    QColor m_line;
    bool m_hovered = false;
    std::function<bool()> m_locateAvailable;
    std::function<void()> m_locateRequested;
};

// The icon painted in one colour where it is not transparent.
QIcon tintedIcon(const QIcon &icon, const QColor &color);

class RemoteBrisalPanel : public RemoteModEditor
{
    Q_OBJECT
public:
    explicit RemoteBrisalPanel(QWidget *parent = nullptr);

    void applyEditorState(const QJsonObject &profile, const QJsonObject &editorState, bool enabled) override;
    bool isEnabledChecked() const override;
    bool numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const override;

    QTableWidget *fileTable() const { return m_table; }
    RemoteBrisalHeaderView *headerView() const { return m_header; }
    QString currentPath() const { return m_currentPath; }
    // Writes the size text of every listed file at once (the timer writes one a turn).
    void fillAllSizeTexts();

    bool loadedFileNeedsLocating() const;
    void locateLoadedFile();
    // The sample count and duration text of a WAV file, "-" when it cannot be read.
    static QString sampleCountText(const QString &path);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool hasLoadedFile() const { return !m_loadedFilePath.isEmpty(); }
    void applyStyles();
    void updateLoadControls();
    bool isInsideRoot(const QString &path) const;
    void openFolder(const QString &path);
    void fillNextSizeText();
    void markLoadedRows();
    QString selectedWavPath() const;
    QString rowPath(int row) const;
    void onCellClicked(int row);
    void onCellDoubleClicked(int row);
    void updateSizeColumn();

    SwitchButton *m_enabled;
    QPushButton *m_load;
    SwitchButton *m_autoScale;
    LabelButton *m_iqScale;
    LabelButton *m_sampleRate;
    LabelButton *m_periodLength;
    LabelButton *m_period;
    LabelButton *m_samplesToUse;
    LabelButton *m_sampleOffset;
    QTableWidget *m_table;
    RemoteBrisalHeaderView *m_header;
    QFileSystemWatcher *m_watcher;
    QTimer *m_sizeTimer;
    QStringList m_pendingSizePaths;
    QJsonObject m_profile;
    QJsonObject m_editorState;
    QString m_rootPath;
    QString m_currentPath;
    QString m_loadedFilePath;
};
