#pragma once
// DCMTK's default data dictionary as a table compiled into the program,
// written at build time by objects/tools/WriteDataDictionary.cpp from DCMTK's
// own parse of its dictionary files. Kept free of DCMTK's headers: the
// numbers are the installed DCMTK's enumerations.
//
// The rows hold no pointers: a table of pointers would be relocated, every
// page of it written, each time the program or a module holding it is
// loaded, whether or not the process reads DICOM. The strings are offsets
// into one character array.

#include <cstddef>
#include <cstdint>

// An offset that names no string (DCMTK's null).
inline constexpr std::uint32_t kNoDataDictionaryString = 0xffffffffu;

struct DataDictionaryRow {
    std::uint16_t group;
    std::uint16_t element;
    // Equal to group and element unless the entry is a range.
    std::uint16_t upperGroup;
    std::uint16_t upperElement;
    std::uint32_t name;            // offsets into kDataDictionaryStrings
    std::uint32_t standardVersion; // kNoDataDictionaryString when absent
    std::uint32_t privateCreator;  // kNoDataDictionaryString for standard attributes
    std::int16_t vmMin;
    std::int16_t vmMax;              // DcmVariableVM for "n"
    std::uint8_t vr;                 // DcmEVR
    std::uint8_t groupRestriction;   // DcmDictRangeRestriction
    std::uint8_t elementRestriction; // DcmDictRangeRestriction
};

// Normal entries first, then the repeating ones in DCMTK's lookup order.
extern const DataDictionaryRow kDataDictionaryRows[];
extern const std::size_t kDataDictionaryRowCount;
// The rows' strings, each ended by a zero.
extern const char kDataDictionaryStrings[];
