#include "app/start/CrashReporter.h"

#include "platform/AppFolders.h"
#include "platform/Version.h"

#include <QFile>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);

// Everything the handler needs is prepared here at installation: a handler
// may only call async-signal-safe functions, so it neither allocates nor
// formats with the library.
char g_folder[PATH_MAX];
char g_version[64];
struct sigaction g_previous[kSignalCount];
bool g_installed = false;
std::atomic<bool> g_reporting{false};
alignas(16) char g_alternateStack[64 * 1024];

// A small writer over a fixed buffer, safe inside a signal handler.
class Text
{
public:
    void Add(const char* text)
    {
        while (*text && m_size + 1 < sizeof m_buffer)
            m_buffer[m_size++] = *text++;
        m_buffer[m_size] = '\0';
    }
    void AddDecimal(unsigned long value)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value && n < int(sizeof digits));
        while (n > 0 && m_size + 1 < sizeof m_buffer)
            m_buffer[m_size++] = digits[--n];
        m_buffer[m_size] = '\0';
    }
    void AddHex(std::uintptr_t value)
    {
        Add("0x");
        char digits[2 * sizeof value];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while (value && n < int(sizeof digits));
        while (n > 0 && m_size + 1 < sizeof m_buffer)
            m_buffer[m_size++] = digits[--n];
        m_buffer[m_size] = '\0';
    }
    const char* Data() const { return m_buffer; }
    size_t Size() const { return m_size; }

private:
    char m_buffer[PATH_MAX + 256] = {};
    size_t m_size = 0;
};

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0)
            return;
        data += written;
        size -= size_t(written);
    }
}

void WriteReport(int signal, const siginfo_t* info)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    Text path;
    path.Add(g_folder);
    path.Add("/crash-");
    path.AddDecimal(static_cast<unsigned long>(now.tv_sec));
    path.Add("-");
    path.AddDecimal(static_cast<unsigned long>(::getpid()));
    path.Add(".txt");
    // O_EXCL and O_NOFOLLOW: never into a file or link that is already there.
    const int fd = ::open(path.Data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    Text head;
    head.Add("Quorvantis Viewer crash report\nVersion: ");
    head.Add(g_version);
    head.Add("\nSignal: ");
    head.AddDecimal(static_cast<unsigned long>(signal));
    head.Add(" (");
    head.Add(SignalName(signal));
    head.Add(")\nCode: ");
    head.AddDecimal(static_cast<unsigned long>(info ? info->si_code : 0));
    head.Add("\nAddress: ");
    head.AddHex(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr));
    head.Add("\nTime: ");
    head.AddDecimal(static_cast<unsigned long>(now.tv_sec));
    head.Add("\nStack:\n");
    WriteAll(fd, head.Data(), head.Size());
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

void OnFatalSignal(int signal, siginfo_t* info, void*)
{
    // One report, however many threads fault at once.
    if (!g_reporting.exchange(true))
        WriteReport(signal, info);
    // SA_RESETHAND put the default action back: the signal ends the process
    // as soon as this handler returns (a fault is raised again by the same
    // instruction; a signal sent from outside is raised here).
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

namespace crash {

QString ReportFolder()
{
    return AppFolders::DataFolder() + QStringLiteral("/CrashReports/Quorvantis Viewer_") +
           QStringLiteral(QV_VERSION_STRING);
}

bool InstallCrashReporter()
{
    if (g_installed)
        return true;
    const QString folder = ReportFolder();
    if (!AppFolders::EnsureFolder(AppFolders::DataFolder()) ||
        !AppFolders::EnsurePrivateFolder(AppFolders::DataFolder() + QStringLiteral("/CrashReports")) ||
        !AppFolders::EnsurePrivateFolder(folder))
        return false;
    const QByteArray native = QFile::encodeName(folder);
    if (native.size() + 64 >= PATH_MAX)
        return false;
    std::memcpy(g_folder, native.constData(), size_t(native.size()) + 1);
    std::strncpy(g_version, QV_VERSION_STRING, sizeof g_version - 1);

    // The first backtrace loads the unwinder; later ones, in the handler, must not.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {
    };
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    g_installed = true;
    return true;
}

void UninstallCrashReporter()
{
    if (!g_installed)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed = false;
}

} // namespace crash
