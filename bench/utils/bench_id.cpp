// Cost of making an id from a name that is already interned, against a plain
// hash look-up of the same names.
#include <benchsupport.h>

#include <utils/id.h>

#include <QElapsedTimer>
#include <QHash>
#include <QStringList>

#include <cstdio>

int main()
{
    QStringList names;
    for (int i = 0; i < 256; ++i)
        names << QStringLiteral("Kestrava.Bench.Name.%1").arg(i);
    // Interns every name before the clock starts, so the second timed loop meets only names that
    // already exist.
    for (const QString &name : names)
        (void)Utils::Id(name);

    const int rounds = Bench::size(4000, 100);
    QHash<QByteArray, int> plain;
    for (int i = 0; i < names.size(); ++i)
        plain.insert(names.at(i).toUtf8(), i);

    QElapsedTimer timer;
    timer.start();
    long long sum = 0;
    // The UTF-8 conversion is inside the timed loop, so the baseline pays for it on each look-up.
    // Adding to the sum, which is printed at the end, keeps the look-ups from being optimised
    // away.
    for (int r = 0; r < rounds; ++r)
        for (const QString &name : names)
            sum += plain.value(name.toUtf8());
    const qint64 baselineNs = timer.nsecsElapsed();

    timer.restart();
    for (int r = 0; r < rounds; ++r)
        for (const QString &name : names)
            sum += Utils::Id(name).uniqueIdentifier();
    const qint64 idNs = timer.nsecsElapsed();

    // Each round covers all 256 names, so 4000 rounds give 1,024,000 look-ups.
    const double lookups = double(rounds) * names.size();
    std::printf("plain hash lookup: %.1f ns\n", baselineNs / lookups);
    std::printf("Utils::Id from name: %.1f ns\n", idNs / lookups);
    std::printf("ratio id/plain: %.2f (checksum %lld)\n", double(idNs) / double(baselineNs), sum);
    return 0;
}
