#pragma once

#include "brisal_global.h"
#include "wavinfocache.h"

#include <core/businesses/panel.h>

#include <business/iproperty.h>

#include <QColor>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>

QT_BEGIN_NAMESPACE
class QGridLayout;
class QHBoxLayout;
class QPushButton;
class QTableWidget;
class QTimer;
QT_END_NAMESPACE

class LabelButton;
class SwitchButton;

namespace Controls {
class ThemeManager;
}
namespace PropertySystem {
class IProperty;
}

// The browser's header: section text in the theme's colours, and a locate icon in the
// last visible section that brings the user back to the loaded file.
class BRISAL_EXPORT BrisalHeaderView : public QHeaderView
{
    Q_OBJECT

public:
    explicit BrisalHeaderView(QWidget *parent = nullptr);

    QIcon locateIcon;
    QIcon locateHoverIcon;
    QColor sectionBackground;
    QColor sectionTextColor;
    std::function<bool()> locateVisible; // empty: never shown
    std::function<void()> locateClicked;

    bool isHovered() const { return m_hovered; }
    QRect locateIconRect() const;
    // The width a section needs to show its whole text beside the locate icon.
    int sectionWidthWithIcon(int logicalIndex) const;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    bool iconShown() const { return locateVisible && locateVisible(); }
    QFont sectionFont() const;

    bool m_hovered = false;
};

// Draws the items and a top border above the first row.
class BRISAL_EXPORT BrisalItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QColor lineColor;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The control panel of the WAV playback business: the parameter column on the left,
// a browser of the data folder on the right (folders, WAV files with their figures,
// a row back to the parent folder). The chosen file goes to the business by name.
class BRISAL_EXPORT BrisalPanel : public Core::Panel
{
    Q_OBJECT
    // For those who wait for the list without linking the plugin.
    Q_PROPERTY(bool listing READ isListing)

public:
    // Row data of column 0.
    static constexpr int PathRole = Qt::UserRole;
    static constexpr int CurrentFileRole = Qt::UserRole + 1;
    static inline const QString BackToParent = QStringLiteral("BACK_TO_PARENT");

    explicit BrisalPanel(QWidget *parent = nullptr);
    ~BrisalPanel() override;

    // Where every panel keeps the figures between runs; tests point it elsewhere.
    static void setWavInfoCacheFilePath(const QString &path);

    void setRootPath(const QString &path);
    QString rootPath() const { return m_rootPath; }
    void restoreListState(const QString &folder, const QString &selectedItemPath, int scrollValue);
    void reset();
    QString currentPath() const { return m_currentPath; }
    QString selectedListItemPath() const;
    int listVerticalScrollValue() const;
    QString chosenFilePath() const { return m_chosenFilePath; }
    QString loadingFilePath() const { return m_loadingFilePath; }
    QString loadedFilePath() const { return m_loadedFilePath; }

    bool isBtnEnabledChecked() const override;
    void setBtnEnabledChecked(bool checked) override;
    void triggerBtnEnabledChecked(bool checked) override;

    // Column 1 hidden below this viewport width.
    static constexpr int NarrowWidth = 450;
    static constexpr int FiguresColumnWidth = 250;
    // Delay between a tap on a folder row and its listing, so the tap shows first.
    static constexpr int OpenFolderDelayMs = 90;
    // Rows a listing adds per turn of the event loop; the first batch shows at once.
    static constexpr int ListBatchRows = 500;
    // A folder is being read or its rows are still being added: from the request of a
    // listing until its last row is in.
    bool isListing() const { return m_reading || m_listedCount < m_listEntries.size(); }

    QTableWidget *table() const { return m_table; }
    BrisalHeaderView *header() const { return m_header; }
    Brisal::WavHeaderScanner *scanner() const { return m_scanner; }
    const Brisal::WavInfoCache &wavInfoCache() const { return m_cache; }
    bool isLocateIconVisible() const;
    void locateLoadedFile();
    void setFileControlsEnabled(bool enabled);
    void updatePeriodLengthLabel();
    void updateSamplesToUseLimit();
    quint64 samplesToUseLimit() const;

    static QIcon tintedIcon(const QIcon &icon, const QColor &color);

signals:
    // Every row of the folder on screen is in the table (or the folder asked for did
    // not exist, and the rows stay as they were).
    void listingFinished();

public slots:
    void onDataStatusChanged(int status) override;
    void onLoadedFileChanged(const QString &filePath);

private slots:
    void onEnabledChanged(bool) {}
    void onCellClicked(int row, int column);
    void onWaveformLoaded(bool success, const QString &error);
    void loadFile();
    void onDirectoryChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildForm();
    void initUi();
    void initParameterControls();
    void setupTable();
    void retranslateHeader();
    // The figures column: its usual width, or more where its title needs it.
    int figuresColumnWidth() const;
    void applyTheme(Controls::ThemeManager *manager);
    void updateColumnLayout();
    // Reads the folder off this thread and then lists it; the rows on screen stay until
    // then. A newer request supersedes one still being read.
    void refreshFileList(const QString &path);
    void showFolder(const QString &path, const QFileInfoList &entries);
    void appendListBatch();
    void finishListing();
    // Runs the action once the folder on screen is wholly listed (now when it is).
    void whenListed(const std::function<void()> &action);
    void refreshCurrentMarkers();
    void openFolderDelayed(int row, const QString &folder);
    void loadSelectedFile(const QString &path);
    void showPanelMessage(const QString &text, int type);
    void onFileInfoRead(const WavFileInfo &info);
    void openKeyboard(PropertySystem::IProperty *property, LabelButton *button, QObject *editor);
    void openSampleOffsetKeyboard(QObject *editor);
    void openSamplesToUseKeyboard(QObject *editor);
    void repaintHeader();
    bool minibarInteraction() const;
    QString fileNameProperty() const;
    int rowOfCurrentFile(bool byFileName) const;

    enum Handle { SampleRateHandle, AutoScaleHandle, IQScaleHandle, SampleOffsetHandle, SamplesToUseHandle,
                  SamplesInFileHandle, FileNameHandle, PeriodHandle, HandleCount };
    PropertySystem::IProperty *propertyAt(Handle handle) const { return m_properties[handle]; }
    quint64 count(Handle handle) const;

    // Form.
    QHBoxLayout *m_horizontalLayout = nullptr;
    QGridLayout *m_gridLayout = nullptr;
    SwitchButton *m_enabled = nullptr;
    QPushButton *m_btnLoad = nullptr;
    SwitchButton *m_btnAutoScale = nullptr;
    LabelButton *m_btnIQScale = nullptr;
    LabelButton *m_btnSampleRate = nullptr;
    LabelButton *m_btnPeriodLen = nullptr;
    LabelButton *m_btnPeriod = nullptr;
    LabelButton *m_btnSamplesToUse = nullptr;
    LabelButton *m_btnSampleOffset = nullptr;
    QTableWidget *m_table = nullptr;
    BrisalHeaderView *m_header = nullptr;

    QPointer<PropertySystem::IProperty> m_properties[HandleCount];

    QString m_rootPath;
    QString m_currentPath;
    QString m_chosenFilePath;
    QString m_loadingFilePath;
    QString m_loadedFilePath;
    bool m_listInitialized = false;
    Brisal::WavInfoCache m_cache;
    Brisal::WavHeaderScanner *m_scanner = nullptr;
    // The listing under way: the read of its folder (numbered, so only the latest counts),
    // the entries, how many are rows yet, and what follows it.
    quint64 m_listGeneration = 0;
    bool m_reading = false;
    QString m_listedFolder;
    QTimer *m_listTimer = nullptr;
    QFileInfoList m_listEntries;
    int m_listedCount = 0;
    QString m_listFileName;
    QStringList m_uncachedPaths;
    QHash<QString, int> m_rowOfPath;
    QList<std::function<void()>> m_afterListing;
};
