/*
 * Makes the display text of a number, trying a unit adapter first and plain decimals second. An
 * adapter is created for each call and freed on return, so no formatting state survives between
 * calls.
 */
#include "numericproperty.h"

#include "unitadapters.h"

#include <utils/stringutils.h>

#include <memory>

namespace PropertySystem {

MinimalOptional<QString> unitDisplayText(double value, const PropertyMetadata &metadata, const QString &currentUnit)
{
    const MinimalOptional<QString> unit = metadata.unit();
    if (!unit)
        return {};
    const std::unique_ptr<Controls::BaseUnitAdapter> adapter(Adapters::UnitAdapterFactory::createAdapter(unit.value()));
    // The empty optional makes numericDisplayText() fall back to plain decimals.
    if (!adapter)
        return {};
    // When unset, the adapter keeps its own decimals.
    if (const MinimalOptional<int> decimals = metadata.decimals())
        adapter->setDecimals(decimals.value());
    return adapter->displayText(value, currentUnit);
}

QString numericDisplayText(double value, const PropertyMetadata &metadata, const QString &currentUnit)
{
    if (const MinimalOptional<QString> text = unitDisplayText(value, metadata, currentUnit))
        return text.value();
    return Utils::toString(value, metadata.decimals().valueOr(3), true);
}

} // namespace PropertySystem
