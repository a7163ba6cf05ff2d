#include "profileserializer.h"

#include <cmath>

Q_LOGGING_CATEGORY(qserializerLog, "qserializer")

namespace {

// Profiles keep number columns as QList<double>; a map read back holds them as lists of
// variants, which Qt does not turn into typed lists by itself. A list holding anything
// that is no finite number gives an empty list rather than made-up zeros.
const bool s_numberLists = QMetaType::registerConverter<QVariantList, QList<double>>([](const QVariantList &list) {
    QList<double> numbers;
    numbers.reserve(list.size());
    for (const QVariant &entry : list) {
        bool ok = false;
        const double number = entry.toDouble(&ok);
        if (!ok || !std::isfinite(number))
            return QList<double>();
        numbers.append(number);
    }
    return numbers;
});

} // namespace
