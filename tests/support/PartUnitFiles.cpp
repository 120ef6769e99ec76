#include "tests/support/PartUnitFiles.h"

#include "tests/support/RawDicom.h"

#include <string_view>

namespace {

// The header of one value: 2-byte lengths for FD, 4-byte ones (after two
// reserved bytes) for the others.
std::string ValueHeader(const RawWriter& w, std::uint32_t tag, std::string_view vr, std::uint32_t length)
{
    std::string header = w.Tag(tag) + std::string(vr);
    if (vr == "FD")
        return header + w.U16(std::uint16_t(length));
    return header + std::string(2, '\0') + w.U32(length);
}

} // namespace

std::string PartUnitFile(const PartUnitShape& shape, int instance)
{
    const RawWriter w(kRawDeflated, instance);
    RawDeflater deflater;
    const std::string creator = w.Element(0x7FE10010, "LO", "QV PART UNITS");
    if (shape.inItems) {
        deflater.Add(ImageThen(w, w.SequenceHeader(0x7FE11001, kRawUndefined)));
        for (int i = 0; i < shape.values; ++i) {
            deflater.Add(w.ItemHeader(kRawUndefined) + creator + ValueHeader(w, 0x7FE11010, shape.vr, shape.length));
            deflater.Zeros(shape.length);
            deflater.Add(w.ItemEnd());
        }
        return w.Head() + deflater.Finish(w.SequenceEnd());
    }
    deflater.Add(ImageThen(w, std::string()));
    for (int i = 0; i < shape.values; ++i) {
        // Tags 7FE1,1010 on, in order (up to 0xEF of them in one block of the creator).
        const std::uint32_t tag = 0x7FE11010u + std::uint32_t(i / 0xF0) * 0x100u + std::uint32_t(i % 0xF0);
        deflater.Add(ValueHeader(w, tag, shape.vr, shape.length));
        deflater.Zeros(shape.length);
    }
    return w.Head() + deflater.Finish(std::string());
}

std::uint64_t PartUnitBytes(const PartUnitShape& shape)
{
    return std::uint64_t(shape.values) * shape.length;
}
