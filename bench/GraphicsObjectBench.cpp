// The whole drawing of one frame as a view does it: a 16-bit 512 x 512 CT
// frame windowed by the image object, resampled bilinearly into a 1000 x 1000
// back buffer, then the overlay texts of the built-in items; one core.
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"

#include "objects/DCMImageObject.h"
#include "settings/SettingsManager.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kSize = 512;

bool WriteCtFile(const QString& path)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_PatientName, "BENCH^PATIENT");
    ds->putAndInsertString(DCM_PatientID, "123456");
    ds->putAndInsertString(DCM_InstitutionName, "GENERAL HOSPITAL");
    ds->putAndInsertString(DCM_SliceThickness, "1.25");
    ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    ds->putAndInsertString(DCM_ImagePositionPatient, "-180\\-180\\-120.5");
    ds->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7");
    ds->putAndInsertString(DCM_WindowCenter, "40");
    ds->putAndInsertString(DCM_WindowWidth, "400");
    ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds->putAndInsertString(DCM_RescaleSlope, "1");
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertUint16(DCM_Rows, kSize);
    ds->putAndInsertUint16(DCM_Columns, kSize);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint16> pixels(static_cast<std::size_t>(kSize) * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double r = std::hypot(x - 256.0, y - 256.0);
            const double hu = r < 200 ? 40 + 300 * std::sin(x / 9.0) * std::cos(y / 13.0) : -1000;
            pixels[static_cast<std::size_t>(y) * kSize + x] = static_cast<Uint16>(hu + 1024);
        }
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    return file.saveFile(path.toStdString().c_str(), EXS_LittleEndianExplicit).good();
}

void BM_DrawDicomFrameWithOverlay(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("ct.dcm"));
    if (!WriteCtFile(path)) {
        state.SkipWithError("could not write the CT file");
        return;
    }
    settings::GetSettingsManager().ResetToDefaults();
    CDCMImageObject image(path);
    if (!image.Load(path, false, false)) {
        state.SkipWithError("could not load the CT file");
        return;
    }
    CDefaultCoordsMapping mapping;
    mapping.SetUp(static_cast<const CImageObject*>(&image), IntRect{0, 0, 1000, 1000}, true, 1.0f, {});
    auto graphics = CGraphics::Create(nullptr, &mapping, 1000, 1000, false);
    const FloatRect rect{0, 0, kSize, kSize};
    OverlayTextParams params;
    params.zoom = mapping.GetScale();
    params.frame = 0;
    for (auto _ : state) {
        graphics->FillSolidRect({0, 0, 1000, 1000}, 0);
        if (!graphics->DrawDIB(&image, 0, rect, RenderOptions{}))
            state.SkipWithError("frame not drawn");
        graphics->DrawOverlayText(static_cast<const CDicomObject*>(&image), params);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawDicomFrameWithOverlay)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    cv::setNumThreads(0);
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
