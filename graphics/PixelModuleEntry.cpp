// The entry of the module "quorvantis-pixels.so": every call into OpenCV
// that pictures need, behind the table of objects/PixelModule.h.
#include "graphics/FramePixels.h"
#include "objects/PixelModule.h"
#include "objects/PixelOperations.h"

namespace {

// Only plain values and pointers come in, and the view is rebuilt here. It takes the data pointer
// without copying pixels, so the buffer must stay readable until the call returns.
bool DrawFramePicture(QPainter& painter, const std::uint8_t* data, std::size_t size, int width, int height, bool grey,
                      int left, int top, int right, int bottom, int interpolation, int colorMap, int alpha)
{
    FramePictureView picture;
    picture.data = data;
    picture.size = size;
    picture.width = width;
    picture.height = height;
    picture.grey = grey;
    return DrawFramePixels(painter, picture, IntRect{left, top, right, bottom}, interpolation, colorMap, alpha);
}

} // namespace

// C linkage keeps the symbol name unmangled, so it can be looked up by this exact spelling.
extern "C" __attribute__((visibility("default"))) const PixelModuleApi* QvPixelModuleApi()
{
    // Filled by position: the order must follow the fields of PixelModuleApi.
    static const PixelModuleApi api{kPixelModuleVersion, &DrawFramePicture,   &pixels::Blur,          &pixels::Kernel,
                                    &pixels::Edge,       &pixels::Morphology, &pixels::ApplyColourMap};
    return &api;
}
