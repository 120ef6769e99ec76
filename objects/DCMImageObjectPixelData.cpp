// Pixel data the object makes itself: the display pixels that replace the
// file's after a filter or resize, and images computed from other images.
#include "objects/DCMImageObject.h"

#include "objects/DCMImageObjectDetail.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

using dcmimageobject::kFlagsWhole;

std::unique_ptr<DcmFileFormat> CDCMImageObject::NewPixelFile() const
{
    // A private dataset: the loaded and working files keep the file's pixels,
    // so nothing can ever save the burned display pixels back into the file.
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset* ds = file->getDataset();
    const auto datasetLock = LockLoadedDataset();
    if (DcmDataset* source = GetLoadedDataset())
        for (const DcmTagKey& key :
             {DCM_SOPClassUID, DCM_SOPInstanceUID, DCM_Modality, DCM_PixelSpacing, DCM_ImagerPixelSpacing,
              DCM_FrameTime, DCM_RecommendedDisplayFrameRate, DCM_CineRate}) {
            DcmElement* element = nullptr;
            if (source->findAndGetElement(key, element).good() && element != nullptr)
                ds->insert(OFstatic_cast(DcmElement*, element->clone()), OFTrue);
        }
    return file;
}

void CDCMImageObject::ReplacePixelData(std::unique_ptr<DcmFileFormat> file, std::vector<std::uint8_t> bytes,
                                       std::uint32_t frames, std::uint32_t columns, std::uint32_t rows)
{
    std::lock_guard lock(m_imageMutex);
    const bool monochrome = image && image->isMonochrome();
    const std::uint32_t outColumns = columns != 0 && rows != 0 ? columns : GetWidth();
    const std::uint32_t outRows = columns != 0 && rows != 0 ? rows : GetHeight();
    DcmDataset* ds = file->getDataset();
    // The new pixels are what the display showed: window, polarity and colour
    // conversion are burned in, so nothing of the old pixel description applies.
    ds->putAndInsertUint16(DCM_SamplesPerPixel, monochrome ? 1 : 3);
    ds->putAndInsertString(DCM_PhotometricInterpretation, monochrome ? "MONOCHROME2" : "RGB");
    if (!monochrome)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    if (frames >= 2)
        ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(outRows));
    ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(outColumns));
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds->putAndInsertUint8Array(DCM_PixelData, bytes.data(), static_cast<unsigned long>(bytes.size()));
    ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);

    DestroyImages();
    m_filteredFile = std::move(file);
    image.reset(new DicomImage(m_filteredFile.get(), EXS_LittleEndianExplicit, CIF_AcrNemaCompatibility, 0, 0));
    // The burned pixels are shown as they are: identity window, normal polarity.
    m_rawDisplay = false;
    m_fileWindowExact.reset();
    m_frameWindowsExact.clear();
    m_rescaleSlope = 1.0;
    m_rescaleIntercept = 0.0;
    frameWindows.clear();
    if (image->isMonochrome())
        image->setWindow(127.5, 256.0);
    window.center = 128;
    window.width = 256;
    windowMode = WindowModeExplicit;
    fileFrameCount = static_cast<std::int32_t>(frames);
    filtered = true;
    UpdateImageRect();
}

// --- computed images ------------------------------------------------------------------

std::string DecimalStringText(double value)
{
    const float single = static_cast<float>(value);
    if (!std::isfinite(single))
        return {};
    // Shortest round trip of the float, fixed or exponent form, whichever is
    // shorter: at most nine significant digits, a sign, a point and a
    // two-digit exponent.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, single);
    return error == std::errc() ? std::string(text, end) : std::string();
}

bool CDCMImageObject::CreateFromPixels(
    const std::vector<std::pair<QString, std::pair<std::uint16_t, std::uint16_t>>>& attributes,
    const CDicomObject* source, std::int32_t instanceNumber, const std::int32_t* pixels, std::uint16_t rows,
    std::uint16_t columns, const double rowDirection[3], const double columnDirection[3], const double position[3],
    double sliceThickness, double rowSpacing, double columnSpacing)
{
    if (pixels == nullptr || rows == 0 || columns == 0)
        return false;
    StopLoader();
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset* ds = file->getDataset();
    bool unicode = false;
    for (const auto& [value, tag] : attributes) {
        const QByteArray bytes = value.toUtf8();
        unicode = unicode || bytes.size() != value.size();
        ds->putAndInsertString(DcmTag(tag.first, tag.second), bytes.constData(), OFTrue);
    }
    if (unicode)
        ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    // Geometry in single precision: the shortest text that reads back to
    // the same float always fits a DS value, a double's often does not
    // (0.7f widened is "0.699999988079071").
    auto number = [](double v) { return DecimalStringText(v); };
    ds->putAndInsertUint16(DCM_Rows, rows);
    ds->putAndInsertUint16(DCM_Columns, columns);
    ds->putAndInsertString(DCM_InstanceNumber, std::to_string(instanceNumber).c_str());
    ds->putAndInsertString(DCM_SliceThickness, number(sliceThickness).c_str());
    // Values that all fit 16 bits are stored in 16: DCMTK keeps them in 16
    // bits once decoded anyway, and decodes 16-bit data many times faster
    // than 32-bit data. The values themselves are the same.
    const std::size_t count = std::size_t(rows) * columns;
    const auto [low, high] = std::minmax_element(pixels, pixels + count);
    const bool narrow = *low >= std::numeric_limits<Sint16>::min() && *high <= std::numeric_limits<Sint16>::max();
    const Uint16 bits = narrow ? 16 : 32;
    auto pixelData = std::make_unique<DcmPixelData>(DCM_PixelData);
    Uint16* words = nullptr;
    if (pixelData->createUint16Array(static_cast<Uint32>(count * (narrow ? 1 : 2)), words).bad() || words == nullptr ||
        ds->insert(pixelData.get(), OFTrue).bad())
        return false;
    pixelData.release();
    if (narrow)
        std::transform(pixels, pixels + count, words, [](std::int32_t v) { return static_cast<Uint16>(v); });
    else
        std::memcpy(words, pixels, count * sizeof(std::int32_t));
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertString(DCM_NumberOfFrames, "1");
    ds->putAndInsertUint16(DCM_BitsAllocated, bits);
    ds->putAndInsertUint16(DCM_BitsStored, bits);
    ds->putAndInsertUint16(DCM_HighBit, bits - 1);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 1);
    // Pixel Spacing is row spacing (vertical) first, then column spacing.
    auto usable = [](double v) { return std::isfinite(v) && v > 0.0; };
    if (!usable(rowSpacing) || !usable(columnSpacing)) {
        rowSpacing = columnSpacing = 1.0;
        if (source != nullptr)
            if (const FrameGeometry* plane = source->GetImagePlane(0)) {
                rowSpacing = plane->rowSpacing;
                columnSpacing = plane->columnSpacing;
            }
    }
    ds->putAndInsertString(DCM_PixelSpacing, (number(rowSpacing) + "\\" + number(columnSpacing)).c_str());
    std::string orientation;
    for (int i = 0; i < 6; ++i)
        orientation += (i ? "\\" : "") + number(i < 3 ? rowDirection[i] : columnDirection[i - 3]);
    ds->putAndInsertString(DCM_ImageOrientationPatient, orientation.c_str());
    ds->putAndInsertString(DCM_ImagePositionPatient,
                           (number(position[0]) + "\\" + number(position[1]) + "\\" + number(position[2])).c_str());
    ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);

    // The dataset's lock before the image lock, as in a load: the new loaded
    // file replaces one other threads may be reading.
    const auto datasetLock = LockLoadedDataset();
    std::lock_guard lock(m_imageMutex);
    DestroyImages();
    // Read whole: partial access would first copy the pixels once more.
    image.reset(new DicomImage(file.get(), EXS_LittleEndianExplicit, kFlagsWhole, 0, 0));
    // DCMTK has taken the pixels out of the working dataset by now, so the
    // loaded copy made after it carries none either.
    auto loaded = std::make_unique<DcmFileFormat>(*file);
    SetLoadedFiles(std::move(file), std::move(loaded));
    if (image->getStatus() != EIS_Normal)
        return false;
    UpdateImageRect();
    SetGeometries(std::make_unique<FrameGeometry>(ds), {});
    ReadSortKeys();
    ApplyWindowing();
    return true;
}
