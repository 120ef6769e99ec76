// WADO-RS retrieve of a series of generated CT files (512 x 512, 16-bit; 200
// by default, or as many as QV_BENCH_WADO_FILES says, e.g. 1000) from Orthanc
// on 127.0.0.1, with one and with four active downloads, against two curl(1)
// references in the same run: the same instance URLs with the same Accept
// header and login in one process (sequentially, and with --parallel-max 4),
// and the whole series fetched as one multipart reply in one request. The
// retrieve also lists the instances first and writes each file under its final
// name, as it does for the user; curl writes the raw replies. The three
// alternate, 15 times per setting (or as often as the first argument says); the
// median ratios and their ranges are reported.
#include "bench/BenchSupport.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/PACS.h"
#include "settings/DicomServer.h"
#include "settings/SettingsManager.h"
#include "tests/support/DicomPeers.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::Seconds;

// Read from the environment before main starts; unset, zero or negative values give 200.
// Generation, the success checks and the per-file size all use this one number.
const int kFiles = bench::CountFromEnvironment("QV_BENCH_WADO_FILES", 200);
constexpr int kSize = 512;
const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-password");
// As the retrieve asks first: the stored transfer syntax.
const char* const kAccept = "multipart/related; type=\"application/dicom\"; transfer-syntax=*";

// User and system time of this process, or of its waited-for children.
double CpuSeconds(int who)
{
    // RUSAGE_SELF covers all threads of this process, so parallel downloads are counted in full.
    // RUSAGE_CHILDREN includes a child only once it has ended and been waited for.
    rusage usage{};
    ::getrusage(who, &usage);
    // Joins the two parts of a timeval: 2 s and 500,000 microseconds give 2.5.
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What was stored in Orthanc: the UIDs from which the curl URLs are built, and the size of all
// files together, which serves as the least acceptable size of the multipart reply.
struct Series {
    std::string study, series;
    std::vector<std::string> instances;
    long long bytes = 0;
};

// Generates the files into `folder` and stores them in Orthanc over its REST interface (byte for byte).
bool MakeSeries(const QString& folder, OrthancPeer& orthanc, Series& out)
{
    // One buffer serves every UID: the function returns a pointer into it, so each result is
    // copied into a std::string before the next call overwrites it.
    char uid[100];
    out.study = dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT);
    out.series = dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT);
    QStringList paths;
    for (int i = 0; i < kFiles; ++i) {
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        const std::string sop = dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
        ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, sop.c_str());
        ds->putAndInsertString(DCM_PatientName, "BENCH^WADO");
        ds->putAndInsertString(DCM_PatientID, "BENCHWADO");
        ds->putAndInsertString(DCM_StudyInstanceUID, out.study.c_str());
        ds->putAndInsertString(DCM_SeriesInstanceUID, out.series.c_str());
        ds->putAndInsertString(DCM_Modality, "CT");
        ds->putAndInsertString(DCM_InstanceNumber, std::to_string(i + 1).c_str());
        // Adding 1024 undoes the rescale intercept of -1024: air at -1000 is stored as 24, and 40
        // as 1064. The clamp keeps values within 12 bits. The ripple runs from 0 to 6 with the
        // file number, so neighbouring files differ in their pixels.
        bench::PutCtImage(*ds, kSize, [i](int x, int y) {
            return static_cast<std::uint16_t>(std::clamp(bench::PhantomHu(x, y, double(i % 7)) + 1024.0, 0.0, 4095.0));
        });
        const QString path = QDir(folder).filePath(QString::fromStdString(sop) + QStringLiteral(".dcm"));
        if (file.saveFile(path.toStdString().c_str(), EXS_LittleEndianExplicit).bad())
            return false;
        out.bytes += QFileInfo(path).size();
        out.instances.push_back(sop);
        paths << path;
    }
    QString why;
    // All files go to Orthanc in one call after the last has been written; the reason for a
    // failure is printed here and the caller ends the run.
    if (!orthanc.StoreOverHttp(paths, kUser, kPassword, &why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return false;
    }
    return true;
}

// A value inside a double-quoted curl config parameter.
std::string Escaped(const std::string& value)
{
    std::string out;
    // Quotes and backslashes get a backslash in front, so type="application/dicom" is written as
    // type=\"application/dicom\". Unescaped, the first inner quote would end the header value
    // early.
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // The application object has to exist before StartRounds, and QProcess and the event handling
    // further down rely on it as well.
    QCoreApplication app(argc, argv);
    const int repetitions = bench::StartRounds(argc, argv);

    OrthancPeer orthanc;
    QString why;
    if (!orthanc.EnableDicomWeb(kUser, kPassword, &why) || !orthanc.Start(&why)) {
        std::fprintf(stderr, "Orthanc did not start: %s\n", qPrintable(why));
        return 1;
    }
    // Holds the sources, the retrieved files and curl's output in separate folders, so that
    // emptying one between runs leaves the others alone; everything is removed with it at the end.
    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("source"));
    const QString storage = work.filePath(QStringLiteral("storage"));
    const QString curlOut = work.filePath(QStringLiteral("curl"));
    QDir().mkpath(source);
    QDir().mkpath(storage);
    QDir().mkpath(curlOut);
    Series series;
    if (!MakeSeries(source, orthanc, series)) {
        std::fprintf(stderr, "could not make and store the series\n");
        return 1;
    }
    std::printf("series: %d CT files of %d x %d, 16-bit, %lld bytes in all (%lld per file)\n", kFiles, kSize, kSize,
                series.bytes, series.bytes / kFiles);

    settings::CSettingsManager& manager = settings::GetSettingsManager();
    // The storage folder is set after the reset, so the reset cannot replace it, and the settings
    // are published only when both are done.
    manager.ResetToDefaults();
    manager.GetDicomServers()->SetFolder(storage);
    manager.PublishNetworkSettings();
    CNetworkMonitor monitor;
    SetNetworkMonitor(&monitor);

    // curl's list: one URL and one output per instance, the login and the header once.
    const QString config = work.filePath(QStringLiteral("curl.cfg"));
    {
        // The enclosing block closes the stream, and so writes out its buffer, before curl is
        // first started with this file.
        std::ofstream cfg(config.toStdString());
        cfg << "silent\nfail\nuser = \"" << kUser.toStdString() << ':' << kPassword.toStdString() << "\"\n"
            << "header = \"Accept: " << Escaped(kAccept) << "\"\n";
        // curl pairs the outputs with the URLs in order. Naming each file after its instance UID
        // keeps them distinct, so the number of files tells whether all instances arrived.
        for (const std::string& sop : series.instances)
            cfg << "url = \"" << orthanc.DicomWebUrl().toStdString() << "studies/" << series.study << "/series/"
                << series.series << "/instances/" << sop << "\"\noutput = \"" << curlOut.toStdString() << '/' << sop
                << ".dcm\"\n";
    }

    // The whole series in one multipart reply, one request.
    const QString seriesFile = work.filePath(QStringLiteral("series.multipart"));
    // These arguments go to curl without a shell or a config file in between, so the quotes in the
    // Accept value need no escaping here.
    const QStringList seriesArguments{
        QStringLiteral("--silent"),
        QStringLiteral("--fail"),
        QStringLiteral("--user"),
        kUser + QLatin1Char(':') + kPassword,
        QStringLiteral("--header"),
        QStringLiteral("Accept: ") + QString::fromLatin1(kAccept),
        QStringLiteral("--output"),
        seriesFile,
        orthanc.DicomWebUrl() + QStringLiteral("studies/%1/series/%2")
                                    .arg(QString::fromStdString(series.study), QString::fromStdString(series.series))};

    // Only study and series are named, which asks for the whole series; curl's list spells out its
    // instances instead.
    RetriveEntry what;
    what.studyInstanceUid = QString::fromStdString(series.study);
    what.seriesInstanceUid = QString::fromStdString(series.series);
    for (const int downloads : {1, 4}) {
        const DicomServer node(orthanc.DicomWebUrl(), QString(), QString(), QString(), QStringLiteral("bench"), true,
                               true, downloads, DicomServer::WildCardsNone, DicomServer::AuthBasic, kUser, kPassword);
        // With one download no parallel option is given, and curl works through the list one
        // transfer after another.
        QStringList curlArguments{QStringLiteral("-K"), config};
        if (downloads > 1)
            curlArguments << QStringLiteral("--parallel") << QStringLiteral("--parallel-max")
                          << QString::number(downloads);

        // Declared inside the loop over the settings, so the figures for one download never mix
        // with those for four.
        std::vector<double> measured, reference, ratios, measuredCpu, referenceCpu, whole, wholeRatios;
        for (int rep = 0; rep < repetitions; ++rep) {
            // Filled in by the three lambdas through their reference captures; `ok` is looked at
            // once all three have run.
            double m = 0, r = 0, mCpu = 0, rCpu = 0, w = 0;
            bool ok = true;
            auto runMeasured = [&] {
                // Emptying the folder and adding the monitor entry come before both clocks start,
                // so neither counts as retrieve time.
                bench::EmptyFolder(storage);
                CNetworkMonitor::Entry* entry = monitor.AddDownloadEntry(node.GetDisplayName(), what);
                const std::atomic<bool> cancel{false};
                const double cpu0 = CpuSeconds(RUSAGE_SELF);
                const auto t0 = Clock::now();
                const RequestResult result = PACS::RetrieveFromServer(node, QString(), what, cancel, entry);
                m = Seconds(Clock::now() - t0);
                mCpu = CpuSeconds(RUSAGE_SELF) - cpu0;
                // The file count comes from the monitor's last entry, taken to be the one added
                // above. It is read before the entry is finished.
                const int files = monitor.GetEntry(monitor.GetEntryCount() - 1).fileCount;
                if (!result.Succeeded() || files != kFiles) {
                    std::fprintf(stderr, "retrieve: %s, %d files\n", result.condition.text(), files);
                    ok = false;
                }
                monitor.FinishEntry(entry, result, false);
                // Handles the events the retrieve left queued, outside the timing, so they do not
                // pile up and burden a later run.
                QCoreApplication::processEvents();
            };
            auto runReference = [&] {
                bench::EmptyFolder(curlOut);
                QProcess curl;
                const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
                // The clock starts before the process does, so curl's start-up is part of its
                // time, as it is in the run for the whole series.
                const auto t0 = Clock::now();
                curl.start(QStringLiteral("curl"), curlArguments);
                // -1 waits without a limit; the default of 30 seconds could cut off a large
                // series. The wait also collects the child, without which its CPU time would be
                // missing below.
                curl.waitForFinished(-1);
                r = Seconds(Clock::now() - t0);
                rCpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
                // The exit code alone is not enough: the count also catches a curl that never
                // started and so left no files.
                if (curl.exitCode() != 0 || bench::CountFiles(curlOut) != kFiles) {
                    std::fprintf(stderr, "curl failed: %d %s\n", curl.exitCode(),
                                 curl.readAllStandardError().constData());
                    ok = false;
                }
            };
            auto runSeries = [&] {
                // A reply left from the round before could otherwise pass the size check below
                // although this request brought nothing.
                QFile::remove(seriesFile);
                QProcess curl;
                const auto t0 = Clock::now();
                curl.start(QStringLiteral("curl"), seriesArguments);
                curl.waitForFinished(-1);
                w = Seconds(Clock::now() - t0);
                // The reply carries every stored file plus boundaries and part headers, so
                // anything smaller than the files together is incomplete.
                if (curl.exitCode() != 0 || QFileInfo(seriesFile).size() < series.bytes) {
                    std::fprintf(stderr, "curl of the series failed: %d %s\n", curl.exitCode(),
                                 curl.readAllStandardError().constData());
                    ok = false;
                }
            };
            bench::RunAlternately(rep, runMeasured, [&] {
                // The parity of `rep` already decides whether the retrieve goes first, so the
                // order of the two references changes every second round instead. With M the
                // retrieve, R the instances and W the series, rounds 0 to 3 run M R W, R W M, M W
                // R and W R M.
                if (rep % 4 < 2) {
                    runReference();
                    runSeries();
                } else {
                    runSeries();
                    runReference();
                }
            });
            // A failed or incomplete transfer ends the whole run, so no ratio is ever formed from
            // it.
            if (!ok)
                return 1;
            measured.push_back(m);
            reference.push_back(r);
            // Divided within the round, where both sides met much the same load on the machine.
            // 1.2 s against 1.0 s gives 1.2; above 1 the retrieve was slower. The median is later
            // taken over these ratios, not formed from the two medians.
            ratios.push_back(m / r);
            whole.push_back(w);
            wholeRatios.push_back(m / w);
            measuredCpu.push_back(mCpu);
            referenceCpu.push_back(rCpu);
            // Only the presence of the variable matters, whatever its value.
            if (std::getenv("QV_BENCH_VERBOSE"))
                std::printf("  run %d: retrieve %.3f s (CPU %.3f s), curl %.3f s (CPU %.3f s), curl series %.3f s\n",
                            rep + 1, m, mCpu, r, rCpu, w);
        }
        // SpreadOf needs at least one value, which holds because StartRounds answers at least 1
        // and a failed round has already returned.
        const bench::Spread ratio = bench::SpreadOf(ratios);
        const bench::Spread wholeRatio = bench::SpreadOf(wholeRatios);
        std::printf("activeDownloads %d (curl %s): retrieve median %.3f s, curl median %.3f s, ratio median %.3f "
                    "(range %.3f - %.3f) over %d alternating runs\n",
                    downloads, downloads > 1 ? "--parallel-max 4" : "sequential", bench::Median(measured),
                    bench::Median(reference), ratio.median, ratio.low, ratio.high, repetitions);
        std::printf("  against curl of the whole series as one multipart (one request): curl median %.3f s, ratio "
                    "median %.3f (range %.3f - %.3f)\n",
                    bench::Median(whole), wholeRatio.median, wholeRatio.low, wholeRatio.high);
        std::printf("  CPU time of the two processes (user + system, the peer's not counted): retrieve median %.3f s, "
                    "curl median %.3f s\n",
                    bench::Median(measuredCpu), bench::Median(referenceCpu));
        // Shows the result of the first setting right away even when stdout goes to a file or
        // pipe, as the next setting may take minutes.
        std::fflush(stdout);
    }
    // Unregistered while `monitor` still exists: it is a local of main, and the pointer must not
    // outlive it.
    SetNetworkMonitor(nullptr);
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    return 0;
}
