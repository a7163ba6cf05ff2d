#pragma once

#include "../core_global.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <limits>

namespace Core {

// One setting a business accepts in its profile map: its key, the kind of value and the
// values it may take. Profiles come from outside (stored files, the minibar's remote
// edits), so every value is judged here before the business sees it.
struct CORE_EXPORT ProfileField
{
    enum class Type { Real, Integer, Boolean, NumericSwitch, Text, Custom };
    // Empty when the value is acceptable, else why it is not.
    using Validator = std::function<QString(const QVariant &value)>;

    QString key;
    Type type = Type::Real;
    double minimum = -std::numeric_limits<double>::infinity();
    double maximum = std::numeric_limits<double>::infinity();
    QStringList options; // Text: the accepted values; empty accepts any text
    Validator validator; // Custom

    // A finite number in [minimum, maximum].
    static ProfileField real(const QString &key, double minimum = -std::numeric_limits<double>::max(),
                             double maximum = std::numeric_limits<double>::max());
    // A whole number in [minimum, maximum]; handed on as an int.
    static ProfileField integer(const QString &key, int minimum = std::numeric_limits<int>::min(),
                                int maximum = std::numeric_limits<int>::max());
    static ProfileField boolean(const QString &key);
    // An on/off setting the business keeps as the number 0 or 1: takes true or false, as
    // an editor's switch sends it, and 0 or 1, as stored profiles hold it; handed on as
    // the int 0 or 1.
    static ProfileField numericSwitch(const QString &key);
    static ProfileField text(const QString &key, const QStringList &options = {});
    // Lists, objects and anything else with a check of the business's own; the generic
    // finiteness check of nested numbers runs first.
    static ProfileField custom(const QString &key, Validator validator);
};

// The fields a business accepts. A declared schema refuses keys it does not list; an
// undeclared one (the default of a business that declares nothing) accepts any key but
// still refuses numbers that are not finite, also inside lists and objects.
class CORE_EXPORT ProfileSchema
{
public:
    // Undeclared.
    ProfileSchema() = default;
    // Declared: exactly these fields (none: the business accepts no settings at all).
    static ProfileSchema of(const QVector<ProfileField> &fields);

    bool isDeclared() const { return m_declared; }
    const ProfileField *field(const QString &key) const;

    // Checks every entry of `profile`; on success fills `checked` (may be null) with the
    // values in their canonical types. On refusal `error` (may be null) says why and
    // `checked` is left alone. Entries the profile lacks are not required.
    bool check(const QMap<QString, QVariant> &profile, QMap<QString, QVariant> *checked, QString *error) const;

private:
    QVector<ProfileField> m_fields;
    bool m_declared = false;
};

} // namespace Core
