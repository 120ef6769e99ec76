#pragma once
// What several benchmarks share: generated CT pictures and files, and a main
// that measures on one core; folders, timing and rounds of the benchmarks that
// run their references themselves.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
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

// An RT structure set of one ROI drawn in `contours` closed contours of `points` points each, written once to
// `path` in explicit VR little endian (an existing file is kept); answers the path.
std::string StructureSetFile(const std::string& path, int contours, int points);

// The generated files of GeneratedCtFolder(files, size, 1) in name order and their bytes in all.
struct CtFiles {
    QString folder;
    QStringList paths;
    qint64 bytes = 0;
};
// False, said on stderr, when the folder does not hold `files` files.
bool ListGeneratedCtFiles(int files, int size, CtFiles& out);

// The start of a run in rounds of transfers against DCMTK's tools, after the application object exists:
// TCP_NODELAY of the shell dropped (the measured side must not profit from it; a peer that wants it gets it
// as it starts), stdout written line by line (a run takes minutes), StartRounds, and the generated files.
// `rounds` is 0 when the files are not as asked (said on stderr).
struct TransferRun {
    int rounds = 0;
    CtFiles files;
};
TransferRun StartTransferRun(int argc, char** argv, int files, int size);

// A count from the environment `variable`, or `otherwise` when it is unset or not a positive number.
int CountFromEnvironment(const char* variable, int otherwise);

// Removes the files of the folder, hidden ones too; its subfolders stay.
void EmptyFolder(const QString& folder);
// The files (not hidden, not folders) in the folder.
int CountFiles(const QString& folder);

using Clock = std::chrono::steady_clock;
inline double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The start of a run in rounds, after the application object exists: DCMTK logs errors only, the load
// average is printed; answers the rounds the first argument asks for (at least 1), 15 without one.
int StartRounds(int argc, char** argv);

// One way of fetching or sending the files, timed round by round; they arrive in `folder`.
struct Runner {
    const char* name;
    std::function<bool()> run;
    QString folder;
    std::vector<double> seconds;
};
// One round: every runner once, the first being the round's number modulo their count, each into its
// emptied folder (emptied outside the time). False, said on stderr, when a run failed or its folder did
// not get `files` files.
bool RunRound(std::vector<Runner>& runners, int round, int files);

// The median, least and greatest of values (not empty).
struct Spread {
    double median, low, high;
};
Spread SpreadOf(const std::vector<double>& values);
// measured[i] / against[i] for each i of measured.
std::vector<double> Ratios(const std::vector<double>& measured, const std::vector<double>& against);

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

// Runs the registered benchmarks with DCMTK logging errors only: the main of
// a benchmark that measures reading, not logging.
int RunBenchmarks(int argc, char** argv);

// The environment of a child process under measurement: no display, and a
// user of its own below `home` (its settings, data and caches), so that
// whoever runs the benchmark plays no part.
QProcessEnvironment ChildUserEnvironment(const QString& home);

// Runs the registered benchmarks without a display and on one core: OpenCV's
// and Qt's worker threads stay idle. The whole main of a drawing benchmark.
int RunOnOneCore(int argc, char** argv);

} // namespace bench
