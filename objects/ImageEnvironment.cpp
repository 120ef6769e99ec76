/*
 * Keeps the one set of application hooks that the image objects call, and supplies fallback values
 * where a hook is empty. SetImageEnvironment replaces the whole set, so a hook left empty in the
 * new set is gone even if it was installed before. The readers test their hook at each call and
 * cache nothing.
 */
#include "objects/ImageEnvironment.h"

#include "platform/HookRegistry.h"

namespace {
// A function-local static is built on first use, so code that runs during static initialisation
// can already reach it. Later access takes no lock, which is why the set is installed before image
// objects exist.
ImageEnvironment& environment()
{
    static ImageEnvironment instance;
    return instance;
}

// Pairs each hook's name with a test of whether it is installed. The tests look at the environment
// when they are called, not when this table is built, so they see hooks installed later.
const HookDeclaration kDeclared[] = {
    {"ImageEnvironment::defaultWindowMode", [] { return bool(environment().defaultWindowMode); }},
    {"ImageEnvironment::customWindow", [] { return bool(environment().customWindow); }},
    {"ImageEnvironment::framesPerSecond", [] { return bool(environment().framesPerSecond); }},
    {"ImageEnvironment::storeCalibration", [] { return bool(environment().storeCalibration); }},
    {"ImageEnvironment::startJob", [] { return bool(environment().startJob); }},
    {"ImageEnvironment::updateJob", [] { return bool(environment().updateJob); }},
    {"ImageEnvironment::finishJob", [] { return bool(environment().finishJob); }},
    {"ImageEnvironment::announceFrames", [] { return bool(environment().announceFrames); }},
    {"ImageEnvironment::reportLoadProblem", [] { return bool(environment().reportLoadProblem); }},
    {"ImageEnvironment::drawMainLayer", [] { return bool(environment().drawMainLayer); }},
    {"ImageEnvironment::drawOverlayLayer", [] { return bool(environment().drawOverlayLayer); }},
    {"ImageEnvironment::drawAnnotationLayer", [] { return bool(environment().drawAnnotationLayer); }},
    {"ImageEnvironment::drawDocumentIcon", [] { return bool(environment().drawDocumentIcon); }},
    {"ImageEnvironment::drawDocumentOverlay", [] { return bool(environment().drawDocumentOverlay); }},
};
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
    // Without a hook the window is centre 0, width 1: the width stays positive.
    return environment().customWindow ? environment().customWindow() : std::pair<std::int32_t, std::int32_t>{0, 1};
}

std::uint32_t EnvironmentFramesPerSecond()
{
    return environment().framesPerSecond ? environment().framesPerSecond() : 15u;
}

void DrawImageLayer(const ImageLayerDrawer& drawer, CGraphics* graphics, const GraphicsOptions& options,
                    CImageObject& image)
{
    // A missing drawer or surface skips the layer silently.
    if (drawer && graphics != nullptr)
        drawer(graphics, options, image);
}
