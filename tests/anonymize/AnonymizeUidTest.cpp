// New UIDs: one per old UID for the life of the process, whichever file,
// thread or run meets it first, so a study keeps its series, its shared
// frames of reference and the references between its files.
#include "AnonymizeTestSupport.h"

#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"

#include "anonymize/Anonymizer.h"
#include "foundation/PathUtils.h"
#include "settings/SettingsManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// Anonymizes one generated study, some files outside it and an RT plan in two successive runs of
// eight threads, and checks that equal old UIDs became equal new ones. AnonymizeOnThreads maps
// each source path to its copy; the copies are read back with pydicom and looked up by source
// path. The three roots are the prefixes expected of new study, series and instance UIDs, and
// frames of reference are expected under the instance root as well. Files that refer to others are
// put first, so a new UID is often needed before the file it belongs to is reached.
constexpr const char* kStudyRoot = "1.2.276.0.7230010.3.1.2.";
constexpr const char* kSeriesRoot = "1.2.276.0.7230010.3.1.3.";
constexpr const char* kInstanceRoot = "1.2.276.0.7230010.3.1.4.";

// Anonymizes the files on `threads` threads at once; answers source → copy.
std::map<QString, QString> AnonymizeOnThreads(const QStringList& files, const QString& out, int threads)
{
    AnonymizeQuickSettings quick;
    quick.flags = AnonymizeQuickSettings::InstanceUIDsFlag;
    quick.instanceUIDChoice = AnonymizeQuickSettings::ChoiceAct;
    const settings::Anonymize section = AnonymizeSection();
    // Sized before the threads start, so each writes to an element of its own without a lock and
    // the vector never reallocates under them.
    std::vector<QString> written(std::size_t(files.size()));
    std::atomic<int> next{0}, failures{0};
    {
        // A jthread joins when destroyed, so the end of this block waits for all workers. The
        // results and the failure count are read after that.
        std::vector<std::jthread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                // The atomic increment hands out each index once, whichever thread asks. A thread
                // stops when it draws an index past the end.
                for (int i = next++; i < files.size(); i = next++)
                    if (!AnonymizeFile(files[i], section, quick, out, written[std::size_t(i)]))
                        ++failures;
            });
    }
    EXPECT_EQ(failures.load(), 0);
    std::map<QString, QString> copies;
    for (int i = 0; i < files.size(); ++i)
        copies[files[i]] = written[std::size_t(i)];
    return copies;
}

TEST(AnonymizeUids, StudySplitOverTwoRunsOnEightThreads)
{
    settings::GetSettingsManager().ResetToDefaults();
    const QString folder = NewTestFolder(QStringLiteral("study"));
    // Series 1 is a localizer that the images of series 2 and 3 refer to;
    // series 1 and 2 share a frame of reference, series 3 has its own.
    const std::string study = "1.2.826.0.1.3680043.2.1143.500";
    // This is the SOP Instance UID the loop below gives to image 1 of series 1, the file s1_1.dcm.
    const std::string localizer = study + ".1.1";
    QStringList files;
    std::map<QString, int> seriesOf;
    for (int series = 1; series <= 3; ++series)
        for (int i = 1; i <= 10; ++i) {
            RichFile file;
            file.studyUid = study;
            file.seriesUid = study + "." + std::to_string(series);
            file.sopUid = file.seriesUid + "." + std::to_string(i);
            file.frameUid = study + (series == 3 ? ".92" : ".91");
            file.instance = i;
            if (series > 1)
                file.referencedSopUid = localizer;
            const QString path = folder + QStringLiteral("s%1_%2.dcm").arg(series).arg(i);
            ASSERT_TRUE(WriteRichFile(path, file));
            files << path;
            seriesOf[path] = series;
        }
    ASSERT_EQ(files.size(), 30);
    // Kept out of the list of study files, so it does not disturb the counts of studies, series
    // and instances checked later.
    RichFile noStudy;
    noStudy.withStudyUid = false;
    noStudy.sopUid = "1.2.826.0.1.3680043.2.1143.501.1";
    ASSERT_TRUE(WriteRichFile(folder + QStringLiteral("nostudy.dcm"), noStudy));
    // The plan and the structure set rtplan.dcm refers to.
    const QString plan = CorpusFile(QStringLiteral("rtplan.dcm"));
    // The order counts: the new UIDs of the targets are later compared, as a list, with the plan's
    // references in file order.
    const std::string planRefs[] = {"1.9.999.999.99.9.9999.9999.20030903145128", "1.2.333.444.55.6.7777.88888"};
    QStringList planTargets;
    for (const std::string& uid : planRefs) {
        RichFile target;
        target.sopUid = uid;
        planTargets << folder + QStringLiteral("target%1.dcm").arg(planTargets.size() + 1);
        ASSERT_TRUE(WriteRichFile(planTargets.back(), target));
    }

    // Referring files before the files they refer to, in mixed order.
    QStringList all = files + planTargets;
    all << plan << folder + QStringLiteral("nostudy.dcm");
    // The fixed seed repeats the same order in each run of the test, so a failure can be
    // reproduced.
    std::shuffle(all.begin(), all.end(), std::mt19937(33));
    // Moves the plan and the 20 images of series 2 and 3 to the front, 21 of 34 files, and keeps
    // the shuffled order within both groups. The count() check comes first because operator[]
    // would add the other paths to the map.
    std::stable_partition(all.begin(), all.end(), [&](const QString& path) {
        return path == plan || (seriesOf.count(path) && seriesOf[path] > 1);
    });
    const QString out = NewTestFolder(QStringLiteral("out"));
    // Half of 34 is 17, fewer than the 21 referring files, so the first run contains nothing but
    // those. The localizer and the plan's targets come in the second run, which must reuse the
    // UIDs already given out for them.
    const int half = int(all.size()) / 2;
    std::map<QString, QString> copies = AnonymizeOnThreads(all.mid(0, half), out, 8);
    // merge drops keys that are already present; the two halves share no path, and the size check
    // below would show a loss.
    copies.merge(AnonymizeOnThreads(all.mid(half), out, 8));
    ASSERT_EQ(copies.size(), std::size_t(all.size()));

    QStringList outputs;
    for (const QString& path : all)
        outputs << copies[path];
    const std::vector<DicomView> views = ReadWithPydicom(outputs);
    ASSERT_EQ(views.size(), std::size_t(all.size()));
    // Points into the vector of views, which is const and so keeps its elements in place.
    std::map<QString, const DicomView*> viewOf;
    for (int i = 0; i < all.size(); ++i)
        viewOf[all[i]] = &views[std::size_t(i)];
    // A missing tag gives an empty string, which then fails the prefix checks below.
    auto top = [&](const QString& path, const char* tag) {
        return viewOf[path]->Top(QLatin1String(tag)).value_or(QString());
    };

    std::set<QString> studies, sops, seriesUids, frames;
    std::map<int, std::set<QString>> seriesBySource, framesBySource;
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        studies.insert(top(path, "0020000D"));
        sops.insert(top(path, "00080018"));
        seriesUids.insert(top(path, "0020000E"));
        frames.insert(top(path, "00200052"));
        seriesBySource[seriesOf[path]].insert(top(path, "0020000E"));
        // Series 1 and 2 count as frame of reference 1 and series 3 as 2, matching the .91 and .92
        // they were written with.
        framesBySource[seriesOf[path] == 3 ? 2 : 1].insert(top(path, "00200052"));
        EXPECT_EQ(viewOf[path]->mediaStorageSopInstanceUid, top(path, "00080018"));
        EXPECT_TRUE(top(path, "0020000D").startsWith(QLatin1String(kStudyRoot)));
        EXPECT_TRUE(top(path, "0020000E").startsWith(QLatin1String(kSeriesRoot)));
        EXPECT_TRUE(top(path, "00080018").startsWith(QLatin1String(kInstanceRoot)));
        EXPECT_TRUE(top(path, "00200052").startsWith(QLatin1String(kInstanceRoot)));
    }
    // The totals show that different old UIDs stayed different; the loops over the source groups
    // show that equal ones stayed equal. Both are needed, since three series UIDs in all could
    // still be spread wrongly over the files.
    EXPECT_EQ(studies.size(), 1u);
    EXPECT_EQ(sops.size(), 30u);
    EXPECT_EQ(seriesUids.size(), 3u);
    for (const auto& [series, uids] : seriesBySource)
        EXPECT_EQ(uids.size(), 1u) << "series " << series;
    EXPECT_EQ(frames.size(), 2u);
    for (const auto& [frame, uids] : framesBySource)
        EXPECT_EQ(uids.size(), 1u) << "frame of reference " << frame;

    // References point at the new UIDs of the files referred to.
    const QString newLocalizer = top(folder + QStringLiteral("s1_1.dcm"), "00080018");
    for (const QString& path : files) {
        if (seriesOf[path] > 1) {
            // Depth 1 is inside the Referenced Image Sequence item, and exactly one reference is
            // expected there.
            EXPECT_EQ(viewOf[path]->Values(QStringLiteral("00081155"), 1), QStringList{newLocalizer});
        }
    }
    QStringList newTargets;
    for (const QString& target : planTargets)
        newTargets << top(target, "00080018");
    // No depth is given, so the plan's references are collected from wherever they lie in the
    // file.
    EXPECT_EQ(viewOf[plan]->Values(QStringLiteral("00081155")), newTargets);

    // A study UID the source did not have must not be invented for the copy.
    EXPECT_FALSE(viewOf[folder + QStringLiteral("nostudy.dcm")]->Has(QStringLiteral("0020000D")));
}

} // namespace
