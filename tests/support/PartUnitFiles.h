#pragma once
// Deflated files whose long values are not a whole number of their
// representation's units (an OD of 67,108,862 bytes: 8,388,607 doubles and
// six bytes of one): a few megabytes on disk that inflate to gigabytes of
// values the toolkit cannot read a unit at a time. Made without holding the
// zeros they inflate to.
#include <cstdint>
#include <string>

struct PartUnitShape {
    const char* vr;       // OD, OF, OL (4-byte lengths) or FD (2-byte)
    int values;           // how many
    std::uint32_t length; // of each, in bytes: not a whole number of units
    bool inItems;         // each in an item of a private sequence
};

// The small image then the values, all zeros, in private group 7FE1,
// deflated; `instance` makes its instance its own.
std::string PartUnitFile(const PartUnitShape& shape, int instance = 1);

// What the values inflate to, in bytes.
std::uint64_t PartUnitBytes(const PartUnitShape& shape);
