#include "objects/SecondaryCapture.h"
#include "model/DicomLists.h"
#include "objects/DicomFileSave.h"

#include "model/SpecificCharacterSet.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmjpeg/djrplol.h>

#include <QDateTime>

#include <cstring>
#include <memory>

namespace {

std::string NewInstanceUid()
{
    char uid[100];
    return dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
}

void PutText(DcmDataset& ds, const DcmTagKey& tag, const char* value)
{
    ds.putAndInsertString(DcmTag(tag), value, OFTrue);
}

std::string Trimmed(const OFString& value)
{
    std::string text(value.c_str(), value.length());
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Sets the tag values, each with its dictionary VR, replacing what is there,
// text in the dataset's character set. A value that does not suit its VR is
// left out.
void ApplyTagValues(DcmDataset& ds, const std::vector<DicomTagValue>& values)
{
    std::vector<QStringView> texts;
    for (const DicomTagValue& entry : values)
        texts.push_back(entry.value);
    const int codePage = PrepareDatasetText(ds, texts);
    for (const DicomTagValue& entry : values) {
        const DcmTag tag(entry.tag.group, entry.tag.element);
        const QByteArray bytes = EncodeDatasetText(entry.value, tag.getEVR(), codePage);
        ds.putAndInsertString(tag, bytes.constData(), OFTrue);
    }
}

struct PixelLayout {
    std::uint16_t samples = 0, bitsAllocated = 0, bitsStored = 0, highBit = 0, representation = 0, rows = 0,
                  columns = 0;
    bool operator==(const PixelLayout&) const = default;
};

PixelLayout ReadLayout(DcmDataset& ds)
{
    PixelLayout layout;
    ds.findAndGetUint16(DCM_SamplesPerPixel, layout.samples);
    ds.findAndGetUint16(DCM_BitsAllocated, layout.bitsAllocated);
    ds.findAndGetUint16(DCM_BitsStored, layout.bitsStored);
    ds.findAndGetUint16(DCM_HighBit, layout.highBit);
    ds.findAndGetUint16(DCM_PixelRepresentation, layout.representation);
    ds.findAndGetUint16(DCM_Rows, layout.rows);
    ds.findAndGetUint16(DCM_Columns, layout.columns);
    return layout;
}

// Steps 2c to 2h: what the pixel bytes are. Written again after the tag
// values, so that a configured value can never describe other pixels than
// the file holds.
void PutPixelDescription(DcmDataset& ds, const SecondaryCaptureParams& p, std::uint16_t columns, std::uint16_t rows)
{
    ds.putAndInsertUint16(DCM_SamplesPerPixel, p.monochrome ? 1 : 3);
    PutText(ds, DCM_PhotometricInterpretation, !p.monochrome ? "RGB" : (p.monochrome1 ? "MONOCHROME1" : "MONOCHROME2"));
    if (p.monochrome)
        ds.findAndDeleteElement(DCM_PlanarConfiguration);
    else
        ds.putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds.putAndInsertUint16(DCM_BitsAllocated, p.bitsAllocated);
    ds.putAndInsertUint16(DCM_BitsStored, p.bitsStored);
    ds.putAndInsertUint16(DCM_HighBit, p.highBit);
    ds.putAndInsertUint16(DCM_Rows, rows);
    ds.putAndInsertUint16(DCM_Columns, columns);
    ds.putAndInsertUint16(DCM_PixelRepresentation, p.pixelRepresentation);
}

// The Secondary Capture class of the pixels: one frame the single-frame
// class, several frames the multi-frame class of their layout. The
// multi-frame grayscale classes hold unsigned MONOCHROME2 values only; other
// frames keep the single-frame class, which readers still take.
const char* SopClassOf(const SecondaryCaptureParams& p, std::uint32_t frameCount)
{
    if (frameCount <= 1)
        return UID_SecondaryCaptureImageStorage;
    if (!p.monochrome)
        return UID_MultiframeTrueColorSecondaryCaptureImageStorage;
    if (p.monochrome1 || p.pixelRepresentation != 0)
        return UID_SecondaryCaptureImageStorage;
    return p.bitsAllocated > 8 ? UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage
                               : UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage;
}

// Attributes that describe the source's own pixels and are false of the
// written ones: colour palettes and the functional groups of an enhanced
// image always (a Secondary Capture has neither), overlay planes and the
// icon when the pixels were drawn.
void RemoveSourcePixelDescriptions(DcmDataset& ds, bool drawn)
{
    for (const DcmTagKey& tag :
         {DCM_RedPaletteColorLookupTableDescriptor, DCM_GreenPaletteColorLookupTableDescriptor,
          DCM_BluePaletteColorLookupTableDescriptor, DCM_AlphaPaletteColorLookupTableDescriptor,
          DCM_RedPaletteColorLookupTableData, DCM_GreenPaletteColorLookupTableData, DCM_BluePaletteColorLookupTableData,
          DCM_AlphaPaletteColorLookupTableData, DCM_SegmentedRedPaletteColorLookupTableData,
          DCM_SegmentedGreenPaletteColorLookupTableData, DCM_SegmentedBluePaletteColorLookupTableData,
          DCM_SegmentedAlphaPaletteColorLookupTableData, DCM_PaletteColorLookupTableUID,
          DCM_SharedFunctionalGroupsSequence, DCM_PerFrameFunctionalGroupsSequence})
        ds.findAndDeleteElement(tag);
    if (!drawn)
        return;
    ds.findAndDeleteElement(DCM_IconImageSequence);
    // Overlay planes: the repeating groups 6000 to 601E.
    std::vector<DcmTagKey> overlays;
    for (const DcmElement* element : ElementsOf(ds)) {
        const Uint16 group = element->getGTag();
        if (group >= 0x6000 && group <= 0x601E && group % 2 == 0)
            overlays.push_back(element->getTag());
    }
    for (const DcmTagKey& tag : overlays)
        ds.findAndDeleteElement(tag);
}

// The Multi-frame and Secondary Capture Multi-frame Image modules.
void PutMultiFrameAttributes(DcmDataset& ds, const SecondaryCaptureParams& p, std::uint32_t frameCount)
{
    // A cine source keeps its frame time; a stack of images is numbered.
    Float64 frameTime = 0;
    if (ds.findAndGetFloat64(DCM_FrameTime, frameTime).good() && frameTime > 0) {
        ds.putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime);
    } else {
        std::string pages;
        for (std::uint32_t i = 1; i <= frameCount; ++i)
            pages += (i > 1 ? "\\" : "") + std::to_string(i);
        PutText(ds, DCM_PageNumberVector, pages.c_str());
        ds.putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_PageNumberVector);
    }
    // Text that identifies the patient is never drawn into the frames; what
    // the source's pixels carried burnt in stays in them.
    if (!ds.tagExists(DCM_BurnedInAnnotation))
        PutText(ds, DCM_BurnedInAnnotation, "NO");
    if (p.monochrome) {
        // The grayscale classes show their values as they are; stored values
        // keep the source's rescale.
        PutText(ds, DCM_PresentationLUTShape, "IDENTITY");
        if (!p.storedPixels || !ds.tagExists(DCM_RescaleSlope) || !ds.tagExists(DCM_RescaleIntercept)) {
            PutText(ds, DCM_RescaleIntercept, "0");
            PutText(ds, DCM_RescaleSlope, "1");
            PutText(ds, DCM_RescaleType, "US");
        } else if (!ds.tagExists(DCM_RescaleType)) {
            PutText(ds, DCM_RescaleType, "US");
        }
    }
}

// The new dataset: the source's attributes (without its pixels) or nothing,
// then the Secondary Capture attributes, the tag values and the frame count.
std::unique_ptr<DcmFileFormat> PrepareDataset(const SecondaryCaptureParams& p, std::uint16_t columns,
                                              std::uint16_t rows, std::uint32_t frameCount,
                                              const std::vector<DicomTagValue>& tagValues)
{
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset* ds = file->getDataset();
    if (ds == nullptr)
        return nullptr;
    PixelLayout sourceLayout;
    if (p.sourceDataset != nullptr) {
        // Pixel data is replaced anyway: copying it would only cost memory.
        for (DcmObject* object = p.sourceDataset->nextInContainer(nullptr); object != nullptr;
             object = p.sourceDataset->nextInContainer(object)) {
            const DcmTagKey key = object->getTag();
            if (key == DCM_PixelData)
                continue;
            if (DcmObject* copy = object->clone();
                copy == nullptr || ds->insert(static_cast<DcmElement*>(copy), OFTrue).bad())
                delete copy;
        }
        sourceLayout = ReadLayout(*ds);
    }
    const bool source = p.sourceDataset != nullptr;

    PutText(*ds, DCM_SOPClassUID, SopClassOf(p, frameCount));
    PutText(*ds, DCM_SOPInstanceUID, NewInstanceUid().c_str());
    PutPixelDescription(*ds, p, columns, rows);
    if (source)
        RemoveSourcePixelDescriptions(*ds, !p.storedPixels);
    for (const DcmTagKey& tag :
         {DCM_WindowWidth, DCM_WindowCenter, DCM_PresentationLUTShape, DCM_PresentationLUTSequence})
        ds->findAndDeleteElement(tag);
    if (!p.studyInstanceUID.empty())
        PutText(*ds, DCM_StudyInstanceUID, p.studyInstanceUID.c_str());
    if (!p.seriesInstanceUID.empty())
        PutText(*ds, DCM_SeriesInstanceUID, p.seriesInstanceUID.c_str());
    else if (source && frameCount > 1)
        // Frames of many images in one object of another class: not an
        // instance of the source's series.
        PutText(*ds, DCM_SeriesInstanceUID, NewInstanceUid().c_str());
    if (!source || !ds->tagExists(DCM_Modality))
        PutText(*ds, DCM_Modality, "OT");
    if (!source) {
        const QDateTime now = QDateTime::currentDateTime();
        if (p.studyInstanceUID.empty())
            PutText(*ds, DCM_StudyInstanceUID, NewInstanceUid().c_str());
        if (p.seriesInstanceUID.empty())
            PutText(*ds, DCM_SeriesInstanceUID, NewInstanceUid().c_str());
        PutText(*ds, DCM_StudyDate, now.toString(QStringLiteral("yyyyMMdd")).toLatin1().constData());
        PutText(*ds, DCM_StudyTime, now.toString(QStringLiteral("HHmmss")).toLatin1().constData());
        // The patient and study of a file made from nothing: identifying
        // values that say so, the rest empty (never a guessed sex or side).
        static const std::pair<DcmTagKey, const char*> generated[] = {
            {DCM_AccessionNumber, ""},
            {DCM_ConversionType, "DF"},
            {DCM_ReferringPhysicianName, "Quorvantis^DICOM^Viewer"},
            {DCM_PatientName, "Generated^with^Quorvantis^DICOM^Viewer"},
            {DCM_PatientID, "1"},
            {DCM_PatientBirthDate, ""},
            {DCM_PatientSex, ""},
            {DCM_StudyID, "1"},
            {DCM_SeriesNumber, "1"},
            {DCM_InstanceNumber, "1"},
            {DCM_PatientOrientation, ""},
            {DCM_Laterality, ""},
        };
        for (const auto& [tag, value] : generated)
            PutText(*ds, tag, value);
        // Frames of several images are drawn by a workstation; only a single
        // picture is taken as a scan.
        if (frameCount > 1)
            PutText(*ds, DCM_ConversionType, "WSD");
    } else {
        // Values in stored-pixel units are true only of the source's own
        // pixels; rendered pixels of another layout lose them.
        const PixelLayout written = ReadLayout(*ds);
        if (!(written == sourceLayout))
            for (const DcmTagKey& tag :
                 {DCM_RescaleSlope, DCM_RescaleIntercept, DCM_RescaleType, DCM_ModalityLUTSequence, DCM_VOILUTSequence,
                  DCM_SmallestImagePixelValue, DCM_LargestImagePixelValue, DCM_SmallestPixelValueInSeries,
                  DCM_LargestPixelValueInSeries, DCM_FloatPixelData, DCM_DoubleFloatPixelData})
                ds->findAndDeleteElement(tag);
        // The size of a pixel is true of pixels on the source's grid, in
        // whatever layout they were drawn; any other grid loses it.
        const bool sameSize = written.rows == sourceLayout.rows && written.columns == sourceLayout.columns;
        if (!sameSize || !(p.sourceGrid || written == sourceLayout))
            ds->findAndDeleteElement(DCM_PixelSpacing);
        // What a Secondary Capture image must carry that the source's
        // modality need not have.
        if (!ds->tagExists(DCM_ConversionType))
            PutText(*ds, DCM_ConversionType, "WSD");
        if (!ds->tagExists(DCM_PatientOrientation))
            PutText(*ds, DCM_PatientOrientation, "");
        if ((ds->tagExists(DCM_RescaleSlope) || ds->tagExists(DCM_RescaleIntercept)) &&
            !ds->tagExists(DCM_RescaleType)) {
            OFString modality;
            ds->findAndGetOFString(DCM_Modality, modality);
            PutText(*ds, DCM_RescaleType, Trimmed(modality) == "CT" ? "HU" : "US");
        }
    }

    ApplyTagValues(*ds, tagValues);
    PutPixelDescription(*ds, p, columns, rows);
    if (frameCount > 1) {
        PutText(*ds, DCM_NumberOfFrames, std::to_string(frameCount).c_str());
        if (std::strcmp(SopClassOf(p, frameCount), UID_SecondaryCaptureImageStorage) != 0)
            PutMultiFrameAttributes(*ds, p, frameCount);
    } else {
        ds->findAndDeleteElement(DCM_NumberOfFrames);
        ds->findAndDeleteElement(DCM_FrameIncrementPointer);
    }
    return file;
}

// Saves with a new meta header, written aside and renamed into place only
// when complete, so no name ever holds part of a file. With `savedAs`
// nothing is replaced (the first free "_00001" variant of a name that is
// taken, stored there); without it a file at `path` is replaced whole.
bool Save(DcmFileFormat& file, const QString& path, E_TransferSyntax xfer, QString* savedAs)
{
    QString error;
    if (!savedAs)
        return ReplaceDicomFile(file, path, xfer, error);
    *savedAs = SaveNewDicomFile(file, path, xfer, error);
    return !savedAs->isEmpty();
}

DcmPixelData* PixelDataOf(DcmDataset& ds)
{
    DcmElement* element = nullptr;
    if (ds.findAndGetElement(DCM_PixelData, element, OFFalse).bad() || element == nullptr ||
        element->ident() != EVR_PixelData)
        return nullptr;
    return static_cast<DcmPixelData*>(element);
}

void PutPixelBytes(DcmDataset& ds, const std::uint8_t* bytes, std::uint32_t count, std::uint16_t bitsAllocated)
{
    // Words for samples above 8 bits (the host is little-endian, as the
    // buffer is), so the element is OW from the start.
    if (bitsAllocated > 8 && count % 2 == 0)
        ds.putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(bytes), count / 2);
    else
        ds.putAndInsertUint8Array(DCM_PixelData, bytes, count);
}

// One frame compressed alone; its single fragment is handed back.
bool CompressFrame(E_TransferSyntax xfer, std::uint16_t columns, std::uint16_t rows, const std::uint8_t* bytes,
                   std::uint32_t count, const SecondaryCaptureParams& params, std::vector<std::uint8_t>& fragment)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    PutText(*ds, DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    PutText(*ds, DCM_SOPInstanceUID, NewInstanceUid().c_str());
    PutPixelDescription(*ds, params, columns, rows);
    PutText(*ds, DCM_NumberOfFrames, "1");
    PutPixelBytes(*ds, bytes, count, params.bitsAllocated);
    const DJ_RPLossless lossless(1, 0);
    if (ds->chooseRepresentation(xfer, &lossless).bad())
        return false;
    DcmPixelData* pixels = PixelDataOf(*ds);
    if (pixels == nullptr)
        return false;
    E_TransferSyntax current = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixels->getCurrentRepresentationKey(current, parameter);
    DcmPixelSequence* sequence = nullptr;
    if (current != xfer || pixels->getEncapsulatedRepresentation(current, parameter, sequence).bad() ||
        sequence == nullptr || sequence->card() < 2)
        return false;
    DcmPixelItem* item = nullptr;
    Uint8* data = nullptr;
    if (sequence->getItem(item, 1).bad() || item == nullptr || item->getUint8Array(data).bad() || data == nullptr)
        return false;
    fragment.assign(data, data + item->getLength());
    return true;
}

} // namespace

bool CreateSecondaryCaptureFile(const QString& path, const std::uint8_t* bytes, std::uint32_t byteCount,
                                std::uint16_t columns, std::uint16_t rows, std::uint32_t frameCount,
                                const SecondaryCaptureParams& params, const std::vector<DicomTagValue>& tagValues,
                                QString* savedAs)
{
    std::unique_ptr<DcmFileFormat> file = PrepareDataset(params, columns, rows, frameCount, tagValues);
    if (!file)
        return false;
    DcmDataset* ds = file->getDataset();
    PutPixelBytes(*ds, bytes, byteCount, params.bitsAllocated);
    if (params.compress) {
        const DJ_RPLossless lossless(1, 0);
        if (ds->chooseRepresentation(EXS_JPEGProcess14SV1, &lossless).good() &&
            ds->canWriteXfer(EXS_JPEGProcess14SV1) && Save(*file, path, EXS_JPEGProcess14SV1, savedAs))
            return true;
    }
    return ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good() &&
           Save(*file, path, EXS_LittleEndianExplicit, savedAs);
}

bool CreateMultiFrameSecondaryCaptureFile(const QString& path, const std::vector<FrameBuffer>& frames,
                                          std::uint16_t columns, std::uint16_t rows,
                                          const SecondaryCaptureParams& params,
                                          const std::vector<DicomTagValue>& tagValues, QString* savedAs)
{
    if (frames.empty())
        return false;
    std::unique_ptr<DcmFileFormat> file =
        PrepareDataset(params, columns, rows, static_cast<std::uint32_t>(frames.size()), tagValues);
    if (!file)
        return false;
    DcmDataset* ds = file->getDataset();
    const E_TransferSyntax xfer = params.compress ? EXS_JPEGProcess14SV1 : EXS_RLELossless;

    auto sequence = std::make_unique<DcmPixelSequence>(DCM_PixelSequenceTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag)); // empty basic offset table
    std::vector<std::uint8_t> fragment;
    for (const FrameBuffer& frame : frames) {
        if (!CompressFrame(xfer, columns, rows, frame.bytes, frame.length, params, fragment))
            return false;
        auto item = std::make_unique<DcmPixelItem>(DCM_PixelItemTag);
        if (item->putUint8Array(fragment.data(), static_cast<Uint32>(fragment.size())).bad())
            return false;
        sequence->insert(item.release());
    }
    auto pixels = std::make_unique<DcmPixelData>(DCM_PixelData);
    pixels->putOriginalRepresentation(xfer, nullptr, sequence.release());
    if (ds->insert(pixels.get(), OFTrue).bad())
        return false;
    pixels.release();
    // The fragments are already in the target syntax: nothing is encoded again.
    if (ds->chooseRepresentation(xfer, nullptr).bad() || !ds->canWriteXfer(xfer))
        return false;
    return Save(*file, path, xfer, savedAs);
}
