#pragma once
// QVariant and the office's Any, both ways (macro arguments and results).

#include "excel/Internal.h"

#include <QDateTime>
#include <QVariant>
#include <com/sun/star/uno/Any.hxx>

namespace excel::detail {

css::uno::Any toAny(const QVariant& value);
QVariant fromAny(const css::uno::Any& value);

// Dates as the office's serial numbers (days since 1899-12-30, as Excel's
// for every date after February 1900).
double toSerial(const QDateTime& date);
QDateTime fromSerial(double serial);

} // namespace excel::detail
