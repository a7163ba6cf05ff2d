/*
 * Checks a profile map entry by entry against a list of declared fields and builds a canonical
 * copy of it. Each entry is looked up by key and judged by its field's type, which may also
 * convert the value. A schema without a declaration accepts any key and only refuses numbers that
 * are not finite. The first refusal ends the check, and the caller's map is filled only when every
 * entry has passed.
 */
#include "profileschema.h"

#include <QCoreApplication>

#include <cmath>

namespace Core {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Core::ProfileSchema", text);
}

bool isNumber(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

QString number(double value)
{
    // Twelve significant digits keep large limits readable: 6000000000 prints in full, where the
    // default six digits would give 6e+09.
    return QString::number(value, 'g', 12);
}

// Numbers anywhere in the value, also inside lists and objects, must be finite.
QString checkFinite(const QString &key, const QVariant &value)
{
    if (isNumber(value))
        return std::isfinite(value.toDouble()) ? QString() : tr("Profile field %1 must be a finite number").arg(key);
    if (value.userType() == QMetaType::QVariantList || value.userType() == QMetaType::QStringList) {
        for (const QVariant &item : value.toList()) {
            const QString error = checkFinite(key, item);
            if (!error.isEmpty())
                return error;
        }
    } else if (value.userType() == QMetaType::QVariantMap) {
        // toMap() returns a new map on each call, so it is kept in a local for both iterators to
        // belong to the same one. A refusal names the outer key, not the nested one.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const QString error = checkFinite(key, it.value());
            if (!error.isEmpty())
                return error;
        }
    }
    return QString();
}

QString checkRange(const ProfileField &field, double value)
{
    if (value >= field.minimum && value <= field.maximum)
        return QString();
    return tr("Profile field %1 must lie between %2 and %3")
        .arg(field.key, number(field.minimum), number(field.maximum));
}

// Empty with `out` set to the canonical value, or why the value is refused.
QString judge(const ProfileField &field, const QVariant &value, QVariant *out)
{
    switch (field.type) {
    case ProfileField::Type::Real:
    case ProfileField::Type::Integer: {
        if (!isNumber(value))
            return field.type == ProfileField::Type::Real ? tr("Profile field %1 must be a number").arg(field.key)
                                                          : tr("Profile field %1 must be a whole number").arg(field.key);
        const double x = value.toDouble();
        // This must precede the next two tests: infinity equals its own truncation, and it would
        // also pass a range whose maximum is infinite.
        if (!std::isfinite(x))
            return tr("Profile field %1 must be a finite number").arg(field.key);
        if (field.type == ProfileField::Type::Integer && std::trunc(x) != x)
            return tr("Profile field %1 must be a whole number").arg(field.key);
        // The range is tested before the conversion to int below. With the int bounds that
        // integer() takes, 3e9 is refused here rather than overflowing; 3.0 within range becomes
        // the int 3.
        const QString range = checkRange(field, x);
        if (!range.isEmpty())
            return range;
        *out = field.type == ProfileField::Type::Real ? QVariant(x) : QVariant(int(x));
        return QString();
    }
    case ProfileField::Type::Boolean:
        if (value.userType() != QMetaType::Bool)
            return tr("Profile field %1 must be true or false").arg(field.key);
        *out = value;
        return QString();
    case ProfileField::Type::NumericSwitch: {
        // Both spellings end as the int 1 or 0: true and 1.0 give 1, while 2 is refused.
        bool on = false;
        if (value.userType() == QMetaType::Bool)
            on = value.toBool();
        else if (isNumber(value) && (value.toDouble() == 0 || value.toDouble() == 1))
            on = value.toDouble() == 1;
        else
            return tr("Profile field %1 must be true, false, 0 or 1").arg(field.key);
        *out = QVariant(on ? 1 : 0);
        return QString();
    }
    case ProfileField::Type::Text:
        if (value.userType() != QMetaType::QString)
            return tr("Profile field %1 must be text").arg(field.key);
        // An empty option list admits any text; otherwise the match is exact, including case.
        if (!field.options.isEmpty() && !field.options.contains(value.toString()))
            return tr("Profile field %1 must be one of: %2").arg(field.key, field.options.join(QStringLiteral(", ")));
        *out = value;
        return QString();
    case ProfileField::Type::Custom: {
        // Runs before the validator, which therefore never sees a number that is not finite, alone
        // or inside a list or map. Without a validator this is the only test.
        QString error = checkFinite(field.key, value);
        if (error.isEmpty() && field.validator)
            error = field.validator(value);
        if (error.isEmpty())
            *out = value;
        return error;
    }
    }
    return tr("Profile field %1 has an unsupported kind").arg(field.key);
}

} // namespace

namespace {

// The zero bounds are defaults for the kinds whose judging never reads a range.
ProfileField makeField(const QString &key, ProfileField::Type type, double minimum = 0, double maximum = 0)
{
    ProfileField f;
    f.key = key;
    f.type = type;
    f.minimum = minimum;
    f.maximum = maximum;
    return f;
}

} // namespace

ProfileField ProfileField::real(const QString &key, double minimum, double maximum)
{
    return makeField(key, Type::Real, minimum, maximum);
}

ProfileField ProfileField::integer(const QString &key, int minimum, int maximum)
{
    return makeField(key, Type::Integer, minimum, maximum);
}

ProfileField ProfileField::boolean(const QString &key)
{
    return makeField(key, Type::Boolean);
}

ProfileField ProfileField::numericSwitch(const QString &key)
{
    return makeField(key, Type::NumericSwitch);
}

ProfileField ProfileField::text(const QString &key, const QStringList &options)
{
    ProfileField f = makeField(key, Type::Text);
    f.options = options;
    return f;
}

ProfileField ProfileField::custom(const QString &key, Validator validator)
{
    ProfileField f = makeField(key, Type::Custom);
    f.validator = std::move(validator);
    return f;
}

ProfileSchema ProfileSchema::of(const QVector<ProfileField> &fields)
{
    ProfileSchema schema;
    schema.m_fields = fields;
    // Set even for an empty list, which then refuses every key as unknown instead of accepting
    // all.
    schema.m_declared = true;
    return schema;
}

// The pointer leads into the schema's own list, so it holds only while the schema lives unchanged.
// If a key is declared twice, the first declaration wins.
const ProfileField *ProfileSchema::field(const QString &key) const
{
    for (const ProfileField &f : m_fields) {
        if (f.key == key)
            return &f;
    }
    return nullptr;
}

bool ProfileSchema::check(const QMap<QString, QVariant> &profile, QMap<QString, QVariant> *checked,
                          QString *error) const
{
    QMap<QString, QVariant> result;
    for (auto it = profile.cbegin(); it != profile.cend(); ++it) {
        QString refusal;
        // Starts as the original value, which an undeclared schema passes on as it is; judge()
        // replaces it with the canonical one.
        QVariant value = it.value();
        if (!m_declared) {
            refusal = checkFinite(it.key(), value);
        } else if (const ProfileField *f = field(it.key())) {
            refusal = judge(*f, it.value(), &value);
        } else {
            refusal = tr("Unknown profile field: %1").arg(it.key());
        }
        if (!refusal.isEmpty()) {
            if (error)
                *error = refusal;
            return false;
        }
        result.insert(it.key(), value);
    }
    // Reached only after the last entry passed, so a refusal leaves the caller's map untouched.
    // Either pointer may be null.
    if (checked)
        *checked = result;
    if (error)
        error->clear();
    return true;
}

} // namespace Core
