// Calibration text files as the instrument's calibration station writes them,
// generated for tests and as fuzzing seeds.
#pragma once

#include <QByteArray>

// An RF file: the version block (2 points, 2 pairs) when the version asks for
// it, 3 list values, 2 segments, keys 10, 20, ... and count values per key.
inline QByteArray RfCalText(const QByteArray &version, int keys, int count, const QByteArray &value = "1.25")
{
    QByteArray text = "TX RF calibration\tunit\nstation 7\nVersion\tV " + version + "\n";
    if (version >= "0.0.4")
        text += "#Points\t2\n#Pairs\t2\n30.5 1.626 0.1 1.7 -0.2\n60 1.5 0.01 1.4 0.02\n";
    text += "*Strategy\t3 Segments\t2 Width\t100 *end\n1 2 3\nKeys\t" + QByteArray::number(keys)
            + "\n#Segments\n0 100000000 3000000000 10000000 0\n1 3000000000 6000000000 20000000 0\n";
    text += "*RfCal\t7 Count\t" + QByteArray::number(count) + "\n";
    for (int k = 0; k < keys; ++k) {
        text += "*Key\t" + QByteArray::number(10 * (k + 1)) + "\n#Values\n";
        for (int j = 0; j < count; ++j)
            text += value + (j + 1 < count ? " " : "\n");
    }
    return text;
}

// An IQ file with count frequencies from 1 GHz in 1 GHz steps and the given
// keys; rows A, B, C, D per key hold 0.5, -0.25, 7 and -3.
inline QByteArray IqCalText(bool refClock, int count, int keys)
{
    QByteArray text = "TX IQ calibration\tunit\nstation 7\nVersion\tV 0.0.1\n";
    text += refClock ? "*RefClkFreq\t10000000.5 Freqs\t" : "*Freqs\t";
    text += QByteArray::number(count) + " Keys\t" + QByteArray::number(keys);
    for (int k = 0; k < keys; ++k)
        text += " K\t" + QByteArray::number(-10 + 5 * k);
    text += "\n#Frequencies\n";
    for (int j = 0; j < count; ++j)
        text += QByteArray::number(1e9 * (j + 1), 'g', 12) + " ";
    text += "\n";
    for (int k = 0; k < keys; ++k) {
        for (const char *row : {"0.5", "-0.25", "7", "-3"}) {
            text += QByteArray("#Row\n");
            for (int j = 0; j < count; ++j)
                text += QByteArray(row) + " ";
            text += "\n";
        }
    }
    return text;
}
