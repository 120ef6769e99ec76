#include "fuzz/FuzzSupport.h"

#include "objects/CodecRegistration.h"
#include "objects/DataDictionary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/oflog/oflog.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {
QString g_scratch;
}

void FuzzInit()
{
    static const bool done = [] {
        // Every run writes its input and what it extracts: in memory when the
        // machine has a memory file system, as disk writes are most of a run.
        const QString base =
            QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        std::string home = (base + QStringLiteral("/qvfuzz-XXXXXX")).toStdString();
        if (::mkdtemp(home.data()) == nullptr)
            std::abort();
        static const std::string removeAtExit = home;
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(removeAtExit, error);
        });
        ::setenv("HOME", home.c_str(), 1);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::string folder = home + "/" + variable;
            QDir().mkpath(QString::fromStdString(folder));
            ::setenv(variable, folder.c_str(), 1);
        }
        ::setenv("TMPDIR", home.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // No session bus of the user's: the secret store answers "not available".
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
        g_scratch = QString::fromStdString(home) + QStringLiteral("/scratch/");
        QDir().mkpath(g_scratch);

        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        ConfigureDicomReading();
        static CDecoderRegistration decoders;
        return true;
    }();
    (void)done;
}

QString FuzzScratchFolder()
{
    return g_scratch;
}

QString WriteScratchFile(const QString& name, const std::uint8_t* data, std::size_t size)
{
    const QString path = g_scratch + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    if (size > 0 && file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        return {};
    return path;
}

// The memory limits DCMTK's own fuzzers run with: an allocation the
// allocator cannot serve answers null (DCMTK and the program asking with
// std::nothrow must cope), past 2000 MB resident every allocation does, and
// past 2300 MB the run ends with a report. One allocation above 64 MiB (far
// more than any seed decodes to) answers null too: DCMTK reserves a value's
// declared length before it reads what the file holds, which costs nothing
// outside a sanitizer but makes AddressSanitizer write a shadow of an eighth
// of it. A throwing `new` that large is reported as a finding. (A small
// quarantine keeps freed memory from piling up between runs, which made runs
// three times slower; it still catches a use right after a free.) Free
// memory goes back to the system only at libFuzzer's purge (see below), not
// size class by size class as it is freed.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:soft_rss_limit_mb=2000:hard_rss_limit_mb=2300:max_allocation_size_mb=64:"
           "quarantine_size_mb=2:allocator_release_to_os_interval_ms=-1";
}

// Leaks inside DCMTK itself: DcmDicomDir of 3.6.7 loses the records of a
// malformed directory it cannot link into its tree (a few kilobytes per such
// file, freed at exit of the program; nothing in our code holds them), and
// the JPEG-LS decoder loses its frame buffer when a damaged frame fails to
// decode (one frame's size per failed frame).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdcmdata.so\nleak:libdcmjpls.so\n";
}

// libFuzzer's own limits would report the large allocations the limits
// above answer with null: they are switched off unless given. Without an RSS
// limit libFuzzer hands the allocator's free memory back to the system every
// second, and each return flushes the TLB of every core the process ran on
// (a sixth of a run's time on a busy virtual machine): every 30 s does.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> arguments;
    static char noRssLimit[] = "-rss_limit_mb=0";
    static char purgeSeldom[] = "-purge_allocator_interval=30";
    bool given = false;
    bool purgeGiven = false;
    for (int i = 0; i < *argc; ++i) {
        arguments.push_back((*argv)[i]);
        given = given || std::strncmp((*argv)[i], "-rss_limit_mb=", 14) == 0 ||
                std::strncmp((*argv)[i], "-malloc_limit_mb=", 17) == 0;
        purgeGiven = purgeGiven || std::strncmp((*argv)[i], "-purge_allocator_interval=", 26) == 0;
    }
    if (!given)
        arguments.push_back(noRssLimit);
    if (!purgeGiven)
        arguments.push_back(purgeSeldom);
    arguments.push_back(nullptr);
    *argc = int(arguments.size()) - 1;
    *argv = arguments.data();
    return 0;
}
