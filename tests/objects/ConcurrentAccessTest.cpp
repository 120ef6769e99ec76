// One image object used by several threads at once, as a view, an export
// worker and the tag pane use it: frames rendered, attributes read and the
// pixels replaced by a filter or a resize, all at the same time. In the normal
// suite this shows nothing deadlocks or crashes; under ThreadSanitizer (see
// tests/tsan.supp) it shows every dataset access holds the dataset's lock.
#include "objects/CodecRegistration.h"
#include "objects/DCMImageObject.h"
#include "objects/DicomTagTree.h"

#include "tests/support/ImageFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {
CDecoderRegistration& Decoders()
{
    static CDecoderRegistration registration;
    return registration;
}

QString WriteRgbCine(const QString& name)
{
    ImageFixture fixture;
    fixture.rows = 48;
    fixture.columns = 64;
    fixture.frames = 12;
    fixture.samplesPerPixel = 3;
    return WriteImageFixture(fixture, QDir(TestHomeFolder()).filePath(name));
}

// Runs every task on a thread of its own, `rounds` times each, all starting together.
void RunTogether(const std::vector<std::function<void(int)>>& tasks, int rounds)
{
    std::atomic<int> ready{0};
    std::vector<std::jthread> threads;
    for (const auto& task : tasks)
        threads.emplace_back([&, task] {
            ++ready;
            while (ready.load() < static_cast<int>(tasks.size()))
                std::this_thread::yield();
            for (int round = 0; round < rounds; ++round)
                task(round);
        });
}
} // namespace

TEST(ConcurrentImageAccess, RenderTagReadAndPixelReplacementTogether)
{
    Decoders();
    const QString path = WriteRgbCine(QStringLiteral("rgb-cine.dcm"));
    ASSERT_FALSE(path.isEmpty());
    CDCMImageObject image(path);
    // Opened progressively: the loader thread decodes the later frames
    // while the tasks below start.
    ASSERT_TRUE(image.Open(true, false));

    // Whether a frame renders or a tag reads while the loader and the
    // replacements run depends on how the threads are scheduled (a restore
    // reloads the file, and on two cores no frame may be decoded yet): what
    // counts is that nothing crashes or deadlocks, and that the object reads
    // and renders whole afterwards.
    auto render = [&](int round) {
        FrameBitmap bitmap;
        image.RenderFrameBitmap(static_cast<std::uint32_t>(round) % 12u, {}, bitmap);
    };
    auto readTags = [&](int) {
        QString text;
        image.GetTagValueText(DCM_SOPClassUID, text);
        image.GetFrameInterval();
        image.GetTagValueText(DCM_PatientID, text);
    };
    auto replacePixels = [&](int round) {
        if (round % 3 == 0)
            image.FilterBlur(1.0f);
        else if (round % 3 == 1)
            image.Resize(32, 24);
        else
            image.ResetTransform();
    };
    // The tag rows are built on the object's own thread, walking the dataset.
    auto buildRows = [&](int) {
        BuildTagTreeAsync(&image, nullptr);
        image.CopyTagRows();
        image.DropTagTree();
    };
    RunTogether({render, render, readTags, readTags, replacePixels, buildRows}, 12);

    // After the last reset the object shows the file again, every frame.
    image.ResetTransform();
    image.WaitForLoader();
    EXPECT_EQ(image.GetFrameCount(), 12u);
    EXPECT_EQ(image.GetWidth(), 64u);
    EXPECT_FALSE(image.IsFiltered());
    QString sopClass;
    EXPECT_TRUE(image.GetTagValueText(DCM_SOPClassUID, sopClass) && !sopClass.isEmpty());
    for (std::uint32_t frame = 0; frame < 12u; ++frame) {
        FrameBitmap bitmap;
        EXPECT_TRUE(image.RenderFrameBitmap(frame, {}, bitmap) && bitmap.size != 0) << "frame " << frame;
    }
}
