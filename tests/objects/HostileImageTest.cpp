// Broken and hostile image files: each is refused cleanly, or loads as far as
// it is readable, and never crashes, reads outside its data or runs away.
#include "objects/CodecRegistration.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"

#include "model/PixelDataExtent.h"
#include "tests/support/Corpus.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>

namespace {
CDecoderRegistration& Decoders()
{
    static CDecoderRegistration registration;
    return registration;
}

QString FixturePath(const QString& name)
{
    return QDir(TestHomeFolder()).filePath(name);
}

// The fixtures write (frame * 16) & 0xFF into the first pixel of each frame
// (in every byte of a wider sample).
std::int32_t FirstPixel(CDCMImageObject& image, std::uint32_t frame)
{
    std::int32_t samples = 0, v[3] = {-1, -1, -1};
    if (!image.GetPixelValue(frame, 0, 0, samples, v[0], v[1], v[2]))
        return -1;
    return v[0];
}

std::int32_t ExpectedFirstPixel(int frame, int bitsAllocated)
{
    const std::int32_t byte = (frame * 16) & 0xFF;
    return bitsAllocated == 16 ? (byte << 8 | byte) : byte;
}

struct EnvironmentRecorder {
    std::mutex mutex;
    QStringList problems;
    int started = 0;
    int finished = 0;
    EnvironmentRecorder()
    {
        ImageEnvironment env;
        env.startJob = [this](const QString&, std::int32_t) {
            std::lock_guard lock(mutex);
            ++started;
            return QStringLiteral("job");
        };
        env.finishJob = [this](const QString&) {
            std::lock_guard lock(mutex);
            ++finished;
        };
        env.reportLoadProblem = [this](const QString& text) {
            std::lock_guard lock(mutex);
            problems << text;
        };
        SetImageEnvironment(env);
    }
    ~EnvironmentRecorder() { SetImageEnvironment({}); }
};
} // namespace

// A multi-frame RLE image one of whose frames carries a header that points
// outside its fragment (or cannot describe the image): the frames before it
// load and show their own pixels, the bad frame and those after it are
// refused, and nothing reads outside the fragment. Damage in the first frame
// refuses the file.
TEST(HostileRle, DamagedFrameHeaderStopsTheLoadAtThatFrame)
{
    Decoders();
    struct Case {
        const char* name;
        int bitsAllocated;
        std::uint32_t segments;
        std::array<std::uint32_t, 15> offsets;
    };
    const Case cases[] = {
        {"offset far past the fragment", 8, 1, {0x7FFFFFF0u}},
        {"offset just past the fragment", 8, 1, {0xFFFFu}},
        {"no segment", 8, 0, {64}},
        {"sixteen segments", 8, 16, {64}},
        {"fewer segments than the image needs", 16, 1, {64}},
        {"segments out of order", 16, 2, {0x400, 64}},
        {"second segment past the fragment", 16, 2, {64, 0x7FFFFFF0u}},
        {"offset inside the header", 8, 1, {4}},
    };
    for (const Case& c : cases) {
        for (const unsigned long damaged : {3ul, 0ul}) {
            SCOPED_TRACE(std::string(c.name) + ", frame " + std::to_string(damaged));
            ImageFixture fixture;
            fixture.frames = 6;
            fixture.bitsAllocated = c.bitsAllocated;
            fixture.syntax = EXS_RLELossless;
            auto file = MakeImage(fixture);
            ASSERT_NE(file, nullptr);
            // Item 0 is the offset table: frame f is item f + 1.
            ASSERT_TRUE(SetRleHeader(PixelFragment(*file, damaged + 1), c.segments, c.offsets));
            const QString path = FixturePath(QStringLiteral("rle-bad-frame.dcm"));
            ASSERT_TRUE(SaveFixture(*file, path));

            CDCMImageObject image(path);
            image.SetChunkSize(2);
            if (damaged == 0) {
                EXPECT_FALSE(image.Open(true, false));
                EXPECT_FALSE(image.GetLoadProblem().isEmpty());
                // The whole-image decoder may read what it can; it must not crash.
                CDCMImageObject whole(path);
                if (whole.Open(false, false)) {
                    EXPECT_NE(whole.RenderFrameBitmap(0, {}).size, 0u);
                }
                continue;
            }
            ASSERT_TRUE(image.Open(true, false));
            image.WaitForLoader();
            EXPECT_EQ(image.GetFrameCount(), damaged);
            EXPECT_FALSE(image.GetLoadProblem().isEmpty());
            for (std::uint32_t frame = 0; frame < 6; ++frame) {
                EXPECT_EQ(FirstPixel(image, frame), frame < damaged ? ExpectedFirstPixel(frame, c.bitsAllocated) : -1)
                    << frame;
                EXPECT_EQ(image.RenderFrameBitmap(frame, {}).size != 0, frame < damaged) << frame;
            }
        }
    }
}

// Number of Frames is believed only as far as the pixel data holds frames:
// a file of four frames that claims two billion loads its four (geometry,
// frame count and frames alike), at once or progressively, whatever its
// encoding; native data missing part of its last frame keeps that frame only
// when at least half of it is there.
TEST(HostileCounts, DeclaredFrameCountIsBoundedByThePixelData)
{
    Decoders();
    struct Case {
        const char* name;
        E_TransferSyntax syntax;
        int framesWritten;
        std::string declared;
        std::uint32_t framesLoaded;
    };
    const Case cases[] = {
        {"native", EXS_LittleEndianExplicit, 4, "2147483647", 4},
        {"RLE", EXS_RLELossless, 4, "2147483647", 4},
        {"JPEG lossless", EXS_JPEGProcess14SV1, 4, "2147483647", 4},
        {"native, a frame short", EXS_LittleEndianExplicit, 3, "4", 3},
    };
    for (const Case& c : cases) {
        ImageFixture fixture;
        fixture.frames = c.framesWritten;
        fixture.declaredFrames = c.declared;
        fixture.syntax = c.syntax;
        fixture.volumeGeometry = true;
        const QString path = WriteImageFixture(fixture, FixturePath(QStringLiteral("lying-count.dcm")));
        ASSERT_FALSE(path.isEmpty());
        for (const bool progressive : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (progressive ? ", progressive" : ", at once"));
            CDCMImageObject image(path);
            image.SetChunkSize(2);
            ASSERT_TRUE(image.Open(progressive, false));
            image.WaitForLoader();
            EXPECT_EQ(image.GetFrameCount(), c.framesLoaded);
            EXPECT_EQ(image.GetFileFrameCount(), c.framesLoaded);
            EXPECT_EQ(image.GetFrameGeometries().size(), c.framesLoaded);
            const std::uint32_t last = c.framesLoaded - 1;
            EXPECT_EQ(FirstPixel(image, last), ExpectedFirstPixel(int(last), 8));
        }
    }

    // Half a frame is kept, a quarter is not.
    for (const auto& [extraBytes, frames] : {std::pair{128, 2u}, std::pair{64, 1u}}) {
        ImageFixture fixture;
        fixture.frames = 2;
        auto file = MakeImage(fixture);
        const Uint8* bytes = nullptr;
        ASSERT_TRUE(file->getDataset()->findAndGetUint8Array(DCM_PixelData, bytes).good());
        std::vector<Uint8> cut(bytes, bytes + 256 + extraBytes);
        file->getDataset()->putAndInsertUint8Array(DCM_PixelData, cut.data(), static_cast<unsigned long>(cut.size()));
        const QString path = FixturePath(QStringLiteral("cut.dcm"));
        ASSERT_TRUE(SaveFixture(*file, path));
        CDCMImageObject image(path);
        ASSERT_TRUE(image.Open(false, false));
        EXPECT_EQ(image.GetFrameCount(), frames) << extraBytes;
    }
}

// A JPEG 2000 file of three frames (the corpus' codestream three times) that
// claims two billion: its three frames load, and the loader does not walk on
// through two billion frames that are not there.
TEST(HostileCounts, Jpeg2000FramesAreBoundedByTheirFragments)
{
    Decoders();
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(CorpusFile(QStringLiteral("JPEG2000.dcm")).toUtf8().constData()).good());
    ASSERT_TRUE(file.loadAllDataIntoMemory().good());
    DcmPixelSequence* fragments = PixelFragments(*file.getDataset());
    ASSERT_NE(fragments, nullptr);
    ASSERT_EQ(fragments->card(), 2ul);
    DcmPixelItem* first = nullptr;
    ASSERT_TRUE(fragments->getItem(first, 1).good());
    for (int copy = 0; copy < 2; ++copy)
        fragments->insert(static_cast<DcmPixelItem*>(first->clone()));
    file.getDataset()->putAndInsertString(DCM_NumberOfFrames, "2147483647");
    const QString path = FixturePath(QStringLiteral("j2k-lying.dcm"));
    ASSERT_TRUE(file.saveFile(path.toUtf8().constData(), file.getDataset()->getOriginalXfer()).good());

    const auto start = std::chrono::steady_clock::now();
    CDCMImageObject image(path);
    image.SetChunkSize(2);
    ASSERT_TRUE(image.Open(true, false));
    image.WaitForLoader();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(image.GetFrameCount(), 3u);
    EXPECT_TRUE(image.GetLoadProblem().isEmpty());
    EXPECT_NE(image.RenderFrameBitmap(2, {}).size, 0u);
}

// Rows and Columns that the pixel data cannot back are refused before DCMTK
// allocates for them: native data shorter than half a frame, and compressed
// frames that would decode to more than a thousand times what they store.
TEST(HostileCounts, FramesLargerThanTheirDataAreRefused)
{
    Decoders();
    for (const E_TransferSyntax syntax : {EXS_LittleEndianExplicit, EXS_RLELossless, EXS_JPEGProcess14SV1}) {
        SCOPED_TRACE(DcmXfer(syntax).getXferName());
        ImageFixture fixture;
        fixture.frames = 2;
        fixture.declaredFrames = "2147483647";
        fixture.syntax = syntax;
        auto file = MakeImage(fixture);
        ASSERT_NE(file, nullptr);
        file->getDataset()->putAndInsertUint16(DCM_Rows, 65535);
        file->getDataset()->putAndInsertUint16(DCM_Columns, 65535);
        const QString path = FixturePath(QStringLiteral("gigapixel.dcm"));
        ASSERT_TRUE(SaveFixture(*file, path));
        for (const bool progressive : {false, true}) {
            CDCMImageObject image(path);
            EXPECT_FALSE(image.Open(progressive, false));
            EXPECT_FALSE(image.GetLoadProblem().isEmpty());
            EXPECT_EQ(image.RenderFrameBitmap(0, {}).size, 0u);
        }
    }
}

// A frame in the middle of a progressive load that passes every check but
// cannot be decoded ends the load there: the frames before it stay, the job
// ends, the user is told once, and the loader does not walk on through the
// rest of the file.
TEST(HostileChunks, LoaderStopsAtTheFirstFrameThatFails)
{
    Decoders();
    struct Case {
        const char* name;
        E_TransferSyntax syntax;
        int bitsAllocated;
        std::function<bool(DcmPixelItem*)> damage;
    };
    const Case cases[] = {
        {"RLE segment that ends too soon", EXS_RLELossless, 16,
         [](DcmPixelItem* fragment) {
             return SetRleHeader(fragment, 2, {64, 66});
         }},
        {"JPEG stream of zeros", EXS_JPEGProcess14SV1, 8,
         [](DcmPixelItem* fragment) {
             Uint8* data = nullptr;
             if (fragment == nullptr || fragment->getUint8Array(data).bad() || data == nullptr)
                 return false;
             std::memset(data + 2, 0, fragment->getLength() - 2); // SOI, then nothing a decoder reads
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvironmentRecorder recorder;
        ImageFixture fixture;
        fixture.frames = 40;
        fixture.declaredFrames = "2147483647";
        fixture.bitsAllocated = c.bitsAllocated;
        fixture.syntax = c.syntax;
        auto file = MakeImage(fixture);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(c.damage(PixelFragment(*file, 6))); // frame 5
        const QString path = FixturePath(QStringLiteral("bad-chunk.dcm"));
        ASSERT_TRUE(SaveFixture(*file, path));

        const auto start = std::chrono::steady_clock::now();
        CDCMImageObject image(path);
        image.SetChunkSize(3);
        ASSERT_TRUE(image.Open(true, true));
        image.WaitForLoader();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(image.GetFrameCount(), 5u);
        EXPECT_EQ(FirstPixel(image, 4), ExpectedFirstPixel(4, c.bitsAllocated));
        EXPECT_EQ(FirstPixel(image, 5), -1);
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.started, 1);
        EXPECT_EQ(recorder.finished, 1);
        ASSERT_EQ(recorder.problems.size(), 1);
        EXPECT_EQ(recorder.problems.front(), image.GetLoadProblem());
        EXPECT_TRUE(recorder.problems.front().contains(QStringLiteral("5 of 40")));
    }
}
