// A listening viewer receiving files whose data sets are mostly headers, then a plain CT, from DCMTK's storescu:
// the viewer's resident memory once it is idle again after filing them (receiving accepted, auto-add on, the
// window showing what arrives as a user sees it, on an Xvfb of the benchmark's own), and how long after its send
// the CT is in the local database. In the same rounds, the same sends go to DCMTK's storescp (bit-preserving,
// +B), whose "filed" is the CT's file in its folder, and the viewer opens one of the large files by itself (the
// memory of the shown image alone). Each round runs the three in a rotating order, each program from a home and
// a storage folder of its own.
//
// Scenarios (the large files are CT images of 512 x 512 with a private sequence after their pixel data):
//   empty8   8 files of 900,000 empty items each (7.7 MB a file)
//   empty16  16 such files
//   small1   1 file of 160,000 items of 20 four-byte elements (3.2 million elements, 40 MB)
//   small3   3 such files
//   enhanced 64 enhanced MR objects of 500 frames of 128 x 128 8-bit pixels (8 MB each; QV_BENCH_ENHANCED_SIZE
//            sets the side), sent in steps of 8, 24 and 32: the listening viewer's resident memory idle after 8,
//            32 and 64 received, beside the viewer that opened one of them alone (no storescp: its memory does
//            not grow with what it writes)
// "Idle" is the process using under 5 % of one processor over 5 s (the figure is the resident set then); the peak
// is the process's high-water mark.
//
//   bench_listening [--rounds N] [--scenario NAME]...   (15 rounds; every scenario without --scenario)
//   QV_BENCH_VIEWER=PATH runs that viewer program instead of this build's (an earlier build, for its figures).
#include "bench/BenchSupport.h"
#include "tests/support/DicomPeers.h"
#include "tests/support/RawDicom.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;
using namespace std::chrono_literals;

const char* const kViewerAe = "QVLISTEN";
const char* const kReferenceAe = "REFSCP";
const std::string kRoot = "1.2.826.0.1.3680043.9.7799";

struct Scenario {
    const char* name;
    const char* text;
    int files;
    bool smallElements; // else empty items
};

const Scenario kScenarios[] = {
    {"empty8", "8 files of 900,000 empty items", 8, false},
    {"empty16", "16 files of 900,000 empty items", 16, false},
    {"small1", "1 file of 3.2 million small elements", 1, true},
    {"small3", "3 files of 3.2 million small elements", 3, true},
};

void Append(std::string& out, std::uint16_t value)
{
    out.push_back(char(value & 0xff));
    out.push_back(char(value >> 8));
}

void Append(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((value >> (8 * i)) & 0xff));
}

void AppendTag(std::string& out, std::uint16_t group, std::uint16_t element)
{
    Append(out, group);
    Append(out, element);
}

// The private creator and sequence of (7FE1,xx01) in explicit VR little endian, after the pixel data.
std::string PrivateSequence(bool smallElements)
{
    std::string out;
    const std::string creator = "QV BENCH";
    AppendTag(out, 0x7fe1, 0x0010);
    out += "LO";
    Append(out, std::uint16_t(creator.size()));
    out += creator;
    AppendTag(out, 0x7fe1, 0x1001);
    out += "SQ";
    Append(out, std::uint16_t(0));
    Append(out, std::uint32_t(0xffffffff));
    std::string item;
    if (smallElements) {
        std::string body;
        for (std::uint16_t k = 0; k < 20; ++k) {
            AppendTag(body, 0x7fe1, std::uint16_t(0x1010 + k));
            body += "UL";
            Append(body, std::uint16_t(4));
            Append(body, std::uint32_t(k));
        }
        AppendTag(item, 0xfffe, 0xe000);
        Append(item, std::uint32_t(body.size()));
        item += body;
    } else {
        AppendTag(item, 0xfffe, 0xe000);
        Append(item, std::uint32_t(0));
    }
    const int items = smallElements ? 160000 : 900000;
    out.reserve(out.size() + item.size() * std::size_t(items) + 8);
    for (int i = 0; i < items; ++i)
        out += item;
    AppendTag(out, 0xfffe, 0xe0dd);
    Append(out, std::uint32_t(0));
    return out;
}

// A 512 x 512 CT of the study `study`, written to `path`, with `tail` appended after its data set.
bool WriteCt(const QString& path, const std::string& study, const std::string& instance, int number,
             const std::string& tail)
{
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    ds.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, instance.c_str());
    ds.putAndInsertString(DCM_StudyInstanceUID, study.c_str());
    ds.putAndInsertString(DCM_SeriesInstanceUID, (study + ".1").c_str());
    ds.putAndInsertString(DCM_Modality, "CT");
    ds.putAndInsertString(DCM_PatientName, tail.empty() ? "PLAIN^CT" : "HEADER^HEAVY");
    ds.putAndInsertString(DCM_PatientID, tail.empty() ? "PLAIN" : "HEAVY");
    ds.putAndInsertString(DCM_SeriesNumber, "1");
    ds.putAndInsertString(DCM_InstanceNumber, std::to_string(number).c_str());
    ds.putAndInsertString(DCM_ImagePositionPatient, ("0\\0\\" + std::to_string(number)).c_str());
    ds.putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    ds.putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
    ds.putAndInsertString(DCM_SliceThickness, "1");
    bench::PutCtImage(ds, 512, bench::RampPixel);
    const QByteArray name = QFile::encodeName(path);
    if (file.saveFile(name.constData(), EXS_LittleEndianExplicit).bad())
        return false;
    if (tail.empty())
        return true;
    std::ofstream out(name.constData(), std::ios::binary | std::ios::app);
    out.write(tail.data(), std::streamsize(tail.size()));
    return bool(out);
}

struct Files {
    QStringList large;
    QString ct;
    std::string ctInstance;
};

// Made once in the temporary folder and kept between runs.
bool MakeFiles(const Scenario& scenario, Files& out)
{
    const QString folder = QDir::temp().filePath(QStringLiteral("qv-bench-listening/%1/").arg(scenario.name));
    QDir().mkpath(folder);
    std::string tail;
    const std::string study = kRoot + "." + std::to_string(scenario.files) + (scenario.smallElements ? ".2" : ".1");
    for (int i = 1; i <= scenario.files; ++i) {
        const QString path = folder + QStringLiteral("large-%1.dcm").arg(i, 2, 10, QLatin1Char('0'));
        out.large << path;
        if (QFileInfo::exists(path))
            continue;
        if (tail.empty())
            tail = PrivateSequence(scenario.smallElements);
        if (!WriteCt(path, study, study + ".1." + std::to_string(i), i, tail))
            return false;
    }
    out.ct = folder + QStringLiteral("ct.dcm");
    out.ctInstance = study + ".9.1";
    return QFileInfo::exists(out.ct) || WriteCt(out.ct, study + ".9", out.ctInstance, 1, std::string());
}

// The enhanced objects: `count` enhanced MR objects of one study and series, 500 frames each (per-frame
// content, position, orientation, pixel measures and window), their frames of 8-bit pixels of a ramp.
constexpr int kEnhancedFrames = 500;
constexpr int kEnhancedSteps[] = {8, 32, 64};
// c3cfd99's listening viewer on the same kind of objects, resident MB idle after 8, 32 and 64 received (idle 81
// MB before), as measured when its growth was found; not measured in this run.
constexpr double kEnhancedEarlierMb[] = {155, 248, 299};
const char* const kEnhancedInstanceRoot = "1.2.826.0.1.3680043.2.1143.77.1.";

// The side of the frames: QV_BENCH_ENHANCED_SIZE, 128 unless set.
int EnhancedSize()
{
    return bench::CountFromEnvironment("QV_BENCH_ENHANCED_SIZE", 128);
}

bool MakeEnhancedFiles(int count, QStringList& out)
{
    const int side = EnhancedSize();
    const QString folder = QDir::temp().filePath(QStringLiteral("qv-bench-listening/enhanced-%1/").arg(side));
    QDir().mkpath(folder);
    for (int i = 1; i <= count; ++i) {
        const QString path = folder + QStringLiteral("enhanced-%1.dcm").arg(i, 2, 10, QLatin1Char('0'));
        out << path;
        if (QFileInfo::exists(path))
            continue;
        const RawWriter writer(kRawExplicitLittle, i);
        std::string dataset = RawEnhancedMultiFrame(writer, kEnhancedFrames, 0);
        // The writer's frames are 1 x 1: its rows and columns and its pixel data (last) replaced.
        for (const std::uint32_t tag : {0x00280010u, 0x00280011u}) {
            const std::string one = writer.Element(tag, "US", writer.U16(1));
            const std::size_t at = dataset.find(one);
            if (at == std::string::npos)
                return false;
            dataset.replace(at, one.size(), writer.Element(tag, "US", writer.U16(std::uint16_t(side))));
        }
        const std::size_t pixelsAt = dataset.rfind(writer.Tag(0x7FE00010));
        if (pixelsAt == std::string::npos)
            return false;
        std::string pixels(std::size_t(kEnhancedFrames) * std::size_t(side) * std::size_t(side), '\0');
        for (std::size_t k = 0; k < pixels.size(); ++k)
            pixels[k] = char((k % std::size_t(side)) * 3 + (k / std::size_t(side)) % 97);
        dataset.resize(pixelsAt);
        dataset += writer.Element(0x7FE00010, "OB", pixels);
        if (!WriteRawFile(QFile::encodeName(path).toStdString(), writer.File(dataset)))
            return false;
    }
    return true;
}

QString ViewerProgram()
{
    const QString chosen = qEnvironmentVariable("QV_BENCH_VIEWER");
    return chosen.isEmpty() ? QStringLiteral(QV_APP_EXECUTABLE) : chosen;
}

bool Answers(std::uint16_t port)
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    return probe.waitForConnected(500);
}

// A field of /proc/PID/status in kilobytes; -1 when the process is gone.
long long StatusKb(qint64 pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atoll(line.c_str() + length + 1);
    return -1;
}

// User and system clock ticks the process has used.
long long CpuTicks(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        const std::size_t end = text.find(' ', at);
        fields.push_back(text.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the command.
    return fields.size() > 12 ? std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str()) : -1;
}

// Until the process has used under 5 % of one processor over `still` (at most `limit`): a listening viewer's
// timers (the database view, the network monitor) take a tick now and then however idle it is.
void WaitUntilIdle(qint64 pid, std::chrono::seconds still, std::chrono::seconds limit)
{
    const long long budget = std::max(1LL, static_cast<long long>(sysconf(_SC_CLK_TCK)) * still.count() / 20);
    const auto end = Clock::now() + limit;
    long long last = CpuTicks(pid);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(still);
        const long long now = CpuTicks(pid);
        if (now < 0 || now - last <= budget)
            return;
        last = now;
    }
}

bool Send(std::uint16_t port, const char* ae, const QStringList& files)
{
    QProcess storescu;
    storescu.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    storescu.start(QStringLiteral("storescu"), QStringList{QStringLiteral("-aec"), QString::fromLatin1(ae),
                                                           QStringLiteral("127.0.0.1"), QString::number(port)} +
                                                   files);
    return storescu.waitForFinished(1800000) && storescu.exitStatus() == QProcess::NormalExit &&
           storescu.exitCode() == 0;
}

bool InDatabase(const QString& path, const std::string& instance)
{
    sqlite3* db = nullptr;
    const QByteArray name = QFile::encodeName(path);
    bool found = false;
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM images WHERE uid = ?", -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, instance.c_str(), -1, SQLITE_TRANSIENT);
            found = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return found;
}

// The number of images of the database whose instance UID begins with `prefix`; -1 when it cannot be read.
int CountInDatabase(const QString& path, const std::string& prefix)
{
    sqlite3* db = nullptr;
    const QByteArray name = QFile::encodeName(path);
    int count = -1;
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM images WHERE uid LIKE ?", -1, &statement, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(statement, 1, (prefix + "%").c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW)
                count = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

struct Figures {
    double idleMb = -1;  // before the sends
    double afterMb = -1; // idle again after them
    double peakMb = -1;
    double filedSeconds = -1;    // from the end of the CT's send
    std::vector<double> stepsMb; // idle after each step of the enhanced sends
};

double Mb(long long kb)
{
    return kb < 0 ? -1.0 : double(kb) / 1024.0;
}

void Stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(20000);
    }
}

// A home of the viewer's own: receiving accepted on `port` with auto-add, received files kept at the exit.
QProcessEnvironment ViewerHome(const QString& home, std::uint16_t port, const QString& display)
{
    QDir(home).removeRecursively();
    for (const char* sub : {"config/Quorvantis/settings", "data", "cache", "runtime", "home"})
        QDir().mkpath(home + QLatin1String(sub));
    QFile::setPermissions(home + QStringLiteral("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile settings(home + QStringLiteral("config/Quorvantis/settings/settings.xml"));
    if (settings.open(QIODevice::WriteOnly))
        settings.write(
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<settings>\n"
                           "  <application showSplash=\"false\" showDefaultViewerDialog=\"false\" "
                           "alwaysCheckForUpdate=\"false\" showMessageNotForDiagnosticUse=\"false\" "
                           "singleInstance=\"false\" />\n"
                           "  <dicomServers>\n"
                           "    <client AETitle=\"%1\" port=\"%2\" acceptReceivingStudies=\"true\" />\n"
                           "    <storage deleteAfterClosingApplication=\"false\" autoAddDatabase=\"true\" />\n"
                           "  </dicomServers>\n</settings>\n")
                .arg(QLatin1String(kViewerAe))
                .arg(port)
                .toUtf8());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("HOME"), home + QStringLiteral("home"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("runtime"));
    return environment;
}

// Sends the large files, then the CT, to the receiver `pid` listening on
// `port`; times the CT until `filed` says it is there, then takes the memory
// once the receiver is idle again. Both waits give up after `limit`.
void SendAndMeasure(std::uint16_t port, const char* ae, const Files& files, qint64 pid,
                    const std::function<bool()>& filed, std::chrono::seconds limit, const char* who, Figures& figures)
{
    if (!Send(port, ae, files.large) || !Send(port, ae, {files.ct})) {
        std::fprintf(stderr, "%s: a send failed\n", who);
        return;
    }
    const auto sent = Clock::now();
    while (!filed() && Clock::now() - sent < limit)
        std::this_thread::sleep_for(50ms);
    if (filed())
        figures.filedSeconds = bench::Seconds(Clock::now() - sent);
    WaitUntilIdle(pid, 5s, limit);
    figures.afterMb = Mb(StatusKb(pid, "VmRSS"));
    figures.peakMb = Mb(StatusKb(pid, "VmHWM"));
}

// Starts the viewer listening on `port` and waits until it answers and settles: its process id.
qint64 StartListeningViewer(QProcess& viewer, std::uint16_t port, const QString& display, const QString& home)
{
    viewer.setProcessEnvironment(ViewerHome(home, port, display));
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    viewer.start(ViewerProgram(), {});
    const auto started = Clock::now();
    while (!Answers(port) && Clock::now() - started < 120s)
        std::this_thread::sleep_for(100ms);
    const qint64 pid = viewer.processId();
    WaitUntilIdle(pid, 3s, 60s);
    return pid;
}

// The viewer listening: the sends, the CT's filing, the memory once idle again.
Figures ListeningViewer(const Files& files, const QString& display, const QString& home)
{
    Figures figures;
    const std::uint16_t port = FindFreeTcpPort();
    QProcess viewer;
    const qint64 pid = StartListeningViewer(viewer, port, display, home);
    figures.idleMb = Mb(StatusKb(pid, "VmRSS"));
    const QString database = home + QStringLiteral("home/Documents/QuorvantisDB/Quorvantis.qvdb");
    SendAndMeasure(
        port, kViewerAe, files, pid, [&] { return InDatabase(database, files.ctInstance); }, 900s, "listening viewer",
        figures);
    Stop(viewer);
    QDir(home).removeRecursively();
    return figures;
}

// The viewer given one large file to show: the memory of the shown image with nothing received.
Figures ViewerShowingOne(const QString& file, const QString& display, const QString& home)
{
    Figures figures;
    QProcess viewer;
    viewer.setProcessEnvironment(ViewerHome(home, FindFreeTcpPort(), display));
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    viewer.start(ViewerProgram(), {file});
    if (viewer.waitForStarted(60000)) {
        const qint64 pid = viewer.processId();
        std::this_thread::sleep_for(2s);
        WaitUntilIdle(pid, 5s, 900s);
        figures.afterMb = Mb(StatusKb(pid, "VmRSS"));
        figures.peakMb = Mb(StatusKb(pid, "VmHWM"));
    }
    Stop(viewer);
    QDir(home).removeRecursively();
    return figures;
}

void Print(const char* name, const std::vector<double>& values, const char* unit);
std::vector<double> Field(const std::vector<Figures>& figures, double Figures::*field);

// The viewer listening, sent the enhanced objects in steps (one association each): its memory idle before,
// and idle again after each step once the step's last object is in the database.
Figures ListeningViewerSteps(const QStringList& files, const QString& display, const QString& home)
{
    Figures figures;
    const std::uint16_t port = FindFreeTcpPort();
    QProcess viewer;
    const qint64 pid = StartListeningViewer(viewer, port, display, home);
    figures.idleMb = Mb(StatusKb(pid, "VmRSS"));
    const QString database = home + QStringLiteral("home/Documents/QuorvantisDB/Quorvantis.qvdb");
    int sent = 0;
    for (const int step : kEnhancedSteps) {
        if (!Send(port, kViewerAe, files.mid(sent, step - sent))) {
            std::fprintf(stderr, "listening viewer: a send failed\n");
            break;
        }
        sent = step;
        const auto end = Clock::now() + 900s;
        while (CountInDatabase(database, kEnhancedInstanceRoot) < step && Clock::now() < end)
            std::this_thread::sleep_for(200ms);
        if (CountInDatabase(database, kEnhancedInstanceRoot) < step)
            std::fprintf(stderr, "listening viewer: %d objects sent, not all filed\n", step);
        WaitUntilIdle(pid, 5s, 900s);
        figures.stepsMb.push_back(Mb(StatusKb(pid, "VmRSS")));
    }
    figures.peakMb = Mb(StatusKb(pid, "VmHWM"));
    Stop(viewer);
    QDir(home).removeRecursively();
    return figures;
}

// The enhanced scenario: rounds alternating the listening viewer and the viewer showing one object alone.
void RunEnhanced(int rounds, const QString& display, const QString& home)
{
    QStringList files;
    if (!MakeEnhancedFiles(kEnhancedSteps[std::size(kEnhancedSteps) - 1], files)) {
        std::fprintf(stderr, "enhanced: the files could not be written\n");
        return;
    }
    const std::string loadBefore = bench::LoadAverage();
    std::vector<Figures> viewer, alone;
    for (int round = 0; round < rounds; ++round) {
        const std::vector<std::function<void()>> runs = {
            [&] { viewer.push_back(ListeningViewerSteps(files, display, home + QStringLiteral("viewer/"))); },
            [&] { alone.push_back(ViewerShowingOne(files.first(), display, home + QStringLiteral("alone/"))); },
        };
        for (std::size_t i = 0; i < runs.size(); ++i)
            runs[(i + std::size_t(round)) % runs.size()]();
        std::printf("enhanced round %d: viewer idle %.0f MB", round + 1, viewer.back().idleMb);
        for (std::size_t i = 0; i < viewer.back().stepsMb.size(); ++i)
            std::printf(", %d received %.0f MB", kEnhancedSteps[i], viewer.back().stepsMb[i]);
        std::printf("; viewer showing one %.0f MB\n", alone.back().afterMb);
    }
    std::printf("\nenhanced: %lld enhanced MR objects of %d frames of %d x %d 8-bit pixels (%lld bytes each), "
                "storescu, one association a step; %d rounds, %ld cores online; load %s before, %s after\n",
                static_cast<long long>(std::size(files)), kEnhancedFrames, EnhancedSize(), EnhancedSize(),
                static_cast<long long>(QFileInfo(files.first()).size()), rounds, sysconf(_SC_NPROCESSORS_ONLN),
                loadBefore.c_str(), bench::LoadAverage().c_str());
    Print("listening viewer, resident before the sends", Field(viewer, &Figures::idleMb), "MB");
    for (std::size_t i = 0; i < std::size(kEnhancedSteps); ++i) {
        std::vector<double> step, ratio;
        for (std::size_t r = 0; r < viewer.size(); ++r) {
            const double mb = i < viewer[r].stepsMb.size() ? viewer[r].stepsMb[i] : -1;
            step.push_back(mb);
            if (mb > 0 && r < alone.size() && alone[r].afterMb > 0)
                ratio.push_back(mb / alone[r].afterMb);
        }
        const std::string name = "listening viewer, idle after " + std::to_string(kEnhancedSteps[i]) + " received";
        Print(name.c_str(), step, "MB");
        const std::string ratioName = "ratio: after " + std::to_string(kEnhancedSteps[i]) + " / showing one";
        Print(ratioName.c_str(), ratio, "");
        std::printf("  %-44s %9.0f MB (not measured here)\n",
                    ("c3cfd99, idle after " + std::to_string(kEnhancedSteps[i]) + " received").c_str(),
                    kEnhancedEarlierMb[i]);
    }
    Print("listening viewer, peak resident", Field(viewer, &Figures::peakMb), "MB");
    Print("viewer showing one enhanced object, resident", Field(alone, &Figures::afterMb), "MB");
    std::printf("\n");
}

// DCMTK's storescp writing what it receives bit for bit: "filed" is the CT's file in its folder.
Figures Reference(const Files& files, const QString& home)
{
    Figures figures;
    QDir(home).removeRecursively();
    QDir().mkpath(home);
    const std::uint16_t port = FindFreeTcpPort();
    QProcess storescp;
    storescp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    storescp.start(QStringLiteral("storescp"),
                   {QStringLiteral("+B"), QStringLiteral("-aet"), QString::fromLatin1(kReferenceAe),
                    QStringLiteral("-od"), home, QString::number(port)});
    const auto started = Clock::now();
    while (!Answers(port) && Clock::now() - started < 60s)
        std::this_thread::sleep_for(100ms);
    const qint64 pid = storescp.processId();
    figures.idleMb = Mb(StatusKb(pid, "VmRSS"));
    const auto holdsCt = [&] {
        return !QDir(home)
                    .entryList({QStringLiteral("*") + QString::fromStdString(files.ctInstance) + QStringLiteral("*")},
                               QDir::Files)
                    .isEmpty();
    };
    SendAndMeasure(port, kReferenceAe, files, pid, holdsCt, 120s, "storescp", figures);
    Stop(storescp);
    QDir(home).removeRecursively();
    return figures;
}

void Print(const char* name, const std::vector<double>& values, const char* unit)
{
    std::vector<double> kept;
    for (double v : values)
        if (v >= 0)
            kept.push_back(v);
    if (kept.empty()) {
        std::printf("  %-44s no figure\n", name);
        return;
    }
    const bench::Spread s = bench::SpreadOf(kept);
    std::printf("  %-44s median %9.2f %-3s range %9.2f - %9.2f  (%zu of %zu)\n", name, s.median, unit, s.low, s.high,
                kept.size(), values.size());
}

// measured / against for each round both have a figure of.
std::vector<double> Ratios(const std::vector<Figures>& measured, const std::vector<Figures>& against,
                           double Figures::*field)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < measured.size() && i < against.size(); ++i)
        if (measured[i].*field > 0 && against[i].*field > 0)
            out.push_back(measured[i].*field / against[i].*field);
    return out;
}

std::vector<double> Field(const std::vector<Figures>& figures, double Figures::*field)
{
    std::vector<double> out;
    for (const Figures& f : figures)
        out.push_back(f.*field);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 15;
    std::vector<std::string> chosen;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--scenario") == 0)
            chosen.push_back(argv[i + 1]);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    int number = 81;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    const QString display = QStringLiteral(":%1").arg(number);
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1600x1000x24"),
                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(10000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    for (int i = 0; i < 100 && !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)); ++i)
        std::this_thread::sleep_for(100ms);
    const QString home = QDir::temp().filePath(QStringLiteral("qv-bench-listening-%1/").arg(getpid()));

    if (chosen.empty() || std::find(chosen.begin(), chosen.end(), "enhanced") != chosen.end())
        RunEnhanced(rounds, display, home);
    for (const Scenario& scenario : kScenarios) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), scenario.name) == chosen.end())
            continue;
        Files files;
        if (!MakeFiles(scenario, files)) {
            std::fprintf(stderr, "%s: the files could not be written\n", scenario.name);
            continue;
        }
        const std::string loadBefore = bench::LoadAverage();
        std::vector<Figures> viewer, reference, alone;
        for (int round = 0; round < rounds; ++round) {
            const std::vector<std::function<void()>> runs = {
                [&] { viewer.push_back(ListeningViewer(files, display, home + QStringLiteral("viewer/"))); },
                [&] { reference.push_back(Reference(files, home + QStringLiteral("storescp/"))); },
                [&] {
                    alone.push_back(ViewerShowingOne(files.large.first(), display, home + QStringLiteral("alone/")));
                },
            };
            for (std::size_t i = 0; i < runs.size(); ++i)
                runs[(i + std::size_t(round)) % runs.size()]();
            std::printf("%s round %d: viewer %.0f -> %.0f MB, CT filed after %.2f s; storescp %.0f MB, %.2f s; "
                        "viewer showing one %.0f MB\n",
                        scenario.name, round + 1, viewer.back().idleMb, viewer.back().afterMb,
                        viewer.back().filedSeconds, reference.back().afterMb, reference.back().filedSeconds,
                        alone.back().afterMb);
        }
        std::printf("\n%s: %s (%lld bytes each) then a plain CT (%lld bytes), storescu, one association for the "
                    "large files and one for the CT; %d rounds, %ld cores online; load %s before, %s after\n",
                    scenario.name, scenario.text, static_cast<long long>(QFileInfo(files.large.first()).size()),
                    static_cast<long long>(QFileInfo(files.ct).size()), rounds, sysconf(_SC_NPROCESSORS_ONLN),
                    loadBefore.c_str(), bench::LoadAverage().c_str());
        Print("listening viewer, resident before the sends", Field(viewer, &Figures::idleMb), "MB");
        Print("listening viewer, resident idle after them", Field(viewer, &Figures::afterMb), "MB");
        Print("listening viewer, peak resident", Field(viewer, &Figures::peakMb), "MB");
        Print("viewer showing one large file, resident", Field(alone, &Figures::afterMb), "MB");
        Print("storescp, resident after the sends", Field(reference, &Figures::afterMb), "MB");
        Print("listening viewer, CT filed after its send", Field(viewer, &Figures::filedSeconds), "s");
        Print("storescp, CT written after its send", Field(reference, &Figures::filedSeconds), "s");
        Print("ratio: listening viewer after / showing one", Ratios(viewer, alone, &Figures::afterMb), "");
        Print("ratio: listening viewer after / storescp", Ratios(viewer, reference, &Figures::afterMb), "");
        std::printf("\n");
    }
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    QDir(home).removeRecursively();
    return 0;
}
