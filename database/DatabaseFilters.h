#pragma once
// What the database view asks the study query for: the time range of a date
// choice and the modality text of the modality boxes, and the texts its
// lists show for stored values.
#include "database/StudyTimeRange.h"

#include <QDate>
#include <QString>

#include <cstdint>

// The range of date choice 0..19 at the moment `now` (seconds since 1970).
// Day bounds are local calendar days written as "YYYYMMDD HHMMSS" on the
// universal scale, the scale study dates are stored in. `first` and
// `second` are the pickers' days (choices 18 and 19); an invalid picker day
// gives no filter, as do "All date" (0) and a choice outside the table.
// Any day, 1 January 1970 and the days before it too, is a bounded range.
StudyTimeRange DateChoiceRange(int choice, std::int64_t now, const QDate& first, const QDate& second);

// The twenty modality codes, bit n of the mask belonging to code n.
inline constexpr int kModalityCount = 20;
inline constexpr std::uint32_t kAllModalities = 0xfffff;
QString ModalityCode(int bit);
// Empty (no modality filter) for all modalities and for no box checked,
// else the checked codes in bit order joined with '\'.
QString ModalityFilterText(bool all, std::uint32_t mask);

// "7-March-1980" of stored seconds read in UTC (local: the local day);
// empty for 0.
QString DisplayDate(std::int64_t seconds, bool local);
// "9:05:07"; empty for 0.
QString DisplayTime(std::int64_t seconds, bool local);
// Display date, one blank, display time (a single blank for 0).
QString DisplayDateTime(std::int64_t seconds, bool local);
// The time of a study's, series' or image's stored moment (read in UTC):
// empty at the day's beginning, the moment kept for a date without a time
// (or with a value that is no time), so such a row shows its day alone.
QString DisplayStudyTime(std::int64_t seconds);
// Its display date and, when it has a time, one blank and the time.
QString DisplayStudyDateTime(std::int64_t seconds);
// General form with two significant digits ("12", "0.46", "1.2e+02").
QString TwoDigitNumber(double value);
