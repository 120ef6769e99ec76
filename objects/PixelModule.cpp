#include "objects/PixelModule.h"

#include "foundation/LoadableModule.h"

#include <QImage>
#include <QPainter>

#include <vector>

const PixelModuleApi* LoadPixelModule(QString* error)
{
    // The loader keeps what it looked up: a picture drawn asks again cheaply.
    return LoadModuleTable<PixelModuleApi>("quorvantis-pixels.so", "QvPixelModuleApi", kPixelModuleVersion, error);
}

void WarmUpPixelModule(int interpolation)
{
    const PixelModuleApi* pixels = LoadPixelModule();
    if (!pixels)
        return;
    // 256 x 256 grey pixels onto 512 x 512, the scale of a small view: large
    // enough for OpenCV to share the resampling among its threads.
    constexpr int kSide = 256;
    const std::vector<std::uint8_t> grey(std::size_t(kSide) * kSide, 128);
    QImage device(2 * kSide, 2 * kSide, QImage::Format_RGB32);
    QPainter painter(&device);
    pixels->drawFramePicture(painter, grey.data(), grey.size(), kSide, kSide, true, 0, 0, 2 * kSide, 2 * kSide,
                             interpolation, 0, 255);
}
