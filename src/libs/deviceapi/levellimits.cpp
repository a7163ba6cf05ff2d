/*
 * Keeps the allowed output level over frequency and temperature and tests wanted levels against
 * it. DeviceLoadTables reads the frequency grid, the temperature points and their upper and lower
 * rows into device->levelTables, and must have returned 0 for a path before that path is used.
 * TxLevelLimits turns frequencies into grid indices, interpolates between two temperatures and
 * takes the strictest limits over the band. CheckOutputPower draws points from a callback and
 * refuses at the first one outside the limits.
 */
#include "device.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace dorvik {
namespace {

constexpr size_t kGridEntrySize = 48;
constexpr size_t kMaxGridEntries = 255;
constexpr size_t kSearchedEntries = 30;
constexpr size_t kMaxGridPoints = 1u << 20;
constexpr size_t kMaxTemperaturePoints = 8;
constexpr int kMaxTemperatureDistance = 10000;

struct TableIds
{
    uint8_t temperatures;
    uint8_t upper;
    uint8_t lower;
};

// to - from for to >= from: the instrument's entries may span more than int64_t holds.
uint64_t Span(int64_t from, int64_t to)
{
    return uint64_t(to) - uint64_t(from);
}

// Entries stand checked by ParseGrid: step > 0, stop >= start, a bounded count.
int64_t PointsOf(const GridEntry &entry)
{
    return int64_t(Span(entry.start, entry.stop) / uint64_t(entry.step)) + 1;
}

// The grid from table 2; false for entries that would not give a finite grid.
bool ParseGrid(const std::vector<uint8_t> &bytes, LevelTables &tables)
{
    const size_t count = std::min(bytes.size() / kGridEntrySize, kMaxGridEntries);
    tables.entries.clear();
    tables.grid.clear();
    size_t points = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *at = bytes.data() + i * kGridEntrySize;
        const GridEntry entry{LoadLe<int64_t>(at), LoadLe<int64_t>(at + 8), LoadLe<int64_t>(at + 24)};
        if (entry.step <= 0 || entry.stop < entry.start)
            return false;
        const uint64_t steps = Span(entry.start, entry.stop) / uint64_t(entry.step);
        // points never exceeds kMaxGridPoints, so the subtraction cannot wrap, and the test leaves
        // room for steps + 1 points. It stands before the reserve, so no entry can ask for an
        // unbounded grid.
        if (steps >= kMaxGridPoints - points)
            return false;
        points += size_t(steps) + 1;
        tables.entries.push_back(entry);
    }
    tables.grid.reserve(points);
    for (const GridEntry &entry : tables.entries)
        // Every point lies within [start, stop], so the unsigned sum comes back exact.
        for (int64_t j = 0; j < PointsOf(entry); ++j)
            tables.grid.push_back(double(int64_t(uint64_t(entry.start) + uint64_t(j) * uint64_t(entry.step))));
    return true;
}

// A row of one value per grid point; false when the data is shorter than the grid.
bool ParseRow(const std::vector<uint8_t> &bytes, size_t gridSize, std::vector<int16_t> &row)
{
    // TxLevelLimits indexes a row by grid point without a test of its own, so a short row has to
    // be refused here. Bytes beyond the grid are ignored.
    if (bytes.size() < gridSize * 2)
        return false;
    row.resize(gridSize);
    for (size_t g = 0; g < gridSize; ++g)
        row[g] = LoadLe<int16_t>(bytes.data() + 2 * g);
    return true;
}

// Row i belongs to temperature point i. After a nonzero status the rows from the failing one on
// are empty, so the path must not be used until a load succeeds.
int ReadRows(device_object *device, uint8_t table, size_t count, size_t gridSize,
             std::vector<std::vector<int16_t>> &rows)
{
    rows.assign(count, {});
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) {
        if (const int status = DeviceReadTable(device, table, uint16_t(i), bytes))
            return status;
        if (!ParseRow(bytes, gridSize, rows[i]))
            return DORVIK_QUERY_FAILED;
    }
    return 0;
}

// Grid index of a frequency, or -1 where the grid does not reach.
int64_t GridIndex(const LevelTables &tables, double frequency)
{
    if (tables.entries.empty())
        return -1;
    // The clamp keeps the cast within int64_t, and the cap at the last stop gives frequencies
    // above the grid the limits of its end.
    const int64_t f = std::min<int64_t>(int64_t(std::clamp(frequency, -9e18, 9e18)), tables.entries.back().stop);
    const size_t searched = std::min(tables.entries.size(), kSearchedEntries);
    size_t chosen = searched - 1;
    for (size_t i = 0; i < searched; ++i) {
        // An entry serves frequencies below its stop, so a shared boundary falls to the next
        // entry. With entries 0 to 100 step 10 and 100 to 200 step 50, f = 99 gives index 9 and f
        // = 100 gives 0 + 11 = 11. f = 250, capped to 200, finds no larger stop and takes the last
        // entry: 2 + 11 = 13.
        if (tables.entries[i].stop > f) {
            chosen = i;
            break;
        }
    }
    const GridEntry &entry = tables.entries[chosen];
    if (f < entry.start)
        return -1;
    uint64_t index = Span(entry.start, f) / uint64_t(entry.step);
    // Tested before the points of earlier entries are added, so the sum cannot overflow.
    if (index >= tables.grid.size())
        return -1;
    for (size_t i = 0; i < chosen; ++i)
        index += uint64_t(PointsOf(tables.entries[i]));
    return index < tables.grid.size() ? int64_t(index) : -1;
}

// The point nearest to w, the later one on a tie, never one farther than 100 degrees.
int Nearest(const std::vector<int16_t> &temperatures, int w, int excluded)
{
    int best = -1;
    int bestDistance = 0;
    for (int i = 0; i < int(temperatures.size()); ++i) {
        const int distance = std::abs(temperatures[i] - w);
        if (i == excluded || distance > kMaxTemperatureDistance)
            continue;
        if (best < 0 || distance <= bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

int DeviceLoadTables(device_object *device, int mode)
{
    const TableIds ids = mode == 1 ? TableIds{4, 5, 6} : TableIds{0, 1, 3};
    LevelTables &tables = device->levelTables;
    LevelPath &path = mode == 1 ? tables.port1 : tables.standard;

    std::vector<uint8_t> bytes;
    if (const int status = DeviceReadTable(device, 2, 0, bytes))
        return status;
    if (!ParseGrid(bytes, tables))
        return DORVIK_QUERY_FAILED;

    if (const int status = DeviceReadTable(device, ids.temperatures, 0, bytes))
        return status;
    // Byte 0 counts the points and the 16-bit values start at byte 2. A count of zero is accepted
    // here, but TxLevelLimits then refuses every frequency.
    const size_t points = bytes.empty() ? 0 : std::min<size_t>(bytes[0], kMaxTemperaturePoints);
    if (bytes.size() < 2 + 2 * points)
        return DORVIK_QUERY_FAILED;
    path.temperatures.resize(points);
    for (size_t i = 0; i < points; ++i)
        path.temperatures[i] = LoadLe<int16_t>(bytes.data() + 2 + 2 * i);

    if (const int status = ReadRows(device, ids.upper, points, tables.grid.size(), path.upper))
        return status;
    return ReadRows(device, ids.lower, points, tables.grid.size(), path.lower);
}

int TxLevelLimits(const device_object *device, bool port1, double f1, double f2, float temperature, float *maxLevel,
                  float *minLevel)
{
    const LevelTables &tables = device->levelTables;
    const LevelPath &path = port1 ? tables.port1 : tables.standard;
    int64_t first = GridIndex(tables, f1);
    int64_t last = GridIndex(tables, f2);
    if (first < 0 || last < 0 || path.temperatures.empty())
        return DORVIK_OUTPUT_POWER_OUT_OF_LIMIT;
    if (first > last)
        std::swap(first, last);

    // Hundredths of a degree, as in the table, cut toward zero: 25.129 becomes 2512.
    const int w = int(temperature * 100.0f);
    int a = 0;
    int b = 0;
    // A single temperature point serves at any temperature. With more, at least one has to be
    // within reach; if only one is, a equals b and its row is used without interpolation.
    if (path.temperatures.size() > 1) {
        const int nearest = Nearest(path.temperatures, w, -1);
        if (nearest < 0)
            return DORVIK_OUTPUT_POWER_OUT_OF_LIMIT;
        const int other = Nearest(path.temperatures, w, nearest);
        a = other < 0 ? nearest : std::min(nearest, other);
        b = other < 0 ? nearest : std::max(nearest, other);
    }
    const int ta = path.temperatures[a];
    const int tb = path.temperatures[b];
    auto value = [&](const std::vector<std::vector<int16_t>> &rows, int64_t g) {
        const int va = rows[a][size_t(g)];
        const int vb = rows[b][size_t(g)];
        if (w == ta || ta == tb)
            return va;
        if (w == tb)
            return vb;
        // Both points may lie on the same side of w, and the line is then extended: 1500 at 2000
        // and 1400 at 3000 give 1450 at 2500 and 1350 at 3500.
        return int(double(vb - va) / double(tb - ta) * double(w - ta) + va);
    };

    int upper = std::numeric_limits<int>::max();
    int lower = std::numeric_limits<int>::min();
    for (int64_t g = first; g <= last; ++g) {
        // The smallest maximum and the largest minimum win, so a level that passes fits every grid
        // point from first to last.
        upper = std::min(upper, value(path.upper, g));
        lower = std::max(lower, value(path.lower, g));
    }
    *maxLevel = float(upper) / 100.0f;
    *minLevel = float(lower) / 100.0f;
    return 0;
}

int CheckOutputPower(device_handle *handle, const PointSource &next)
{
    device_object *device = *handle;
    if (device->calibrationMode != 0)
        return 0;
    const bool port1 = device->channels[0].port != 0;
    uint8_t reply[kQueryReplySize];
    if (const int status = DeviceQuery(device, 149, reply))
        return status;
    const float temperature = float(device->readings.temperature);

    double low = 0;
    double high = 0;
    float level = 0;
    while (next(low, high, level)) {
        float maxLevel = 0;
        float minLevel = 0;
        // Fixed ceilings apply on top of the tables: with low under 1000000, a level of 8 is
        // refused even where the table allows 12.
        if (TxLevelLimits(device, port1, low, high, temperature, &maxLevel, &minLevel) != 0 || level > maxLevel
            || level < minLevel || (low < 1000000.0 && level > 7.0f) || (low < 10000000.0 && level > 10.0f))
            return DORVIK_OUTPUT_POWER_OUT_OF_LIMIT;
    }
    return 0;
}

int CheckOutputPowerLimit(device_handle *handle, const double *frequencies, const float *levels, int count)
{
    // Captured by reference, so each call hands out the next point. With a count of zero the
    // source ends at once and no level is refused.
    int i = 0;
    return CheckOutputPower(handle, [&](double &low, double &high, float &l) {
        if (i >= count)
            return false;
        low = high = frequencies[i];
        l = levels[i];
        ++i;
        return true;
    });
}

} // namespace dorvik
