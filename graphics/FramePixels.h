#pragma once
// The module's implementation behind PixelModuleApi::drawFramePicture
// (objects/PixelModule.h): DrawFramePictureOn as graphics/FrameDrawing.h says.
#include "graphics/FrameDrawing.h"

bool DrawFramePixels(QPainter& painter, const FramePictureView& picture, const IntRect& target, int interpolation,
                     int colorMap, int alpha);
