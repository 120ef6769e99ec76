// The whole drawing of one frame as a view does it: a 16-bit 512 x 512 CT
// frame windowed by the image object, resampled bilinearly into a 1000 x 1000
// back buffer, then the overlay texts of the built-in items; one core.
#include "bench/BenchSupport.h"
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"

#include "objects/DCMImageObject.h"
#include "settings/SettingsManager.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

namespace {

constexpr int kSize = 512;

bool WriteCtFile(const QString& path)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    // Receives the generated UID, which is returned as a pointer into it; a DICOM UID has at most
    // 64 characters, so it fits with its terminator.
    char uid[100];
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_PatientName, "BENCH^PATIENT");
    ds->putAndInsertString(DCM_PatientID, "123456");
    ds->putAndInsertString(DCM_InstitutionName, "GENERAL HOSPITAL");
    ds->putAndInsertString(DCM_SliceThickness, "1.25");
    // The backslash separates DICOM values; rows run along x and columns along y, which makes an
    // axial slice.
    ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    // With 0.7 mm pixels the centres run from -180 to -180 + 511 * 0.7 = 177.7 mm, nearly
    // symmetric about 0 in x and y.
    ds->putAndInsertString(DCM_ImagePositionPatient, "-180\\-180\\-120.5");
    ds->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7");
    // The shift by 1024 makes values from -1024 up non-negative before the unsigned cast: -1000
    // becomes 24 and 40 becomes 1064.
    bench::PutCtImage(*ds, kSize,
                      [](int x, int y) { return static_cast<std::uint16_t>(bench::PhantomHu(x, y, 300) + 1024); });
    return file.saveFile(path.toStdString().c_str(), EXS_LittleEndianExplicit).good();
}

void BM_DrawDicomFrameWithOverlay(benchmark::State& state)
{
    // Deletes the folder with the file on every return; declared first, it outlives the image
    // loaded from it.
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("ct.dcm"));
    if (!WriteCtFile(path)) {
        // This only marks the run as failed, so the return is what stops the function from going
        // on without a file.
        state.SkipWithError("could not write the CT file");
        return;
    }
    settings::GetSettingsManager().ResetToDefaults();
    CDCMImageObject image(path);
    if (!image.Load(path, false, false)) {
        state.SkipWithError("could not load the CT file");
        return;
    }
    // Declared before graphics, which is given its address, and so destroyed after it.
    CDefaultCoordsMapping mapping;
    mapping.SetUp(static_cast<const CImageObject*>(&image), IntRect{0, 0, 1000, 1000}, true, 1.0f, {});
    auto graphics = CGraphics::Create(nullptr, &mapping, 1000, 1000, false);
    const FloatRect rect{0, 0, kSize, kSize};
    OverlayTextParams params;
    // Read after SetUp, so that the overlay gets the scale of the mapping the frame is drawn with.
    params.zoom = mapping.GetScale();
    params.frame = 0;
    // Writing and loading the file happen before the loop and are not timed.
    for (auto _ : state) {
        graphics->FillSolidRect({0, 0, 1000, 1000}, 0);
        if (!graphics->DrawDicomFrame(&image, 0, rect, RenderOptions{}))
            state.SkipWithError("frame not drawn");
        graphics->DrawOverlayText(static_cast<const CDicomObject*>(&image), params);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawDicomFrameWithOverlay)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::RunOnOneCore(argc, argv);
}
