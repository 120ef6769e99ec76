/*
 * Builds a DICOMDIR as records held in a flat vector and linked by index, then turns those indices
 * into the byte offsets a directory file stores. Records are added top down, since each adder
 * needs the index its parent's call returned. The links stay editable until the bytes are made, so
 * a caller can point one at another record, or at a place where no record starts. Encoding changes
 * nothing in the directory, so the same records can be written in forward or reversed order.
 */
#include "tests/support/RawDicomDir.h"

// The first record below a parent becomes its `lower` link, or `firstOfRoot` at the top; each
// later one becomes the `next` of the sibling added before it. With a study at index 1 and series
// at 2 and 3, the study's `lower` is 2 and record 2's `next` is 3. The index is returned because a
// reference would dangle when the vector grows.
int RawDirectory::Below(int parent, RawDirRecord record)
{
    const int index = int(records.size());
    records.push_back(std::move(record));
    const auto last = m_lastBelow.find(parent);
    if (last != m_lastBelow.end())
        records[std::size_t(last->second)].next = index;
    else if (parent == kRawNoRecord)
        firstOfRoot = index;
    else
        records[std::size_t(parent)].lower = index;
    m_lastBelow[parent] = index;
    return index;
}

int RawDirectory::Patient(const std::string& id)
{
    return Below(kRawNoRecord,
                 {"PATIENT", m_w.Element(0x00100010, "PN", id + "^RAW") + m_w.Element(0x00100020, "LO", id)});
}

int RawDirectory::Study(int patient, const std::string& uid)
{
    return Below(patient, {"STUDY", m_w.Element(0x00081030, "LO", "RAW") + m_w.Element(0x0020000D, "UI", uid)});
}

int RawDirectory::Series(int study, const std::string& uid)
{
    return Below(study, {"SERIES", m_w.Element(0x00080060, "CS", "OT") + m_w.Element(0x0020000E, "UI", uid)});
}

// Without the class, `sopClass` stays empty and Encoded leaves out (0004,1510) altogether.
int RawDirectory::Image(int series, const std::string& fileId, bool withClass)
{
    return Below(series, {"IMAGE", {}, fileId, withClass ? "1.2.840.10008.5.1.4.1.1.2" : ""});
}

std::string RawDirectory::Bytes(bool reversed) const
{
    // Only the position in the file changes when reversed: three records are laid out 2, 1, 0,
    // while `offsets` is still looked up by record index, so the links then point backwards.
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = reversed ? order.size() - 1 - i : i;
    // Record sizes do not depend on the offsets' values: encoded once to find
    // where each record starts, then again with the offsets.
    const std::vector<std::uint32_t> none(records.size(), 0);
    // Offsets count from the start of the file, preamble included. Prefix(0) can stand in for the
    // final prefix because the root offset is a fixed four-byte value.
    const std::size_t first = Prefix(0).size() + m_w.SequenceHeader(0x00041220, kRawUndefined).size();
    std::vector<std::uint32_t> offsets(records.size());
    std::size_t at = first;
    for (const std::size_t i : order) {
        offsets[i] = std::uint32_t(at);
        at += Encoded(records[i], none, 0).size();
    }
    // Two bytes into the first item's tag, so inside the file but not at the start of a record.
    const std::uint32_t nowhere = std::uint32_t(first + 2);
    const std::uint32_t root = firstOfRoot >= 0             ? offsets[std::size_t(firstOfRoot)]
                               : firstOfRoot == kRawNowhere ? nowhere
                                                            : 0u;
    std::string bytes = Prefix(root) + m_w.SequenceHeader(0x00041220, kRawUndefined);
    bytes.reserve(at + 8);
    for (const std::size_t i : order)
        bytes += Encoded(records[i], offsets, nowhere);
    return bytes + m_w.SequenceEnd();
}

bool RawDirectory::Write(const std::string& path, bool reversed) const
{
    return WriteRawFile(path, Bytes(reversed));
}

std::string RawDirectory::Prefix(std::uint32_t firstOfRootOffset) const
{
    // The group length counts only the bytes after its own element, so the rest of the group is
    // built first. The version value needs its explicit size, as it begins with a zero byte.
    const std::string meta = m_w.Element(0x00020001, "OB", std::string("\0\1", 2)) +
                             m_w.Element(0x00020002, "UI", "1.2.840.10008.1.3.10") +
                             m_w.Element(0x00020003, "UI", "1.2.826.0.1.3680043.2.1143.99") +
                             m_w.Element(0x00020010, "UI", "1.2.840.10008.1.2.1");
    return std::string(128, '\0') + "DICM" + m_w.Element(0x00020000, "UL", m_w.U32(std::uint32_t(meta.size()))) + meta +
           m_w.Element(0x00041130, "CS", "RAW") + m_w.Element(0x00041200, "UL", m_w.U32(firstOfRootOffset)) +
           m_w.Element(0x00041202, "UL", m_w.U32(0)) + m_w.Element(0x00041212, "US", m_w.U16(0));
}

std::string RawDirectory::Encoded(const RawDirRecord& record, const std::vector<std::uint32_t>& offsets,
                                  std::uint32_t nowhere) const
{
    const auto offset = [&](int link) {
        return link >= 0 ? offsets[std::size_t(link)] : link == kRawNowhere ? nowhere : 0u;
    };
    // The `next` element is written even when there is no sibling, with offset 0, while `lower` is
    // left out when there is no child.
    std::string body = m_w.Element(0x00041400, "UL", m_w.U32(offset(record.next)));
    if (record.lower != kRawNoRecord)
        body += m_w.Element(0x00041420, "UL", m_w.U32(offset(record.lower)));
    body += m_w.Element(0x00041430, "CS", record.type);
    if (!record.fileId.empty())
        body += m_w.Element(0x00041500, "CS", record.fileId);
    if (!record.sopClass.empty())
        body += m_w.Element(0x00041510, "UI", record.sopClass);
    // These come last to keep tags ascending, which holds while the attributes are themselves in
    // order and above group 0004.
    body += record.attributes;
    return m_w.ItemHeader(std::uint32_t(body.size())) + body;
}

RawDirectory RawImageDirectory(int images)
{
    RawDirectory directory;
    const RawWriter w(kRawExplicitLittle);
    const int study = directory.Study(directory.Patient("DIR1"), "1.2.826.0.1.3680043.2.1143.77.2");
    int series = kRawNoRecord;
    for (int i = 0; i < images; ++i) {
        // True at 0, so a series exists before the first image; 2500 images give three series,
        // ending in .0, .1 and .2.
        if (i % 1000 == 0)
            series = directory.Series(study, "1.2.826.0.1.3680043.2.1143.77.3." + std::to_string(i / 1000));
        const int image = directory.Image(series, "IM" + std::to_string(i), true);
        directory.records[std::size_t(image)].attributes =
            w.Element(0x00080018, "UI", "1.2.826.0.1.3680043.2.1143.77.4." + std::to_string(i)) +
            w.Element(0x00200013, "IS", std::to_string(i + 1)) + w.Element(0x00280010, "US", w.U16(512)) +
            w.Element(0x00280011, "US", w.U16(512));
    }
    return directory;
}
