/*
 * Converts values between QVariant and the office's Any by switching on the type held; each
 * direction calls itself for the elements of a list, so lists can nest. A date does not come back
 * as one: toAny sends it as a serial double, and fromAny returns a plain double. A caller that
 * expects a date has to pass that number to fromSerial.
 */
#include "excel/Values.h"

#include <com/sun/star/uno/Sequence.hxx>

namespace excel::detail {

using namespace css;

namespace {
const QDateTime kSerialZero(QDate(1899, 12, 30), QTime(0, 0));
}

// The date is rebuilt from its calendar day and clock time alone, so a UTC or zone mark on the
// argument does not shift the serial. An invalid date gives 0, as msecsTo does.
double toSerial(const QDateTime& date) {
    const QDateTime local(date.date(), date.time());
    return kSerialZero.msecsTo(local) / 86400000.0;
}

QDateTime fromSerial(double serial) {
    // Rounded because a serial's binary fraction can land just below the wanted millisecond, which
    // a bare cast would cut off; 1.5 gives 129600000.
    const auto ms = static_cast<qint64>(std::llround(serial * 86400000.0));
    return kSerialZero.addMSecs(ms);
}

uno::Any toAny(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return uno::Any();
    case QMetaType::Bool:
        return uno::Any(value.toBool());
    case QMetaType::Short:
    case QMetaType::UShort:
        return uno::Any(static_cast<sal_Int16>(value.toInt()));
    case QMetaType::Int:
        return uno::Any(static_cast<sal_Int32>(value.toInt()));
    case QMetaType::Float:
        return uno::Any(value.toFloat());
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // A UInt can exceed sal_Int32 but fits a double exactly; 64-bit integers stay exact only
        // up to 2^53.
        return uno::Any(value.toDouble());
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return uno::Any(toSerial(value.toDateTime()));
    case QMetaType::QVariantList: {
        const auto list = value.toList();
        uno::Sequence<uno::Any> seq(list.size());
        auto* out = seq.getArray();
        for (qsizetype i = 0; i < list.size(); ++i)
            out[i] = toAny(list[i]);
        return uno::Any(seq);
    }
    default:
        return uno::Any(u(value.toString()));
    }
}

QVariant fromAny(const uno::Any& value) {
    switch (value.getValueTypeClass()) {
    case uno::TypeClass_VOID:
        return QVariant();
    case uno::TypeClass_BOOLEAN:
        return QVariant(*static_cast<const sal_Bool*>(value.getValue()) != 0);
    case uno::TypeClass_BYTE:
    case uno::TypeClass_SHORT: {
        sal_Int16 v = 0;
        value >>= v;
        return QVariant::fromValue<short>(v);
    }
    case uno::TypeClass_UNSIGNED_SHORT:
    case uno::TypeClass_LONG:
    case uno::TypeClass_UNSIGNED_LONG: {
        sal_Int32 v = 0;
        value >>= v;
        return QVariant(static_cast<int>(v));
    }
    case uno::TypeClass_FLOAT: {
        float v = 0;
        value >>= v;
        return QVariant(v);
    }
    case uno::TypeClass_DOUBLE:
    case uno::TypeClass_HYPER:
    case uno::TypeClass_UNSIGNED_HYPER: {
        double v = 0;
        value >>= v;
        return QVariant(v);
    }
    case uno::TypeClass_STRING: {
        rtl::OUString s;
        value >>= s;
        return QVariant(q(s));
    }
    case uno::TypeClass_SEQUENCE: {
        uno::Sequence<uno::Any> seq;
        // Extraction succeeds only when the element type is Any itself; a sequence of doubles,
        // say, ends as an empty QVariant.
        if (!(value >>= seq))
            return QVariant();
        QVariantList list;
        for (const auto& a : seq)
            list.push_back(fromAny(a));
        return list;
    }
    default:
        return QVariant();
    }
}

} // namespace excel::detail
