#include "objects/ImageEnvironment.h"

namespace {
ImageEnvironment& environment()
{
    static ImageEnvironment instance;
    return instance;
}
} // namespace

void SetImageEnvironment(ImageEnvironment env)
{
    environment() = std::move(env);
}

const ImageEnvironment& GetImageEnvironment()
{
    return environment();
}

std::int32_t EnvironmentDefaultWindowMode()
{
    return environment().defaultWindowMode ? environment().defaultWindowMode() : 0;
}

std::pair<std::int32_t, std::int32_t> EnvironmentCustomWindow()
{
    return environment().customWindow ? environment().customWindow() : std::pair<std::int32_t, std::int32_t>{0, 1};
}

std::uint32_t EnvironmentFramesPerSecond()
{
    return environment().framesPerSecond ? environment().framesPerSecond() : 15u;
}

void DrawImageLayer(const ImageLayerDrawer& drawer, CGraphics* graphics, const GraphicsOptions& options,
                    CImageObject& image)
{
    if (drawer && graphics != nullptr)
        drawer(graphics, options, image);
}
