// WAV files of every kind the plugin meets, written into a temporary folder.
#pragma once

#include <wavfixtures/wavfixtures.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QVector>

namespace BrisalTest {

// n samples (2n words) of a ramp: I = k, Q = -k, scaled by step.
inline QVector<qint16> ramp(int samples, int step = 1, int start = 1)
{
    QVector<qint16> words;
    words.reserve(2 * samples);
    for (int k = 0; k < samples; ++k) {
        words << qint16((start + k) * step) << qint16(-(start + k) * step);
    }
    return words;
}

// A header that claims no channels: no reader may divide by its frame size.
inline QByteArray zeroChannelWav()
{
    return WavFixtures::WavBuilder().format(0, 48000, 16).data(ramp(8)).bytes();
}

struct FixtureFolder
{
    FixtureFolder()
    {
        QVERIFY(dir.isValid());
        add("plain.wav", WavFixtures::plainIqWav(1000000, ramp(1500)));
        add("iqs.wav", WavFixtures::iqsWav(2000000, 64, {ramp(10), ramp(16), ramp(6)}));
        add("programmed.wav", WavFixtures::programmedWav(500000, {{1, ramp(20), 3}, {2, ramp(12), 1}}, {1}));
        add("zero_channels.wav", zeroChannelWav());
        add("eight_bit.wav", WavFixtures::WavBuilder().format(2, 8000, 8).data(ramp(4)).bytes());
        add("not_riff.wav", QByteArray("this is no RIFF file at all"));
    }

    QString add(const QString &name, const QByteArray &bytes)
    {
        const QString file = path(name);
        if (!WavFixtures::writeFile(file, bytes))
            qFatal("cannot write %s", qPrintable(file));
        return file;
    }
    QString path(const QString &name) const { return QDir(dir.path()).absoluteFilePath(name); }

    QTemporaryDir dir;
};

} // namespace BrisalTest
