#include "objects/DicomClassification.h"

#include "model/DicomObject.h"
#include "model/RawElementWalk.h"
#include "objects/J2kFrameCheck.h"
#include "objects/RleFrameCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcvrcs.h>
#include <dcmtk/dcmdata/dcvrui.h>

#include <QFile>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <fcntl.h>
#include <istream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kMaxPlausibleLength = 16777216; // 0x1000000
constexpr int kMaxHeaders = 100;

class HeaderWalk
{
public:
    HeaderWalk(std::istream& in, bool bigEndian) : m_in(in), m_bigEndian(bigEndian) {}

    bool Run()
    {
        m_in.clear();
        m_in.seekg(0);
        ReadHeader();
        if (m_length >= kMaxPlausibleLength)
            return false;
        int headers = 0;
        while (m_group < 0x0008) {
            if (headers >= kMaxHeaders || !m_in)
                break;
            m_in.seekg(m_length, std::ios::cur);
            ReadHeader();
            ++headers;
            if (m_length > kMaxPlausibleLength)
                break;
        }
        return m_group == 0x0008 && m_element != 0xFFFF &&
               (m_vr != EVR_UNKNOWN || (m_element == 0x0000 && m_length == 4));
    }

private:
    std::uint16_t Read16()
    {
        unsigned char b[2] = {0, 0};
        m_in.read(reinterpret_cast<char*>(b), 2);
        return m_bigEndian ? std::uint16_t((b[0] << 8) | b[1]) : std::uint16_t((b[1] << 8) | b[0]);
    }

    std::uint32_t Read32()
    {
        unsigned char b[4] = {0, 0, 0, 0};
        m_in.read(reinterpret_cast<char*>(b), 4);
        if (m_bigEndian)
            return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
        return (std::uint32_t(b[3]) << 24) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[1]) << 8) | b[0];
    }

    static bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

    static bool HasFourByteLength(DcmEVR vr)
    {
        switch (vr) {
        case EVR_OB:
        case EVR_OD:
        case EVR_OF:
        case EVR_OL:
        case EVR_OV:
        case EVR_OW:
        case EVR_SQ:
        case EVR_SV:
        case EVR_UC:
        case EVR_UN:
        case EVR_UR:
        case EVR_UT:
        case EVR_UV:
            return true;
        default:
            return false;
        }
    }

    void ReadHeader()
    {
        m_group = Read16();
        m_element = Read16();
        const std::streampos afterTag = m_in.tellg();
        char name[3] = {0, 0, 0};
        m_in.read(name, 2);
        bool isExplicit = false;
        if (m_in && IsAsciiLetter(name[0]) && IsAsciiLetter(name[1])) {
            const DcmVR vr(name);
            if (vr.getEVR() != EVR_UNKNOWN && vr.isStandard() && !vr.isForInternalUseOnly()) {
                m_vr = vr.getEVR();
                isExplicit = true;
                if (HasFourByteLength(m_vr)) {
                    m_in.seekg(2, std::ios::cur);
                    m_length = Read32();
                } else {
                    m_length = Read16();
                }
            }
        }
        if (!isExplicit) {
            m_in.clear();
            m_in.seekg(afterTag);
            m_length = Read32();
        }
    }

    std::istream& m_in;
    bool m_bigEndian;
    std::uint16_t m_group = 0;
    std::uint16_t m_element = 0;
    std::uint32_t m_length = 0;
    DcmEVR m_vr = EVR_UNKNOWN;
};

// Even groups the dictionary knows an element of. Entries that stand for
// every group (the generic group length) or for wide ranges of groups do not
// make a group known; the repeating overlay and curve groups do.
class KnownGroups
{
public:
    KnownGroups()
    {
        auto& dictionary = const_cast<DcmDataDictionary&>(dcmDataDict.rdlock());
        auto add = [this](const DcmDictEntry* entry) {
            if (entry == nullptr || (entry->getElement() == 0x0000 && entry->getUpperElement() == 0x0000))
                return;
            const unsigned low = entry->getGroup();
            const unsigned high = entry->getUpperGroup();
            if (high - low > kWidestRange)
                return;
            for (unsigned group = low; group <= high; ++group)
                if (group % 2 == 0)
                    m_groups.set(group);
        };
        for (auto it = dictionary.normalBegin(); it != dictionary.normalEnd(); ++it)
            add(*it);
        for (auto it = dictionary.repeatingBegin(); it != dictionary.repeatingEnd(); ++it)
            add(*it);
        dcmDataDict.rdunlock();
    }
    bool Has(std::uint16_t group) const { return m_groups.test(group); }

private:
    // The overlay and curve groups 6000-60FF and 5000-50FF.
    static constexpr unsigned kWidestRange = 0xFF;
    std::bitset<0x10000> m_groups;
};

const KnownGroups& Groups()
{
    static const KnownGroups groups;
    return groups;
}

// The bytes of a file for the probe's stream: a window of 4 KiB read at
// once, within which the walks seek and read without a system call (a file
// stream's buffer is dropped at every seek); a read outside it reads the
// window there.
class WindowBuffer : public std::streambuf
{
public:
    explicit WindowBuffer(int fd) : m_fd(fd) { setg(m_window.data(), m_window.data(), m_window.data()); }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        const std::uint64_t at = Position();
        const ssize_t got = ::pread(m_fd, m_window.data(), m_window.size(), off_t(at));
        m_base = at;
        setg(m_window.data(), m_window.data(), m_window.data() + std::max<ssize_t>(got, 0));
        return got > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override
    {
        if (direction == std::ios_base::beg)
            return seekpos(pos_type(offset), which);
        if (direction == std::ios_base::cur)
            return seekpos(pos_type(off_type(Position()) + offset), which);
        return pos_type(off_type(-1));
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode) override
    {
        if (off_type(position) < 0)
            return pos_type(off_type(-1));
        const auto at = std::uint64_t(off_type(position));
        if (at >= m_base && at - m_base <= std::uint64_t(egptr() - eback())) {
            setg(eback(), eback() + (at - m_base), egptr());
        } else {
            m_base = at;
            setg(m_window.data(), m_window.data(), m_window.data());
        }
        return position;
    }

private:
    std::uint64_t Position() const { return m_base + std::uint64_t(gptr() - eback()); }

    int m_fd;
    std::uint64_t m_base = 0;
    std::array<char, 4096> m_window{};
};

// The walk's reads from the probe's stream.
class ProbeSource
{
public:
    explicit ProbeSource(std::istream& in) : m_in(in) {}

    bool Read(std::uint64_t at, std::uint8_t* out, std::size_t count)
    {
        m_in.clear();
        m_in.seekg(std::streamoff(at));
        m_in.read(reinterpret_cast<char*>(out), std::streamsize(count));
        return m_in.gcount() == std::streamsize(count);
    }

private:
    std::istream& m_in;
};

// Whether the headers of a data set without meta header look like data: each
// tag ascends within its item and lies in an even group the dictionary knows
// or in a private group, a group length is one 32-bit value, a length fits
// what follows and is undefined only where items follow (a sequence, an
// element the dictionary does not know, pixel data). Private elements need no
// creator: files of the time before creators have none, and the toolkit
// reads them.
class PlausibleHeaders
{
public:
    // Fragments are read little endian, as the toolkit reads them.
    static constexpr bool kFragmentsInDataByteOrder = false;
    // As many headers as a probe reads.
    static constexpr std::uint64_t kMaxHeaders = 100;
    struct Level {
    };

    // Text, pictures and random bytes fail within a header or two; eight in a
    // row are a data set.
    static constexpr int kEnough = 8;

    bool Header(const RawElement& e, Level&)
    {
        if (e.guessed)
            return true;
        if (!e.ordered || (e.enc.explicitVr && !RawStandardVr(e.vr)))
            return false;
        const auto group = std::uint16_t(e.tag >> 16);
        // The item group holds no elements; odd groups below 0x0009 and
        // group 0xFFFF are no private groups.
        if (group % 2 == 0)
            return group != 0xFFFE && Groups().Has(group);
        return group >= 0x0009 && group != 0xFFFF;
    }

    bool Element(const RawElement& e, Level&)
    {
        if (e.guessed)
            return true;
        if ((e.tag & 0xFFFF) == 0x0000 && e.length != 4)
            return false;
        if (e.length == kRawUndefinedLength) {
            if (!ItemsMayFollow(e))
                return false;
        } else {
            const std::uint64_t header = e.vr.empty() || !RawVrHasLongLength(e.vr) ? 8 : 12;
            if (e.limit - e.at < header || e.length > e.limit - e.at - header)
                return false;
        }
        if (++m_plausible >= kEnough) {
            m_enough = true;
            return false;
        }
        return true;
    }

    bool Tolerates(RawOddity oddity, const RawElement& e) { return e.guessed || oddity == RawOddity::UndefinedBytes; }

    void Stop(RawStop where, const RawElement&, Level&) { Stop(where); }
    void Stop(RawStop where, const RawElement&) { Stop(where); }

    // Enough headers read, or all there are, every one plausible.
    bool Plausible(bool walkedToTheEnd) const { return m_enough || (walkedToTheEnd && m_plausible > 0); }

private:
    // The walk went as far as it follows anything (nesting, headers) without a fault.
    void Stop(RawStop where)
    {
        if (where == RawStop::TooDeep || where == RawStop::TooMany)
            m_enough = m_plausible > 0;
    }

    static bool ItemsMayFollow(const RawElement& e)
    {
        if (e.tag == kRawPixelData)
            return true;
        if (e.enc.explicitVr)
            return e.vr == "SQ" || e.vr == "UN" || e.vr == "OB" || e.vr == "OW";
        if ((e.tag >> 16) % 2 != 0)
            return true;
        const DcmEVR vr = DcmTag(std::uint16_t(e.tag >> 16), std::uint16_t(e.tag & 0xFFFF)).getEVR();
        return vr == EVR_SQ || vr == EVR_UNKNOWN || vr == EVR_UN;
    }

    int m_plausible = 0;
    bool m_enough = false;
};

// A data set without preamble or meta header, walked in the encoding the
// toolkit would read it in.
bool LooksLikeBareDataset(std::istream& in, std::uint64_t size)
{
    ProbeSource source(in);
    std::uint8_t head[6];
    if (size < 8 || !source.Read(0, head, sizeof(head)))
        return false;
    PlausibleHeaders rules;
    RawElementWalk<ProbeSource, PlausibleHeaders> walk(source, rules);
    std::uint64_t pos = 0;
    const bool walked = walk.Elements(pos, size, false, RawDetectedEncoding(head), 0);
    return rules.Plausible(walked);
}

bool ReadMagicAt(std::istream& in, std::streamoff offset)
{
    in.clear();
    in.seekg(offset);
    char magic[4] = {0, 0, 0, 0};
    in.read(magic, 4);
    return in.gcount() == 4 && std::equal(magic, magic + 4, "DICM");
}

DcmDataset* LoadedDataset(const CDicomObject* object)
{
    return object ? object->GetLoadedDataset() : nullptr;
}

bool SopClassUid(DcmDataset* dataset, std::string& uid)
{
    OFString value;
    if (dataset->findAndGetOFString(DCM_SOPClassUID, value).bad())
        return false;
    uid.assign(value.c_str(), value.length());
    return true;
}

template <std::size_t N> bool InList(const std::array<std::string_view, N>& list, std::string_view uid)
{
    return std::find(list.begin(), list.end(), uid) != list.end();
}

constexpr std::array<std::string_view, 9> kVideoTransferSyntaxes = {
    "1.2.840.10008.1.2.4.100", "1.2.840.10008.1.2.4.101", "1.2.840.10008.1.2.4.102",
    "1.2.840.10008.1.2.4.103", "1.2.840.10008.1.2.4.104", "1.2.840.10008.1.2.4.105",
    "1.2.840.10008.1.2.4.106", "1.2.840.10008.1.2.4.107", "1.2.840.10008.1.2.4.108",
};

constexpr std::array<std::string_view, 19> kStructuredReportClasses = {
    "1.2.840.10008.5.1.4.1.1.88.11", "1.2.840.10008.5.1.4.1.1.88.22", "1.2.840.10008.5.1.4.1.1.88.33",
    "1.2.840.10008.5.1.4.1.1.88.34", "1.2.840.10008.5.1.4.1.1.88.35", "1.2.840.10008.5.1.4.1.1.88.40",
    "1.2.840.10008.5.1.4.1.1.88.50", "1.2.840.10008.5.1.4.1.1.88.59", "1.2.840.10008.5.1.4.1.1.88.65",
    "1.2.840.10008.5.1.4.1.1.88.67", "1.2.840.10008.5.1.4.1.1.88.68", "1.2.840.10008.5.1.4.1.1.88.69",
    "1.2.840.10008.5.1.4.1.1.88.70", "1.2.840.10008.5.1.4.1.1.88.71", "1.2.840.10008.5.1.4.1.1.88.72",
    "1.2.840.10008.5.1.4.1.1.88.73", "1.2.840.10008.5.1.4.1.1.88.74", "1.2.840.10008.5.1.4.1.1.88.75",
    "1.2.840.10008.5.1.4.1.1.88.76",
};

// The document classes the report reader reads; it knows the extensible and
// the enhanced X-ray dose reports but reads neither, so they are not among them.
constexpr std::array<std::string_view, 20> kReadableReportClasses = {
    "1.2.840.10008.5.1.4.1.1.88.11", "1.2.840.10008.5.1.4.1.1.88.22",
    "1.2.840.10008.5.1.4.1.1.88.33", "1.2.840.10008.5.1.4.1.1.88.34",
    "1.2.840.10008.5.1.4.1.1.88.40", "1.2.840.10008.5.1.4.1.1.88.50",
    "1.2.840.10008.5.1.4.1.1.88.59", "1.2.840.10008.5.1.4.1.1.88.65",
    "1.2.840.10008.5.1.4.1.1.88.67", "1.2.840.10008.5.1.4.1.1.88.68",
    "1.2.840.10008.5.1.4.1.1.88.69", "1.2.840.10008.5.1.4.1.1.88.70",
    "1.2.840.10008.5.1.4.1.1.88.71", "1.2.840.10008.5.1.4.1.1.88.72",
    "1.2.840.10008.5.1.4.1.1.88.73", "1.2.840.10008.5.1.4.1.1.88.74",
    "1.2.840.10008.5.1.4.1.1.88.75", "1.2.840.10008.5.1.4.1.1.78.6",
    "1.2.840.10008.5.1.4.1.1.79.1",  "1.2.840.10008.10.4",
};

constexpr std::array<std::string_view, 11> kPresentationStateClasses = {
    "1.2.840.10008.5.1.4.1.1.11.1",  "1.2.840.10008.5.1.4.1.1.11.2",  "1.2.840.10008.5.1.4.1.1.11.3",
    "1.2.840.10008.5.1.4.1.1.11.4",  "1.2.840.10008.5.1.4.1.1.11.5",  "1.2.840.10008.5.1.4.1.1.11.6",
    "1.2.840.10008.5.1.4.1.1.11.7",  "1.2.840.10008.5.1.4.1.1.11.8",  "1.2.840.10008.5.1.4.1.1.11.9",
    "1.2.840.10008.5.1.4.1.1.11.10", "1.2.840.10008.5.1.4.1.1.11.11",
};

constexpr std::array<std::string_view, 27> kNonImageClasses = {
    "1.2.840.10008.5.1.4.1.1.66",    // Raw Data
    "1.2.840.10008.5.1.4.1.1.9.1.1", // 12-lead ECG
    "1.2.840.10008.5.1.4.1.1.9.1.2", // General ECG
    "1.2.840.10008.5.1.4.1.1.9.1.3", // Ambulatory ECG
    "1.2.840.10008.5.1.4.1.1.9.2.1", // Hemodynamic
    "1.2.840.10008.5.1.4.1.1.9.3.1", // Cardiac electrophysiology
    "1.2.840.10008.5.1.4.1.1.9.4.1", // Basic voice audio
    "1.2.840.10008.5.1.4.1.1.9.4.2", // General audio
    "1.2.840.10008.5.1.4.1.1.9.5.1", // Arterial pulse
    "1.2.840.10008.5.1.4.1.1.9.6.1", // Respiratory
    "1.2.840.10008.5.1.4.1.1.9.6.2", // Multi-channel respiratory
    "1.2.840.10008.5.1.4.1.1.9.7.1", // Routine scalp EEG
    "1.2.840.10008.5.1.4.1.1.9.7.2", // Electromyogram
    "1.2.840.10008.5.1.4.1.1.9.7.3", // Electrooculogram
    "1.2.840.10008.5.1.4.1.1.9.7.4", // Sleep EEG
    "1.2.840.10008.5.1.4.1.1.9.8.1", // Body position
    "1.2.840.10008.3.1.2.1.1",       // Detached patient management (retired)
    "1.2.840.10008.3.1.2.1.4",       "1.2.840.10008.3.1.2.2.1", "1.2.840.10008.3.1.2.3.1", "1.2.840.10008.3.1.2.5.1",
    "1.2.840.10008.3.1.2.5.4",       "1.2.840.10008.3.1.2.5.5", "1.2.840.10008.3.1.2.6.1", "1.2.840.10008.3.1.2.3.2",
    "1.2.840.10008.5.1.4.1.1.30", // Parametric map
    "1.3.12.2.1107.5.9.1",        // private non-image storage
};

} // namespace

bool IsDicomFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(path);
    // Only regular files: opening a FIFO or a device found in a folder scan
    // would block the scanning thread.
    struct stat info {
    };
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    WindowBuffer window(fd);
    std::istream in(&window);
    bool dicom =
        ReadMagicAt(in, 128) || ReadMagicAt(in, 0) || HeaderWalk(in, true).Run() || HeaderWalk(in, false).Run();
    // The walks above know an implicit data set only by a group length
    // opening group 0008; the toolkit reads any plausible one.
    if (!dicom)
        dicom = LooksLikeBareDataset(in, std::uint64_t(info.st_size));
    ::close(fd);
    return dicom;
}

bool IsStructuredReport(const CDicomObject* object)
{
    DcmDataset* dataset = LoadedDataset(object);
    if (!dataset)
        return false;
    // Most files are images: the class alone rules them out.
    std::string uid;
    if (!SopClassUid(dataset, uid) || !InList(kReadableReportClasses, uid))
        return false;
    // What the report reader demands before it reads a document: its class
    // and its modality each one valid value.
    auto oneValidValue = [dataset](const DcmTagKey& tag) {
        DcmElement* element = nullptr;
        return dataset->findAndGetElement(tag, element, OFFalse).good() && element != nullptr &&
               element->getLength() > 0 && element->checkValue("1").good();
    };
    return oneValidValue(DCM_SOPClassUID) && oneValidValue(DCM_Modality);
}

bool IsVideoObject(const CDicomObject* object)
{
    DcmDataset* dataset = LoadedDataset(object);
    if (!dataset)
        return false;
    switch (dataset->getOriginalXfer()) {
    case EXS_MPEG2MainProfileAtMainLevel:
    case EXS_MPEG2MainProfileAtHighLevel:
    case EXS_MPEG4HighProfileLevel4_1:
    case EXS_MPEG4BDcompatibleHighProfileLevel4_1:
    case EXS_MPEG4HighProfileLevel4_2_For2DVideo:
    case EXS_MPEG4HighProfileLevel4_2_For3DVideo:
    case EXS_MPEG4StereoHighProfileLevel4_2:
    case EXS_HEVCMainProfileLevel5_1:
    case EXS_HEVCMain10ProfileLevel5_1:
        return true;
    default:
        return false;
    }
}

bool IsEncapsulatedPdf(const CDicomObject* object)
{
    DcmDataset* dataset = LoadedDataset(object);
    if (!dataset)
        return false;
    std::string uid;
    if (!SopClassUid(dataset, uid) || uid != "1.2.840.10008.5.1.4.1.1.104.1")
        return false;
    return dataset->tagExists(DCM_EncapsulatedDocument, OFFalse);
}

bool IsNonImageSopClass(const CDicomObject* object)
{
    DcmDataset* dataset = LoadedDataset(object);
    if (!dataset)
        return true;
    std::string uid;
    if (!SopClassUid(dataset, uid))
        return false;
    return IsPresentationStateSopClass(uid) || InList(kNonImageClasses, uid);
}

CollectionObjectType LeafKind(const CDicomObject* object, bool dropNonImage)
{
    if (IsStructuredReport(object))
        return CollectionTypeStructuredReport;
    if (IsVideoObject(object))
        return CollectionTypeVideo;
    if (IsEncapsulatedPdf(object))
        return CollectionTypePdf;
    if (dropNonImage && IsNonImageSopClass(object))
        return CollectionTypeNone;
    return CollectionTypeDicomImage;
}

bool IsFiledByScan(const CDicomObject* leaf)
{
    return leaf && (leaf->GetType() != CollectionTypeDicomImage || HoldsImagePixels(leaf));
}

bool HoldsImagePixels(const CDicomObject* object)
{
    if (!object || !object->GetLoadedDataset())
        return false;
    const PixelDataExtent& extent = object->GetPixelDataExtent();
    if (!extent.present || extent.frames == 0 || extent.frameBytes == 0)
        return false;
    // The image load refuses RLE frames, one per fragment, whose first header
    // the frame-wise decoder cannot use: the scan files no such object either.
    DcmDataset* dataset = object->GetLoadedDataset();
    if (extent.frames > 1 && dataset->getOriginalXfer() == EXS_RLELossless && RleFramesArePerFragment(*dataset) &&
        ReadableRleFrames(*dataset, 0, 1) == 0)
        return false;
    // Nor a JPEG 2000 image whose first codestream declares another size than
    // the dataset: the decoder refuses it.
    return FirstJ2kFrameFits(*dataset);
}

bool IsVideoTransferSyntax(std::string_view uid)
{
    return InList(kVideoTransferSyntaxes, uid);
}

bool IsStructuredReportSopClass(std::string_view uid)
{
    return InList(kStructuredReportClasses, uid);
}

bool IsPresentationStateSopClass(std::string_view uid)
{
    return InList(kPresentationStateClasses, uid);
}
