#pragma once

#include "business_global.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

namespace PropertySystem {

class ExternalPropertyMapping;
class PropertyMetadata;

// A named setting shown by panels and read by services. Kinds derive from it
// and decide how a written value is checked and stored; none of them throws.
class BUSINESS_EXPORT IProperty : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentUnit READ currentUnit WRITE setCurrentUnit NOTIFY currentUnitChanged)
public:
    IProperty(const QString &name, QObject *parent);

    QString name() const { return m_name; }

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);

    // The unit the user chose to see the value in (a unit symbol, may be empty).
    QString currentUnit() const { return m_currentUnit; }
    void setCurrentUnit(const QString &unit);

    // The mapping this property was added to, or null.
    ExternalPropertyMapping *externalMapping() const;

    virtual PropertyMetadata *metadata() const { return nullptr; }
    virtual QVariant value() const = 0;
    virtual void setValue(const QVariant &value) = 0;
    virtual bool isNumeric() const { return false; }
    virtual bool isEnum() const { return false; }
    virtual bool isContainer() const { return false; }
    virtual QMap<QString, QVariant> toMap() const { return {{QStringLiteral("value"), value()}}; }

signals:
    void valueChanged(const QVariant &value);
    void readOnlyChanged(bool readOnly);
    void currentUnitChanged(const QString &unit);
    // A panel is about to edit the value; trigger is the control that asked.
    void beginEditing(QObject *trigger);
    // The user finished an edit (programmatic writes do not emit this).
    void editingFinished();

private:
    friend class ExternalPropertyMapping;

    const QString m_name;
    bool m_readOnly = false;
    QString m_currentUnit;
    QPointer<ExternalPropertyMapping> m_mapping;
};

} // namespace PropertySystem
