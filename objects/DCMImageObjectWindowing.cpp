/*
 * Keeps an image's grey window, polarity and pixel spacing in step with its series. Windows are
 * held in real units, and ToImageWindow turns them into the image's own values just before DCMTK
 * gets them; RealWindow and FromImageWindow go the other way. ApplyWindowing picks the starting
 * window, and the setters record a change in the series when toSeries is set. Several methods lock
 * m_imageMutex and then call others that lock it again, so it has to be a recursive mutex. The
 * spacing methods convert between the file's pixel grid and a resized one.
 */
#include "objects/DCMImageObject.h"

#include "model/DicomSeries.h"
#include "objects/DCMImageObjectDetail.h"
#include "objects/ImageEnvironment.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <algorithm>
#include <cmath>
#include <tuple>

using dcmimageobject::truncateToInt;

// --- windowing --------------------------------------------------------------------

void CDCMImageObject::ApplyWindowToImage(DicomImage* img) const
{
    if (img == nullptr || !img->isMonochrome())
        return;
    if (windowMode == WindowModeFullDynamic) {
        img->setMinMaxWindow(0);
        return;
    }
    // With no window chosen the image keeps what it has. If just one half is set, the other goes
    // in as 0.
    if (!window.center && !window.width)
        return;
    const auto [c, w] = ToImageWindow(window);
    img->setWindow(c, w);
}

void CDCMImageObject::ApplyCurrentWindowToAll()
{
    // The result depends on windowMode as well as on window, so a caller that wants the file's
    // fractions must switch the mode first.
    const std::pair<double, double> imageWindow = ToImageWindow(window);
    RunImageOperation([imageWindow](DicomImage* img) {
        if (img->isMonochrome())
            img->setWindow(imageWindow.first, imageWindow.second);
    });
}

std::pair<double, double> CDCMImageObject::ToImageWindow(const WindowLevel& real) const
{
    // The file's own windows keep the fractions they were written with; a
    // window the user chose is taken as whole real units.
    if (windowMode == WindowModeFile) {
        // A WindowLevel holds whole numbers, so the exact record is found by comparison: a default
        // of 40 / 350 recorded exactly as 40.5 / 350.5 goes to the image as 40.5 / 350.5.
        if (m_fileWindowExact && real == defaultWindow)
            return ToImageWindow(m_fileWindowExact->first, m_fileWindowExact->second);
        // Stops at the first frame with an equal whole window. Checking both sizes keeps the index
        // valid if one list is shorter.
        for (std::size_t i = 0; i < frameWindows.size() && i < m_frameWindowsExact.size(); ++i)
            if (real == frameWindows[i])
                return ToImageWindow(m_frameWindowsExact[i].first, m_frameWindowsExact[i].second);
    }
    return ToImageWindow(real.center.value_or(0), real.width.value_or(0));
}

std::pair<double, double> CDCMImageObject::ToImageWindow(double center, double width) const
{
    // Without raw display the image already works in real units. With slope 2 and intercept -1000,
    // a real window of 40 / 401 becomes 1039.5 / 2 + 0.5 = 520.25 and 400 / 2 + 1 = 201. The slope
    // must not be 0 here.
    if (!m_rawDisplay)
        return {center, width};
    // The linear window maps c − ½ to the middle grey and spreads w − 1 over the
    // output range; with real = slope × stored + intercept, the same picture in
    // stored values has c' − ½ = (c − ½ − intercept) / slope and w' − 1 = (w − 1) / slope.
    return {(center - 0.5 - m_rescaleIntercept) / m_rescaleSlope + 0.5, (width - 1.0) / m_rescaleSlope + 1.0};
}

// Undoes ToImageWindow and keeps the fractions: with slope 2 and intercept -1000, 520.25 / 201
// gives 40 / 401 again.
std::pair<double, double> CDCMImageObject::RealWindow(double center, double width) const
{
    if (m_rawDisplay) {
        center = (center - 0.5) * m_rescaleSlope + m_rescaleIntercept + 0.5;
        width = (width - 1.0) * m_rescaleSlope + 1.0;
    }
    return {center, width};
}

// Gives whole real units. With raw display, 39.9999999 lies within 1e-6 of 40 and is snapped to it
// before the conversion, while 39.9 is passed on as it is.
WindowLevel CDCMImageObject::FromImageWindow(double center, double width) const
{
    std::tie(center, width) = RealWindow(center, width);
    if (m_rawDisplay) {
        // A whole window read back through the slope may land a hair below itself.
        for (double* v : {&center, &width})
            if (std::fabs(*v - std::round(*v)) < 1e-6)
                *v = std::round(*v);
    }
    return {truncateToInt(center), truncateToInt(width)};
}

// Converts a single pixel value, so the half-step shift of the window formulas does not appear:
// 520 with slope 2 and intercept -1000 gives 40.
std::int32_t CDCMImageObject::ToTrueUnits(double stored) const
{
    return truncateToInt(m_rawDisplay ? stored * m_rescaleSlope + m_rescaleIntercept : stored);
}

// Gives the frames recorded without a width one shared full-range window, in whole and in exact
// form. Filled entries then have a width and are not computed again. It takes no lock itself;
// ApplyWindowing holds m_imageMutex around it.
void CDCMImageObject::FillComputedFrameWindows()
{
    const auto computed = [](const WindowLevel& record) { return !record.width.has_value(); };
    if (!image || image->getStatus() != EIS_Normal || std::none_of(frameWindows.begin(), frameWindows.end(), computed))
        return;
    WindowLevel level{128, 256}; // colour frames: no window applies
    std::pair<double, double> exact{128.0, 256.0};
    if (image->isMonochrome()) {
        // The same window ResetWindow and the full dynamic range give an
        // image without one; whatever it leaves on the image is replaced by
        // the window chosen next.
        double c = 0.0, w = 0.0;
        // If DCMTK cannot compute the window, the records stay without a width and a later call
        // tries again.
        if (!image->setMinMaxWindow(0) || !image->getWindow(c, w))
            return;
        level = FromImageWindow(c, w);
        exact = RealWindow(c, w);
    }
    for (std::size_t i = 0; i < frameWindows.size() && i < m_frameWindowsExact.size(); ++i)
        if (computed(frameWindows[i])) {
            frameWindows[i] = level;
            m_frameWindowsExact[i] = exact;
        }
}

void CDCMImageObject::ApplyWindowing()
{
    std::lock_guard lock(m_imageMutex);
    // Has to come before the choice below, which may read the first frame's record and would
    // otherwise take 0 / 0 from an unfilled one.
    FillComputedFrameWindows();
    bool chosen = false;
    switch (EnvironmentDefaultWindowMode()) {
    case 0:
        if (defaultWindow.center && defaultWindow.width) {
            SetWindow(*defaultWindow.center, *defaultWindow.width, false);
            windowMode = WindowModeFile;
            chosen = true;
        }
        // Comes after the default window, so when the file has both, the first frame's window is
        // the one that stays.
        if (!frameWindows.empty()) {
            SetWindow(frameWindows.front().center.value_or(0), frameWindows.front().width.value_or(0), false);
            windowMode = WindowModeFile;
            chosen = true;
        }
        // SetWindow above applied the window before windowMode was switched, so it is sent once
        // more.
        if (chosen && image && image->getStatus() == EIS_Normal)
            ApplyCurrentWindowToAll(); // now as the file's window, with its fractions
        break;
    case 1:
        SetFullDynamicWindowLevel(false);
        chosen = true;
        break;
    case 2: {
        const auto [c, w] = EnvironmentCustomWindow();
        SetWindow(c, w, false);
        windowMode = WindowModeExplicit;
        chosen = true;
        break;
    }
    default:
        break;
    }

    // The loader thread comes here too: it reads no dataset.
    if (image && image->isMonochrome() && m_petModality)
        Invert(true, false);

    // Reached when the environment names no mode of its own, or asks for the file's window and
    // there is none. Series mode 2 supplies its stored pair and 0 resets; everything else,
    // including the 3 used when there is no series, takes the full range.
    if (!chosen) {
        CDicomSeries* series = ParentSeries();
        const std::int32_t seriesMode = series ? series->windowMode : 3;
        if (seriesMode == 2) {
            window.center = series->windowCenter;
            window.width = series->windowWidth;
            ApplyCurrentWindowToAll();
        } else if (seriesMode == 0)
            ResetWindow(false);
        else
            SetFullDynamicWindowLevel(false);
    }
    // Comes last so that a window or inversion recorded in the series overrides the choices made
    // above.
    ApplySeriesWindowing();
}

void CDCMImageObject::ApplySeriesWindowing()
{
    CDicomSeries* series = ParentSeries();
    if (series == nullptr)
        return;
    std::lock_guard lock(m_imageMutex);
    // Passing false keeps these calls from writing the series' own settings back into it. Modes
    // other than 0, 1 and 2 leave the image's window alone.
    switch (series->windowMode) {
    case 2:
        SetWindow(series->windowCenter, series->windowWidth, false);
        break;
    case 1:
        SetFullDynamicWindowLevel(false);
        break;
    case 0:
        ResetWindow(false);
        break;
    default:
        break;
    }
    // 2 leaves the polarity as it is; 1 inverts and other values set it to normal.
    if (series->inversion != 2)
        Invert(series->inversion == 1, false);
}

void CDCMImageObject::SetWindow(std::int32_t center, std::int32_t width, bool toSeries)
{
    std::lock_guard lock(m_imageMutex);
    CImageObject::SetWindow(center, width, toSeries);
    if (image && image->getStatus() == EIS_Normal)
        ApplyCurrentWindowToAll();
    if (toSeries)
        if (CDicomSeries* series = ParentSeries()) {
            // Mode 2 makes ApplySeriesWindowing give this pair to the images it is called for. The
            // pair is stored in real units, before any conversion to one image's stored values.
            series->windowMode = 2;
            series->windowCenter = center;
            series->windowWidth = width;
        }
}

void CDCMImageObject::GetWindow(std::uint32_t frame, std::int32_t& center, std::int32_t& width)
{
    std::lock_guard lock(m_imageMutex);
    center = 0;
    width = 0;
    if (!image || image->getStatus() != EIS_Normal)
        return;
    // Outside file mode, or for a frame without a record, the active window is read back from the
    // image; a colour image keeps the current one. Either way the member window is updated too,
    // not just the two outputs.
    if (frame >= frameWindows.size() || windowMode != WindowModeFile) {
        double c = 0.0, w = 0.0;
        if (image->isMonochrome() && image->getWindow(c, w))
            window = FromImageWindow(c, w);
    } else
        window = frameWindows[frame];
    center = window.center.value_or(0);
    width = window.width.value_or(0);
}

void CDCMImageObject::ResetWindow(bool toSeries)
{
    std::lock_guard lock(m_imageMutex);
    CImageObject::ResetWindow(toSeries);
    if (windowMode == WindowModeFile && image && image->getStatus() == EIS_Normal)
        ApplyCurrentWindowToAll(); // the file's window with its fractions
    if (image && toSeries)
        if (CDicomSeries* series = ParentSeries())
            series->windowMode = 0;
}

void CDCMImageObject::SetFullDynamicWindowLevel(bool toSeries)
{
    std::lock_guard lock(m_imageMutex);
    if (!image)
        return;
    if (image->isMonochrome()) {
        // Each DicomImage handed to the operation gets the range of its own pixels, while the
        // window kept below is read from image alone.
        RunImageOperation([](DicomImage* img) { img->setMinMaxWindow(0); });
        double c = 0.0, w = 0.0;
        if (image->getWindow(c, w))
            window = FromImageWindow(c, w);
    } else {
        // Colour has no grey window; 128 / 256 is the pair that leaves 8-bit values unchanged.
        window.center = 128;
        window.width = 256;
    }
    if (toSeries)
        if (CDicomSeries* series = ParentSeries())
            series->windowMode = 1;
    windowMode = WindowModeFullDynamic;
}

bool CDCMImageObject::Invert(bool invert, bool toSeries)
{
    std::lock_guard lock(m_imageMutex);
    if (!image)
        return false;
    RunImageOperation([invert](DicomImage* img) { img->setPolarity(invert ? EPP_Reverse : EPP_Normal); });
    // The series stores 1 or 0 here, which replaces a 2 and makes ApplySeriesWindowing set the
    // polarity from then on.
    if (toSeries)
        if (CDicomSeries* series = ParentSeries())
            series->inversion = invert ? 1 : 0;
    return true;
}

bool CDCMImageObject::IsInverted() const
{
    std::lock_guard lock(m_imageMutex);
    return image && image->getPolarity() == EPP_Reverse;
}

// --- calibration ------------------------------------------------------------------

void CDCMImageObject::SetCalibration(float spacingX, float spacingY)
{
    CDicomSeries* series = ParentSeries();
    if (series == nullptr)
        return;
    // The series keeps the spacing of the files' grid; a resized image
    // measured the distance on its own grid.
    const auto [fx, fy] = GetGridScale();
    // If the grid scale is 2, a spacing of 0.25 measured on the resized image is stored as 0.5,
    // and GetPixelSpacing divides it back to 0.25.
    spacingX *= fx;
    spacingY *= fy;
    series->calibrationX = spacingX;
    series->calibrationY = spacingY;
    series->calibrated = true;
    // Must follow the three assignments, so that annotations are measured with the new spacing.
    series->RecalculateAnnotations();
    if (GetImageEnvironment().storeCalibration)
        GetImageEnvironment().storeCalibration(spacingX, spacingY);
}

void CDCMImageObject::ClearCalibration()
{
    CDicomSeries* series = ParentSeries();
    if (series == nullptr || !series->calibrated)
        return;
    // Clearing the flag is what ends the calibration: FileGridSpacing then ignores the two values
    // and falls back to the file's data.
    series->calibrated = false;
    series->calibrationX = 1.0f;
    series->calibrationY = 1.0f;
    series->RecalculateAnnotations();
}

std::pair<float, float> CDCMImageObject::GetPixelSpacing(const IImageAnnotation* annotation) const
{
    const auto [x, y] = FileGridSpacing(annotation);
    const auto [fx, fy] = GetGridScale();
    return {x / fx, y / fy};
}

std::pair<float, float> CDCMImageObject::FileGridSpacing(const IImageAnnotation* annotation) const
{
    // A calibration set for the series comes first, then the ultrasound region under the
    // annotation, then the image plane. With none of them the spacing is 1 / 1, so lengths come
    // out in pixels.
    if (CDicomSeries* series = ParentSeries(); series && series->calibrated)
        return {series->calibrationX, series->calibrationY};
    if (GetCalibrationSource() == 5 && annotation != nullptr) {
        const UltrasoundRegion r = GetUltrasoundRegion(annotation);
        // A zero in one of these four fields rules the region out, and the image plane is tried
        // instead.
        if (r.spatialFormat != 0 && r.dataType != 0 && r.unitsX != 0 && r.unitsY != 0) {
            float x = static_cast<float>(r.deltaX), y = static_cast<float>(r.deltaY);
            // Scaled only when both axes carry unit code 3: deltas of 0.05 become 0.5. Other
            // non-zero units are returned as they are.
            if (r.unitsX == 3 && r.unitsY == 3) {
                x *= 10.0f;
                y *= 10.0f;
            }
            return {x, y};
        }
    }
    if (const FrameGeometry* plane = GetImagePlane(0))
        return {static_cast<float>(plane->columnSpacing), static_cast<float>(plane->rowSpacing)};
    return {1.0f, 1.0f};
}

std::int32_t CDCMImageObject::GetCalibrationSource() const
{
    CDicomSeries* series = ParentSeries();
    if (series == nullptr)
        return 0;
    // A calibrated series hides the image's own source, matching the order in FileGridSpacing.
    if (series->calibrated)
        return 1;
    return calibrationSource;
}
