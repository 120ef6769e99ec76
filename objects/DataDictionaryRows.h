#pragma once
// DCMTK's default data dictionary as a table compiled into the program,
// written at build time by objects/tools/WriteDataDictionary.cpp from DCMTK's
// own parse of its dictionary files. Kept free of DCMTK's headers: the
// numbers are the installed DCMTK's enumerations.

#include <cstddef>
#include <cstdint>

struct DataDictionaryRow {
    std::uint16_t group;
    std::uint16_t element;
    // Equal to group and element unless the entry is a range.
    std::uint16_t upperGroup;
    std::uint16_t upperElement;
    int vr; // DcmEVR
    int vmMin;
    int vmMax; // DcmVariableVM for "n"
    const char* name;
    const char* standardVersion; // may be nullptr
    const char* privateCreator;  // nullptr for standard attributes
    int groupRestriction;        // DcmDictRangeRestriction
    int elementRestriction;      // DcmDictRangeRestriction
};

// Normal entries first, then the repeating ones in DCMTK's lookup order.
extern const DataDictionaryRow kDataDictionaryRows[];
extern const std::size_t kDataDictionaryRowCount;
