#pragma once
// Small text and time helpers of the database code.

#include <QString>

#include <cstdint>

namespace qvdb {

// The integer a decimal text starts with, 0 when there is none.
int64_t ToInt64(const QString& text);
double ToDouble(const QString& text);

} // namespace qvdb
