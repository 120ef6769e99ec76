// Windows are in the image's real (rescaled) units whatever the rescale slope:
// the picture drawn at a window matches the linear window applied to
// slope × stored + intercept, and the overlay names the window in those units.
#include "graphics/ObjectOverlaySource.h"

#include "model/DicomSeries.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"
#include "settings/OverlayFormat.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kSide = 64; // 4096 pixels: every stored value 0 … 4095 once

struct Window {
    double center, width;
};

struct SlopeCase {
    double slope, intercept;
    Window file, start, typed; // real units
};

// A 12-bit ramp written with the given rescale and file window; numbers are
// written with enough digits to keep the slopes exact.
QString WriteRamp(const QDir& dir, const SlopeCase& c)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, kSide);
    ds->putAndInsertUint16(DCM_Columns, kSide);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    char text[64];
    auto put = [&](const DcmTagKey& key, double value) {
        std::snprintf(text, sizeof text, "%.10g", value);
        ds->putAndInsertString(key, text);
    };
    put(DCM_RescaleSlope, c.slope);
    put(DCM_RescaleIntercept, c.intercept);
    put(DCM_WindowCenter, c.file.center);
    put(DCM_WindowWidth, c.file.width);
    std::vector<Uint16> ramp(kSide * kSide);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<Uint16>(i);
    ds->putAndInsertUint16Array(DCM_PixelData, ramp.data(), static_cast<unsigned long>(ramp.size()));
    std::snprintf(text, sizeof text, "ramp_%g_%g.dcm", c.slope, c.intercept);
    const QString path = dir.filePath(QString::fromLatin1(text));
    EXPECT_TRUE(file.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
    return path;
}

// The linear window of the DICOM grey-scale pipeline on a real value.
double Reference(double real, const Window& w)
{
    const double low = w.center - 0.5 - (w.width - 1.0) / 2.0;
    const double high = w.center - 0.5 + (w.width - 1.0) / 2.0;
    if (real <= low)
        return 0.0;
    if (real > high)
        return 255.0;
    return ((real - (w.center - 0.5)) / (w.width - 1.0) + 0.5) * 255.0;
}

// Largest distance of the drawn grey levels from the reference's nearest
// level, and where.
struct Difference {
    double levels = 0.0;
    int stored = -1;
};

Difference Compare(CDCMImageObject& image, const SlopeCase& c, const Window& w)
{
    FrameRenderOptions grey;
    grey.greyRows = true;
    const FrameBitmap bitmap = image.RenderFrameBitmap(0, grey);
    EXPECT_TRUE(bitmap.grey);
    EXPECT_EQ(bitmap.width, std::uint32_t(kSide));
    Difference worst;
    if (!bitmap.grey || bitmap.width != std::uint32_t(kSide) || bitmap.height != std::uint32_t(kSide)) {
        worst.levels = 255.0;
        return worst;
    }
    for (int stored = 0; stored < kSide * kSide; ++stored) {
        const double expected = std::round(Reference(c.slope * stored + c.intercept, w));
        const double d = std::fabs(bitmap.bits[stored] - expected);
        if (d > worst.levels)
            worst = {d, stored};
    }
    return worst;
}

QString OverlayWindow(const CDCMImageObject& image)
{
    settings::OverlayItem item;
    item.viewElement = QStringLiteral("windowLengthWidth");
    const CObjectOverlaySource source(&image);
    return settings::FormatOverlayItem(item, settings::OverlayContext{}, &source);
}

QString WindowText(const Window& w)
{
    return QStringLiteral("WL: %1 WW: %2").arg(std::trunc(w.center)).arg(std::trunc(w.width));
}

struct EnvironmentGuard {
    ~EnvironmentGuard() { SetImageEnvironment({}); }
};

} // namespace

TEST(RealUnitWindows, RampsMatchTheRescaledReferenceAtEveryWindow)
{
    EnvironmentGuard guard;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each window lies across the image's real range, so the ramp shows black,
    // a slope of greys and white; the smallest slope's file window has fractions.
    const SlopeCase cases[] = {
        {1.0, -1024.0, {40, 400}, {100, 300}, {-600, 1500}},
        {0.05, -100.0, {0, 150}, {10, 100}, {50, 80}},
        {2.5, 0.0, {5000, 8000}, {3000, 2000}, {7000, 4000}},
        {0.001, 0.0, {2.0475, 3.5}, {2, 3}, {1, 2}},
    };
    enum Source { FileWindow, StartWindow, TypedWindow };
    for (const SlopeCase& c : cases) {
        const QString path = WriteRamp(QDir(dir.path()), c);
        for (Source source : {FileWindow, StartWindow, TypedWindow}) {
            const Window w = source == FileWindow ? c.file : source == StartWindow ? c.start : c.typed;
            ImageEnvironment env;
            env.defaultWindowMode = [source] { return source == StartWindow ? 2 : 0; };
            env.customWindow = [w] {
                return std::pair<std::int32_t, std::int32_t>{std::int32_t(w.center), std::int32_t(w.width)};
            };
            SetImageEnvironment(env);
            CDicomSeries series;
            auto image = std::make_unique<CDCMImageObject>(path);
            image->parent = &series;
            ASSERT_TRUE(image->Open(false, false));
            if (source == TypedWindow)
                image->SetWindow(std::int32_t(w.center), std::int32_t(w.width), true);

            const Difference d = Compare(*image, c, w);
            EXPECT_LE(d.levels, 1.0) << "slope " << c.slope << " intercept " << c.intercept << " window " << w.center
                                     << "/" << w.width << ": stored " << d.stored;
            EXPECT_EQ(OverlayWindow(*image), WindowText(w)) << "slope " << c.slope << " source " << source;
            image->parent = nullptr;
        }
    }
}
