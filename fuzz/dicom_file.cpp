// Opens a DICOM file the way the import and the viewer do, on one of two
// roads chosen by bit 0 of the input's last byte (which stays part of the
// file: pixel data mostly, so a seed keeps its meaning): the folder scan's
// file task (probe, header, classification; the image then loaded at once) or
// the file opened alone (each object class tries to load it; an image loads
// progressively). Of the frames, the first, those on both sides of the first
// chunk boundary and the last are rendered and read; bit 1 of the last byte
// renders the last one through the private full-dynamic copy instead of the
// display copy. JPEG 2000 images are not
// decoded here (the j2k entry point feeds that decoder directly): their
// header and classification are.
#include "fuzz/FuzzSupport.h"

#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "objects/DCMImageObject.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string_view>

namespace {
constexpr std::int32_t kChunkFrames = 3;
// The meta header (and so the transfer syntax) lies in the first bytes.
constexpr std::size_t kMetaHeaderBytes = 1024;
// A larger buffer is not kept between frames (as in the views).
constexpr std::uint64_t kKeptBitmapBytes = 16u << 20;

// Whether the transfer syntax named in the meta header is one of JPEG 2000.
bool NamesJpeg2000(const std::uint8_t* data, std::size_t size)
{
    const std::string_view head(reinterpret_cast<const char*>(data), std::min(size, kMetaHeaderBytes));
    for (const char* uid :
         {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.92", "1.2.840.10008.1.2.4.93"})
        if (head.find(uid) != std::string_view::npos)
            return true;
    return false;
}

// Rendered as the views draw: grey rows for a monochrome frame, into a
// buffer kept from one frame to the next.
void RenderAndRead(CDCMImageObject& image, std::uint32_t frame, FrameRenderOptions options)
{
    options.greyRows = true;
    thread_local FrameBitmap bitmap;
    image.RenderFrameBitmap(frame, options, bitmap);
    if (bitmap.capacity > kKeptBitmapBytes)
        bitmap = FrameBitmap{};
    std::int32_t samples = 0, v1 = 0, v2 = 0, v3 = 0;
    image.GetPixelValue(frame, 0, 0, samples, v1, v2, v3);
}

void Exercise(CDicomObject& object, bool progressive, bool dynamicLast)
{
    auto* image = dynamic_cast<CDCMImageObject*>(&object);
    if (image == nullptr) {
        object.Open(progressive, false);
        return;
    }
    image->SetChunkSize(kChunkFrames);
    if (!image->Open(progressive, false))
        return;
    image->WaitForLoader();
    const std::uint32_t frames = image->GetFrameCount();
    if (frames == 0)
        return;
    // Frame 0 is decoded alone; chunks follow from frame 1 on. One boundary
    // between chunks stands for all (each rendered frame costs more than the
    // bare toolkit's whole execution).
    std::set<std::uint32_t> chosen{0, 1, kChunkFrames, kChunkFrames + 1};
    for (const std::uint32_t frame : chosen)
        if (frame < frames - 1)
            RenderAndRead(*image, frame, {});
    // The last frame on one of the two rendering roads: the shared display
    // copy, or a private copy of the frame (full dynamic, inverted).
    FrameRenderOptions last;
    last.fullDynamic = dynamicLast;
    last.invert = dynamicLast;
    RenderAndRead(*image, frames - 1, last);
    std::int32_t center = 0, width = 0;
    image->GetWindow(0, center, width);
    image->GetFrameInterval();
}

void ExerciseAll(const std::shared_ptr<CDicomContainer>& container, bool progressive, bool dynamicLast)
{
    if (!container)
        return;
    for (const auto& patient : container->GetPatients())
        for (const auto& study : patient->GetStudies())
            for (const auto& series : study->GetSeriesList())
                for (const auto& object : series->GetObjects())
                    Exercise(*object, progressive, dynamicLast);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInit();
    if (size == 0)
        return 0;
    const QString path = WriteScratchFile(QStringLiteral("input.dcm"), data, size);
    if (path.isEmpty())
        return 0;
    const bool decode = !NamesJpeg2000(data, size);
    CQVImportFactory factory;
    const bool dynamicLast = (data[size - 1] & 2) != 0;
    if (data[size - 1] & 1) {
        // The folder scan's file task; the image is then loaded at once.
        auto scanned = MakeTemporaryContainer(nullptr);
        const std::atomic<bool> stop{false};
        factory.AddFile(path, scanned, false, stop);
        if (decode)
            ExerciseAll(scanned, false, dynamicLast);
    } else if (decode) {
        // The file opened alone (loaded progressively by the import itself).
        ExerciseAll(factory.ImportSingleFile(path, nullptr, nullptr), true, dynamicLast);
    }
    return 0;
}
