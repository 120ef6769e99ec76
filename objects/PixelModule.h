#pragma once
// The seam between the picture code and OpenCV. OpenCV and the libraries it
// pulls in (TBB, LAPACK, BLAS, the Fortran runtime) took about ten
// milliseconds of every viewer start before its first window, linked into the
// viewer; the code that calls OpenCV is the module "quorvantis-pixels.so",
// opened by a start-up thread while the splash shows and at the latest by the
// first picture drawn.
#include "objects/ImageFilters.h"

#include <QString>

#include <cstddef>
#include <cstdint>

class QPainter;

// Bumped whenever this table changes shape.
inline constexpr int kPixelModuleVersion = 1;

struct PixelModuleApi {
    int version;
    // DrawFramePictureOn (graphics/FrameDrawing.h), its picture and target
    // spelt out: the picture's rows (`size` bytes, `width` x `height`, grey
    // rows top first or a 24-bit bitmap bottom row first) onto the target
    // rectangle [left, right) x [top, bottom).
    bool (*drawFramePicture)(QPainter& painter, const std::uint8_t* data, std::size_t size, int width, int height,
                             bool grey, int left, int top, int right, int bottom, int interpolation, int colorMap,
                             int alpha);
    // As imagefilters::Blur, Kernel, Edge and Morphology.
    bool (*blur)(const Frame8& source, const Frame8& target, float radius);
    bool (*kernel)(const Frame8& source, const Frame8& target, const float* kernel, std::int32_t rows,
                   std::int32_t columns);
    bool (*edge)(const Frame8& source, const Frame8& target, eEdge kind, std::int32_t parameter);
    bool (*morphology)(const Frame8& source, const Frame8& target, eMorhlogical kind, std::int32_t iterations);
    // OpenCV colour map `openCvMap` applied in place to RGB rows (three bytes
    // a pixel); false, the rows unchanged, for an unknown map.
    bool (*applyColourMap)(std::uint8_t* rgb, int width, int height, std::size_t stride, int openCvMap);
};

// The module's table; null, with `error` saying why, when it cannot be
// loaded (said once on standard error as well). Safe from any thread; the
// first successful call opens the module for the life of the process.
const PixelModuleApi* LoadPixelModule(QString* error = nullptr);

// Opens the module and draws one grey picture with `interpolation` (as
// drawFramePicture takes it) onto a picture of its own, which is thrown
// away: the first picture a view draws then finds OpenCV's code mapped in
// and its worker threads started, about 4 ms less on the user-interface
// thread. Any thread.
void WarmUpPixelModule(int interpolation);
