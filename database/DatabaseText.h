#pragma once
// Small text and time helpers of the database code.

#include <QString>

#include <cstdint>

namespace qvdb {

// Position of needle in haystack comparing with ASCII letters folded, or -1
// (also when either is empty).
int FindAsciiNoCase(const QString& haystack, const QString& needle);

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// The integer a decimal text starts with, 0 when there is none.
int64_t ToInt64(const QString& text);
double ToDouble(const QString& text);

// "D-Month-YYYY" and "H:MM:SS" of a time, as the study list shows them;
// empty for 0.
QString DisplayDate(int64_t seconds, bool local);
QString DisplayTime(int64_t seconds, bool local);

} // namespace qvdb
