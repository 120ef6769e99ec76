#include "objects/DicomClassification.h"

#include "model/DicomObject.h"
#include "objects/J2kFrameCheck.h"
#include "objects/RleFrameCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcvrcs.h>
#include <dcmtk/dcmdata/dcvrui.h>

#include <QFile>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr std::uint32_t kMaxPlausibleLength = 16777216; // 0x1000000
constexpr int kMaxHeaders = 100;

class HeaderWalk
{
public:
    HeaderWalk(std::ifstream& in, bool bigEndian) : m_in(in), m_bigEndian(bigEndian) {}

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

    std::ifstream& m_in;
    bool m_bigEndian;
    std::uint16_t m_group = 0;
    std::uint16_t m_element = 0;
    std::uint32_t m_length = 0;
    DcmEVR m_vr = EVR_UNKNOWN;
};

bool ReadMagicAt(std::ifstream& in, std::streamoff offset)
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
    const std::string name = QFile::encodeName(path).toStdString();
    // Only regular files: opening a FIFO or a device found in a folder scan
    // would block the scanning thread.
    std::error_code error;
    if (!std::filesystem::is_regular_file(name, error))
        return false;
    std::ifstream in(name, std::ios::binary);
    if (!in.is_open())
        return false;
    if (ReadMagicAt(in, 128) || ReadMagicAt(in, 0))
        return true;
    return HeaderWalk(in, true).Run() || HeaderWalk(in, false).Run();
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
