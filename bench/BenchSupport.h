#pragma once
// What several benchmarks share: generated CT pictures and files, and a main
// that measures on one core.

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DcmDataset;

namespace bench {

// The stored value of the pixel at column x, row y.
using PixelValue = std::function<std::uint16_t(int x, int y)>;

// A diagonal ramp through the 12 stored bits: (7x + 3y) mod 4096.
std::uint16_t RampPixel(int x, int y);

// Hounsfield units of a body-like disc of radius 200 about (256, 256) of a
// 512 x 512 frame, rippled by up to `ripple` around 40; air (-1000) outside.
double PhantomHu(int x, int y, double ripple);

// The image tags of a size x size CT frame: 16 bits allocated, 12 stored,
// unsigned MONOCHROME2, rescale -1024 / 1, window 40 / 400, and its pixels.
void PutCtImage(DcmDataset& dataset, int size, const PixelValue& pixel);

// A folder of `files` generated CT files (size x size, 16-bit) of one study,
// spread over `seriesCount` series, in the temporary folder. Made once and
// kept between runs; the same arguments answer the same folder.
QString GeneratedCtFolder(int files, int size, int seriesCount);
// The same with pixels of one's own, in a folder named after `kind` (one
// kind, one pixel function).
QString GeneratedCtFolder(int files, int size, int seriesCount, const QString& kind, const PixelValue& pixel);

// Lets the UI thread handle what is due once: Qt events, then the tasks
// posted to it. Benchmarks that wait for a document call it in their loop.
void DrainUIThreadOnce();

// The three load averages of /proc/loadavg, as one text.
std::string LoadAverage();
// The median of the values (the mean of the middle two for an even count).
double Median(std::vector<double> values);

// One round of a measurement against its reference: the measured code first in even rounds, the reference
// first in odd ones, so neither always runs on a warmer machine.
void RunAlternately(int round, const std::function<void()>& measured, const std::function<void()>& reference);

// Runs the registered benchmarks without a display and on one core: OpenCV's
// and Qt's worker threads stay idle. The whole main of a drawing benchmark.
int RunOnOneCore(int argc, char** argv);

} // namespace bench
