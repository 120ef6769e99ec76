/*
 * Writes a known grid of DICOM files, adds them to one container from several threads with some
 * repeated, and checks that the finished tree has the exact shape of the grid. Writing is done
 * before the threads start. The atomic counter hands out work to the importers, and the atomic
 * flag keeps the reading and sorting threads going until the last importer has been joined. Counts
 * and orders are checked once all threads have ended.
 */
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"
#include "tests/model/DicomTestFiles.h"
#include "tests/model/TestNodes.h"

#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

// Many import threads file thousands of objects into one container while
// readers walk, count, search and navigate it.
TEST(ContainerStress, ConcurrentFilingKeepsEveryObjectOnce)
{
    constexpr int kPatients = 4;
    constexpr int kStudies = 2;
    constexpr int kSeries = 3;
    constexpr int kObjects = 100;
    constexpr int kThreads = 8;
    constexpr int kFiles = kPatients * kStudies * kSeries * kObjects;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<QString> paths;
    for (int p = 0; p < kPatients; ++p)
        for (int s = 0; s < kStudies; ++s)
            for (int r = 0; r < kSeries; ++r)
                for (int o = 0; o < kObjects; ++o) {
                    const std::string study = "1.8." + std::to_string(p) + "." + std::to_string(s);
                    const std::string series = study + "." + std::to_string(r);
                    const QString path = dir.filePath(QStringLiteral("%1_%2_%3_%4.dcm").arg(p).arg(s).arg(r).arg(o));
                    ASSERT_TRUE(WriteDicomFile(
                        path, WithValues(InstanceValues(study, series, std::to_string(r + 1), std::to_string(o + 1),
                                                        {{DCM_PatientID, "P" + std::to_string(p)}}))));
                    paths.push_back(path);
                }

    std::atomic<int> patientCallbacks{0};
    CDicomContainer container(nullptr, [&](const CCollectionObject*) { ++patientCallbacks; });
    std::atomic<bool> filing{true};
    std::atomic<int> next{0};
    auto importer = [&] {
        // Every file once, plus every fifth file a second time (a duplicate).
        for (int i = next++; i < kFiles + kFiles / 5; i = next++) {
            // The second round starts at index 2400: 2401 maps to file 5, and the last index,
            // 2879, maps to file 2395.
            const int file = i < kFiles ? i : (i - kFiles) * 5;
            auto object = std::make_shared<TestDicomObject>(paths[static_cast<std::size_t>(file)]);
            if (object->LoadFileFormat())
                container.AddObject(object);
        }
    };
    auto reader = [&] {
        while (filing) {
            container.GetObjectCount();
            container.ContainsText(u"x");
            container.FindBySopInstanceUid(u"none");
            container.SortStudiesByDate(true);
            container.GetStudiesByDate();
            // Null until the first object has been filed. No thread here removes objects, which
            // the calls below rely on when they reuse this pointer.
            if (CDicomObject* first = container.GetFirstObject()) {
                container.GetNextObject(first, true, 4);
                container.GetNextObjectByStudyOrder(first, true, 4);
                if (CDicomSeries* series = GetParentSeries(first)) {
                    series->GetFrameCount();
                    series->GetSliceMap();
                    series->GetObjectNumber(first);
                }
            }
            std::vector<QString> collected;
            CollectFilePaths(&container, collected);
        }
    };
    std::vector<std::thread> importers;
    for (int t = 0; t < kThreads; ++t)
        importers.emplace_back(importer);
    std::thread readerThread(reader);
    std::thread sorter([&] {
        while (filing)
            container.SortPatientsByName(true);
    });
    for (auto& t : importers)
        t.join();
    // The flag falls after the importers are joined, so reading overlaps the filing, and before
    // the other two joins, which would otherwise never return.
    filing = false;
    readerThread.join();
    sorter.join();

    EXPECT_EQ(container.GetObjectCount(), static_cast<std::uint64_t>(kFiles));
    // 2400 files plus 480 repeats give 2880 calls, since the callback also runs for a duplicate.
    EXPECT_EQ(patientCallbacks.load(), kFiles + kFiles / 5);
    ASSERT_EQ(container.GetChildCount(), static_cast<std::uint64_t>(kPatients));
    for (const auto& patient : container.GetPatients()) {
        ASSERT_EQ(patient->GetChildCount(), static_cast<std::uint64_t>(kStudies));
        for (const auto& study : patient->GetStudies()) {
            ASSERT_EQ(study->GetChildCount(), static_cast<std::uint64_t>(kSeries));
            std::int32_t previous = 0;
            for (const auto& series : study->GetSeriesList()) {
                EXPECT_GT(series->seriesNumber, previous);
                previous = series->seriesNumber;
                ASSERT_EQ(series->GetChildCount(), static_cast<std::uint64_t>(kObjects));
                // Instance numbers were written as 1 to 100, so this order must hold whichever
                // thread filed an object first.
                int expected = 1;
                for (const auto& object : series->GetObjects())
                    EXPECT_EQ(object->GetInstanceNumber(), expected++);
            }
        }
    }
}
