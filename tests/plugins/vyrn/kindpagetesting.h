// Shared by the tests of the pulse and ramp kinds: device records, the cells of a
// kind's page and its pictures in both themes.
#pragma once

#include "generatedkindtesting.h"

#include <controls/thememanager.h>
#include <core/businesses/panel.h>
#include <core/txpipeline/devicecapabilities.h>

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QMainWindow>
#include <QScopeGuard>
#include <QTest>

namespace KindTesting {

inline Core::PlaybackCapabilities capabilitiesOf(const Core::SampleRateDomain &domain, quint64 bytes = 131072000,
                                                 quint32 alignment = 4)
{
    Core::PlaybackCapabilities caps;
    caps.sampleRates = domain;
    caps.maxPayloadBytes = bytes;
    caps.alignmentBytes = alignment;
    return caps;
}

// An open device with the default rates and the given memory.
inline Core::CurrentDeviceCapabilitySnapshot deviceWithMemory(quint64 bytes)
{
    Core::CurrentDeviceCapabilitySnapshot device = deviceWith(rangeDomain(195312.5, 125e6));
    device.capabilities.playback.maxPayloadBytes = bytes;
    return device;
}

// Row and column of the named widget in the page's "gridLayout"; (-1, -1) when absent.
inline QPoint gridCell(const QWidget *page, const char *name)
{
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    if (auto *grid = page->findChild<QGridLayout *>(QStringLiteral("gridLayout"))) {
        for (int i = 0; i < grid->count(); ++i) {
            if (QWidget *widget = grid->itemAt(i)->widget(); widget && widget->objectName() == QLatin1String(name))
                grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        }
    }
    return QPoint(row, column);
}

// Shows the page in both themes in a window as the application's (which then owns it);
// with KESTRAVA_GALLERY_DIR set the pictures are kept as <baseName>_dark.png and _light.png.
inline void renderInBothThemes(Core::Panel *page, const QSize &size, const QString &baseName)
{
    QMainWindow window;
    window.setCentralWidget(page);
    // The application's look is put back however this ends, for the tests that follow.
    const auto restoreLook = qScopeGuard([] {
        qApp->setStyleSheet(QString());
        Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
    });
    for (int theme : {Controls::ThemeManager::Dark, Controls::ThemeManager::Light}) {
        Controls::ThemeManager::instance()->setTheme(theme);
        qApp->setStyleSheet(Controls::ThemeManager::instance()->styleSheet(theme));
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPixmap picture = window.grab();
        QVERIFY(!picture.isNull());
        const QString folder = qEnvironmentVariable("KESTRAVA_GALLERY_DIR");
        const QString suffix = theme == Controls::ThemeManager::Dark ? QStringLiteral("_dark.png")
                                                                      : QStringLiteral("_light.png");
        if (!folder.isEmpty())
            QVERIFY(picture.save(QDir(folder).filePath(baseName + suffix)));
    }
}

} // namespace KindTesting
