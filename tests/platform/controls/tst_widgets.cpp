/*
 * Checks a range of Controls widgets and helpers, each by itself: theming, icons, style sheets,
 * buttons, dialogs, the battery level, window moving, the overlay, notifications and image
 * inversion. The tests build their widgets locally, drive them with simulated clicks or direct
 * calls, and count signals with QSignalSpy. What they share is the ThemeManager singleton, which
 * cleanup() puts back to Dark. Effects that need the event loop are awaited with the QTRY macros,
 * while the others are checked right after the call and so must happen synchronously.
 */
#include <controls/battery.h>
#include <controls/deferredicon.h>
#include <controls/dialog.h>
#include <controls/filedialogs.h>
#include <controls/movetools.h>
#include <controls/notificationpopup.h>
#include <controls/overlaycontainer.h>
#include <controls/stylesheetonpolish.h>
#include <controls/enumtextbutton.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using Controls::Dialog;
using Controls::ThemeManager;

class TstWidgets : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function and data row, even a failed one, so a test that ends in the
    // Light theme does not pass it on to the next.
    void cleanup() { ThemeManager::instance()->setTheme(ThemeManager::Dark); }

    void themeSwitchChangesColoursAndIcons()
    {
        ThemeManager *theme = ThemeManager::instance();
        // Fixes the starting theme before the spy is attached, so that this call cannot add to the
        // signal count.
        theme->setTheme(ThemeManager::Dark);
        using Getter = QColor (ThemeManager::*)() const;
        // Pointers to the getters let the same ten colours be read once per theme and compared by
        // index with the values saved in dark.
        const Getter listColours[] = {
            &ThemeManager::listItemDefaultColor,  &ThemeManager::listItemDefaultTextColor,
            &ThemeManager::listItemHoverColor,    &ThemeManager::listItemHoverTextColor,
            &ThemeManager::listItemSelectedColor, &ThemeManager::listItemSelectedTextColor,
            &ThemeManager::listItemEnabledColor,  &ThemeManager::listItemEnabledTextColor,
            &ThemeManager::listItemDisabledColor, &ThemeManager::listItemDisabledTextColor,
        };
        QList<QColor> dark;
        for (Getter get : listColours)
            dark << (theme->*get)();
        const QString darkIcon = theme->getIconPath(ThemeManager::AppIcon);

        QSignalSpy changed(theme, &ThemeManager::themeChanged);
        theme->setTheme(ThemeManager::Light);
        // Setting the theme that is already current must emit nothing, so the two calls together
        // give one signal.
        theme->setTheme(ThemeManager::Light);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), int(ThemeManager::Light));
        QCOMPARE(theme->currentThemeString(), QStringLiteral("Light"));
        // Every list colour that is not white in both themes changes with the theme.
        int differing = 0;
        for (int i = 0; i < int(std::size(listColours)); ++i) {
            QVERIFY((theme->*listColours[i])().isValid());
            differing += (theme->*listColours[i])() != dark.at(i);
        }
        // Each differing colour adds 1. Of the ten, one may be the same in both themes, which
        // leaves at least nine.
        QVERIFY(differing >= 9);
        QVERIFY(theme->getIconPath(ThemeManager::AppIcon) != darkIcon);
        // A number that is no icon gives an empty path instead of some fallback icon.
        QVERIFY(theme->getIconPath(42).isEmpty());
        // styleSheet() takes the theme as an argument, so both sheets can be read while Light is
        // current.
        QVERIFY(!theme->styleSheet(ThemeManager::Dark).isEmpty());
        QVERIFY(theme->styleSheet(ThemeManager::Dark) != theme->styleSheet(ThemeManager::Light));
    }

    void iconsAndImagesLoadInBothThemes()
    {
        const ThemeManager *theme = ThemeManager::instance();
        for (int t : {int(ThemeManager::Dark), int(ThemeManager::Light)}) {
            // Relies on the icon values running without gaps from AppIcon to StepDownIcon. An icon
            // added after StepDownIcon is not covered until this bound moves. Passing t asks for
            // each theme's path without switching the theme.
            for (int i = ThemeManager::AppIcon; i <= ThemeManager::StepDownIcon; ++i)
                QVERIFY2(!QImage(theme->getIconPath(i, t)).isNull(), qPrintable(theme->getIconPath(i, t)));
        }
        for (const char *name : {"checkbox_checked", "checkbox_unchecked", "checkbox_checked_light",
                                 "checkbox_unchecked_light"}) {
            const QString path = QStringLiteral(":/Controls/Image/") + QLatin1String(name);
            // A QImage is null both when the resource is absent and when it cannot be decoded, so
            // this covers the file and its format.
            QVERIFY2(!QImage(path).isNull(), qPrintable(path));
        }
    }

    void deferredIconDrawsAsItsFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("svg") << QStringLiteral(":/Controls/Icon/app.svg");
        QTest::newRow("light svg") << QStringLiteral(":/Controls/Icon/close_light.svg");
        // No outcome is fixed for an absent file: the deferred icon just has to do whatever a
        // plain QIcon does with the same path.
        QTest::newRow("missing") << QStringLiteral(":/Controls/Icon/no_such_icon.svg");
    }

    void deferredIconDrawsAsItsFile()
    {
        QFETCH(QString, path);
        const QIcon deferred = Controls::deferredIcon(path);
        const QIcon direct(path);
        QCOMPARE(deferred.isNull(), direct.isNull());
        QCOMPARE(deferred.pixmap(QSize(28, 28)).toImage(), direct.pixmap(QSize(28, 28)).toImage());
        // As a button draws it.
        auto grabbed = [](const QIcon &icon) {
            QPushButton button;
            button.setIcon(icon);
            button.setIconSize(QSize(16, 16));
            button.resize(36, 36);
            return button.grab().toImage();
        };
        QCOMPARE(grabbed(deferred), grabbed(direct));
    }

    // The file is read when the icon is first drawn, not when it is made.
    void deferredIconReadsItsFileWhenDrawn()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("later.svg"));
        // The temporary directory is new, so the file does not exist yet at this point. An icon
        // that read its file on creation would miss the copy made on the next line.
        const QIcon deferred = Controls::deferredIcon(path);
        QFile::copy(QStringLiteral(":/Controls/Icon/app.svg"), path);
        const QImage drawn = deferred.pixmap(QSize(28, 28)).toImage();
        QVERIFY(!drawn.isNull());
        QCOMPARE(drawn, QIcon(path).pixmap(QSize(28, 28)).toImage());
    }

    // A sheet given before the widget's first polish waits for it, the last one given
    // wins, and the widget then looks as setStyleSheet makes it; once polished, at once.
    void styleSheetWaitsForThePolish()
    {
        // The page is never shown, so nothing polishes the label until the explicit call below.
        QWidget page;
        auto *label = new QLabel(QStringLiteral("text"), &page);
        Controls::setStyleSheetOnPolish(label, QStringLiteral("QLabel { color: #ff0000; }"));
        Controls::setStyleSheetOnPolish(label, QStringLiteral("QLabel { color: #00ff00; }"));
        // While the sheet waits, the label's own styleSheet() stays empty and the pending text can
        // be read through styleSheetOnPolish().
        QVERIFY(label->styleSheet().isEmpty());
        QCOMPARE(Controls::styleSheetOnPolish(label), QStringLiteral("QLabel { color: #00ff00; }"));
        // ensurePolished() goes on to the children, so the label is polished along with the page.
        page.ensurePolished();
        QCOMPARE(label->styleSheet(), QStringLiteral("QLabel { color: #00ff00; }"));
        // The palette shows that the sheet was really applied and not merely stored as text.
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 255, 0));
        Controls::setStyleSheetOnPolish(label, QStringLiteral("QLabel { color: #0000ff; }"));
        QCOMPARE(label->styleSheet(), QStringLiteral("QLabel { color: #0000ff; }"));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    }

    void enumButtonIgnoresDisabledOptions()
    {
        EnumTextButton button;
        button.resize(200, 60);
        button.show();
        // The third field marks an entry as disabled; entries that leave it out can be chosen.
        // Here values and rows coincide: 0, 1, 2.
        button.setEnums({{0, QStringLiteral("Sine")}, {1, QStringLiteral("Square"), false}, {2, QStringLiteral("Ramp")}});
        QVERIFY(button.setCurrentEnum(0));
        // A value that is not in the list is refused, and the current entry stays Sine.
        QVERIFY(!button.setCurrentEnum(99));
        QCOMPARE(button.labelText(), QStringLiteral("Sine"));
        // Attached after the calls to setCurrentEnum(), so the counts below come from the clicks
        // alone.
        QSignalSpy edited(&button, &EnumTextButton::currentItemEdited);

        // Opens the popup and clicks the middle of a row. The click goes to the viewport because
        // visualItemRect() is in viewport coordinates. A failing QVERIFY in here leaves only the
        // lambda: the test is marked as failed, but its remaining lines still run.
        auto clickEntry = [&](int row) {
            button.click();
            QVERIFY(button.popupWidget() && button.popupWidget()->isVisible());
            auto *list = button.popupWidget()->findChild<QListWidget *>();
            QVERIFY(list);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        };
        clickEntry(1);
        QCOMPARE(edited.count(), 0);
        QCOMPARE(button.currentEnumSpec().value, 0);
        // The refused click leaves the popup there, so it is closed by hand before clickEntry()
        // presses the button again.
        button.popupWidget()->close();

        clickEntry(2);
        QCOMPARE(edited.count(), 1);
        QCOMPARE(edited.at(0).at(0).toInt(), 2);
        QCOMPARE(button.labelText(), QStringLiteral("Ramp"));
        // An accepted choice also removes the popup, though perhaps only in a later turn of the
        // event loop. Waiting for that makes the next clickEntry() start without an old popup.
        QTRY_VERIFY(!button.popupWidget());

        button.setItemEnabled(1, true);
        clickEntry(1);
        QCOMPARE(edited.count(), 2);

        // New entries keep the current one when its value remains.
        button.setEnums({{1, QStringLiteral("Square")}, {3, QStringLiteral("Noise")}});
        QCOMPARE(button.labelText(), QStringLiteral("Square"));
        // The current value 1 is no longer among the entries, so the selection is dropped: index
        // -1 and an empty label, not a jump to Noise.
        button.setEnums({{3, QStringLiteral("Noise")}});
        QCOMPARE(button.currentIndex(), -1);
        QVERIFY(button.labelText().isEmpty());
    }

    void switchEmitsOnlyForUserChanges()
    {
        SwitchButton button;
        QSignalSpy changed(&button, &SwitchButton::statusChanged);
        // setStatus() is the silent way to change the state; trigger() and the clicks below report
        // a change through statusChanged.
        button.setStatus(true);
        QVERIFY(button.status());
        QCOMPARE(changed.count(), 0);
        button.trigger(true); // no change, no signal
        QCOMPARE(changed.count(), 0);
        button.offButton()->click();
        // The first click turns the switch off and emits; the second finds it off already and must
        // neither emit nor toggle it back, so the count is 1.
        button.offButton()->click();
        QVERIFY(!button.status());
        QCOMPARE(changed.count(), 1);
        button.click(); // the tile toggles
        QVERIFY(button.status());
        QCOMPARE(changed.count(), 2);
        // The signal carries the new state. Index 1 is the second signal, the one from the click
        // on the tile.
        QCOMPARE(changed.at(1).at(0).toBool(), true);
        QVERIFY(button.onButton()->isChecked() && !button.offButton()->isChecked());
    }

    void disabledSwitchLooksDisabled_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<bool>("on");
        for (const int theme : {int(ThemeManager::Dark), int(ThemeManager::Light)}) {
            const char *name = theme == ThemeManager::Dark ? "dark" : "light";
            QTest::addRow("%s, on", name) << theme << true;
            QTest::addRow("%s, off", name) << theme << false;
        }
    }

    // The side that is set shows whether the switch can be used.
    void disabledSwitchLooksDisabled()
    {
        QFETCH(int, theme);
        QFETCH(bool, on);
        ThemeManager::instance()->setTheme(theme);
        SwitchButton button;
        button.setStatus(on);
        // The switch is never shown, so it gets a real size by hand before its buttons are
        // grabbed.
        button.resize(button.sizeHint());
        // Only the side that matches the state is compared, with the same theme and state before
        // and after, so any difference in the pixels comes from disabling.
        QPushButton *set = on ? button.onButton() : button.offButton();
        const QImage enabled = set->grab().toImage();
        button.setEnabled(false);
        QVERIFY(enabled != set->grab().toImage());
    }

    void runAsyncCompletesOnceWithButtonId_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("expectedId");
        QTest::addColumn<int>("expectedResult");
        // Qt Test stores a const char * as a QString, which matches the type of the "how" column.
        QTest::newRow("ok") << "ok" << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("cancel") << "cancel" << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
        QTest::newRow("title close") << "close" << int(QDialogButtonBox::NoButton) << int(QDialog::Rejected);
        // Without a button press the id is NoButton, whatever the result: this row ends as
        // Accepted and the one above as Rejected.
        QTest::newRow("accept by code") << "accept" << int(QDialogButtonBox::NoButton) << int(QDialog::Accepted);
    }

    void runAsyncCompletesOnceWithButtonId()
    {
        QFETCH(QString, how);
        QFETCH(int, expectedId);
        QFETCH(int, expectedResult);
        QWidget window;
        window.show();
        auto *dialog = new Dialog(&window, QStringLiteral("Connect"), Controls::TitleBar::Close,
                                  QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setConfirmButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                  {QStringLiteral("Connect"), QStringLiteral("Cancel")});
        // The dialog deletes itself after closing, so the later lines go through this pointer and
        // not through dialog.
        QPointer<Dialog> guard(dialog);
        QList<int> ids;
        dialog->runAsync([&](int id) { ids << id; });
        QVERIFY(dialog->isVisible());
        // runAsync() returns while the dialog is still open, so no id can have been reported yet.
        QVERIFY(ids.isEmpty());

        QPushButton *ok = nullptr;
        QPushButton *cancel = nullptr;
        const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
        for (QPushButton *button : buttons) {
            // 1024 is QDialogButtonBox::Ok and 4194304 is QDialogButtonBox::Cancel. A button
            // without the "id" property reads as 0 and is passed over.
            if (button->property("id").toInt() == 1024)
                ok = button;
            if (button->property("id").toInt() == 4194304)
                cancel = button;
        }
        QVERIFY(ok && cancel);
        QCOMPARE(ok->text(), QStringLiteral("Connect"));
        QSignalSpy finished(dialog, &QDialog::finished);
        if (how == "ok")
            ok->click();
        else if (how == "cancel")
            cancel->click();
        else if (how == "close")
            dialog->titleBar()->button(Controls::TitleBar::Close)->click();
        else
            dialog->accept();
        // No event loop runs between the click and this check, so the callback must have been
        // called within the call that finished the dialog.
        QCOMPARE(ids, QList<int>{expectedId});
        QCOMPARE(finished.at(0).at(0).toInt(), expectedResult);
        // Deletion on close is deferred to the event loop, so the dialog normally still exists
        // here and can be finished a second time. The id list must not grow.
        if (guard)
            guard->done(QDialog::Rejected); // a second finish reports nothing more
        QCOMPARE(ids.size(), 1);
        QTRY_VERIFY(!guard);
    }

    void hidesAndReturnsWithParentWindow()
    {
        QWidget window;
        window.show();
        Dialog dialog(&window);
        // With this set, the dialog follows its parent: it hides with the window and comes back
        // with it.
        dialog.setHideWhenParentHidden(true);
        dialog.runAsShow();
        QVERIFY(dialog.isVisible());
        window.hide();
        QVERIFY(!dialog.isVisible());
        window.show();
        QVERIFY(dialog.isVisible());
        // Closing the dialog ends that link, so the next hide and show of the window must not
        // bring it back.
        dialog.reject();
        window.hide();
        window.show();
        QVERIFY(!dialog.isVisible()); // closed by the user: stays closed
    }

    void batteryAlertLevels_data()
    {
        QTest::addColumn<bool>("alert");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("level");
        QTest::newRow("full") << true << 100 << int(Controls::Battery::Normal);
        // Both limits are inclusive: with 20 and 10, a value of 20 is already Low, 11 still is,
        // and 10 is Critical.
        QTest::newRow("at warning") << true << 20 << int(Controls::Battery::Low);
        QTest::newRow("above critical") << true << 11 << int(Controls::Battery::Low);
        QTest::newRow("at critical") << true << 10 << int(Controls::Battery::Critical);
        QTest::newRow("below zero") << true << -5 << int(Controls::Battery::Critical);
        // With the alert off the level stays Normal, even at 5, which is below both limits.
        QTest::newRow("alert off") << false << 5 << int(Controls::Battery::Normal);
    }

    void batteryAlertLevels()
    {
        QFETCH(bool, alert);
        QFETCH(int, value);
        QFETCH(int, level);
        Controls::Battery battery;
        battery.setLowPowerAlert(alert, 20, 10);
        battery.setValue(value);
        QCOMPARE(int(battery.level()), level);
        // Matters for the -5 row: the value is kept within 0 to 100 instead of being stored as
        // given.
        QVERIFY(battery.value() >= 0 && battery.value() <= 100);
    }

    void moveToolTellsTapsFromDrags()
    {
        QWidget window;
        window.move(100, 100);
        auto *handle = new QWidget(&window);
        handle->resize(50, 50);
        window.show();
        // The tool moves the window it was given, while the mouse events reach it through the
        // filter on the handle.
        Controls::WidgetMouseMoveTool tool(&window);
        handle->installEventFilter(&tool);
        QSignalSpy clicked(&tool, &Controls::WidgetMouseMoveTool::clicked);

        QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(clicked.count(), 1);

        const QPoint start = window.pos();
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 10));
        // Built by hand so that it reports the left button as held. The drag goes from (10,10) to
        // (40,40), which should move the window by (30,30).
        QMouseEvent move(QEvent::MouseMove, QPoint(40, 40), handle->mapToGlobal(QPoint(40, 40)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(40, 40));
        // The release that ends a drag is not a tap, so the count stays at 1.
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(window.pos(), start + QPoint(30, 30));

        tool.setEnabled(false); // locked: no moving, taps still count
        QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(clicked.count(), 2);
    }

    void overlayReportsPressesOutsideItsDialog()
    {
        QWidget host;
        host.resize(400, 300);
        host.show();
        Controls::OverlayContainer overlay(&host);
        auto *dialog = new QWidget(&overlay);
        dialog->setGeometry(100, 100, 100, 50);
        overlay.setActiveDialog(dialog);
        int outside = 0;
        overlay.setOutsideInputHandler([&] { ++outside; });
        overlay.setBlocksOutsideInput(true);
        overlay.prepareForShow();
        dialog->show();
        QCOMPARE(overlay.geometry(), host.rect());
        // The dialog covers x 100 to 199 and y 100 to 149 of the overlay, so (10,10) lies outside
        // it. The next click is at (10,10) inside the dialog, which is (110,110) on the overlay,
        // and must not count.
        QTest::mouseClick(&overlay, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(outside, 1);
        // Nothing is called on the overlay after this: it has to follow the host's size by itself.
        host.resize(500, 350);
        QCOMPARE(overlay.size(), QSize(500, 350));
    }

    void notificationFadesInStaysAndGoes()
    {
        QWidget window;
        window.resize(400, 300);
        window.show();
        Controls::NotificationPopup popup(&window);
        // Kept short so that fading in, staying and fading out fit well within the 3000 ms wait
        // below.
        popup.setDisplayDuration(10);
        popup.setTitle(QStringLiteral("Saved"));
        popup.popup(QPoint(12, 20));
        QVERIFY(popup.isVisible());
        // The fade has already started when popup() returns, and the popup counts as visible from
        // its start.
        QVERIFY(popup.isAnimating());
        QCOMPARE(popup.pos(), QPoint(12, 20));
        QTRY_VERIFY_WITH_TIMEOUT(!popup.isVisible(), 3000);
    }

    void invertedImageKeepsTransparency()
    {
        QImage image(2, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, qRgba(255, 255, 255, 255));
        // A fully transparent pixel: only its alpha is checked, which must stay 0. Inverting alpha
        // as well would turn it opaque.
        image.setPixel(1, 0, qRgba(0, 0, 0, 0));
        const QImage inverted = Controls::invertImageColors(image);
        QCOMPARE(inverted.pixel(0, 0), qRgba(0, 0, 0, 255));
        QCOMPARE(qAlpha(inverted.pixel(1, 0)), 0);
        // A null image is accepted and gives a null image back.
        QVERIFY(Controls::invertImageColors(QImage()).isNull());
    }
};

QTEST_MAIN(TstWidgets)
#include "tst_widgets.moc"
