// Opens a DICOM file the way the import and the viewer do, on both roads: the
// folder scan's file task (probe, header, classification; the image then
// loaded at once) and the file opened alone (each object class tries to load
// it; an image loads progressively), and renders and reads every frame.
#include "fuzz/FuzzSupport.h"

#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/import/QVImportFactory.h"
#include "objects/DCMImageObject.h"

#include <algorithm>
#include <atomic>

namespace {
// Enough frames to reach every chunk boundary of the small chunks below.
constexpr std::uint32_t kMaxFramesRendered = 64;

void Exercise(CDicomObject& object, bool progressive)
{
    auto* image = dynamic_cast<CDCMImageObject*>(&object);
    if (image == nullptr) {
        object.Open(progressive, false);
        return;
    }
    image->SetChunkSize(3);
    if (!image->Open(progressive, false))
        return;
    image->WaitForLoader();
    const std::uint32_t frames = std::min(image->GetFrameCount(), kMaxFramesRendered);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        image->RenderFrameBitmap(frame, {});
        std::int32_t samples = 0, v1 = 0, v2 = 0, v3 = 0;
        image->GetPixelValue(frame, 0, 0, samples, v1, v2, v3);
    }
    // The other rendering road (a private copy of the frame) once.
    FrameRenderOptions dynamic;
    dynamic.fullDynamic = true;
    dynamic.invert = true;
    image->RenderFrameBitmap(frames > 0 ? frames - 1 : 0, dynamic);
    std::int32_t center = 0, width = 0;
    image->GetWindow(0, center, width);
    image->GetFrameInterval();
}

void ExerciseAll(const std::shared_ptr<CDicomContainer>& container, bool progressive)
{
    if (!container)
        return;
    for (const auto& patient : container->GetPatients())
        for (const auto& study : patient->GetStudies())
            for (const auto& series : study->GetSeriesList())
                for (const auto& object : series->GetObjects())
                    Exercise(*object, progressive);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInit();
    const QString path = WriteScratchFile(QStringLiteral("input.dcm"), data, size);
    if (path.isEmpty())
        return 0;
    CQVImportFactory factory;
    // The folder scan's file task.
    auto scanned = MakeTemporaryContainer(nullptr);
    const std::atomic<bool> stop{false};
    factory.AddFile(path, scanned, false, stop);
    ExerciseAll(scanned, false);
    // The file opened alone (loaded progressively by the import itself).
    ExerciseAll(factory.ImportSingleFile(path, nullptr, nullptr), true);
    return 0;
}
