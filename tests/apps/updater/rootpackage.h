// Root MCU images as the updater's build expects them, with the knobs its
// checks look at.
#pragma once

#include <deviceapi/bytes.h>
#include <deviceapi/mcuupdate.h>

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>

// A root image as the updater expects it, and the knobs the checks look at.
struct Package
{
    QString name = "q7_unified_2.1.5.bin";
    int size = 0x10C000;
    QList<int> markers = {0x400};
    QByteArray headerVersion = QByteArray("\x02\x01\x05", 3);
    QList<int> models = {122, 132};
    int headerLength = -1; // -1: 18 + 2n
    uint16_t format = 2;
    uint32_t stack = 0x24000400;
    uint32_t reset = 0x08004101;
    bool versionTag = true;

    QByteArray image() const
    {
        QByteArray image(size, '\0');
        for (int i = 8; i < size; ++i)
            image[i] = char((i * 7 + i / 256) & 0x7F); // never the marker's bytes in a row
        auto store = [&image](int at, auto value) {
            if (at + int(sizeof value) <= image.size())
                dorvik::StoreLe(reinterpret_cast<uint8_t *>(image.data()) + at, value);
        };
        store(0, stack);
        store(4, reset);
        if (versionTag && size >= 0xFC000 + 8)
            image.replace(0xFC000, 8, "Version:");
        for (int at : markers) {
            image.replace(at, 8, dorvik::kUnifiedMarker);
            store(at + 8, format);
            store(at + 10, uint16_t(headerLength >= 0 ? headerLength : 18 + 2 * models.size()));
            image.replace(at + 12, 3, headerVersion);
            store(at + 16, uint16_t(models.size()));
            for (int i = 0; i < models.size(); ++i)
                store(at + 18 + 2 * i, uint16_t(models[i]));
        }
        return image;
    }
};

inline Package With(const std::function<void(Package &)> &change)
{
    Package p;
    change(p);
    return p;
}

Q_DECLARE_METATYPE(Package)
