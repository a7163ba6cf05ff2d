// Pictures of every view of the application for review: starts the plugins as the
// host does beside the instrument emulator (on loopback), on the offscreen platform,
// visits each view in both themes and writes one PNG per view and theme into the
// folder given on the command line. Fails, naming the view, when a view is not written:
// it did not show, came out empty or zero-sized, or its file could not be written.
//
// A view is one line of the list in views(): a name and what makes it show, giving
// the widget to picture (null when it could not be shown).

#include "emulatedapplication.h"
#include "minibarsnapshot.h"

#include <core/actionmanager/actionmanager.h>
#include <core/actionmanager/command.h>
#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusiness.h>
#include <core/businesses/panel.h>
#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/idevice.h>
#include <core/panels/brightnesssettingdialog.h>
#include <core/panels/commonpanel.h>
#include <core/shell/aboutdialog.h>
#include <core/shell/ethconnectdialog.h>
#include <core/shell/gpiodialog.h>
#include <core/shell/lockwidget.h>
#include <core/shell/deviceinfowidget.h>
#include <core/shell/mainwindow.h>
#include <core/shell/mainwindowdevicecontroller.h>
#include <core/shell/preferencedialog.h>
#include <core/shell/releasenotesdialog.h>
#include <core/sweep/stepsweeppanel.h>
#include <core/txpipeline/txsessionservice.h>

#include <business/iproperty.h>
#include <business/propertybindinghelper.h>
#include <business/propertymanager.h>
#include <controls/labelbutton.h>
#include <controls/messagedialog.h>
#include <controls/touchnumkeyboard.h>
#include <controls/thememanager.h>
#include <utils/translator.h>
#include <wavfixtures/wavfixtures.h>

#include <remoteminibarwindow.h>
#include <remotemodeditorhost.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPushButton>
#include <QAction>
#include <QMenu>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPixmap>
#include <QSet>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

using Core::Internal::MainWindow;

namespace {

struct View
{
    QString name;
    std::function<QWidget *(MainWindow *)> show;
    std::function<void(MainWindow *)> leave; // may be empty
};

using TestSupport::miniBarSnapshot;
using TestSupport::property;
using TestSupport::settle;
using TestSupport::waitFor;

// A page is pictured in the window when the window shows it; a page the window
// cannot show yet is pictured on its own, at the size of the window's pages.
QWidget *page(MainWindow *window, QWidget *panel)
{
    if (!panel)
        return nullptr;
    if (panel->isVisible())
        return window;
    panel->resize(window->centralWidget()->size().expandedTo(QSize(900, 560)));
    return panel;
}

// The emulated instrument's server: a view may make it stop answering for a while.
emulator::TcpServer *instrumentServer = nullptr;

// The minibar helper's window, made for the current theme (it takes the theme when
// it is built) and shown with a snapshot such as Core sends.
std::unique_ptr<RemoteMiniBarWindow> miniBarWindow;

RemoteMiniBarWindow *showMiniBar(RemoteMiniBarWindow::MiniBarMode mode)
{
    const bool light = Controls::ThemeManager::instance()->isLight();
    if (!miniBarWindow || miniBarWindow->isLightTheme() != light) {
        const QString sheet = qApp->styleSheet();
        miniBarWindow = std::make_unique<RemoteMiniBarWindow>(
            nullptr, light ? RemoteMiniBarWindow::ThemeSource::Light : RemoteMiniBarWindow::ThemeSource::Dark);
        qApp->setStyleSheet(sheet);
        miniBarWindow->applySnapshot(miniBarSnapshot());
    }
    miniBarWindow->setMode(mode);
    return miniBarWindow.get();
}

// The snapshot with the main window's tile readings, under a newer sequence number.
QJsonObject readingMiniBarSnapshot(int seq, const char *rf, const char *mod)
{
    QJsonObject snapshot = TestSupport::miniBarSnapshot();
    QJsonObject tx = snapshot.value(QStringLiteral("tx")).toObject();
    tx.insert(QStringLiteral("rfReading"), QLatin1String(rf));
    tx.insert(QStringLiteral("modReading"), QLatin1String(mod));
    snapshot.insert(QStringLiteral("tx"), tx);
    snapshot.insert(QStringLiteral("seq"), seq);
    return snapshot;
}

QString fileSafe(const QString &text)
{
    QString safe;
    for (const QChar c : text)
        safe += c.isLetterOrNumber() ? c.toLower() : QLatin1Char('-');
    return safe;
}

// A waveform dialog that a business's page opens from its Show Waveform button.
struct ViewerDialog
{
    const char *businessName;
    const char *dialogName;
    const char *startLabelName; // reads "Start: -" until the dialog shows a spectrum
};

const ViewerDialog multitoneSpectrum{"Multitone", "multitoneSpectrumDialog", "startLabel"};
const ViewerDialog digitalViewer{"Digital\nMod ", "DigitalSpectrumDialog", "spectrumStartLabel"};

QWidget *businessPage(const char *name)
{
    const QList<Core::IBusiness *> businesses = Core::BusinessManager::registeredEntryBusinesses();
    for (Core::IBusiness *business : businesses) {
        if (business->name() == QLatin1String(name))
            return business->controlPanel();
    }
    return nullptr;
}

QDialog *viewerDialog(const ViewerDialog &viewer)
{
    QWidget *page = businessPage(viewer.businessName);
    return page ? page->findChild<QDialog *>(QLatin1String(viewer.dialogName)) : nullptr;
}

// Opened as the page's button does. The page hands the dialog its last spectrum on
// opening, and the first waveform may still be under way, so it opens until the dialog
// shows one.
QDialog *showViewerDialog(const ViewerDialog &viewer)
{
    QWidget *page = businessPage(viewer.businessName);
    if (!page)
        return nullptr;
    waitFor([page, &viewer] {
        QMetaObject::invokeMethod(page, "onShowWaveFormClicked");
        const QDialog *dialog = viewerDialog(viewer);
        const auto *start = dialog ? dialog->findChild<QLabel *>(QLatin1String(viewer.startLabelName)) : nullptr;
        return start && start->text() != QLatin1String("Start: -");
    }, 10000);
    return viewerDialog(viewer);
}

void hideViewerDialog(const ViewerDialog &viewer)
{
    if (QDialog *dialog = viewerDialog(viewer))
        dialog->hide();
}

// The Playback page's files: the one it shows, and one whose path (250 characters)
// is far longer than the page is wide.
QString arbFile;
QString longPathArbFile;

bool writeArbFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QVector<qint16> words;
    for (int k = 0; k < 25000; ++k)
        words << qint16((k * 41) % 24000) << qint16(-(k * 29) % 24000);
    return WavFixtures::writeFile(path, WavFixtures::plainIqWav(10000000, words));
}

// The Playback page shows a file loaded, so that its figures are filled in.
void loadArbFile(const QString &folder)
{
    PropertySystem::IProperty *file = property("Arb_FileName");
    Core::IBusiness *playback = Core::BusinessManager::getBusinessByName(QStringLiteral("Playback"));
    // A file is taken only once the mode knows how much memory the instrument has.
    if (!file || !playback || !waitFor([playback] { return playback->deviceCapabilities().usable(); }, 5000))
        return;
    const QString path = QDir(folder).filePath(QStringLiteral("arb_capture.wav"));
    if (writeArbFile(path)) {
        arbFile = path;
        file->setValue(path);
    }
    QString longPath = QDir(folder).filePath(QStringLiteral("field_recordings_2026"));
    const QString name = QStringLiteral("/capture_at_the_far_end_of_the_test_range.wav");
    while (longPath.size() + name.size() < 250)
        longPath += QStringLiteral("/session_") + QString::number(longPath.size());
    longPath = (longPath + name).left(250 - 4) + QStringLiteral(".wav");
    if (writeArbFile(longPath))
        longPathArbFile = longPath;
}

void showArbFile(const QString &path)
{
    if (PropertySystem::IProperty *file = property("Arb_FileName"))
        file->setValue(path);
}

// The streaming page's file, played again and again while the page streams.
QString streamFile;

void writeStreamFile(const QString &folder)
{
    QDir().mkpath(folder);
    QVector<qint16> words;
    for (int k = 0; k < 200000; ++k)
        words << qint16((k * 17) % 20000) << qint16(-(k * 13) % 20000);
    const QString path = QDir(folder).filePath(QStringLiteral("stream_capture.wav"));
    if (WavFixtures::writeFile(path, WavFixtures::plainIqWav(10000000, words)))
        streamFile = path;
}

// As the user turns RF on or off from its tile.
void setRf(int on)
{
    if (PropertySystem::IProperty *rf = property("RF")) {
        rf->setValue(on);
        emit rf->editingFinished();
    }
}

bool modTileWasEnabled = false;

// A switch tile checked and marked as the strip marks it while the instrument has not
// answered ("pending") or the switch is not known ("unknown").
void markSwitchTile(MainWindow *w, const char *name, const char *mark, const char *text)
{
    auto *tile = w->commonPanel()->findChild<LabelButton *>(QLatin1String(name));
    if (!tile)
        return;
    tile->setProperty("switchReading", QLatin1String(mark));
    tile->setChecked(true);
    tile->setLabelText(QCoreApplication::translate("Core::Internal::CommonPanel", text));
    QList<QWidget *> styled = tile->findChildren<QWidget *>();
    styled << tile;
    for (QWidget *widget : qAsConst(styled)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

Core::IBusiness *streamingBusiness()
{
    return Core::BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
}

// The streaming page while it streams, its throughput read-out in the status bar.
QWidget *showStreaming(MainWindow *w)
{
    Core::IBusiness *streaming = streamingBusiness();
    PropertySystem::IProperty *files = property("Streaming_FileList");
    if (!streaming || !streaming->controlPanel() || !files || streamFile.isEmpty())
        return nullptr;
    Core::BusinessManager::setCurrentEntryBusiness(streaming);
    // Samples flow only with the output on: with RF off the page would read On with
    // nothing streamed and no throughput to show.
    setRf(1);
    if (!streaming->controlPanel()->isBtnEnabledChecked()) {
        files->setValue(QStringList{streamFile});
        emit files->editingFinished();
        // A rate the emulator's Ethernet link sustains: no question before it starts.
        if (PropertySystem::IProperty *rate = property("Streaming_SampleRate")) {
            rate->setValue(10e6);
            emit rate->editingFinished();
        }
        streaming->controlPanel()->triggerBtnEnabledChecked(true);
    }
    const auto *bandwidth = w->deviceInfoWidget()->findChild<QLabel *>(QStringLiteral("bandwidth"));
    // Without it the view is not what it pictures: named as not shown.
    if (!waitFor([bandwidth] { return bandwidth && bandwidth->isVisible(); }, 15000)) {
        std::fprintf(stderr, "screens: the streaming page shows no throughput\n");
        return nullptr;
    }
    return w;
}

void stopStreaming(MainWindow *w)
{
    Core::IBusiness *streaming = streamingBusiness();
    if (streaming && streaming->controlPanel() && streaming->controlPanel()->isBtnEnabledChecked())
        streaming->controlPanel()->triggerBtnEnabledChecked(false);
    setRf(0);
    if (PropertySystem::IProperty *files = property("Streaming_FileList")) {
        files->setValue(QStringList());
        emit files->editingFinished();
    }
    // The next views are pictured without the stream's throughput, which the next poll clears.
    const auto *bandwidth = w->deviceInfoWidget()->findChild<QLabel *>(QStringLiteral("bandwidth"));
    if (!waitFor([bandwidth] { return !bandwidth || !bandwidth->isVisible(); }, 15000))
        std::fprintf(stderr, "screens: the throughput stays after the stream stopped\n");
}

// The status bar of an open Ethernet instrument that stopped answering, in a window of
// the given width.
QWidget *showNotResponding(MainWindow *w, int width)
{
    Core::IDevice *device = Core::DeviceManager::currentDevice();
    if (!device || !Core::DeviceManager::currentDeviceIsOpen())
        return nullptr;
    w->resize(width, 800);
    settle(100);
    const Core::DeviceInfo info = device->deviceInfo();
    w->deviceInfoWidget()->setDeviceStateText(
            QCoreApplication::translate("Core::Internal::MainWindowDeviceController", "Not responding ETH %1")
                    .arg(info.ConnectionDisplay));
    return w;
}

void leaveNotResponding(MainWindow *w)
{
    Core::IDevice *device = Core::DeviceManager::currentDevice();
    w->deviceInfoWidget()->updateDeviceInfo(device ? device->deviceInfo() : Core::DeviceInfo());
    w->resize(1280, 800);
}

// A property's keypad opened from its tile on a page, as a click opens it, with an entry
// typed and finished by a key: a refused one stays open in red with the reason.
QPointer<Controls::TouchNumKeyboard> typedKeypad;

QAbstractButton *pageTile(MainWindow *w, const char *name)
{
    if (auto *tile = w->findChild<QAbstractButton *>(QLatin1String(name)))
        return tile;
    for (Core::IBusiness *business : Core::BusinessManager::registeredEntryBusinesses()) {
        QWidget *panel = business->controlPanel();
        if (auto *tile = panel ? panel->findChild<QAbstractButton *>(QLatin1String(name)) : nullptr)
            return tile;
    }
    return nullptr;
}

QWidget *showTypedKeypad(MainWindow *w, const char *name, const char *tileName, const QString &typed, const char *key)
{
    PropertySystem::IProperty *p = property(name);
    QAbstractButton *tile = pageTile(w, tileName);
    if (!p || !tile)
        return nullptr;
    typedKeypad = PropertyBindingHelper::openNumericKeyBoardForButton(p, tile, tile);
    if (!typedKeypad)
        return nullptr;
    for (const QChar c : typed) {
        const int code = c == QLatin1Char('.') ? int(Qt::Key_Period) : int(Qt::Key_0) + c.digitValue();
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(typedKeypad, &press);
    }
    if (auto *button = typedKeypad->findChild<QPushButton *>(QLatin1String(key)))
        button->click();
    return typedKeypad;
}

// Rejected, not deleted: that releases its tile, which stays checked while it is open.
void closeTypedKeypad(MainWindow *)
{
    if (typedKeypad)
        typedKeypad->reject();
}

QList<View> views()
{
    QList<View> list = {
        {"main", [](MainWindow *w) -> QWidget * { return w; }, {}},
        {"main-narrow", [](MainWindow *w) -> QWidget * { w->resize(300, 800); return w; },
         [](MainWindow *w) { w->resize(1280, 800); }},
        // The status bar after an Ethernet instrument was lost and nothing reconnects.
        {"main-eth-lost",
         [](MainWindow *w) -> QWidget * {
             w->deviceInfoWidget()->updateDeviceInfo(Core::DeviceInfo());
             w->deviceInfoWidget()->setDeviceStateText(QStringLiteral("Disconnected ETH 192.0.2.20:5000"));
             return w;
         },
         [](MainWindow *w) {
             Core::IDevice *device = Core::DeviceManager::currentDevice();
             w->deviceInfoWidget()->updateDeviceInfo(device ? device->deviceInfo() : Core::DeviceInfo());
         }},
        // An open instrument that stopped answering, at the widths of the laptop
        // screens: the message gives way, the link and the temperature stay.
        {"main-not-responding-1280", [](MainWindow *w) { return showNotResponding(w, 1280); }, leaveNotResponding},
        {"main-not-responding-1024", [](MainWindow *w) { return showNotResponding(w, 1024); }, leaveNotResponding},
        {"common-strip",
         [](MainWindow *w) -> QWidget * {
             Core::Internal::CommonPanel *strip = w->commonPanel();
             strip->setLevelUnlevelActive(true);
             strip->setRmsPowerDisplay(true, -12.5);
             return strip;
         },
         [](MainWindow *w) {
             w->commonPanel()->setLevelUnlevelActive(false);
             w->commonPanel()->setRmsPowerDisplay(false, 0); // the views after it show no output
         }},
        // RF on in a hang, its switch not known; MOD on, not answered yet.
        {"common-strip-marks",
         [](MainWindow *w) -> QWidget * {
             modTileWasEnabled = w->commonPanel()->findChild<QWidget *>(QStringLiteral("btnMod"))->isEnabled();
             w->commonPanel()->setModButtonEnabled(true); // as on a page with a baseband
             markSwitchTile(w, "btnRf", "unknown", "UNKNOWN");
             markSwitchTile(w, "btnMod", "pending", "PENDING");
             return w->commonPanel();
         },
         [](MainWindow *w) {
             w->commonPanel()->setModButtonEnabled(modTileWasEnabled);
             if (auto *session = Core::Internal::TxSessionService::instance())
                 emit session->switchReadingsChanged(); // the strip reads the session again
         }},
        {"common-strip-two-rows",
         [](MainWindow *w) -> QWidget * {
             w->commonPanel()->applyLayoutMode(Core::Internal::CommonPanelLayoutMode::TwoRows);
             return w->commonPanel();
         },
         [](MainWindow *w) { w->commonPanel()->applyLayoutMode(Core::Internal::CommonPanelLayoutMode::SingleRow); }},
        {"page-step-sweep", [](MainWindow *w) -> QWidget * { w->showSweepPage(); return page(w, w->sweepPanel()); }, {}},
        {"page-step-sweep-level",
         [](MainWindow *w) -> QWidget * {
             w->sweepPanel()->restoreAnalogProfile({{"SweepType", 1}});
             w->showSweepPage();
             return page(w, w->sweepPanel());
         },
         [](MainWindow *w) { w->sweepPanel()->resetToDefault(); }},
        {"page-step-sweep-list",
         [](MainWindow *w) -> QWidget * {
             Sweep::StepSweepPanel *panel = w->sweepPanel();
             panel->restoreAnalogProfile({{"SweepType", 2}});
             panel->restoreListModeProfile({{"FreqList", QVariantList{1e9, 1.5e9, 2.25e9, 3e9}},
                                            {"PowerList", QVariantList{-20, -15.5, -10, -5}},
                                            {"TimeList", QVariantList{0.001, 0.002, 0.005, 0.01}},
                                            {"DwellTimeMode", 1}, {"RangeFrom", 1}, {"RangeTo", 4}});
             panel->setBtnEnabledChecked(true);
             w->showSweepPage();
             return page(w, panel);
         },
         [](MainWindow *w) { w->sweepPanel()->resetToDefault(); }},
        {"page-general-settings",
         [](MainWindow *w) -> QWidget * { return w->deviceSettingPanel() ? (w->showDeviceSettingPage(), w) : nullptr; }, {}},
        {"dialog-brightness",
         [](MainWindow *w) -> QWidget * { return w->showBrightnessSettingDialog(), w->brightnessDialog(); },
         [](MainWindow *w) { w->brightnessDialog()->hide(); }},
        {"dialog-release-notes", [](MainWindow *w) -> QWidget * { return w->releaseNotesDialog(); }, {}},
        {"dialog-about", [](MainWindow *w) -> QWidget * { return w->showAboutDialog(), w->aboutDialog(); }, [](MainWindow *w) { w->aboutDialog()->hide(); }},
        {"dialog-eth-connect", [](MainWindow *w) -> QWidget * { w->deviceController()->openEthConnectDialog(); return w->deviceController()->connectDialog(); }, [](MainWindow *w) { w->deviceController()->connectDialog()->close(); }},
        {"dialog-preference",
         [](MainWindow *w) -> QWidget * {
             Core::ActionManager::command(Utils::Id("Kestrava.Action.Preference"))->action()->trigger();
             return w->preferenceDialog();
         },
         [](MainWindow *w) { w->preferenceDialog()->hide(); }},
        {"dialog-gpio",
         [](MainWindow *w) -> QWidget * {
             // The emulated model may offer no pins: then eight are pictured.
             if (QAction *gpio = w->gpioAction())
                 gpio->trigger();
             if (w->gpioDialog()->pinCount() == 0)
                 w->gpioDialog()->setGpioState(8, 0xa5);
             w->gpioDialog()->show();
             return w->gpioDialog();
         },
         [](MainWindow *w) { w->gpioDialog()->hide(); }},
        {"overlay-lock",
         [](MainWindow *w) -> QWidget * { w->lockWidget()->setLocked(true); return w; },
         [](MainWindow *w) { w->lockWidget()->setLocked(false); }},
        {"dialog-exit-question",
         [](MainWindow *w) -> QWidget * {
             w->setShowExitDialog(true);
             w->close();
             return w->exitQuestion();
         },
         [](MainWindow *w) {
             if (Controls::MessageDialog *question = w->exitQuestion())
                 question->reject();
         }},
        // The question open with RF on when the instrument stops answering: its text
        // grows to the warning while it is shown.
        {"dialog-exit-question-warning",
         [](MainWindow *w) -> QWidget * {
             setRf(1);
             w->setShowExitDialog(true);
             w->close();
             Controls::MessageDialog *question = w->exitQuestion();
             if (!question || !waitFor([w] { return w->exitQuestionChecked(); }, 15000))
                 return nullptr;
             const QString plain = question->text();
             instrumentServer->setFrozen(true);
             if (!waitFor([&] { return question->text() != plain; }, 15000))
                 return nullptr;
             return question;
         },
         [](MainWindow *w) {
             if (Controls::MessageDialog *question = w->exitQuestion())
                 question->reject();
             instrumentServer->setFrozen(false);
             // Answering again before the next view is pictured.
             waitFor([] { return instrumentServer->idle(); }, 15000);
             setRf(0);
         }},
        {"minibar-collapsed", [](MainWindow *) -> QWidget * { return showMiniBar(RemoteMiniBarWindow::Collapsed); },
         [](MainWindow *) { miniBarWindow->hideMiniBar(); }},
        {"minibar-expanded", [](MainWindow *) -> QWidget * { return showMiniBar(RemoteMiniBarWindow::Expanded); },
         [](MainWindow *) { miniBarWindow->hideMiniBar(); }},
        // As the main window's tiles read: RF not known, MOD not answered yet.
        {"minibar-marks",
         [](MainWindow *) -> QWidget * {
             RemoteMiniBarWindow *window = showMiniBar(RemoteMiniBarWindow::Expanded);
             window->applySnapshot(readingMiniBarSnapshot(2, "unknown", "pending"));
             return window;
         },
         [](MainWindow *) {
             miniBarWindow->applySnapshot(readingMiniBarSnapshot(3, "on", "on"));
             miniBarWindow->hideMiniBar();
         }},
        {"minibar-sweep-popup",
         [](MainWindow *) -> QWidget * {
             RemoteMiniBarWindow *window = showMiniBar(RemoteMiniBarWindow::Expanded);
             window->onSweepClicked();
             return window->sweepDialog();
         },
         [](MainWindow *) { miniBarWindow->hideMiniBar(); }},
        {"minibar-mod-menu",
         [](MainWindow *) -> QWidget * {
             showMiniBar(RemoteMiniBarWindow::Expanded)->onModClicked();
             return miniBarWindow->modMenu();
         },
         [](MainWindow *) { miniBarWindow->hideMiniBar(); }},
        // The MOD menu as it opens on the screen, the minibar low on it: run on a display
        // of a laptop's size to see it there.
        {"minibar-mod-menu-on-screen",
         [](MainWindow *) -> QWidget * {
             RemoteMiniBarWindow *window = showMiniBar(RemoteMiniBarWindow::Expanded);
             const QRect screen = window->availableGeometryAt(QPoint(-1, -1));
             window->setAnchorFromTopRight(QPoint(screen.right() - 24, screen.bottom() - 200));
             window->onModClicked();
             return window->modMenu();
         },
         [](MainWindow *) { miniBarWindow->hideMiniBar(); }},
        {"minibar-mod-popup",
         [](MainWindow *) -> QWidget * {
             RemoteMiniBarWindow *window = showMiniBar(RemoteMiniBarWindow::Expanded);
             window->onModClicked();
             QMenu *menu = window->modMenu();
             if (!menu || menu->actions().isEmpty())
                 return nullptr;
             // A form editor: the AM kind when the application offers it.
             QAction *pick = menu->actions().constFirst();
             for (QAction *action : menu->actions()) {
                 if (action->data().toString() == QLatin1String("AM"))
                     pick = action;
             }
             pick->trigger();
             return window->modDialog();
         },
         [](MainWindow *) { miniBarWindow->hideMiniBar(); }},
    };
    // The Playback page with a path longer than the page is wide: shortened in the
    // middle, the window as wide as before.
    list.append({QStringLiteral("business-playback-long-path"),
                 [](MainWindow *w) -> QWidget * {
                     Core::IBusiness *playback = Core::BusinessManager::getBusinessByName(QStringLiteral("Playback"));
                     if (!playback || longPathArbFile.isEmpty())
                         return nullptr;
                     showArbFile(longPathArbFile);
                     Core::BusinessManager::setCurrentEntryBusiness(playback);
                     return page(w, playback->controlPanel());
                 },
                 [](MainWindow *) { showArbFile(arbFile); }});
    // The streaming page while it streams, and the same at the smallest window the
    // program allows: every field of the status bar stays in sight.
    list.append({QStringLiteral("business-streaming-streaming"), showStreaming, {}});
    list.append({QStringLiteral("business-streaming-streaming-smallest"),
                 [](MainWindow *w) -> QWidget * {
                     QWidget *shown = showStreaming(w);
                     w->resize(w->minimumSizeHint());
                     settle(100);
                     return shown;
                 },
                 [](MainWindow *w) {
                     stopStreaming(w);
                     w->resize(1280, 800);
                 }});
    // One page per output mode that has one.
    const QList<Core::IBusiness *> businesses = Core::BusinessManager::registeredEntryBusinesses();
    for (Core::IBusiness *business : businesses) {
        if (!business->controlPanel())
            continue;
        list.append({QStringLiteral("business-") + fileSafe(business->name()),
                     [business](MainWindow *w) -> QWidget * {
                         if (Core::BusinessManager::hasEntryHost())
                             Core::BusinessManager::setCurrentEntryBusiness(business);
                         // A page that lists a folder (the WAV browser) reads it in the
                         // background: pictured once it is listed.
                         QWidget *panel = business->controlPanel();
                         if (!waitFor([panel] { return !panel->property("listing").toBool(); }, 10000))
                             std::fprintf(stderr, "screens: %s did not finish listing\n", qPrintable(business->name()));
                         return page(w, panel);
                     },
                     {}});
    }
    // The minibar helper's editor of each output mode that has one, fed with the
    // business's own settings as a snapshot would carry them.
    for (Core::IBusiness *business : businesses) {
        const QString kind = resolveEditorKind(business->remoteEditorKind(), business->name());
        if (std::unique_ptr<RemoteModEditor> probe(createRemoteModEditor(kind, nullptr)); !probe)
            continue;
        auto host = std::make_shared<QPointer<RemoteModEditorHost>>();
        list.append({QStringLiteral("minibar-editor-") + fileSafe(business->name()),
                     [business, host](MainWindow *) -> QWidget * {
                         if (!*host) {
                             *host = new RemoteModEditorHost;
                             (*host)->setAttribute(Qt::WA_DeleteOnClose);
                             (*host)->setAutoFillBackground(true);
                         }
                         // On the theme's background, as the popup that hosts it shows it.
                         QPalette palette = (*host)->palette();
                         palette.setColor(QPalette::Window, Controls::ThemeManager::instance()->backgroundColor());
                         (*host)->setPalette(palette);
                         (*host)->setBusiness(business->name(), business->name(), business->fullName(),
                                              QJsonObject::fromVariantMap(business->getProfile()),
                                              business->remoteEditorKind(), business->remoteEditorState(), 1, false);
                         (*host)->resize(520, qMax((*host)->sizeHint().height(), 120));
                         (*host)->show();
                         return host->data();
                     },
                     [host](MainWindow *) {
                         if (*host)
                             (*host)->hide();
                     }});
    }
    list.append({QStringLiteral("dialog-multitone-spectrum"),
                 [](MainWindow *) -> QWidget * { return showViewerDialog(multitoneSpectrum); },
                 [](MainWindow *) { hideViewerDialog(multitoneSpectrum); }});
    // The digital waveform viewer, one picture per tab.
    const char *viewerTabs[] = {"iq", "spectrum", "constellation"};
    for (int tab = 0; tab < 3; ++tab) {
        list.append({QStringLiteral("dialog-digital-viewer-") + QLatin1String(viewerTabs[tab]),
                     [tab](MainWindow *) -> QWidget * {
                         QDialog *dialog = showViewerDialog(digitalViewer);
                         auto *tabs = dialog ? dialog->findChild<QTabWidget *>(
                                                   QStringLiteral("digitalSpectrumTabWidget"))
                                             : nullptr;
                         if (tabs)
                             tabs->setCurrentIndex(tab);
                         return dialog;
                     },
                     [](MainWindow *) { hideViewerDialog(digitalViewer); }});
    }
    list.append({QStringLiteral("keypad-external-reference-refused"),
                 [](MainWindow *w) {
                     return showTypedKeypad(w, "RefClockFrequency", "refClockFreqBtn", QStringLiteral("50"), "unit_GHz");
                 },
                 closeTypedKeypad});
    list.append({QStringLiteral("keypad-symbol-count-fraction"),
                 [](MainWindow *w) {
                     return showTypedKeypad(w, "Ofdm_SymbolCount", "btnSymbolCount", QStringLiteral("2.5"), "key_enter");
                 },
                 closeTypedKeypad});
    list.append({QStringLiteral("keypad-playback-rate-refused"),
                 [](MainWindow *w) {
                     return showTypedKeypad(w, "Arb_SampleRate", "btnSampleRate", QStringLiteral("0"), "key_enter");
                 },
                 closeTypedKeypad});
    list.append({QStringLiteral("keypad-pn-refused"),
                 [](MainWindow *w) {
                     return showTypedKeypad(w, "Digital_PN", "pn", QStringLiteral("2147483648"), "key_enter");
                 },
                 closeTypedKeypad});
    return list;
}

// A page pictured on its own stands on the window's background, as it would in the window.
QImage picture(QWidget *widget)
{
    // A panel no page has adopted yet is a window of its own, but still a page.
    const bool page = qobject_cast<Core::Panel *>(widget) && !widget->isVisible();
    if (!page && (widget->isWindow() || widget->isVisible()))
        return widget->grab().toImage();
    QPixmap pixmap(widget->size());
    pixmap.fill(Controls::ThemeManager::instance()->backgroundColor());
    widget->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    return pixmap.toImage();
}

// Nothing to see: no pixels, or all of them one colour.
QString emptiness(const QImage &image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return QStringLiteral("zero-sized");
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return {};
        }
    }
    return QStringLiteral("empty (one colour)");
}

// The WAV browser shows a folder of its own with a few files instead of the program's
// data folder.
void fillBrisalData(const QString &folder)
{
    PropertySystem::PropertyManager *manager = PropertySystem::PropertyManager::instance();
    PropertySystem::IProperty *data = manager ? manager->getProperty(QStringLiteral("BrisalData")).data() : nullptr;
    if (!data)
        return;
    QDir(folder).mkpath(QStringLiteral("recordings"));
    QVector<qint16> words;
    for (int k = 0; k < 4000; ++k)
        words << qint16((k * 37) % 20000) << qint16(-(k * 53) % 20000);
    for (const char *name : {"tone_1MHz.wav", "burst_short.wav", "ramp.WAV", "recordings/field_capture.wav"})
        WavFixtures::writeFile(QDir(folder).filePath(QLatin1String(name)), WavFixtures::plainIqWav(1000000, words));
    data->setValue(folder);
    // The window built the browser at start-up, on the program's data folder: it goes to
    // this one as a restored profile takes it there.
    if (Core::IBusiness *brisal = Core::BusinessManager::getBusinessByName(QStringLiteral("Brisal"))) {
        QMap<QString, QVariant> profile = brisal->getProfile();
        profile.insert(QStringLiteral("currentPath"), folder);
        brisal->setProfile(profile);
    }
}

int fail(const char *message)
{
    std::fprintf(stderr, "screens: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen unless a platform is chosen: under Xvfb, the views that stand on the
    // screen show it at the display's size.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Started as after an update, so the release notes show too.
    std::vector<char *> args(argv, argv + argc);
    char updateCompleted[] = "--UpdateCompleted";
    args.push_back(updateCompleted);
    int count = int(args.size());
    QApplication app(count, args.data());
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("Kestrava"));

    QStringList arguments = QCoreApplication::arguments().mid(1);
    arguments.removeOne(QLatin1String(updateCompleted));
    // The views in another language, with its texts from the shipped translation table.
    QString language;
    if (arguments.size() == 3 && arguments.first() == QLatin1String("--language")) {
        language = arguments.at(1);
        arguments = arguments.mid(2);
    }
    if (arguments.size() != 1 || arguments.first().startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: screens [--language NAME] OUTPUT_FOLDER\n");
        return 2;
    }
    // As the program does, English included: it takes the display forms of keys.
    auto *translator = new Utils::Translator(&app);
    if (!language.isEmpty() && !translator->setCurrentLanguage(language))
        return fail("the language has no texts in the translation table");
    if (!translator->loadFile(Utils::Translator::tablePath(), translator->currentLanguage()))
        return fail("the language has no texts in the translation table");
    QCoreApplication::installTranslator(translator);
    const QString outputFolder = QDir(arguments.first()).absolutePath();
    if (!QDir().mkpath(outputFolder))
        return fail("cannot create the output folder");

    QTemporaryDir temp;
    if (!temp.isValid())
        return fail("no temporary folder");
    TestSupport::EmulatedApplication application;
    const QString startProblem = application.start(
            temp.path(), QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("plugins")));
    instrumentServer = &application.server();
    int failures = 0;
    [&] {
        if (!startProblem.isEmpty()) {
            failures += fail(qPrintable(startProblem));
            return;
        }
        MainWindow *window = MainWindow::instance();
        // Until its frame settles the window is fitted back into the screen at each
        // resize, which would undo this one.
        if (!waitFor([window] { return !window->settlingIntoTheScreen(); }, 10000)) {
            failures += fail("the main window did not settle into the screen");
            return;
        }
        window->resize(1280, 800);
        fillBrisalData(temp.filePath(QStringLiteral("BrisalData")));
        loadArbFile(temp.filePath(QStringLiteral("ArbData")));
        writeStreamFile(temp.filePath(QStringLiteral("StreamData")));
        const QList<View> list = views();
        QStringList notWritten;
        const int themes[] = {int(Controls::ThemeManager::Dark), int(Controls::ThemeManager::Light)};
        for (const int theme : themes) {
            // The style sheet first: changing it resets icons that follow the theme.
            app.setStyleSheet(Controls::ThemeManager::instance()->styleSheet(theme));
            Controls::ThemeManager::instance()->setTheme(theme);
            const QString themeName = Controls::ThemeManager::instance()->currentThemeString().toLower();
            for (const View &view : list) {
                const QString viewName = view.name + QLatin1Char('-') + themeName;
                // Guarded: a view may delete itself while the events settle (a keypad
                // that closes itself); it is then named instead of pictured.
                const QPointer<QWidget> widget = view.show(window);
                if (!widget) {
                    std::fprintf(stderr, "screens: view %s did not show\n", qPrintable(viewName));
                    notWritten << viewName;
                    continue;
                }
                settle(250);
                const QImage image = widget ? picture(widget) : QImage();
                const QString problem = widget ? emptiness(image) : QStringLiteral("deleted before it was pictured");
                const QString file = QDir(outputFolder).filePath(viewName + ".png");
                if (!problem.isEmpty()) {
                    std::fprintf(stderr, "screens: view %s is %s\n", qPrintable(viewName), qPrintable(problem));
                    notWritten << viewName;
                } else if (!image.save(file)) {
                    std::fprintf(stderr, "screens: view %s: cannot write %s\n", qPrintable(viewName),
                                 qPrintable(file));
                    notWritten << viewName;
                } else {
                    std::printf("wrote %s (%dx%d)\n", qPrintable(file), image.width(), image.height());
                }
                if (view.leave)
                    view.leave(window);
                settle(50);
            }
        }
        const int meant = int(list.size() * std::size(themes));
        std::printf("%d of %d views written\n", meant - int(notWritten.size()), meant);
        if (!notWritten.isEmpty()) {
            std::fprintf(stderr, "screens: not written: %s\n", qPrintable(notWritten.join(QStringLiteral(", "))));
            failures += int(notWritten.size());
        }
    }();

    miniBarWindow.reset();
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
