#pragma once

#include "txapplytypes.h"

#include <QString>
#include <QVector>

namespace Core {

enum class MScanDwellMode : int {
    Global = 0,   // every point dwells globalDwell
    PerPoint = 1, // each point dwells its own row
};

// The list runtime and execution modes only carry their numbers.
enum class MScanRMode : int { RMode0 = 0, RMode1 = 1 };
enum class MScanListMode : int { ListMode0 = 0, ListMode1 = 1, ListMode2 = 2 };

enum class MScanError : int {
    NoError = 0,
    CarrierCapabilitiesUnavailable = 1,
    InvalidValue = 2,
    TooManyPoints = 3,
    DraftNotSubmittable = 4,
    Unsupported = 5,
    InvalidAppliedCarrier = 6,
};

// The table the user edits: three columns that may briefly differ in length.
struct MScanDraftSnapshot
{
    QVector<double> frequencies;
    QVector<double> levels;
    QVector<double> dwellTimes;
    double globalDwell = 0.01;
    MScanDwellMode dwellMode = MScanDwellMode::Global;
    int rangeStart = 0;
    int rangeStop = 0; // inclusive
    quint64 revision = 0;

    // Everything but the revision.
    bool sameContent(const MScanDraftSnapshot &other) const
    {
        return frequencies == other.frequencies && levels == other.levels && dwellTimes == other.dwellTimes
               && globalDwell == other.globalDwell && dwellMode == other.dwellMode
               && rangeStart == other.rangeStart && rangeStop == other.rangeStop;
    }
};

// A selection of draft rows frozen for execution, or the list the device confirmed, stamped
// with what it was made against.
struct MScanPointList
{
    QVector<TxMScanPoint> points;
    quint64 submissionRevision = 0;
    quint64 draftRevision = 0;
    quint64 deviceUid = 0;
    quint64 capabilityRevision = 0;
    bool valid = false;
};

struct MScanSubmittedSnapshot : MScanPointList
{
};

// A view of the output account: the list the instrument took, as its request carried it.
struct MScanAppliedSnapshot : MScanPointList
{
};

struct MScanCompatibilitySnapshot
{
    int logicalIndex = 0;
    MScanRMode rMode = MScanRMode::RMode0;
    QString selectedFile;
};

struct MScanResult
{
    MScanError error = MScanError::NoError;
    QString message;
    // The draft cell a failure is about (row from 0, column a ColumnKind), or -1.
    int row = -1;
    int column = -1;

    static MScanResult success() { return {}; }
    static MScanResult failure(MScanError error, const QString &message) { return {error, message}; }
    MScanResult at(int cellRow, int cellColumn) const
    {
        MScanResult placed = *this;
        placed.row = cellRow;
        placed.column = cellColumn;
        return placed;
    }

    bool succeeded() const { return error == MScanError::NoError; }
    explicit operator bool() const { return succeeded(); }
};

} // namespace Core
