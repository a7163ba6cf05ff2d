/*
 * Brings the helper from process start to its event loop, and returns a distinct exit status for
 * each step that can fail. The application object comes first, then fonts and translations, the
 * launch options, the connection, the window with its signal wiring, and last the announcement to
 * Core. From then on the client's signals drive the window and the window's edits go back through
 * the client. The loop ends when Core orders a shutdown or the connection drops.
 */
#include "helperstartup.h"

#include "minibarclient.h"
#include "remoteminibarwindow.h"

#include <minibarprotocol/minibarprotocol.h>
#include <utils/fileutils.h>
#include <utils/fonts.h>
#include <utils/translator.h>

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <QSettings>
#include <QTranslator>

namespace MinibarHelper {

namespace {

// A free function has no class to supply a translation context, so the context is fixed here;
// table entries for these texts must use the same one.
QString tr(const char *text)
{
    return QCoreApplication::translate("MinibarHelper", text);
}

// Both live until the process ends.
Utils::Translator *s_tableTranslator = nullptr;
QTranslator *s_qtTranslator = nullptr;

} // namespace

void loadHelperTranslations()
{
    const QSettings settings(Utils::FileUtils::configurationPath(QStringLiteral("Settings.ini")),
                             QSettings::IniFormat);
    // Without a stored language the helper runs in English.
    const QString language = settings.value(QStringLiteral("APP/Language"), QStringLiteral("English")).toString();

    // Created on the first call and reused by later ones, which load the language anew into the
    // same object.
    if (!s_tableTranslator)
        s_tableTranslator = new Utils::Translator;
    // A missing table leaves the texts in English; the helper starts all the same.
    s_tableTranslator->loadFile(Utils::Translator::tablePath(), language);
    s_tableTranslator->setCurrentLanguage(language);
    QCoreApplication::installTranslator(s_tableTranslator);

    if (!s_qtTranslator)
        s_qtTranslator = new QTranslator;
    s_tableTranslator->loadQtTranslation(s_qtTranslator);
    // Qt searches the translator installed last first, so Qt's own texts are looked up here before
    // the table.
    QCoreApplication::installTranslator(s_qtTranslator);
}

// The token goes out before READY, and a failed first write skips the second. A result of 0 means
// both lines were handed to the socket, not that Core has accepted them.
int announceToCore(MinibarClient &client, const QString &token)
{
    if (!client.sendAuth(token))
        return AuthNotWritten;
    if (!client.sendReady())
        return ReadyNotWritten;
    return 0;
}

// Each early return leaves before the event loop starts, with the status of the step that failed.
int runHelper(const QStringList &arguments)
{
    QCoreApplication::setApplicationName(MinibarHelperProtocol::helperApplicationName());
    const QIcon icon(QStringLiteral(":/App/Image/app_icon"));
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    // The window hides and shows many times; only Core ends the program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Utils::loadBundledFonts();
    // Loaded before the options are checked, so that the message below can appear in the user's
    // language.
    loadHelperTranslations();

    const MinibarHelperProtocol::HelperLaunchOptions options =
        MinibarHelperProtocol::parseHelperLaunchOptions(arguments);
    // This is the case of a user starting the helper by hand: the box explains it and blocks until
    // closed.
    if (!options.isValid()) {
        const QString name = QCoreApplication::applicationName();
        QMessageBox::information(nullptr, name, tr("%1 is started automatically by the main application.").arg(name),
                                 QMessageBox::Ok, QMessageBox::NoButton);
        return InvalidOptions;
    }

    MinibarClient client;
    if (!client.connectToServer(options.serverName, ConnectTimeoutMs))
        return NoConnection;

    // Hidden until Core asks for it; it exists before AUTH so an early SHOW finds it.
    // Declared after the client, so it is destroyed first.
    RemoteMiniBarWindow window;
    // Connected before anything is sent, so no answer from Core can arrive without a receiver.
    wireClientAndWindow(client, window);

    const int status = announceToCore(client, options.token);
    if (status != 0)
        return status;
    return QApplication::exec();
}

// Each lambda that uses the window has it as context object, so Qt drops the connection when the
// window is destroyed and the captured pointer is not used afterwards.
void wireClientAndWindow(MinibarClient &client, RemoteMiniBarWindow &window)
{
    MinibarClient *c = &client;
    RemoteMiniBarWindow *w = &window;
    QObject::connect(w, &RemoteMiniBarWindow::restoreRequested, c, &MinibarClient::requestRestore);
    QObject::connect(w, &RemoteMiniBarWindow::rfChangeRequested, c, &MinibarClient::requestRf);
    QObject::connect(w, &RemoteMiniBarWindow::centerChangeRequested, c, &MinibarClient::requestCenter);
    QObject::connect(w, &RemoteMiniBarWindow::levelChangeRequested, c, &MinibarClient::requestLevel);
    QObject::connect(w, &RemoteMiniBarWindow::sweepChangeRequested, c, &MinibarClient::requestSweep);
    QObject::connect(w, &RemoteMiniBarWindow::modChangeRequested, c, &MinibarClient::requestMod);

    // The anchor is set first, so the bar is already placed when it shows. A malformed position
    // arrives as (-1, -1).
    QObject::connect(c, &MinibarClient::showMiniBarRequested, w, [w](const QPoint &topRight) {
        w->setAnchorFromTopRight(topRight);
        w->showMiniBar();
    });
    QObject::connect(c, &MinibarClient::hideMiniBarRequested, w, &RemoteMiniBarWindow::hideMiniBar);
    QObject::connect(c, &MinibarClient::snapshotReceived, w, &RemoteMiniBarWindow::applySnapshot);
    QObject::connect(c, &MinibarClient::rfRequestResolved, w, &RemoteMiniBarWindow::onRfRequestResolved);
    QObject::connect(c, &MinibarClient::centerRequestResolved, w, &RemoteMiniBarWindow::onCenterRequestResolved);
    QObject::connect(c, &MinibarClient::levelRequestResolved, w, &RemoteMiniBarWindow::onLevelRequestResolved);
    QObject::connect(c, &MinibarClient::sweepRequestResolved, w, &RemoteMiniBarWindow::onSweepRequestResolved);
    QObject::connect(c, &MinibarClient::modEnabledRequestResolved, w,
                     &RemoteMiniBarWindow::onModEnabledRequestResolved);

    // Only logged: the window learns of a failed edit through the resolved signals above.
    QObject::connect(c, &MinibarClient::requestError, [](int requestId, const QString &code, const QString &message) {
        qWarning() << "Minibar helper request failed" << requestId << code << message;
    });
    QObject::connect(c, &MinibarClient::protocolError, [](const QString &message) {
        qWarning() << "Minibar helper protocol error:" << message;
    });
    QObject::connect(c, &MinibarClient::shutdownRequested, w, [w] {
        w->prepareForExit();
        w->close();
        QCoreApplication::quit();
    });
    // Losing Core ends the helper as well, so it does not stay behind without anyone to command
    // it.
    QObject::connect(c, &MinibarClient::disconnected, w, [w] {
        w->prepareForExit();
        QCoreApplication::quit();
    });
}

int helperMain(int argc, char *argv[])
{
    // High-DPI scaling has to be chosen before the application object exists; Qt ignores it later.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication app(argc, argv);
    return runHelper(QCoreApplication::arguments());
}

} // namespace MinibarHelper
