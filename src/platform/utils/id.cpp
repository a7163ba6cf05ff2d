#include "id.h"

#include <QHash>
#include <QReadWriteLock>
#include <QVector>

namespace Utils {
namespace {

struct IdRegistry
{
    QReadWriteLock lock;
    QHash<QByteArray, int> numbers;
    QVector<QByteArray> names{QByteArray()}; // number 0 is the null id

    int intern(const QByteArray &name)
    {
        if (name.isEmpty())
            return 0;
        {
            QReadLocker reader(&lock);
            const auto it = numbers.constFind(name);
            if (it != numbers.constEnd())
                return it.value();
        }
        QWriteLocker writer(&lock);
        const auto it = numbers.constFind(name); // another thread may have won the race
        if (it != numbers.constEnd())
            return it.value();
        const int number = names.size();
        names.append(name);
        numbers.insert(name, number);
        return number;
    }

    QByteArray nameOf(int number)
    {
        QReadLocker reader(&lock);
        return number > 0 && number < names.size() ? names.at(number) : QByteArray();
    }
};

// Built on first use so that ids constructed during static initialisation of
// other libraries find it ready.
IdRegistry &registry()
{
    static IdRegistry instance;
    return instance;
}

} // namespace

Id::Id(const char *name) : m_id(registry().intern(QByteArray(name))) {}
Id::Id(const QByteArray &name) : m_id(registry().intern(name)) {}
Id::Id(const QString &name) : m_id(registry().intern(name.toUtf8())) {}

Id Id::fromUniqueIdentifier(int uid)
{
    Id id;
    if (!registry().nameOf(uid).isEmpty())
        id.m_id = uid;
    return id;
}

QByteArray Id::name() const
{
    return registry().nameOf(m_id);
}

QString Id::toString() const
{
    return QString::fromUtf8(name());
}

} // namespace Utils
