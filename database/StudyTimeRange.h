#pragma once
// The time filter of the study list: none, or the stored moments from
// `start` to `end`, both included.
#include <cstdint>

struct StudyTimeRange {
    // False: no time filter, every study whatever its date.
    bool bounded = false;
    // Seconds since 1970 on the scale study dates are stored in; a day on or
    // before 1 January 1970 has bounds of 0 and below.
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const StudyTimeRange&) const = default;
};
