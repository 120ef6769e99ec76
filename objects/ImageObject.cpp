/*
 * Keeps the display state that the image classes share: mirrors, quarter turns, grid scale, window
 * and annotations. Mirrors live in two flags, while turns and scale are folded into one matrix
 * that is rebuilt from the stored values after each change. The flags, turns or matrix are updated
 * before the annotations are told, so an annotation that asks its owner sees the new state. Pixels
 * are not touched here.
 */
#include "objects/ImageObject.h"

#include "objects/ImageEnvironment.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr ImageTransform kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Matrix of k left quarter turns of an image of w × h (before the turns).
ImageTransform quarterTurnMatrix(std::int32_t k, float w, float h)
{
    // The mask brings any count into 0..3. With w = 4, one left turn takes the top right corner
    // (4, 0) to (0, 0), the top left.
    switch (k & 3) {
    case 1:
        return {0, -1, 0, 1, 0, 0, 0, w, 1}; // (x, y) → (y, w − x)
    case 2:
        return {-1, 0, 0, 0, -1, 0, w, h, 1}; // (x, y) → (w − x, h − y)
    case 3:
        return {0, 1, 0, -1, 0, 0, h, 0, 1}; // (x, y) → (h − y, x)
    default:
        return kIdentity;
    }
}
} // namespace

CImageObject::CImageObject() : transform(kIdentity) {}

CImageObject::~CImageObject()
{
    ReleaseAnnotations();
}

void CImageObject::ReleaseAnnotations()
{
    // Walks the map itself because ForEachAnnotation stops at the frame count, and in the base
    // destructor that virtual call yields this class's 1: annotations of later frames would keep a
    // dangling owner. A second call finds the map empty.
    for (auto& [frame, list] : annotations)
        for (const auto& annotation : list)
            if (annotation)
                annotation->SetOwner(nullptr, frame);
    annotations.EraseTree();
}

bool CImageObject::Flip(bool horizontal)
{
    // A mirror asked for while the image stands turned a quarter is a mirror of
    // the other axis of the image as loaded.
    bool h = horizontal;
    if (m_quarterTurns & 1)
        h = !h;
    if (h)
        flipHorizontal = !flipHorizontal;
    else
        flipVertical = !flipVertical;
    // Annotations get the axis the caller asked for, not the swapped one used for the flags.
    ForEachAnnotation([&](IImageAnnotation& a) { a.Flip(horizontal); });
    return true;
}

bool CImageObject::Rotate(bool left)
{
    const float w = static_cast<float>(GetWidth());
    const float h = static_cast<float>(GetHeight());
    // GetWidth and GetHeight give the shown size, so this must run before the pixels are turned.
    // An image of 640 × 480 that already stands turned once shows 480 × 640, and the swap gives
    // 640 × 480 back.
    if (m_quarterTurns & 1) {
        m_unturnedWidth = h;
        m_unturnedHeight = w;
    } else {
        m_unturnedWidth = w;
        m_unturnedHeight = h;
    }
    // A right turn counts as three left turns: from 0 it gives 3, and one left turn from there
    // gives 4 & 3 = 0.
    m_quarterTurns = (m_quarterTurns + (left ? 1 : 3)) & 3;
    RebuildTransform();
    ForEachAnnotation([&](IImageAnnotation& a) { a.Rotate(left); });
    return true;
}

bool CImageObject::ResetTransform()
{
    transform = kIdentity;
    m_quarterTurns = 0;
    m_gridScaleX = 1.0f;
    m_gridScaleY = 1.0f;
    const bool h = flipHorizontal, v = flipVertical;
    // The flags are cleared only after this, since the annotations need the old values to mirror
    // their points back.
    ForEachAnnotation([&](IImageAnnotation& a) { a.ApplyImageFlips(h, v); });
    flipHorizontal = false;
    flipVertical = false;
    return true;
}

bool CImageObject::IsTransformed() const
{
    return flipHorizontal || flipVertical || (m_quarterTurns & 3) != 0;
}

void CImageObject::RebuildTransform()
{
    const ImageTransform turn = quarterTurnMatrix(m_quarterTurns, m_unturnedWidth, m_unturnedHeight);
    // Row vectors: the grid scale first, then the turn.
    transform = turn;
    // Only the first two rows are scaled. The offset row is already in shown pixels, because the
    // unturned size follows each resize. At scale 0.5 with one left turn and an unturned width of
    // 320, the file point (640, 0) gives y = -320 + 320 = 0.
    for (int column = 0; column < 3; ++column) {
        transform[0 + column] = m_gridScaleX * turn[0 + column];
        transform[3 + column] = m_gridScaleY * turn[3 + column];
    }
}

std::pair<float, float> CImageObject::GetGridScale() const
{
    // The scales are stored along the unturned axes, so an odd turn swaps them for the shown ones.
    if (m_quarterTurns & 1)
        return {m_gridScaleY, m_gridScaleX};
    return {m_gridScaleX, m_gridScaleY};
}

AnnotationRect CImageObject::GetRegionRect(const UltrasoundRegion& r) const
{
    const auto [fx, fy] = GetGridScale();
    return {static_cast<float>(r.minX0) * fx, static_cast<float>(r.minY0) * fy, static_cast<float>(r.maxX1) * fx,
            static_cast<float>(r.maxY1) * fy};
}

void CImageObject::OnGridResized(std::uint32_t oldWidth, std::uint32_t oldHeight, std::uint32_t newWidth,
                                 std::uint32_t newHeight)
{
    if (oldWidth == 0 || oldHeight == 0 || newWidth == 0 || newHeight == 0)
        return;
    const float fx = static_cast<float>(newWidth) / static_cast<float>(oldWidth);
    const float fy = static_cast<float>(newHeight) / static_cast<float>(oldHeight);
    const bool turned = (m_quarterTurns & 1) != 0;
    // The sizes passed in are those of the shown picture. After an odd turn its width runs along
    // the image's own y axis, so halving only the shown width halves m_gridScaleY. Multiplying
    // lets successive resizes add up: 0.5 and 0.5 give 0.25.
    m_gridScaleX *= turned ? fy : fx;
    m_gridScaleY *= turned ? fx : fy;
    m_unturnedWidth = static_cast<float>(turned ? newHeight : newWidth);
    m_unturnedHeight = static_cast<float>(turned ? newWidth : newHeight);
    RebuildTransform();
    ForEachAnnotation([](IImageAnnotation& a) {
        a.OnGridResized();
        a.Recalculate(false);
    });
}

void CImageObject::ResetGridScale()
{
    if (m_gridScaleX == 1.0f && m_gridScaleY == 1.0f)
        return;
    // The file's grid again: the size before any resize.
    m_unturnedWidth = std::round(m_unturnedWidth / m_gridScaleX);
    // Rounding removes the float error of the division; 240 at scale 0.5 gives 480. It has to come
    // before the scales are set to 1.
    m_unturnedHeight = std::round(m_unturnedHeight / m_gridScaleY);
    m_gridScaleX = 1.0f;
    m_gridScaleY = 1.0f;
    RebuildTransform();
    ForEachAnnotation([](IImageAnnotation& a) {
        a.OnGridResized();
        a.Recalculate(false);
    });
}

UltrasoundRegion CImageObject::GetUltrasoundRegion(const IImageAnnotation* annotation) const
{
    if (annotation == nullptr)
        return {};
    // The first region that fits wins, so list order decides where regions overlap. An empty
    // region is returned when none fits.
    for (const UltrasoundRegion& r : GetUltrasoundRegions()) {
        if (r.spatialFormat == 0 || r.dataType == 0 || r.unitsX == 0 || r.unitsY == 0)
            continue;
        if (!annotation->IsInsideRect(GetRegionRect(r)))
            continue;
        // Unit code 3 on both axes serves any annotation. Another equal pair is passed over, and a
        // mixed pair is accepted only for a line.
        if (r.unitsX == 3 && r.unitsY == 3)
            return r;
        if (r.unitsX == r.unitsY)
            continue;
        // Time against velocity or distance: only a line measures across such a region.
        if (annotation->IsLineMeasurement())
            return r;
    }
    return {};
}

double CImageObject::GetFrameInterval() const
{
    const std::uint32_t fps = EnvironmentFramesPerSecond();
    // 15 frames per second give about 66.7 ms; a rate of 0 gives 0 instead of a division by zero.
    return fps == 0 ? 0.0 : 1000.0 / fps;
}

void CImageObject::SetWindow(std::int32_t center, std::int32_t width, bool)
{
    // An unchanged window returns early and leaves the mode as it was, so a caller that needs a
    // certain mode must set it itself.
    if (window.center && window.width && *window.center == center && *window.width == width)
        return;
    window.center = center;
    // The width is kept at 1 or more. Setting the file window's own values by hand counts as file
    // mode again.
    window.width = std::max(width, 1);
    windowMode = window == defaultWindow ? WindowModeFile : WindowModeExplicit;
}

void CImageObject::GetWindow(std::uint32_t, std::int32_t& center, std::int32_t& width)
{
    center = window.center.value_or(0);
    width = window.width.value_or(0);
}

void CImageObject::ResetWindow(bool)
{
    // No usable file window: the full dynamic range becomes the file window.
    if (!defaultWindow.width || *defaultWindow.width <= 0) {
        // The virtual call may fill in the window; the result is then kept as the file window. The
        // mode is set afterwards because the call leaves it at full dynamic.
        SetFullDynamicWindowLevel(true);
        defaultWindow = window;
        windowMode = WindowModeFile;
        return;
    }
    SetWindow(defaultWindow.center.value_or(0), defaultWindow.width.value_or(0), false);
    // Needed because SetWindow returns early when the numbers already match, for instance when the
    // full dynamic window equals the file window.
    windowMode = WindowModeFile;
}

void CImageObject::SetFullDynamicWindowLevel(bool)
{
    // Records the mode only; the window values stay as they are unless a subclass computes them.
    windowMode = WindowModeFullDynamic;
}

float CImageObject::GetPhysicalWidth() const
{
    return static_cast<float>(GetWidth()) * GetPixelSpacing(nullptr).first;
}

float CImageObject::GetPhysicalHeight() const
{
    return static_cast<float>(GetHeight()) * GetPixelSpacing(nullptr).second;
}

void CImageObject::AddAnnotation(std::shared_ptr<IImageAnnotation> annotation, std::int32_t frame,
                                 bool cloneToAllFrames, bool alreadyAdded)
{
    if (!annotation)
        return;
    // With alreadyAdded the annotation is neither owned nor stored again, so it can be cloned to
    // the other frames without a duplicate on its own.
    if (!alreadyAdded) {
        annotation->SetOwner(this, frame);
        annotations[frame].push_back(annotation);
    }
    if (cloneToAllFrames) {
        for (std::uint32_t i = 0; i < GetFrameCount(); ++i) {
            // The source frame is left out: with three frames and frame 1, clones go to 0 and 2.
            // Each clone is a separate object with its own frame number.
            if (static_cast<std::int32_t>(i) == frame)
                continue;
            std::shared_ptr<IImageAnnotation> clone = annotation->Clone();
            if (!clone)
                continue;
            clone->SetOwner(this, static_cast<std::int32_t>(i));
            annotations[static_cast<std::int32_t>(i)].push_back(std::move(clone));
        }
    }
}

bool CImageObject::RemoveAnnotation(const std::shared_ptr<IImageAnnotation>& annotation, std::int32_t frame)
{
    // Checked before the map is indexed, because operator[] would insert a collection for a frame
    // that does not exist. The search below compares pointers, so an equal clone is not removed.
    if (frame < 0 || static_cast<std::uint32_t>(frame) >= GetFrameCount())
        return false;
    AnnotationCollection& list = annotations[frame];
    auto found = std::find(list.begin(), list.end(), annotation);
    if (found == list.end())
        return false;
    list.erase(found);
    return true;
}

void CImageObject::UpdateAnnotations()
{
    ForEachAnnotation([](IImageAnnotation& a) { a.Recalculate(false); });
}

std::shared_ptr<IImageAnnotation> CImageObject::HitTestAnnotation(std::int32_t frame, AnnotationPoint point,
                                                                  float tolerance, bool includeInfoBox)
{
    // A negative frame becomes a huge unsigned number here and yields null, so the lookup may
    // precede the test for it.
    const AnnotationCollection* list = GetFrameAnnotations(static_cast<std::uint32_t>(frame));
    if (frame < 0 || list == nullptr)
        return {};
    // Last added is drawn on top, so it is found first.
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
        const std::int32_t code = (*it)->HitTest(point, tolerance);
        // A hit on the information box that the caller does not want goes on to the annotations
        // beneath.
        if (code == -1 || (code == 18 && !includeInfoBox))
            continue;
        return *it;
    }
    return {};
}

const AnnotationCollection* CImageObject::GetFrameAnnotations(std::uint32_t frame) const
{
    if (frame >= GetFrameCount())
        return nullptr;
    // Uses find so that asking about a frame adds no empty entry. The pointer refers into the map
    // and is invalid once that entry is erased.
    auto found = annotations.find(static_cast<std::int32_t>(frame));
    return found == annotations.end() ? nullptr : &found->second;
}
