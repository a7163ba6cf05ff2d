#pragma once

#include "ventrino_global.h"

#include <QByteArray>
#include <QMetaType>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scpi {

// Base of the host's own context; the server keeps only the pointer.
class VENTRINO_EXPORT UserContext
{
public:
    UserContext() = default;
    UserContext(const UserContext &) = default;
    UserContext &operator=(const UserContext &) = default;
    virtual ~UserContext();
};

// A reply written exactly as given: no separator, no quoting.
class VENTRINO_EXPORT RawByteArray
{
public:
    RawByteArray();
    RawByteArray(const char *data, int size);
    RawByteArray(const RawByteArray &other);
    RawByteArray(RawByteArray &&other) noexcept;
    RawByteArray &operator=(const RawByteArray &other);
    RawByteArray &operator=(RawByteArray &&other) noexcept;
    ~RawByteArray();

    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
};

// The parser context handed to every handler is opaque: pass it to the functions below.
using SetHandler = std::function<bool(const void *)>;
using QueryHandler = std::function<std::optional<QVariant>(const void *)>;

namespace context {

enum ListNumberUnit : int {
    Frequency = 0,
    Power = 1,
    Time = 2,             // bare values are seconds
    TimeMicroseconds = 3, // bare values are microseconds
};

VENTRINO_EXPORT std::optional<bool> parseBool(const void *ctx);
VENTRINO_EXPORT std::optional<int> parseInt32(const void *ctx);
VENTRINO_EXPORT std::optional<long long> parseInt64(const void *ctx);
VENTRINO_EXPORT std::optional<unsigned int> parseUint32(const void *ctx);
VENTRINO_EXPORT std::optional<unsigned long long> parseUint64(const void *ctx);
VENTRINO_EXPORT std::optional<double> parseDouble(const void *ctx);
VENTRINO_EXPORT std::optional<float> parseFloat(const void *ctx);
// A number with an optional unit suffix, scaled to the base unit; empty for MIN, MAX and the like.
VENTRINO_EXPORT std::optional<double> parseUnits(const void *ctx);
VENTRINO_EXPORT std::optional<std::string> parseString(const void *ctx);
VENTRINO_EXPORT std::optional<std::string> parseChoice(const void *ctx, const std::vector<std::string> &choices,
                                                       bool mandatory = true);
VENTRINO_EXPORT std::optional<std::pair<int, std::string>> parseChoiceEx(const void *ctx,
                                                                         const std::vector<std::string> &choices,
                                                                         bool mandatory = true);
VENTRINO_EXPORT std::optional<std::vector<double>> parseListNumbers(const void *ctx, ListNumberUnit unit);
VENTRINO_EXPORT std::optional<int> commandNumber(const void *ctx, int defaultValue);
VENTRINO_EXPORT UserContext *getUserContext(const void *ctx);
VENTRINO_EXPORT void reportError(const void *ctx, int code, const std::string &text);
VENTRINO_EXPORT void clearError(const void *ctx);

} // namespace context
} // namespace scpi

Q_DECLARE_METATYPE(scpi::RawByteArray)
