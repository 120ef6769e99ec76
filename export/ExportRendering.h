#pragma once
// Drawing what the viewer shows into exported pictures: one frame of an
// image at a chosen size, fitted or placed as the active view places it.
#include "export/ExportEnvironment.h"

#include <QImage>

#include <atomic>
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

// What an export finds when it asks for one frame of an image to draw.
enum class ExportFrameState {
    Ready,      // drawable now (or never: the drawing then fails as for any frame it cannot draw)
    PastTheEnd, // the image holds fewer frames than its file announced: this one and those after it never come
    Stopped,    // the export was cancelled while it waited
};
// Waits, when the image is a DICOM image whose frames are still being decoded
// (a view loads a multi-frame file progressively), until the chunk holding
// `frame` arrives: the export goes on frame by frame as the file loads, and
// a Cancel (`stop`, when given) is seen within a fraction of a second.
ExportFrameState AwaitExportFrame(CImageObject& image, unsigned frame, const std::atomic<bool>* stop);

// The picture's pixels as rows from top to bottom without padding: three
// bytes red, green, blue per pixel, or with `grey` one byte, the red one.
std::vector<std::uint8_t> PackedPixels(const QImage& picture, bool grey);

// Any frame of the image carries an annotation.
bool HasAnnotations(const CImageObject& image);
