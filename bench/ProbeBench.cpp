// The probe that asks of each file of a folder scan whether it is DICOM, over
// 1,000 files it refuses (text, PNG pictures, zeros and random bytes, 250 of
// each, 4 to 64 KiB) and over 1,000 bare data sets it accepts (64 x 64 CT
// images, 8 KiB, in implicit VR little endian without group lengths, no
// preamble, no meta header), against the least any probe of a file's start
// costs: opening the file, reading its first 4 KiB and closing it. The files
// are in the page cache. Rounds alternate the two (15 without an argument);
// the median ratio and its range are printed, with the load average.
#include "bench/BenchSupport.h"
#include "objects/DicomClassification.h"
#include "tests/support/ImageFixtures.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kFiles = 1000;

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList RefusedFiles(const QString& folder)
{
    QStringList paths;
    const std::vector<NotDicomFile>& kinds = NotDicomFiles();
    for (int i = 0; i < kFiles; ++i) {
        const QString path = folder + QStringLiteral("/other%1").arg(i);
        if (!Write(path, kinds[std::size_t(i) % kinds.size()].bytes))
            return {};
        paths << path;
    }
    return paths;
}

QStringList BareDatasets(const QString& folder)
{
    QStringList paths;
    for (int i = 0; i < kFiles; ++i) {
        DcmDataset dataset;
        dataset.putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
        dataset.putAndInsertString(DCM_SOPInstanceUID, ("1.2.826.0.1.3680043.2.1143.81." + std::to_string(i)).c_str());
        dataset.putAndInsertString(DCM_PatientName, "PROBE^BENCH");
        dataset.putAndInsertString(DCM_Modality, "CT");
        bench::PutCtImage(dataset, 64, bench::RampPixel);
        const QString path = folder + QStringLiteral("/bare%1").arg(i);
        if (dataset
                .saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianImplicit, EET_ExplicitLength,
                          EGL_withoutGL)
                .bad())
            return {};
        paths << path;
    }
    return paths;
}

std::vector<std::string> Native(const QStringList& paths)
{
    std::vector<std::string> names;
    for (const QString& path : paths)
        names.push_back(QFile::encodeName(path).toStdString());
    return names;
}

// Runs `rounds` rounds over the files and prints the ratio of the probe to the reading of 4 KiB.
bool Measure(const char* what, const QStringList& paths, bool accepted, int rounds)
{
    const std::vector<std::string> names = Native(paths);
    std::vector<double> probe, reference;
    bool agreed = true;
    for (int round = 0; round < rounds; ++round) {
        bench::RunAlternately(
            round,
            [&] {
                const auto start = bench::Clock::now();
                for (const QString& path : paths)
                    agreed = IsDicomFile(path) == accepted && agreed;
                probe.push_back(bench::Seconds(bench::Clock::now() - start));
            },
            [&] {
                const auto start = bench::Clock::now();
                char head[4096];
                for (const std::string& name : names) {
                    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd >= 0) {
                        agreed = ::read(fd, head, sizeof(head)) > 0 && agreed;
                        ::close(fd);
                    }
                }
                reference.push_back(bench::Seconds(bench::Clock::now() - start));
            });
    }
    if (!agreed) {
        std::fprintf(stderr, "%s: the probe did not answer %s for every file\n", what, accepted ? "yes" : "no");
        return false;
    }
    const bench::Spread ratio = bench::SpreadOf(bench::Ratios(probe, reference));
    std::printf("%s: %d files, one thread, %d rounds; probe %.1f us a file, reading 4 KiB %.1f us a file; "
                "ratio median %.2f (%.2f to %.2f)\n",
                what, kFiles, rounds, bench::Median(probe) * 1e6 / kFiles, bench::Median(reference) * 1e6 / kFiles,
                ratio.median, ratio.low, ratio.high);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    const int rounds = bench::StartRounds(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const QStringList refused = RefusedFiles(folder.path());
    const QStringList bare = BareDatasets(folder.path());
    if (refused.size() != kFiles || bare.size() != kFiles) {
        std::fprintf(stderr, "the files could not be written in %s\n", qPrintable(folder.path()));
        return 1;
    }
    const bool measured = Measure("files that are no DICOM", refused, false, rounds) &&
                          Measure("bare implicit VR data sets", bare, true, rounds);
    std::printf("load average %s\n", bench::LoadAverage().c_str());
    return measured ? 0 : 1;
}
