#pragma once

#include "../core_global.h"

#include <QList>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QObject;
QT_END_NAMESPACE

namespace Core {

class IBusiness;

namespace Internal {

// The widget that shows the user-selectable businesses; the business manager fills it
// and reads the user's choice through this interface.
class CORE_EXPORT IBusinessEntryHost
{
public:
    virtual ~IBusinessEntryHost();

    // The host counts as attached only while this object lives.
    virtual QObject *hostObject() = 0;
    virtual void addBusiness(IBusiness *business) = 0;
    virtual void reloadBusinesses(const QList<IBusiness *> &businesses) = 0;
    virtual IBusiness *selectedBusiness() const = 0;
    virtual IBusiness *currentBusiness() const = 0;
    virtual void setBusinessSelected(IBusiness *business, bool selected) = 0;
    virtual void setBusinessesVisible(const QList<IBusiness *> &businesses, bool visible) = 0;
    // The first visible business named in `names` (in order), else the first visible one.
    virtual IBusiness *firstVisibleBusiness(const QStringList &names) const = 0;
    virtual void setCurrentBusiness(IBusiness *business) = 0;
};

} // namespace Internal
} // namespace Core
