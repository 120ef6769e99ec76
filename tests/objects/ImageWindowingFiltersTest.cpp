/*
 * Checks the 8-bit window/level mapping and the image filters on inputs small enough to work out
 * by hand. The filter tests fill one Picture, pass its frame() to a filter with the frame of a
 * second Picture for the output, and read the result back from that second Picture. A filter
 * reports refusal by returning false, so success is asserted before pixels are compared.
 */
#include "objects/ImageFilters.h"
#include "objects/ImageWindowing.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ImageWindowing, ApplyWindowLevel8Table)
{
    struct Case {
        int value;
        double center, width;
        int expected;
    };
    // For width 56 the ramp runs from 99.5 − 27.5 = 72 to 99.5 + 27.5 = 127, so 72 gives 0, 127
    // gives 255, and 73 gives 4.6, truncated to 4. Width 1 would make the divisor zero, so there
    // 127 and 128 must fall on the two sides of a plain threshold.
    const Case cases[] = {
        {100, 100, 56, 129}, // ((100 − 99.5) / 55 + 0.5) × 255 = 129.8, truncated
        {72, 100, 56, 0},    {71, 100, 56, 0},   {73, 100, 56, 4}, {128, 100, 56, 255}, {127, 100, 56, 255},
        {127, 128, 1, 0},    {128, 128, 1, 255}, {0, 128, 1, 0},   {255, 128, 1, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyWindowLevel8(static_cast<std::uint8_t>(c.value), c.center, c.width), c.expected)
            << c.value << " @ " << c.center << "/" << c.width;
    // Centre 128 and width 256 make the mapping the identity: ((v − 127.5) / 255 + 0.5) × 255 = v.
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(ApplyWindowLevel8(static_cast<std::uint8_t>(v), 128, 256), v);
}

namespace {
struct Picture {
    int width, height, channels;
    std::vector<std::uint8_t> bytes;
    Picture(int w, int h, int c, std::uint8_t fill = 0)
        : width(w), height(h), channels(c), bytes(std::size_t(w) * h * c, fill)
    {
    }
    // The frame is built on a pointer into bytes, with no padding between rows, so the Picture has
    // to outlive its use.
    Frame8 frame() { return Frame8{bytes.data(), width, height, channels, std::size_t(width) * channels}; }
    std::uint8_t& at(int x, int y, int c = 0) { return bytes[(std::size_t(y) * width + x) * channels + c]; }
};
} // namespace

// A single bright pixel shows the footprint of the box: (int)(2r + 1) wide.
TEST(ImageFilters, BlurBoxSizeFollowsRadius)
{
    struct Case {
        float radius;
        int size;
    };
    // Radius 2.4 gives 5.8, truncated to 5; radius 0 gives a one-pixel box, which leaves the
    // picture as it was.
    for (const Case c : {Case{1.0f, 3}, Case{2.4f, 5}, Case{0.0f, 1}}) {
        // Around the centre of 11 x 11 pixels even the 5-wide box stays clear of the border, so
        // border handling cannot affect the count.
        Picture source(11, 11, 1), target(11, 11, 1);
        source.at(5, 5) = 250;
        ASSERT_TRUE(imagefilters::Blur(source.frame(), target.frame(), c.radius));
        int covered = 0;
        for (std::uint8_t v : target.bytes)
            covered += v != 0;
        EXPECT_EQ(covered, c.size * c.size) << c.radius;
        // The mean is rounded to nearest: (250 + 4) / 9 = 28 for size 3 and (250 + 12) / 25 = 10
        // for size 5.
        EXPECT_EQ(target.at(5, 5), (250 + c.size * c.size / 2) / (c.size * c.size)) << c.radius;
    }
}

TEST(ImageFilters, RefusedInputsLeaveNoException)
{
    Picture grey(8, 8, 1, 10), colour(8, 8, 3, 10), out(8, 8, 1), outColour(8, 8, 3);
    const float kernel[1] = {1.0f};
    EXPECT_FALSE(imagefilters::Blur(grey.frame(), out.frame(), -1.0f));
    // Here 2 × −0.2 + 1 = 0.6 truncates to a box of size 0.
    EXPECT_FALSE(imagefilters::Blur(grey.frame(), out.frame(), -0.2f));
    EXPECT_FALSE(imagefilters::Edge(colour.frame(), outColour.frame(), EdgeCanny, 50));
    EXPECT_FALSE(imagefilters::Edge(colour.frame(), outColour.frame(), EdgeSobel, 0));
    EXPECT_FALSE(imagefilters::Edge(grey.frame(), out.frame(), EdgeUnsupported, 0));
    EXPECT_FALSE(imagefilters::Edge(grey.frame(), out.frame(), static_cast<eEdge>(9), 0));
    EXPECT_FALSE(imagefilters::Morphology(grey.frame(), out.frame(), static_cast<eMorhlogical>(5), 1));
    EXPECT_FALSE(imagefilters::Morphology(grey.frame(), out.frame(), MorphDilation, -1));
    EXPECT_FALSE(imagefilters::Kernel(grey.frame(), out.frame(), kernel, 0, 1));
    EXPECT_FALSE(imagefilters::Blur(grey.frame(), outColour.frame(), 1.0f)); // layouts differ
    EXPECT_TRUE(imagefilters::Edge(colour.frame(), outColour.frame(), EdgeLaplacianOfGaussian, 0));
}

TEST(ImageFilters, EdgeAndMorphologyResults)
{
    // A vertical step: Sobel in y sees nothing, a horizontal step gives a ridge.
    Picture vertical(8, 8, 1), horizontal(8, 8, 1), out(8, 8, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            vertical.at(x, y) = x < 4 ? 0 : 200;
            horizontal.at(x, y) = y < 4 ? 50 : 200;
        }
    ASSERT_TRUE(imagefilters::Edge(vertical.frame(), out.frame(), EdgeSobel, 0));
    for (std::uint8_t v : out.bytes)
        ASSERT_EQ(v, 0);
    ASSERT_TRUE(imagefilters::Edge(horizontal.frame(), out.frame(), EdgeSobel, 0));
    EXPECT_EQ(out.at(2, 3), 255); // saturated
    EXPECT_EQ(out.at(2, 0), 0);

    // Canny keeps the source's grey values on the edges only.
    ASSERT_TRUE(imagefilters::Edge(horizontal.frame(), out.frame(), EdgeCanny, 30));
    // No source pixel is 0, so a 0 in the output can only mean "not an edge".
    int edges = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (out.at(x, y) != 0) {
                ++edges;
                EXPECT_EQ(out.at(x, y), horizontal.at(x, y));
            }
    EXPECT_GT(edges, 0);

    // Dilation with the cross grows a point into a plus sign.
    Picture point(7, 7, 1), grown(7, 7, 1);
    point.at(3, 3) = 255;
    ASSERT_TRUE(imagefilters::Morphology(point.frame(), grown.frame(), MorphDilation, 1));
    int lit = 0;
    for (std::uint8_t v : grown.bytes)
        lit += v == 255;
    // The point and its four direct neighbours; a full 3 x 3 square would light nine pixels, (2,
    // 2) among them.
    EXPECT_EQ(lit, 5);
    EXPECT_EQ(grown.at(2, 2), 0);
}
