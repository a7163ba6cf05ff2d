#pragma once

#include <QDebug>
#include <QMap>
#include <QMetaProperty>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QVariant>

namespace PropertySystem {

// Mutex-guarded access by property name to a Q_GADGET object T that its owner
// keeps elsewhere. Each call sees and leaves the target whole. A gadget whose
// properties do not map one to one onto values needs a derived wrapper.
template <typename T>
class IThreadSafeExternalWrapper
{
public:
    explicit IThreadSafeExternalWrapper(T *target) : m_target(target) {}
    virtual ~IThreadSafeExternalWrapper() = default;

    IThreadSafeExternalWrapper(const IThreadSafeExternalWrapper &) = delete;
    IThreadSafeExternalWrapper &operator=(const IThreadSafeExternalWrapper &) = delete;

    // Writes the values by property name; a property without a value, or whose
    // write fails, keeps its old value.
    virtual void writeValues(const QMap<QString, QVariant> &values)
    {
        QMutexLocker locker(&m_mutex);
        if (!m_target)
            return;
        T copy = *m_target;
        const QMetaObject &meta = T::staticMetaObject;
        if (meta.propertyCount() != values.size())
            qWarning() << "Wapper cannnot Update " << meta.className() << "Define a derived Wrapper with your own mapping ";
        for (int i = 0; i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            if (!property.isWritable() || !property.isStored())
                continue;
            const QString name = QString::fromLatin1(property.name());
            const auto it = values.constFind(name);
            if (it == values.cend()) {
                qWarning() << "Data" << meta.className() << " property : " << name << " is not in mapping, update fail";
                continue;
            }
            if (!property.writeOnGadget(&copy, *it))
                qWarning() << "writeOnGadget can not handle property" << name << " Define a derived Wrapper with your own mapping ";
        }
        *m_target = copy;
    }

    // Every readable, stored property of the target by name; empty without a target.
    virtual QMap<QString, QVariant> readValues()
    {
        QMutexLocker locker(&m_mutex);
        QMap<QString, QVariant> values;
        if (!m_target)
            return values;
        const QMetaObject &meta = T::staticMetaObject;
        for (int i = 0; i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            if (!property.isReadable() || !property.isStored())
                continue;
            const QVariant value = property.readOnGadget(m_target);
            if (value.isValid())
                values.insert(QString::fromLatin1(property.name()), value);
            else
                qWarning() << "readOnGadget can not handle property" << property.name() << " Define a derived Wrapper with your own mapping ";
        }
        return values;
    }

protected:
    QMutex m_mutex;
    T *m_target;
};

} // namespace PropertySystem
