// Peak memory of opening one file, against the pixel bytes the file really
// holds, whatever its attributes say. Each file is opened in a child process
// of its own (the image object, progressively and at once, every frame
// rendered) next to the bare reference: DCMTK's DicomImage over the same file.
// The figure is the rise of the child's peak resident set over its resident
// set before the open, divided by the decoded bytes of the frames that exist.
//
// Usage: bench_memory [folder for the generated files]
#include "model/PixelDataExtent.h"
#include "objects/CodecRegistration.h"
#include "objects/DCMImageObject.h"
#include "tests/support/ImageFixtures.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/oflog/oflog.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
// A child that allocates past this fails its allocations instead of taking
// the machine: the figure then reads "limit".
constexpr rlim_t kChildAddressSpace = rlim_t(6) << 30;

// Reads one field of the calling process, so a child sees its own figures. The name must include
// the colon: for "VmRSS:" and a value of 5120 kB the result is 5120, as stoll skips leading blanks
// and stops at the unit. A field that is not found gives -1.
std::int64_t StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::stoll(line.substr(length + 1));
    return -1;
}

// The defaults stand for a measurement that never came about, such as when no pipe could be made.
// Cell shows that as crashed.
struct Peak {
    bool finished = false; // the child ended normally
    bool opened = false;
    std::int64_t riseKb = 0;
};

// Runs `work` in a child; the rise of its peak resident set.
Peak Measure(const std::function<bool()>& work)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    // A process for each measurement keeps the memory one open leaves behind out of the next
    // figure. The child starts with the parent's pages, which is why a rise is reported and not
    // the peak itself.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Set after the fork, so the limit binds the child alone.
        rlimit limit{kChildAddressSpace, kChildAddressSpace};
        ::setrlimit(RLIMIT_AS, &limit);
        // Resets the peak mark to the present resident size; otherwise an earlier, higher mark
        // could hide what the work adds. The temporary stream is closed at the end of this
        // statement, so the write has happened before the next line reads.
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        const std::int64_t before = StatusKilobytes("VmRSS:");
        // An exception that leaves the work ends the child before it writes its result, and the
        // parent then reports a crash.
        const bool opened = work();
        // The high-water mark also covers memory the work has already released, such as the image
        // objects destroyed on return.
        const std::int64_t peak = StatusKilobytes("VmHWM:");
        const std::int64_t result[2] = {opened ? 1 : 0, peak - before};
        // Sixteen bytes go through a pipe in one piece, so the parent can expect them from a
        // single read. The child then leaves by _exit, which does not flush output buffers
        // inherited from the parent; a normal exit could print pending lines of the table twice.
        [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], result, sizeof result);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::int64_t result[2] = {0, 0};
    // The parent's own write end is closed by now. If the child dies without writing, this read
    // therefore returns 0 instead of blocking for good.
    const bool read = ::read(pipeFds[0], result, sizeof result) == ssize_t(sizeof result);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Peak peak;
    // Both are needed: a full result, and an exit that was not caused by a signal.
    peak.finished = read && WIFEXITED(status);
    peak.opened = result[0] != 0;
    peak.riseKb = result[1];
    return peak;
}

bool OpenWithObject(const QString& path, bool progressive)
{
    CDCMImageObject image(path);
    if (!image.Open(progressive, false))
        return false;
    // A progressive open can return before the loading is done. Waiting here brings the loader's
    // memory into the peak and lets the loop below use the final frame count.
    image.WaitForLoader();
    for (std::uint32_t frame = 0; frame < image.GetFrameCount(); ++frame)
        image.RenderFrameBitmap(frame, {});
    return true;
}

bool OpenWithDcmtk(const QString& path)
{
    // The detach flag lets DicomImage drop the data set's pixel data once it no longer needs it,
    // which keeps the reference's peak low.
    DicomImage image(QFile::encodeName(path).constData(), CIF_AcrNemaCompatibility | CIF_MayDetachPixelData);
    if (image.getStatus() != EIS_Normal)
        return false;
    for (unsigned long frame = 0; frame < image.getFrameCount(); ++frame)
        image.getOutputData(8, frame);
    return true;
}

// The order of the tests matters: the rise means nothing unless the child finished, and the factor
// needs real bytes to divide by. A rise of 49152 kB over 33,554,432 real bytes reads 48.0 MB and
// 1.5x.
std::string Cell(const Peak& peak, std::uint64_t realBytes)
{
    char text[64];
    if (!peak.finished)
        std::snprintf(text, sizeof text, "crashed");
    else if (!peak.opened)
        std::snprintf(text, sizeof text, "refused %6.1f MB", double(peak.riseKb) / 1024.0);
    else if (realBytes == 0)
        std::snprintf(text, sizeof text, "%.1f MB", double(peak.riseKb) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%6.1f MB %5.1fx", double(peak.riseKb) / 1024.0,
                      double(peak.riseKb) * 1024.0 / double(realBytes));
    return text;
}

// An empty path marks a file that could not be made; main reports it and goes on with the next.
struct Case {
    std::string name;
    QString path;
};

// Writes a changed copy and leaves the source alone. Returns an empty string if loading or saving
// fails.
QString Derive(const QString& source, const QString& target, const std::function<void(DcmDataset&)>& change)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(source).constData()).bad())
        return {};
    // Large values may still be on disk after loadFile; they are brought in before the copy is
    // written.
    file.loadAllDataIntoMemory();
    change(*file.getDataset());
    // Saved in the transfer syntax it came in, so compressed pixel data is kept as it is and only
    // the changed attributes differ.
    return file.saveFile(QFile::encodeName(target).constData(), file.getDataset()->getOriginalXfer()).good()
               ? target
               : QString();
}
} // namespace

int main(int argc, char** argv)
{
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    // Created before the first fork, so the children inherit it.
    CDecoderRegistration decoders;

    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + QStringLiteral("/qv-memory");
    QDir().mkpath(folder);
    auto file = [&](const char* name) { return folder + QLatin1Char('/') + QLatin1String(name); };

    std::vector<Case> cases;
    // 64 frames of 512 x 512 at 2 bytes are 33,554,432 real bytes.
    ImageFixture big;
    big.rows = big.columns = 512;
    big.bitsAllocated = 16;
    big.frames = 64;
    cases.push_back({"native 512x512x16, 64 frames", WriteImageFixture(big, file("native64.dcm"))});
    big.syntax = EXS_RLELossless;
    cases.push_back({"RLE 512x512x16, 64 frames", WriteImageFixture(big, file("rle64.dcm"))});
    // Keeps the 512 x 512 x 16 layout but holds four frames, 2 MiB. Memory sized by the declared
    // count would come to about 1 PiB.
    ImageFixture lying = big;
    lying.frames = 4;
    lying.declaredFrames = "2147483647";
    lying.volumeGeometry = true;
    for (const auto& [syntax, name] : {std::pair{EXS_LittleEndianExplicit, "native"}, std::pair{EXS_RLELossless, "RLE"},
                                       std::pair{EXS_JPEGProcess14SV1, "JPEG lossless"}}) {
        lying.syntax = syntax;
        cases.push_back({std::string(name) + " 4 frames claiming 2147483647",
                         WriteImageFixture(lying, file((std::string(name) + "-lying.dcm").c_str()))});
    }
    ImageFixture small;
    small.frames = 2;
    auto huge = MakeImage(small);
    // Changed after the image was made, so the pixel data keeps its small size. 65535 is the
    // largest value these attributes hold, and 65535 x 65535 is 4,294,836,225, which fits 32
    // unsigned bits but not 32 signed ones.
    huge->getDataset()->putAndInsertUint16(DCM_Rows, 65535);
    huge->getDataset()->putAndInsertUint16(DCM_Columns, 65535);
    SaveFixture(*huge, file("native-65535.dcm"));
    cases.push_back({"native 2 KB claiming 65535x65535", file("native-65535.dcm")});

    const QString j2k = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/JPEG2000.dcm");
    // These files exist only where the package is installed; elsewhere the cases are left out.
    if (QFile::exists(j2k)) {
        cases.push_back({"JPEG 2000 (corpus)", j2k});
        cases.push_back({"JPEG 2000 claiming 2147483647 frames", Derive(j2k, file("j2k-lying.dcm"), [](DcmDataset& ds) {
                             ds.putAndInsertString(DCM_NumberOfFrames, "2147483647");
                         })});
        cases.push_back({"JPEG 2000 claiming 65535x65535", Derive(j2k, file("j2k-huge.dcm"), [](DcmDataset& ds) {
                             ds.putAndInsertUint16(DCM_Rows, 65535);
                             ds.putAndInsertUint16(DCM_Columns, 65535);
                         })});
    }
    const QString dose = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/rtdose.dcm");
    if (QFile::exists(dose))
        cases.push_back({"RT dose, 15 frames (corpus)", dose});

    // What every process pays once (the data dictionary, DCMTK's and Qt's
    // statics) is paid before the children start: a small file is opened
    // both ways first.
    ImageFixture warm;
    const QString warmPath = WriteImageFixture(warm, file("warm-up.dcm"));
    OpenWithObject(warmPath, true);
    OpenWithDcmtk(warmPath);
    // The cost of measuring itself, printed for comparison and not subtracted from the figures
    // below.
    const Peak nothing = Measure([] { return true; });
    std::printf("rise of a child that opens nothing: %.1f MB\n", double(nothing.riseKb) / 1024.0);
    std::printf("%-40s %12s | %-22s %-22s | %-22s\n", "file", "real bytes", "object, progressive", "object, at once",
                "DCMTK DicomImage");
    for (const Case& c : cases) {
        if (c.path.isEmpty()) {
            std::printf("%-40s could not be written\n", c.name.c_str());
            continue;
        }
        std::uint64_t realBytes = 0;
        {
            // The inner block frees the header before the children are forked, and values above
            // 4096 bytes stay on disk, so the parent passes little extra memory on. If the header
            // cannot be read, realBytes stays 0 and the cells show megabytes without a factor.
            DcmFileFormat header;
            if (header.loadFile(QFile::encodeName(c.path).constData(), EXS_Unknown, EGL_noChange, 4096).good()) {
                const PixelDataExtent extent = MeasurePixelData(*header.getDataset(), QFile(c.path).size());
                realBytes = extent.frames * extent.frameBytes;
            }
        }
        const Peak progressive = Measure([&] { return OpenWithObject(c.path, true); });
        const Peak atOnce = Measure([&] { return OpenWithObject(c.path, false); });
        const Peak reference = Measure([&] { return OpenWithDcmtk(c.path); });
        std::printf("%-40s %12" PRIu64 " | %-22s %-22s | %-22s\n", c.name.c_str(), realBytes,
                    Cell(progressive, realBytes).c_str(), Cell(atOnce, realBytes).c_str(),
                    Cell(reference, realBytes).c_str());
    }
    return 0;
}
