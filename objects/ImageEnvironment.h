#pragma once
// What the image objects need from the settings and the application shell,
// which live in higher layers. The application installs the hooks once at
// start-up; without it the documented defaults apply (tests, batch tools).
#include <QString>

#include <cstdint>
#include <functional>

class CDicomEncapsulatedObject;
class CDicomSeries;
class CGraphics;
class CImageObject;
struct GraphicsOptions;

// Draws one layer of an image on a drawing surface.
using ImageLayerDrawer = std::function<void(CGraphics* graphics, const GraphicsOptions& options, CImageObject& image)>;
// Draws one layer of an encapsulated document (a PDF or a video).
using DocumentLayerDrawer =
    std::function<void(CGraphics* graphics, const GraphicsOptions& options, CDicomEncapsulatedObject& document)>;

struct ImageEnvironment {
    // Default window mode for newly shown images: 0 file window, 1 full dynamic, 2 custom.
    std::function<std::int32_t()> defaultWindowMode;
    // Custom window (centre, width) of mode 2.
    std::function<std::pair<std::int32_t, std::int32_t>()> customWindow;
    // Animation speed of the settings.
    std::function<std::uint32_t()> framesPerSecond;
    // Stores a user calibration in the annotation settings (marks them modified).
    std::function<void(float spacingX, float spacingY)> storeCalibration;
    // Status-bar jobs: start (title, total) → id; progress (id, total, position); finish (id).
    std::function<QString(const QString& title, std::int32_t total)> startJob;
    std::function<void(const QString& id, std::int64_t total, std::int64_t position)> updateJob;
    std::function<void(const QString& id)> finishJob;
    // Queues the notice that frames of a series arrived (from any thread; the
    // application forwards it to the views on the UI thread).
    std::function<void(CDicomSeries* series)> announceFrames;
    // Tells the user that an image loaded only in part or was refused (from
    // any thread; the application shows it on the UI thread).
    std::function<void(const QString& text)> reportLoadProblem;
    // The drawing layer's renderers of the picture, the overlay text and the
    // frame's annotations (the images know no drawing surface themselves).
    ImageLayerDrawer drawMainLayer;
    ImageLayerDrawer drawOverlayLayer;
    ImageLayerDrawer drawAnnotationLayer;
    // An encapsulated document is drawn as its icon with its caption in its
    // rectangle, and the overlay text.
    DocumentLayerDrawer drawDocumentIcon;
    DocumentLayerDrawer drawDocumentOverlay;
};

// Runs a drawer when it is installed.
void DrawImageLayer(const ImageLayerDrawer& drawer, CGraphics* graphics, const GraphicsOptions& options,
                    CImageObject& image);

// Installed before any image object exists; not changed afterwards.
void SetImageEnvironment(ImageEnvironment environment);
const ImageEnvironment& GetImageEnvironment();

// Convenience readers with the defaults used when no hook is installed.
std::int32_t EnvironmentDefaultWindowMode();
std::pair<std::int32_t, std::int32_t> EnvironmentCustomWindow();
std::uint32_t EnvironmentFramesPerSecond();
