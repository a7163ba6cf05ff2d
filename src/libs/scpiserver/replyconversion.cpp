/*
 * Turns the QVariant a query handler returned into one result call on the running command's parser
 * context, choosing the writer by the variant's runtime type. RawByteArray is a registered custom
 * type and is tested first; the built-in Qt types go through a switch. A value with no matching
 * writer is logged and adds no output.
 */
#include "replyconversion.h"

#include "scpicontext.h"
#include "scpicore.h"

#include <QDebug>

namespace scpi {

RawByteArray::RawByteArray() = default;
RawByteArray::RawByteArray(const char *data, int size) : m_data(data, size) {}
RawByteArray::RawByteArray(const RawByteArray &other) = default;
RawByteArray::RawByteArray(RawByteArray &&other) noexcept = default;
RawByteArray &RawByteArray::operator=(const RawByteArray &other) = default;
RawByteArray &RawByteArray::operator=(RawByteArray &&other) noexcept = default;
RawByteArray::~RawByteArray() = default;

void resultToReply(scpi_core_context *context, const QVariant &value)
{
    // The id is assigned at run time, so it cannot be a case label and is compared ahead of the
    // switch. The static makes registration happen once.
    static const int rawByteArrayType = qRegisterMetaType<RawByteArray>("scpi::RawByteArray");

    const int type = value.userType();
    // An invalid QVariant carries no result, so nothing is written or logged.
    if (type == QMetaType::UnknownType)
        return;
    if (type == rawByteArrayType) {
        const RawByteArray raw = value.value<RawByteArray>();
        scpi_core_result_raw(context, raw.data().constData(), size_t(raw.data().size()));
        return;
    }
    switch (type) {
    case QMetaType::Bool:
        scpi_core_result_bool(context, value.toBool());
        break;
    case QMetaType::Int:
        // The fixed-width casts in the integer cases select the overload of
        // scpi_core_result_integer, and with it signedness and width.
        scpi_core_result_integer(context, int32_t(value.toInt()));
        break;
    case QMetaType::UInt:
        scpi_core_result_integer(context, uint32_t(value.toUInt()));
        break;
    case QMetaType::ULongLong:
        scpi_core_result_integer(context, uint64_t(value.toULongLong()));
        break;
    case QMetaType::Double:
        scpi_core_result_double(context, value.toDouble());
        break;
    case QMetaType::Float:
        // toFloat() keeps the argument a float, which selects the float overload rather than the
        // double one.
        scpi_core_result_double(context, value.toFloat());
        break;
    case QMetaType::QString:
        // The temporary UTF-8 array lives until the call has returned, so the pointer stays valid
        // throughout it.
        scpi_core_result_text(context, value.toString().toUtf8().constData());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        scpi_core_result_block(context, bytes.constData(), size_t(bytes.size()));
        break;
    }
    default:
        qDebug() << "[Parser] unsupported Qresult type:" << value.typeName()
                 << "(expected: QString/Bool//Int/UInt/Float/Double)";
        break;
    }
}

} // namespace scpi
