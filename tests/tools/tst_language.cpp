// The application and the minibar helper in Simplified Chinese, with the translation
// table the build ships: every page and the minibar show their texts translated.

#include "buildfolders.h"
#include "emulatedapplication.h"
#include "minibarsnapshot.h"
#include "signalwait.h"
#include "wholetexts.h"

#include <core/businesses/businessmanager.h>
#include <core/devicemanager/devicemanager.h>
#include <core/businesses/ibusiness.h>
#include <core/panels/devicesettingpanel.h>
#include <core/shell/aboutdialog.h>
#include <core/shell/ethconnectdialog.h>
#include <core/shell/mainwindow.h>
#include <core/shell/mainwindowdevicecontroller.h>
#include <core/shell/mainwindowsettingscontroller.h>
#include <core/shell/preferencedialog.h>
#include <core/sweep/stepsweeppanel.h>
#include <core/txpipeline/txpipelinekinds.h>
#include <core/txpipeline/txsessionservice.h>

#include <business/propertybindinghelper.h>
#include <business/propertymanager.h>
#include <controls/enumtextbutton.h>
#include <controls/messagedialog.h>
#include <controls/touchnumkeyboard.h>
#include <utils/translator.h>

#include <remoteminibarwindow.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <memory>

using Core::Internal::MainWindow;

namespace {

const char kChinese[] = "\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87";

void addMenuTexts(const QList<QAction *> &actions, QStringList *texts)
{
    for (QAction *action : actions) {
        if (!action->isVisible() || action->isSeparator())
            continue;
        texts->append(action->text());
        if (QMenu *menu = action->menu())
            addMenuTexts(menu->actions(), texts);
    }
}

// The texts a user reads on a widget and what is shown inside it.
QStringList shownTexts(QWidget *root)
{
    QStringList texts;
    if (root->isWindow())
        texts << root->windowTitle();
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : qAsConst(widgets)) {
        if (widget != root && !widget->isVisibleTo(root))
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        if (auto *enumButton = qobject_cast<EnumTextButton *>(widget))
            texts << enumButton->titleText();
        if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        }
        if (auto *tabs = qobject_cast<QTabBar *>(widget)) {
            for (int i = 0; i < tabs->count(); ++i)
                texts << tabs->tabText(i);
        }
        if (auto *table = qobject_cast<QTableWidget *>(widget)) {
            for (int i = 0; i < table->columnCount(); ++i) {
                if (QTableWidgetItem *item = table->horizontalHeaderItem(i))
                    texts << item->text();
            }
        }
        if (auto *bar = qobject_cast<QMenuBar *>(widget))
            addMenuTexts(bar->actions(), &texts);
        if (auto *menu = qobject_cast<QMenu *>(widget))
            addMenuTexts(menu->actions(), &texts);
        if (auto *list = qobject_cast<QListWidget *>(widget)) {
            for (int i = 0; i < list->count(); ++i) {
                if (!list->item(i)->isHidden())
                    texts << list->item(i)->text();
            }
        }
    }
    texts.removeAll(QString());
    texts.removeDuplicates();
    return texts;
}

bool isChinese(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; });
}

// A text the program words, as opposed to a value it shows (a number with its unit, a
// version, an address, a file): it has letters and no digit.
bool isWording(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetter(); })
           && std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); });
}

// The wording of a box or dialog of its own (title, labels, buttons, column heads), not
// what it lists (folders, files, filters).
QStringList dialogWording(QWidget *dialog)
{
    QStringList texts{dialog->windowTitle()};
    const QList<QWidget *> widgets = dialog->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!widget->isVisibleTo(dialog))
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        auto *header = qobject_cast<QHeaderView *>(widget);
        if (header && header->orientation() == Qt::Horizontal && header->model()) {
            for (int i = 0; i < header->count(); ++i) {
                if (!header->isSectionHidden(i))
                    texts << header->model()->headerData(i, Qt::Horizontal).toString();
            }
        }
    }
    texts.removeAll(QString());
    return texts;
}

// Fails naming every text of the dialog that is worded in English only.
void verifyNoEnglish(const QString &view, QWidget *dialog)
{
    QVERIFY2(dialog, qPrintable(view));
    const QStringList texts = dialogWording(dialog);
    QStringList english;
    for (const QString &text : texts) {
        const bool latin = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetter() && c.unicode() < 0x80; });
        if (latin && !isChinese(text))
            english << text;
    }
    QVERIFY2(english.isEmpty(), qPrintable(view + QStringLiteral(" shows in English: ") + english.join(QStringLiteral(" | "))));
    QVERIFY2(std::any_of(texts.cbegin(), texts.cend(), isChinese),
             qPrintable(view + QStringLiteral(" shows nothing translated: ") + texts.join(QStringLiteral(" | "))));
}

// The box the window shows for a message the device side posts.
Controls::MessageDialog *postedBox(Core::MessageLevel level, const QString &title, const QString &text)
{
    Core::DeviceManager::postMessage(level, title, text);
    Controls::MessageDialog *shown = nullptr;
    const bool found = TestSupport::waitFor([&] {
        const QList<Controls::MessageDialog *> boxes = MainWindow::instance()->findChildren<Controls::MessageDialog *>();
        for (Controls::MessageDialog *box : boxes) {
            if (box->isVisible() && box->text() == text)
                shown = box;
        }
        return shown != nullptr;
    }, 10000);
    return found ? shown : nullptr;
}

} // namespace

class tst_Language : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pagesShowTheirTextsTranslated_data();
    void pagesShowTheirTextsTranslated();
    void minibarShowsItsTextsTranslated();
    void everyShownTextHasAnEntry();
    void dialogsShowNoEnglish();
    void refusalsAndRatesReadInChinese();
    void exitQuestionWarnsInChinese();
    void everyTextIsWholeAtTheMinimumWidth();

private:
    // The user's views: the window with its mode list, each output mode's page, the
    // sweep and settings pages, and the minibar with its popups and the editor of
    // every mode.
    QList<QPair<QString, QWidget *>> visitViews(RemoteMiniBarWindow *minibar);

    // Fails for a text the table translates that is shown as it stands in English, and
    // for a view that shows nothing translated. A window title given as untranslated is
    // shown as it stands by design.
    void verifyTranslated(const QString &view, QWidget *widget, const QString &untranslatedTitle = QString());

    Utils::Translator *m_translator = nullptr;
    QTemporaryDir m_folder;
    std::unique_ptr<TestSupport::EmulatedApplication> m_application;
};

void tst_Language::initTestCase()
{
    // As the program does at start with the language stored by its language menu.
    m_translator = new Utils::Translator(qApp);
    QVERIFY(m_translator->setCurrentLanguage(QString::fromUtf8(kChinese)));
    QVERIFY(m_translator->loadFile(Utils::Translator::tablePath(), QString::fromUtf8(kChinese)));
    QVERIFY(!m_translator->isEmpty());
    QCoreApplication::installTranslator(m_translator);
    QCOMPARE(tr("Frequency"), QStringLiteral("频率"));
    // Qt's own texts, from the translations folder beside the program.
    auto *qtTexts = new QTranslator(qApp);
    QVERIFY(m_translator->loadQtTranslation(qtTexts, TestSupport::builtPath(QStringLiteral(KESTRAVA_BIN_DIR "/translations"))));
    QCoreApplication::installTranslator(qtTexts);

    QVERIFY(m_folder.isValid());
    m_application = std::make_unique<TestSupport::EmulatedApplication>();
    const QString problem = m_application->start(m_folder.path(), TestSupport::builtPath(QStringLiteral(KESTRAVA_PLUGIN_DIR)));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The window as it stays once the instrument has taken the first request, whenever
    // that comes: the title then names the applied pipeline.
    QTRY_VERIFY_WITH_TIMEOUT(Core::Internal::TxSessionService::instance()
                                     && Core::Internal::TxSessionService::instance()->hasAppliedRequest(),
                             15000);
}

void tst_Language::cleanupTestCase()
{
    m_application.reset();
}

void tst_Language::verifyTranslated(const QString &view, QWidget *widget, const QString &untranslatedTitle)
{
    QVERIFY2(widget, qPrintable(view));
    QStringList texts = shownTexts(widget);
    if (!untranslatedTitle.isEmpty() && widget->windowTitle() == untranslatedTitle)
        texts.removeOne(untranslatedTitle);
    QStringList english;
    for (const QString &text : texts) {
        const QString translation = m_translator->translate(nullptr, text.toUtf8().constData());
        if (!translation.isEmpty() && translation != text)
            english << text;
    }
    QVERIFY2(english.isEmpty(), qPrintable(view + QStringLiteral(" shows in English: ") + english.join(" | ")));
    QVERIFY2(std::any_of(texts.cbegin(), texts.cend(), isChinese),
             qPrintable(view + QStringLiteral(" shows nothing translated: ") + texts.join(" | ")));
}

void tst_Language::pagesShowTheirTextsTranslated_data()
{
    QTest::addColumn<QString>("business"); // empty: one of the window's own views
    QTest::newRow("window") << QString();
    QTest::newRow("sweep") << QString();
    QTest::newRow("settings") << QString();
    QTest::newRow("preference") << QString();
    QTest::newRow("eth connect") << QString();
    QTest::newRow("about") << QString();
    const QList<Core::IBusiness *> businesses = Core::BusinessManager::registeredEntryBusinesses();
    for (Core::IBusiness *business : businesses) {
        if (business->controlPanel())
            QTest::newRow(qPrintable(QStringLiteral("page ") + business->name().simplified())) << business->name();
    }
}

void tst_Language::pagesShowTheirTextsTranslated()
{
    QFETCH(QString, business);
    MainWindow *window = MainWindow::instance();
    QVERIFY(window);
    const QString view = QString::fromLatin1(QTest::currentDataTag());
    QWidget *shown = nullptr;
    QString untranslatedTitle;
    if (!business.isEmpty())
        shown = Core::BusinessManager::getBusinessByName(business)->controlPanel();
    else if (view == "window") {
        shown = window;
        // The applied pipeline's name, which the title shows as it stands.
        untranslatedTitle = QString::fromLatin1(Core::toString(Core::Internal::TxSessionService::instance()->appliedPipeline()));
    }
    else if (view == "sweep")
        shown = window->sweepPanel();
    else if (view == "settings")
        shown = window->deviceSettingPanel();
    else if (view == "preference")
        shown = window->preferenceDialog();
    else if (view == "eth connect") {
        window->deviceController()->openEthConnectDialog();
        shown = window->deviceController()->connectDialog();
    } else if (view == "about") {
        window->showAboutDialog();
        shown = window->aboutDialog();
    }
    verifyTranslated(view, shown, untranslatedTitle);
    if (auto *dialog = qobject_cast<QDialog *>(shown))
        dialog->hide();
}

void tst_Language::minibarShowsItsTextsTranslated()
{
    RemoteMiniBarWindow minibar(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
    minibar.applySnapshot(TestSupport::miniBarSnapshot());
    minibar.setMode(RemoteMiniBarWindow::Expanded);
    verifyTranslated(QStringLiteral("minibar"), &minibar);

    minibar.onSweepClicked();
    verifyTranslated(QStringLiteral("minibar sweep popup"), minibar.sweepDialog());

    minibar.onModClicked();
    QMenu *menu = minibar.modMenu();
    QVERIFY(menu && !menu->actions().isEmpty());
    for (QAction *action : menu->actions()) {
        if (action->data().toString() == QLatin1String("AM"))
            action->trigger();
    }
    verifyTranslated(QStringLiteral("minibar AM editor"), minibar.modDialog());
    minibar.prepareForExit();
}

QList<QPair<QString, QWidget *>> tst_Language::visitViews(RemoteMiniBarWindow *minibar)
{
    MainWindow *window = MainWindow::instance();
    QList<QPair<QString, QWidget *>> views{{QStringLiteral("window"), window},
                                           {QStringLiteral("sweep"), window->sweepPanel()},
                                           {QStringLiteral("settings"), window->deviceSettingPanel()}};
    const QList<Core::IBusiness *> businesses = Core::BusinessManager::registeredEntryBusinesses();
    for (Core::IBusiness *business : businesses) {
        if (business->controlPanel())
            views.append({QStringLiteral("page ") + business->name().simplified(), business->controlPanel()});
    }
    minibar->applySnapshot(TestSupport::miniBarSnapshot());
    minibar->setMode(RemoteMiniBarWindow::Expanded);
    views.append({QStringLiteral("minibar"), minibar});
    minibar->onSweepClicked();
    views.append({QStringLiteral("minibar sweep popup"), minibar->sweepDialog()});
    minibar->onModClicked();
    views.append({QStringLiteral("minibar MOD menu"), minibar->modMenu()});
    return views;
}

void tst_Language::everyShownTextHasAnEntry()
{
    RemoteMiniBarWindow minibar(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
    QStringList missing;
    auto check = [&](const QString &view, QWidget *widget) {
        QVERIFY2(widget, qPrintable(view));
        QStringList texts = shownTexts(widget);
        texts.removeAll(QCoreApplication::applicationName()); // the minibar's title: the program's name
        for (const QString &text : texts) {
            if (isWording(text) && !isChinese(text) && m_translator->translate(nullptr, text.toUtf8().constData()).isEmpty())
                missing << QStringLiteral("%1: \"%2\"").arg(view, QString(text).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
        }
    };
    const QList<QPair<QString, QWidget *>> views = visitViews(&minibar);
    for (const auto &view : views)
        check(view.first, view.second);
    // The editor of every mode in the minibar.
    const QList<QAction *> actions = minibar.modMenu()->actions();
    for (QAction *action : actions) {
        action->trigger();
        check(QStringLiteral("minibar editor ") + action->data().toString().simplified(), minibar.modDialog());
    }
    minibar.prepareForExit();
    missing.removeDuplicates();
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("%1 shown texts have no Simplified Chinese entry in the table:\n")
                                                   .arg(missing.size())
                                           + missing.join(QLatin1Char('\n'))));
}

// The boxes and the file dialog a user meets: their own texts and Qt's standard buttons,
// labels and column heads, all in the language.
void tst_Language::dialogsShowNoEnglish()
{
    MainWindow *window = MainWindow::instance();
    QVERIFY(window);

    window->close();
    QPointer<Controls::MessageDialog> question = window->exitQuestion();
    QVERIFY(question);
    QTRY_VERIFY(question->isVisible());
    verifyNoEnglish(QStringLiteral("exit question"), question);
    question->reject();
    QTRY_VERIFY(!question);
    QVERIFY(window->isVisible());

    // A failure the instrument reports, in the box the window shows for it.
    Core::IDevice::Level level = Core::IDevice::Error;
    const QString failure = Core::DeviceManager::currentDevice()->translateErrorCode(-8, level);
    QPointer<Controls::MessageDialog> error = postedBox(Core::MessageLevel::Error, QString(), failure);
    QVERIFY(error);
    verifyNoEnglish(QStringLiteral("error box"), error);
    error->reject();

    // The box that the device side posts when the instrument is back after a loss.
    QPointer<Controls::MessageDialog> reconnected = postedBox(
            Core::MessageLevel::Info,
            QCoreApplication::translate("Core::Internal::DeviceRuntimeProfileCoordinator", "Device Reconnected"),
            QCoreApplication::translate("Core::Internal::DeviceRuntimeProfileCoordinator",
                                        "Instrument reconnected: settings restored, RF output is off."));
    QVERIFY(reconnected);
    verifyNoEnglish(QStringLiteral("reconnect box"), reconnected);
    reconnected->reject();

    // The file dialog of "Restore Settings", looked at while it waits for the user.
    QString fileDialogProblem = QStringLiteral("no file dialog showed");
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        fileDialogProblem.clear();
        [&] { verifyNoEnglish(QStringLiteral("file dialog"), dialog); }();
        if (QTest::currentTestFailed())
            fileDialogProblem = QStringLiteral("see above");
        dialog->reject();
    });
    poll.start(20);
    window->settingsController()->restoreSettings();
    poll.stop();
    QVERIFY2(fileDialogProblem.isEmpty(), qPrintable(fileDialogProblem));
}

// While the instrument does not answer, the exit question warns that RF may stay on, in
// the language. Last: what the hang leaves behind is not looked at.
// What a user meets when an entry or a stream is refused, and the rates a keypad states
// where the instrument's rates have a gap: a translated frame around the device's words.
void tst_Language::refusalsAndRatesReadInChinese()
{
    PropertySystem::IProperty *rate =
            PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Arb_SampleRate")).data();
    QVERIFY(rate);
    QTRY_VERIFY(Core::DeviceManager::currentDeviceCapabilities().usable());
    std::unique_ptr<Controls::TouchNumKeyboard> keypad(PropertyBindingHelper::prepareNumericKeyBoard(rate, nullptr));
    QCOMPARE(keypad->findChild<QLabel *>(QStringLiteral("rangeLabel"))->text(),
             QStringLiteral("可播放 195.3125 kHz 至 200 MHz, 400 MHz"));

    // A minibar edit beyond the range.
    Core::IBusiness *playback = Core::BusinessManager::getBusinessByName(QStringLiteral("Playback"));
    QVERIFY(playback);
    QString refusal;
    QVERIFY(!playback->applyRemoteEditorAction(QStringLiteral("set-field"), {{"key", "SampleRate"}, {"value", 0.0}},
                                               &refusal));
    QCOMPARE(refusal, QStringLiteral("SampleRate 超出范围：0"));

    // Texts whose occasions a running program does not readily give.
    const char *const texts[] = {
        "Streaming stopped: the instrument refused the stream's configuration. RF stays on, unmodulated.",
        "Streaming stopped: the instrument refused the stream's configuration. RF and modulation are off.",
        "the temporary folder %1 is too long for a local socket (at most %2 bytes with the server name), and no "
        "short folder of this user's own could be used",
        "%1 apply failed: %2",
        "%1 apply failed; see device log for details",
        "The instrument refused the frequency %1; it keeps %2: %3",
        "The instrument refused the level %1; it keeps %2: %3",
        "The instrument refused the frequency %1 and the level %2; it keeps %3 and %4: %5",
        "Modulation was switched off; RF stays on, unmodulated: %1",
        "The output could not be switched on; RF and modulation are off: %1",
        "The output stopped; RF and modulation are off: %1",
        "RF stays on; the instrument did not take the output settings: %1",
        "RF stays off; the instrument did not take the output settings: %1",
        "RF is on: the instrument refused to switch its output off, and may keep it on after you exit.",
    };
    for (const char *text : texts) {
        const QString translation = m_translator->translate(nullptr, text);
        QVERIFY2(isChinese(translation), text);
        for (const QLatin1String marker : {QLatin1String("%1"), QLatin1String("%2")})
            QCOMPARE(translation.contains(marker), QString::fromLatin1(text).contains(marker));
    }
}

void tst_Language::exitQuestionWarnsInChinese()
{
    MainWindow *window = MainWindow::instance();
    // With RF on, the warning's occasion: the exit's switch-off may not reach the instrument.
    PropertySystem::IProperty *rf = PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF")).data();
    QVERIFY(rf);
    rf->setValue(1);
    emit rf->editingFinished();
    QTRY_VERIFY_WITH_TIMEOUT(Core::Internal::TxSessionService::instance()->outputMayBeOn(), TestSupport::kSetupWaitMs);
    m_application->instrument().injectFault({emulator::Fault::Drop, 0, 0, -1, 0});
    QTRY_VERIFY_WITH_TIMEOUT(!Core::DeviceManager::currentDeviceResponding(), 30000);
    window->close();
    QPointer<Controls::MessageDialog> question = window->exitQuestion();
    QVERIFY(question);
    const QString plain = question->text();
    m_application->instrument().clearFaults();
    QVERIFY2(plain.contains(QStringLiteral("无响应")), qPrintable(plain));
    verifyNoEnglish(QStringLiteral("exit question, instrument not answering"), question);
    question->reject();
    QTRY_VERIFY(!question);
}

// However narrow the user makes the window, no text reads cut in Chinese either.
void tst_Language::everyTextIsWholeAtTheMinimumWidth()
{
    const QStringList cut = WholeTexts::pagesCutAtTheMinimumWidth(Core::Internal::MainWindow::instance());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("\n"))));
}

QTEST_MAIN(tst_Language)

#include "tst_language.moc"
