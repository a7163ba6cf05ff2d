// Builds every Controls widget in both themes, with the theme's application
// style sheet, and fails on any warning they raise. With KESTRAVA_GALLERY_DIR
// set it also writes what they look like as PNG files there.
#include <business/propertybindinghelper.h>
#include <business/unitadapters.h>
#include <controls/battery.h>
#include <controls/combobox.h>
#include <controls/dialog.h>
#include <controls/enumtextbutton.h>
#include <controls/messagedialog.h>
#include <controls/notificationpopup.h>
#include <controls/overlaycontainer.h>
#include <controls/qcustomplot.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <controls/touchnumkeyboard.h>

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using Controls::ThemeManager;

namespace {

// Kept outside the class because a Qt message handler is a plain function without a context
// argument. It is cleared at the start of each theme, so one theme's messages do not count against
// the other.
QStringList warnings;

// Stores warnings and anything more severe instead of printing them; they become visible only
// through the final check of the test.
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The offscreen platform reports window operations it lacks; those are not ours.
    if (type != QtDebugMsg && type != QtInfoMsg && !message.startsWith(QLatin1String("This plugin does not support")))
        warnings << message;
}

} // namespace

// Builds one page holding the widgets, then opens the popups and dialogs on top of it, once for
// each theme. It passes if nothing was collected in warnings by the end; the images are for
// looking at and are not compared with anything.
class TstGallery : public QObject
{
    Q_OBJECT

private slots:
    void everyWidgetInBothThemes_data()
    {
        QTest::addColumn<int>("theme");
        QTest::newRow("dark") << int(ThemeManager::Dark);
        QTest::newRow("light") << int(ThemeManager::Light);
    }

    // The order matters: the handler goes in before the theme is applied, so messages from parsing
    // the style sheet count too, and the theme is set before any widget is built. The handler is
    // taken out again only after the last dialog is closed.
    void everyWidgetInBothThemes()
    {
        QFETCH(int, theme);
        warnings.clear();
        // The handler in place before is remembered, since it must be put back for the rest of the
        // test run.
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        ThemeManager::instance()->setTheme(theme);
        qApp->setStyleSheet(ThemeManager::instance()->styleSheet(theme));
        const QString name = theme == ThemeManager::Dark ? QStringLiteral("dark") : QStringLiteral("light");

        // Lives on the stack and owns the widgets created with it as parent, so they are all
        // deleted when the function returns.
        QWidget page;
        page.setObjectName(QStringLiteral("gallery"));
        page.setAttribute(Qt::WA_StyledBackground);
        // The selector names the object, so the colour applies to the page alone; a bare QWidget
        // rule would paint the child widgets as well.
        page.setStyleSheet(QStringLiteral("QWidget#gallery { background-color: %1; }")
                               .arg(ThemeManager::instance()->backgroundColor().name()));
        auto *grid = new QGridLayout(&page);
        grid->setContentsMargins(12, 12, 12, 12);
        grid->setSpacing(6);

        auto *frequency = new LabelButton(&page);
        frequency->setText(QStringLiteral("Frequency"));
        frequency->setLabelText(QStringLiteral("1.000 GHz"));
        frequency->setCheckable(true);
        auto *level = new LabelButton(&page);
        level->setText(QStringLiteral("Level"));
        level->setLabelText(QStringLiteral("-20 dBm"));
        level->setTopBadgeText(QStringLiteral("UNLEVEL"));
        level->setTopBadgeVisible(true);
        // Set before the page is shown because style sheet rules on a dynamic property are matched
        // when the widget is polished. Changing it later would need a new polish to take effect.
        level->setProperty("warningUnlevel", true);
        auto *checked = new LabelButton(&page);
        checked->setText(QStringLiteral("RF"));
        checked->setLabelText(QStringLiteral("ON"));
        checked->setCheckable(true);
        checked->setChecked(true);
        checked->setTextAlignment(Qt::AlignCenter);
        checked->setLabelAlignment(Qt::AlignCenter);
        auto *disabled = new LabelButton(&page);
        disabled->setText(QStringLiteral("RMS"));
        disabled->setLabelText(QStringLiteral("--"));
        disabled->setEnabled(false);
        auto *info = new InfoButton(&page);
        info->setText(QStringLiteral("Info"));
        auto *enabledSwitch = new SwitchButton(&page);
        enabledSwitch->setText(QStringLiteral("Enabled"));
        enabledSwitch->setStatus(true);
        auto *compact = new SwitchButton(&page);
        compact->setText(QStringLiteral("Auto Scale"));
        compact->setCompactMode(true);
        auto *shape = new EnumTextButton(&page);
        shape->setText(QStringLiteral("Shape"));
        shape->setEnums({{0, QStringLiteral("Sine")}, {1, QStringLiteral("Square"), false}, {2, QStringLiteral("Ramp")}});
        shape->setCurrentEnum(0);
        shape->setCheckable(true);
        auto *combo = new Controls::ComboBox(&page);
        combo->addItems({QStringLiteral("Physical: 192.168.1.5"), QStringLiteral("USB: 169.254.1.2")});
        auto *box = new QCheckBox(QStringLiteral("Connect port 5000"), &page);
        box->setChecked(true);
        auto *unchecked = new QCheckBox(QStringLiteral("Connect port 5001"), &page);
        auto *edit = new QLineEdit(QStringLiteral("192.168.1.100"), &page);
        auto *batteries = new QWidget(&page);
        auto *batteryRow = new QHBoxLayout(batteries);
        // Chosen around the alert arguments 20 and 10: 100 and 45 lie above both, 18 lies between
        // them and 6 lies below both.
        for (int percent : {100, 45, 18, 6}) {
            auto *battery = new Controls::Battery(batteries);
            battery->setFixedSize(32, 16);
            battery->setLowPowerAlert(true, 20, 10);
            battery->setValue(percent);
            battery->setBorderColor(theme == ThemeManager::Dark ? Qt::white : Qt::black);
            batteryRow->addWidget(battery);
        }
        batteryRow->addStretch(1);
        auto *plot = new QCustomPlot(&page);
        plot->setMinimumHeight(120);
        plot->addGraph();
        plot->graph(0)->setData({0, 1, 2, 3, 4}, {0, 1, 0, -1, 0});
        // The plot paints its background, axes and tick labels with its own colours and not from
        // the style sheet, so the theme's colours are handed over one by one.
        plot->setBackground(ThemeManager::instance()->backgroundColor());
        plot->xAxis->setBasePen(QPen(ThemeManager::instance()->textColor(), 1.0));
        plot->yAxis->setBasePen(QPen(ThemeManager::instance()->textColor(), 1.0));
        plot->xAxis->setTickLabelColor(ThemeManager::instance()->textColor());
        plot->yAxis->setTickLabelColor(ThemeManager::instance()->textColor());
        // Has to follow setData(), because the ranges are taken from the data present at the time:
        // 0 to 4 across and -1 to 1 upwards.
        plot->rescaleAxes();

        grid->addWidget(frequency, 0, 0);
        grid->addWidget(level, 0, 1);
        grid->addWidget(checked, 1, 0);
        grid->addWidget(disabled, 1, 1);
        grid->addWidget(info, 2, 0);
        grid->addWidget(shape, 2, 1);
        grid->addWidget(enabledSwitch, 3, 0);
        grid->addWidget(compact, 3, 1);
        grid->addWidget(combo, 4, 0);
        grid->addWidget(edit, 4, 1);
        grid->addWidget(box, 5, 0);
        grid->addWidget(unchecked, 5, 1);
        grid->addWidget(batteries, 6, 0);
        grid->addWidget(plot, 7, 0, 1, 2);
        page.resize(440, 640);
        page.show();

        auto *notice = new Controls::NotificationPopup(&page);
        notice->setTitle(QStringLiteral("Screenshot Saved"));
        notice->setText(QStringLiteral("images/20261212_164301.png"));
        notice->setMaximumWidth(360);
        notice->popup(QPoint(60, 560));
        auto *overlay = new Controls::OverlayContainer(&page);
        overlay->setBlocksOutsideInput(true);
        // Goes through the preparation, then hides the overlay again so that it does not cover the
        // widgets in the page image below.
        overlay->prepareForShow();
        overlay->hide();

        // Runs the event loop until the popup has come to rest; grabbing at once would catch it
        // halfway through its animation.
        QTRY_VERIFY(!notice->isAnimating());
        save(page.grab(), name + QStringLiteral("_widgets"));

        // A simulated click opens the list the way a user would. The pointer is checked before
        // use, as the image and the close() both need the popup.
        shape->click();
        QVERIFY(shape->popupWidget());
        save(shape->popupWidget()->grab(), name + QStringLiteral("_enum_popup"));
        shape->popupWidget()->close();
        // Created after page.show() and never shown itself; only its popup matters here, so
        // showPopup() is called directly instead of clicking.
        auto *grid2 = new EnumTextButton(&page);
        grid2->setEnums({{4, QStringLiteral("4")}, {6, QStringLiteral("6")}, {8, QStringLiteral("8"), false},
                         {10, QStringLiteral("10")}, {12, QStringLiteral("12")}});
        grid2->setViewMode(QListView::IconMode);
        grid2->setTitleText(QStringLiteral("Oversample"));
        // Takes the value of an entry, not its position: with five entries, 6 would be no valid
        // index.
        grid2->setCurrentEnum(6);
        grid2->showPopup();
        save(grid2->popupWidget()->grab(), name + QStringLiteral("_enum_grid"));
        grid2->popupWidget()->close();

        Controls::Dialog dialog(&page, QStringLiteral("ETH Connect"), Controls::TitleBar::Close);
        dialog.setConfirmButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                 {QStringLiteral("Connect"), QStringLiteral("Cancel")});
        auto *form = new QFormLayout(dialog.contentWidget());
        form->setContentsMargins(20, 20, 20, 12);
        form->addRow(QStringLiteral("IP Address"), new QLineEdit(QStringLiteral("192.168.1.100")));
        auto *status = new QLabel(QStringLiteral("Enter the IP and port printed on device."));
        // Set before the dialog is shown, for the same reason as the badge property on the level
        // button.
        status->setProperty("statusState", "normal");
        form->addRow(status);
        dialog.setFixedWidth(420);
        // Must return while the dialog is still open, since the grab and the reject() follow on
        // the same thread and no user is there to close it.
        dialog.runAsShow();
        save(dialog.grab(), name + QStringLiteral("_dialog"));
        dialog.reject();

        Controls::MessageDialog message(&page);
        message.showMessage(QStringLiteral("Whether to exit the application?"), KV::Question,
                            QMessageBox::Yes | QMessageBox::No, {});
        save(message.grab(), name + QStringLiteral("_message"));
        message.reject();

        // Describes a level entry in dBm with a start value of -20 inside the range from -130 to
        // 20. The adapter type has to be a name the factory knows, so it is taken from the adapter
        // class and not typed in as text.
        PropertyBindingHelper::NumericKeyboardConfig config;
        config.title = QStringLiteral("Level");
        config.unitAdapterType = Adapters::PowerUnitAdapter::adapterType();
        config.value = -20;
        config.unit = QStringLiteral("dBm");
        config.minimum = -130;
        config.maximum = 20;
        config.step = 1;
        Controls::TouchNumKeyboard *keypad = PropertyBindingHelper::prepareNumericKeyBoard(&page, config);
        keypad->open();
        save(keypad->grab(), name + QStringLiteral("_keypad"));
        keypad->reject();

        // Clearing the style sheet restyles the page, which still exists, so it is done while
        // messages are still being collected.
        qApp->setStyleSheet(QString());
        // Comes before the final check because a failing QVERIFY2 returns at once and would leave
        // the collecting handler installed for the next theme.
        qInstallMessageHandler(previous);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

private:
    // Always checks that something was grabbed, and writes a file only if the folder variable is
    // set. A failing check marks the test as failed but returns only from this helper, so the
    // calling test goes on to its next step.
    static void save(const QPixmap &pixmap, const QString &name)
    {
        QVERIFY(!pixmap.isNull());
        const QString folder = qEnvironmentVariable("KESTRAVA_GALLERY_DIR");
        if (folder.isEmpty())
            return;
        // mkpath() also succeeds when the folder already exists, so repeated runs overwrite images
        // of the same name, such as dark_widgets.png.
        QVERIFY2(QDir().mkpath(folder), qPrintable(QStringLiteral("cannot create ") + folder));
        QVERIFY(pixmap.save(QDir(folder).filePath(name + QStringLiteral(".png"))));
    }
};

// Creates a full QApplication, which the widgets and qApp->setStyleSheet() need; the guiless
// variant would not do here.
QTEST_MAIN(TstGallery)
#include "tst_gallery.moc"
