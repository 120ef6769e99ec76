#pragma once
// Drawing what the viewer shows into exported pictures: one frame of an
// image at a chosen size, fitted or placed as the active view places it.
#include "export/ExportEnvironment.h"

#include <QImage>

#include <cstdint>
#include <vector>

class CImageObject;
struct GraphicsOptions;

struct ExportFramePlacement {
    int width = 0; // target pixels
    int height = 0;
    bool fit = true; // fitted and centred; else at the zoom and pan below
    float zoom = 1.0f;
    FloatPoint pan; // target pixels
    // The image at its own size: stored pixels map one to one onto the
    // picture's, whatever their spacing (fit, zoom and pan are not used).
    bool pixelForPixel = false;
};

// The frame named by the options with the layers they ask for, in a new
// 96-dpi picture of the placement's size, black where the image does not
// reach. A null picture for an empty size or an image that cannot draw.
QImage RenderExportFrame(CImageObject& image, const GraphicsOptions& options, const ExportFramePlacement& placement);

// The picture's pixels as rows from top to bottom without padding: three
// bytes red, green, blue per pixel, or with `grey` one byte, the red one.
std::vector<std::uint8_t> PackedPixels(const QImage& picture, bool grey);

// Any frame of the image carries an annotation.
bool HasAnnotations(const CImageObject& image);
