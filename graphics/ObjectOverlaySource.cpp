/*
 * Answers the overlay formatter's questions about one object, which it views both as an image and
 * as a DICOM object. Window, spacing, size and pixel values come from the image view; tags,
 * transfer syntax, plane and series position come from the DICOM view. Either view may be null,
 * and the methods then return false, an empty string or a neutral value. Methods that search the
 * loaded file take the dataset's lock before fetching any pointer into it.
 */
#include "graphics/ObjectOverlaySource.h"

#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "objects/ImageObject.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <QStringList>

// A dynamic_cast of null gives null, so a null object simply leaves both views empty. The const is
// cast away for m_image, so calls made through it must not alter the object.
CObjectOverlaySource::CObjectOverlaySource(const CBaseObject* object)
    : m_image(const_cast<CImageObject*>(dynamic_cast<const CImageObject*>(object))),
      m_dicom(dynamic_cast<const CDicomObject*>(object))
{
}

void CObjectOverlaySource::GetWindow(std::uint32_t frame, std::int32_t& center, std::int32_t& width) const
{
    // Set first, so the caller has defined values even without an image.
    center = 0;
    width = 0;
    if (m_image)
        m_image->GetWindow(frame, center, width);
}

std::int32_t CObjectOverlaySource::GetCalibrationKind() const
{
    return m_image ? m_image->GetCalibrationSource() : 0;
}

void CObjectOverlaySource::GetPixelSpacing(float& x, float& y) const
{
    // Without an image the spacing is 1 x 1 rather than 0, which keeps it usable as a factor or
    // divisor.
    x = y = 1.0f;
    if (m_image)
        std::tie(x, y) = m_image->GetPixelSpacing(nullptr);
}

std::uint32_t CObjectOverlaySource::GetWidth() const
{
    return m_image ? m_image->GetWidth() : 0;
}
std::uint32_t CObjectOverlaySource::GetHeight() const
{
    return m_image ? m_image->GetHeight() : 0;
}
std::uint32_t CObjectOverlaySource::GetFrameCount() const
{
    return m_image ? m_image->GetFrameCount() : 0;
}

bool CObjectOverlaySource::GetPixelValue(std::uint32_t frame, std::int32_t column, std::int32_t row, std::int32_t& kind,
                                         std::int32_t values[3]) const
{
    if (!m_image)
        return false;
    // The array parameter is really a pointer, so its length is not checked: the caller must
    // provide room for three values.
    return m_image->GetPixelValue(frame, column, row, kind, values[0], values[1], values[2]);
}

// The tag readers hold the dataset's lock: the frames of one object are drawn
// on several threads at once (video export, printing, thumbnails), and DCMTK's
// searches move a cursor kept in the dataset itself.
bool CObjectOverlaySource::GetTagValueText(std::uint16_t group, std::uint16_t element, QString& text) const
{
    if (!m_dicom)
        return false;
    // Held until the method returns, because the element found below still belongs to the dataset
    // while its values are read.
    const auto lock = m_dicom->LockLoadedDataset();
    DcmDataset* dataset = m_dicom->GetLoadedDataset();
    if (!dataset)
        return false;
    const DcmTagKey tag(group, element);
    DcmElement* found = nullptr;
    if (dataset->findAndGetElement(tag, found).bad() || !found)
        return false;
    // The element's own value representation decides the formatting, not the tag that was asked
    // for.
    const DcmEVR vr = found->ident();
    if (vr == EVR_FL || vr == EVR_FD || vr == EVR_OF || vr == EVR_OD) {
        // Binary floating values show with two decimals.
        QStringList parts;
        // Values 0.5 and 1.25 become 0.50\1.25, joined with DICOM's own value separator. An
        // element with no values gives an empty text and still counts as found.
        for (unsigned long i = 0; i < found->getVM(); ++i) {
            Float64 v = 0.0;
            // DCMTK's getters are tied to the stored width, so 32-bit values are read as Float32
            // and then widened.
            if (vr == EVR_FL || vr == EVR_OF) {
                Float32 f = 0.0f;
                // A value that cannot be read ends the list; those before it are still shown.
                if (found->getFloat32(f, i).bad())
                    break;
                v = f;
            } else if (found->getFloat64(v, i).bad()) {
                break;
            }
            parts << QString::number(v, 'f', 2);
        }
        text = parts.join(QLatin1Char('\\'));
        return true;
    }
    // Dates, times and decimal strings show in their display form, as
    // everywhere else the program shows one attribute.
    return m_dicom->GetTagValueText(tag, text);
}

bool CObjectOverlaySource::GetTagValueDouble(std::uint16_t group, std::uint16_t element, double& value) const
{
    if (!m_dicom)
        return false;
    const auto lock = m_dicom->LockLoadedDataset();
    DcmDataset* dataset = m_dicom->GetLoadedDataset();
    if (!dataset)
        return false;
    // Read into a local first, so value stays untouched when the tag is missing or not numeric.
    // With no position given, DCMTK returns the first of several values.
    Float64 v = 0.0;
    if (dataset->findAndGetFloat64(DcmTagKey(group, element), v).bad())
        return false;
    value = v;
    return true;
}

QString CObjectOverlaySource::GetTransferSyntaxUid() const
{
    if (!m_dicom)
        return {};
    const auto lock = m_dicom->LockLoadedDataset();
    // The transfer syntax is stored in the file's meta header, not in the dataset, so the whole
    // file object is needed here.
    DcmFileFormat* file = m_dicom->GetLoadedFile();
    if (!file || !file->getMetaInfo())
        return {};
    OFString uid;
    if (file->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid).bad())
        return {};
    return QString::fromLatin1(uid.c_str());
}

bool CObjectOverlaySource::GetImagePlane(std::uint32_t frame, settings::OverlayPlane& plane) const
{
    // A plane is handed over without a validity test; its geometryState goes along for the
    // formatter to judge. On false the caller's plane is unchanged.
    const FrameGeometry* geometry = m_dicom ? m_dicom->GetImagePlane(frame) : nullptr;
    if (!geometry)
        return false;
    plane.geometryState = geometry->geometryState;
    plane.planeDistance = geometry->planeDistance;
    plane.sliceThickness = geometry->sliceThickness;
    return true;
}

bool CObjectOverlaySource::GetSeriesPosition(std::int32_t& number, std::uint64_t& count,
                                             bool& seriesHasMultiFrame) const
{
    // An object whose parent is not a CDicomSeries has no position, and the three outputs are then
    // left alone.
    const auto* series = m_dicom ? dynamic_cast<const CDicomSeries*>(m_dicom->GetParent()) : nullptr;
    if (!series)
        return false;
    number = static_cast<std::int32_t>(series->GetObjectNumber(m_dicom));
    // Counts all children of the series, the same parent that supplied the object's number.
    count = series->GetChildCount();
    seriesHasMultiFrame = series->HasMultiFrameImage();
    return true;
}
