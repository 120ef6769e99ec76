#include "convert/PictureConversion.h"

#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"
#include "objects/CommonImageObject.h"
#include "objects/SecondaryCapture.h"

#include <QImage>

#include <cstring>
#include <memory>

namespace {

// The picture as the views draw its image layer: windowed by the object's own
// (initial) window and placed through the mapping. A converted picture has no
// overlay text and no annotations, so no other layer adds anything.
QImage DrawPicture(const CCommonImageObject& picture, int width, int height)
{
    CDefaultCoordsMapping mapping;
    // Fit mode over a target of the picture's own size: one pixel per pixel.
    mapping.SetUp(&picture, IntRect{0, 0, width, height}, true, 0.0f, FloatPoint{});
    std::unique_ptr<CGraphics> graphics = CGraphics::Create(nullptr, &mapping, width, height, false);
    if (!graphics)
        return {};
    graphics->SetResolution(96, 96, true);
    const QImage windowed = picture.RenderWindowed();
    graphics->DrawImage(&windowed, FloatRect{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)});
    return graphics->DetachBitmap();
}

} // namespace

bool ConvertImageFileToDicom(const QString& picturePath, const QString& outputFolder,
                             const std::string& studyInstanceUID, const std::string& seriesInstanceUID,
                             const std::vector<DicomTagValue>& tagValues)
{
    CCommonImageObject picture{QString()};
    if (!picture.Load(picturePath, false, false))
        return false;
    const int width = picture.IsLoaded() ? static_cast<int>(picture.GetWidth()) : 0;
    const int height = picture.IsLoaded() ? static_cast<int>(picture.GetHeight()) : 0;
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return false;

    const QImage drawn = DrawPicture(picture, width, height).convertToFormat(QImage::Format_RGB888);
    if (drawn.isNull() || drawn.width() != width || drawn.height() != height)
        return false;
    // QImage rows are padded to 4 bytes; the file's rows are not.
    const std::size_t rowBytes = std::size_t(width) * 3;
    std::vector<std::uint8_t> pixels(rowBytes * std::size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + rowBytes * std::size_t(y), drawn.constScanLine(y), rowBytes);

    QString name = GetFileNamePart(picturePath);
    RemoveExtension(name);
    // A taken name gets the first free "_00001" variant when the complete
    // file is renamed into place; nothing holds the name before.
    const QString path = JoinPath(outputFolder, name + QStringLiteral(".dcm"));
    SecondaryCaptureParams params;
    params.studyInstanceUID = studyInstanceUID;
    params.seriesInstanceUID = seriesInstanceUID;
    params.compress = true;
    params.monochrome = false;
    params.bitsAllocated = 8;
    params.bitsStored = 8;
    params.highBit = 7;
    params.pixelRepresentation = 0;
    QString savedAs;
    return CreateSecondaryCaptureFile(path, pixels.data(), static_cast<std::uint32_t>(pixels.size()),
                                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 1, params,
                                      tagValues, &savedAs);
}
