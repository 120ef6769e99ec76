// The OpenCV half of the image filters and colour maps, built into the module
// "quorvantis-pixels.so" (objects/PixelModule.h); the program calls them
// through the module's table.
#include "objects/PixelOperations.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {
// The stride is in bytes and may include padding: 100 RGB pixels need at least 300.
bool valid(const Frame8& f)
{
    return f.data != nullptr && f.width > 0 && f.height > 0 && (f.channels == 1 || f.channels == 3) &&
           f.stride >= std::size_t(f.width) * f.channels;
}

// Only a header over the caller's rows: nothing is copied or owned, so the frame's memory must
// outlive the Mat, and writing to the Mat writes the frame.
cv::Mat wrap(const Frame8& f)
{
    return cv::Mat(f.height, f.width, CV_8UC(f.channels), f.data, f.stride);
}

// Strides may differ, since each frame is wrapped with its own.
bool compatible(const Frame8& a, const Frame8& b)
{
    return valid(a) && valid(b) && a.width == b.width && a.height == b.height && a.channels == b.channels;
}

// Writes a result into the caller's target rows (cv may have reallocated it).
void store(const cv::Mat& result, const Frame8& target)
{
    cv::Mat out = wrap(target);
    // copyTo keeps the buffer of `out` only when size and type match; otherwise it would allocate
    // a new one and the caller's rows would stay as they were. Results must therefore have the
    // target's size and 8-bit channels.
    if (result.data != out.data)
        result.copyTo(out);
}

// The 5 × 5 Laplacian of Gaussian used for edge enhancement.
const float kLaplacianOfGaussian[25] = {
    0.0448f, 0.0468f, 0.0564f,  0.0468f, 0.0448f, //
    0.0468f, 0.3167f, 0.7146f,  0.3167f, 0.0468f, //
    0.0564f, 0.7146f, -4.9048f, 0.7146f, 0.0564f, //
    0.0468f, 0.3167f, 0.7146f,  0.3167f, 0.0468f, //
    0.0448f, 0.0468f, 0.0564f,  0.0468f, 0.0448f,
};
} // namespace

namespace pixels {
bool Blur(const Frame8& source, const Frame8& target, float radius)
{
    // The box side is cut to a whole number: radius 1.5 gives 4, radius 0 gives 1, which leaves
    // the picture as it is.
    const int size = static_cast<int>(radius + radius + 1.0f);
    if (!compatible(source, target) || !(radius >= 0.0f) || size < 1)
        return false;
    try {
        cv::Mat out;
        // Depth -1 keeps 8-bit samples, and repeating the border pixels keeps the picture's rim
        // from darkening. The separate `out` lets source and target share memory.
        cv::boxFilter(wrap(source), out, -1, cv::Size(size, size), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
        store(out, target);
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

// `kernel` must hold rows x columns floats, row after row. filter2D does not flip it, which
// matters for asymmetric kernels, and results are clamped to 0..255.
bool Kernel(const Frame8& source, const Frame8& target, const float* kernel, std::int32_t rows, std::int32_t columns)
{
    if (!compatible(source, target) || kernel == nullptr || rows < 1 || columns < 1)
        return false;
    try {
        const cv::Mat k(rows, columns, CV_32F, const_cast<float*>(kernel));
        cv::Mat out;
        cv::filter2D(wrap(source), out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        store(out, target);
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

// `parameter` depends on the kind: iterations for the morphological gradient, the lower threshold
// for Canny; Sobel and the Laplacian ignore it.
bool Edge(const Frame8& source, const Frame8& target, eEdge kind, std::int32_t parameter)
{
    if (kind == EdgeMorphologicalGradient)
        return Morphology(source, target, MorphGradient, parameter);
    if (!compatible(source, target))
        return false;
    try {
        const cv::Mat src = wrap(source);
        switch (kind) {
        case EdgeCanny: {
            // Edge detection needs one channel; colour frames are refused.
            if (source.channels != 1)
                return false;
            cv::Mat temp;
            cv::boxFilter(src, temp, -1, cv::Size(3, 3), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
            const float low = static_cast<float>(parameter);
            // Hysteresis with an upper threshold three times the lower: parameter 50 gives 50 and
            // 150. `temp` then holds the edge mask.
            cv::Canny(temp, temp, low, 3.0f * low, 3);
            cv::Mat out(src.size(), src.type(), cv::Scalar::all(0));
            // Copies through the mask, so edge pixels keep their source grey value and the others
            // stay black.
            src.copyTo(out, temp);
            store(out, target);
            return true;
        }
        case EdgeSobel: {
            if (source.channels != 1)
                return false;
            cv::Mat derivative;
            // Derivative down the columns only (dx 0, dy 1), so horizontal edges respond. It needs
            // signed 16 bits because it can be negative.
            cv::Sobel(src, derivative, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
            cv::Mat out;
            // Clamps rather than taking the magnitude: a step from 10 to 20 going down gives 40,
            // the reverse step gives -40 and becomes 0.
            derivative.convertTo(out, CV_8U, 1.0, 0.0);
            store(out, target);
            return true;
        }
        case EdgeLaplacianOfGaussian:
            // The weights add up to about zero, so flat areas come out black.
            return Kernel(source, target, kLaplacianOfGaussian, 5, 5);
        default:
            return false;
        }
    } catch (const cv::Exception&) {
        return false;
    }
}

bool Morphology(const Frame8& source, const Frame8& target, eMorhlogical kind, std::int32_t iterations)
{
    if (!compatible(source, target) || iterations < 0)
        return false;
    // The switch below has no default: a kind outside this range would leave `out` empty and
    // report success with the target untouched.
    if (kind < MorphOpening || kind > MorphGradient)
        return false;
    try {
        // The cross covers a pixel and its four direct neighbours, so diagonals are reached only
        // through further iterations.
        const cv::Mat element = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3), cv::Point(1, 1));
        const cv::Mat src = wrap(source);
        cv::Mat out;
        switch (kind) {
        case MorphOpening:
            // With n iterations this is n erosions followed by n dilations, not n openings in
            // turn.
            cv::morphologyEx(src, out, cv::MORPH_OPEN, element, cv::Point(1, 1), iterations);
            break;
        case MorphClosing:
            cv::morphologyEx(src, out, cv::MORPH_CLOSE, element, cv::Point(1, 1), iterations);
            break;
        case MorphGradient:
            cv::morphologyEx(src, out, cv::MORPH_GRADIENT, element, cv::Point(1, 1), iterations);
            break;
        case MorphDilation:
            cv::dilate(src, out, element, cv::Point(1, 1), iterations);
            break;
        case MorphErosion:
            cv::erode(src, out, element, cv::Point(1, 1), iterations);
            break;
        }
        store(out, target);
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

bool ApplyColourMap(std::uint8_t* rgb, int width, int height, std::size_t stride, int openCvMap)
{
    if (!rgb || width <= 0 || height <= 0 || stride < std::size_t(width) * 3)
        return false;
    try {
        // OpenCV reads the rows as BGR; the map's output is BGR as well, so the
        // channels are swapped around it to stay RGB in the picture.
        cv::Mat rows(height, width, CV_8UC3, rgb, stride);
        cv::Mat bgr, mapped;
        cv::cvtColor(rows, bgr, cv::COLOR_RGB2BGR);
        cv::applyColorMap(bgr, mapped, openCvMap);
        if (mapped.empty())
            return false;
        // `rows` already has the result's size and type, so this writes straight into the caller's
        // picture. It comes last so that a failed map leaves the pixels unchanged.
        cv::cvtColor(mapped, rows, cv::COLOR_BGR2RGB);
        return true;
    } catch (const cv::Exception&) {
        return false; // an unknown map
    }
}
} // namespace pixels
