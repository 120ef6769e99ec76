#pragma once
// DICOMDIRs written byte by byte (explicit VR little endian, records as items
// of defined length), so that their links can be anything: each record names
// the record below it and the next one on its level by index, and the records
// can lie in the file in any order.

#include "tests/support/RawDicom.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr int kRawNoRecord = -1; // offset 0
constexpr int kRawNowhere = -2;  // an offset inside the file at which no record starts

struct RawDirRecord {
    RawDirRecord(std::string recordType, std::string encoded = {}, std::string file = {}, std::string sop = {})
        : type(std::move(recordType)), attributes(std::move(encoded)), fileId(std::move(file)), sopClass(std::move(sop))
    {
    }
    std::string type;       // "PATIENT", "STUDY", "SERIES", "IMAGE"
    std::string attributes; // encoded elements of groups above 0004, in tag order
    std::string fileId;     // empty: none
    std::string sopClass;   // empty: none
    int lower = kRawNoRecord;
    int next = kRawNoRecord;
};

class RawDirectory
{
public:
    // Adds a record as the last one below `parent` (kRawNoRecord: the root)
    // and answers its index.
    int Below(int parent, RawDirRecord record);
    int Patient(const std::string& id);
    int Study(int patient, const std::string& uid);
    int Series(int study, const std::string& uid);
    // An image record; with a SOP class (CT) its leaf is made without reading the file.
    int Image(int series, const std::string& fileId, bool withClass);

    // The whole file. With `reversed`, the records lie in the file in the
    // opposite order of their adding: the last image first, its patient last.
    // Image records carry four headers (the item's among them) when they name
    // no class and no lower level.
    std::string Bytes(bool reversed = false) const;
    bool Write(const std::string& path, bool reversed = false) const;

    std::vector<RawDirRecord> records;
    int firstOfRoot = kRawNoRecord;

private:
    std::string Prefix(std::uint32_t firstOfRootOffset) const;
    std::string Encoded(const RawDirRecord& record, const std::vector<std::uint32_t>& offsets,
                        std::uint32_t nowhere) const;

    RawWriter m_w{kRawExplicitLittle};
    std::map<int, int> m_lastBelow;
};

// A medium's directory of `images` image records (ten elements each, a class
// among them) named IM0, IM1, ..., a thousand to a series, under one patient
// and study: 200,000 make some 47 MB and 2.2 million headers.
RawDirectory RawImageDirectory(int images);
