#pragma once

#include <QMetaType>
#include <QVariant>

namespace excel {

// A cell's error value (Excel's CVErr): the code is one of the xlErr numbers
// of Constants.h, e.g. 2042 for "#N/A".
struct CellError {
    int code = 0;
    bool operator==(const CellError&) const = default;
};

} // namespace excel

Q_DECLARE_METATYPE(excel::CellError)

namespace excel {

// QVariant helpers for the values the layer reads and writes. A cell value is
// one of: empty (invalid QVariant), int (and short when written), float,
// double, QString, bool, QDateTime (a date), CellError.
inline QVariant CVErr(int code) {
    return QVariant::fromValue(CellError{code});
}
inline bool IsError(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<CellError>();
}
inline bool IsEmpty(const QVariant& v) {
    return !v.isValid();
}

// Excel's text of an error value ("#N/A", "#DIV/0!" ...).
QString ErrorText(int code);

} // namespace excel
