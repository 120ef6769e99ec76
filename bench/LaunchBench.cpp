// Interactive start-up, timed from the launch as a user sees it on a display
// of its own (an Xvfb the benchmark starts): when the first top-level window
// maps, and when the first picture shows on the screen. A picture counts as
// shown when some screen row holds a grey ramp of at least 40 pixels through
// at least 30 grey levels: the generated CT frames are one ramp from left to
// right through their window, and no window chrome draws one (thumbnails are
// too small to).
//
// Columns, one after another in a rotating order each round:
//   floor      bench_floor_viewer on the first file (maps a window, reads the
//              file with DCMTK, paints one QImage)
//   quorvantis one file, and the 80-slice folder
//   peer       Debian's aeskulap on one file, and on the 80 files (skipped
//              when not installed)
// With --loaded every program runs on four cores that four busy-loop
// processes keep busy (the viewer's cores on a loaded machine).
// With --folder the run is the opening of a 1,000-file folder instead:
// `quorvantis FOLDER` until its browser is filled, against
// bench_bare_header_loop reading the same headers, both whole processes; and
// the floor given the folder: a bare Qt window that maps, then reads the same
// headers the same way (the least any program costs that shows its window
// before it reads, as the viewer's start-up order has it).
// The viewer's start-up steps (platform/StartupTrace.h) are read from its
// standard error and printed as a breakdown: median milliseconds from the
// launch to each step.
// With --before PROGRAM another build of the viewer (the one a change starts
// from) runs the same starts in the same rounds, in columns of its own.
//   bench_launch [--rounds N] [--loaded] [--first-cpu C] [--folder] [--before PROGRAM]
#include "bench/BenchSupport.h"

#include <QDir>
#include <QFileInfo>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Column {
    enum class End { Picture, BrowserFilled, Exit };
    std::string name;
    std::vector<std::string> argv;
    End end = End::Picture;
    std::vector<double> mapped;
    std::vector<double> shown; // or: browser filled, process ended
    std::map<std::string, std::vector<double>> steps;
};

Column MakeColumn(std::string name, std::vector<std::string> argv, Column::End end = Column::End::Picture)
{
    Column column;
    column.name = std::move(name);
    column.argv = std::move(argv);
    column.end = end;
    return column;
}

struct Launched {
    double mapped = -1;
    double shown = -1;
    std::map<std::string, double> steps; // ms from the launch
};

// Grey ramp search over the screen grab, every second row.
bool ShowsRamp(const XImage* image)
{
    for (int y = 0; y < image->height; y += 2) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line);
        int runStart = 0, direction = 0, changes = 0, previous = -1;
        for (int x = 0; x < image->width; ++x) {
            const std::uint32_t p = row[x];
            const int r = int(p >> 16 & 0xff), g = int(p >> 8 & 0xff), b = int(p & 0xff);
            if (r != g || g != b) {
                previous = -1;
                continue;
            }
            if (previous < 0) {
                runStart = x, direction = 0, changes = 0, previous = r;
                continue;
            }
            const int step = r - previous;
            const int sign = (step > 0) - (step < 0);
            if (std::abs(step) > 24 || (sign != 0 && direction != 0 && sign != direction)) {
                runStart = x - 1, direction = sign, changes = sign != 0 && std::abs(step) <= 24;
            } else if (sign != 0) {
                direction = sign;
                ++changes;
            }
            previous = r;
            if (x - runStart >= 40 && changes >= 30)
                return true;
        }
    }
    return false;
}

// Watches the display the way a compositor would: the server reports where
// it drew (the Damage extension), and only then, only there, is the screen
// read. A grab of the whole screen every few milliseconds would take a large
// share of the single-threaded server from the program being timed, and more
// from a program with a large window than from one with a small window.
class ScreenWatch
{
public:
    bool Open(const std::string& name)
    {
        // A window may be gone by the time it is asked about (a splash, a
        // finished round): Xlib's default handler would end the benchmark.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        for (int i = 0; i < 100 && !m_display; ++i) {
            m_display = XOpenDisplay(name.c_str());
            if (!m_display)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        int eventBase = 0, errorBase = 0;
        if (!m_display || !XShmQueryExtension(m_display) ||
            !XDamageQueryExtension(m_display, &m_damageEvent, &errorBase) ||
            !XFixesQueryExtension(m_display, &eventBase, &errorBase))
            return false;
        m_root = DefaultRootWindow(m_display);
        const int screen = DefaultScreen(m_display);
        m_visual = DefaultVisual(m_display, screen);
        m_depth = unsigned(DefaultDepth(m_display, screen));
        m_width = DisplayWidth(m_display, screen);
        m_height = DisplayHeight(m_display, screen);
        // One segment of the whole screen's size; each grab uses what its
        // rectangle needs of it.
        XImage* whole = XShmCreateImage(m_display, m_visual, m_depth, ZPixmap, nullptr, &m_segment, unsigned(m_width),
                                        unsigned(m_height));
        m_segment.shmid = shmget(IPC_PRIVATE, std::size_t(whole->bytes_per_line) * whole->height, IPC_CREAT | 0600);
        m_segment.shmaddr = static_cast<char*>(shmat(m_segment.shmid, nullptr, 0));
        m_segment.readOnly = False;
        XDestroyImage(whole);
        XShmAttach(m_display, &m_segment);
        shmctl(m_segment.shmid, IPC_RMID, nullptr);
        XSelectInput(m_display, m_root, SubstructureNotifyMask);
        // Drawing into any window of the screen counts as drawing on the root.
        m_damage = XDamageCreate(m_display, m_root, XDamageReportNonEmpty);
        m_parts = XFixesCreateRegion(m_display, nullptr, 0);
        XSync(m_display, False);
        return true;
    }

    int Socket() const { return ConnectionNumber(m_display); }

    // Forgets what was mapped and drawn so far.
    void Drain()
    {
        XDamageSubtract(m_display, m_damage, None, None);
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
        m_mapped = m_drawn = false;
    }

    // A top-level window of a useful size mapped since the last call.
    bool WindowMapped()
    {
        Pump();
        return std::exchange(m_mapped, false);
    }

    // The parts of the screen drawn on since the last call show a picture.
    bool ShowsPicture()
    {
        Pump();
        if (!std::exchange(m_drawn, false))
            return false;
        // Takes the drawn region and empties it in one request, so drawing
        // that comes after is reported again.
        XDamageSubtract(m_display, m_damage, None, m_parts);
        int count = 0;
        XRectangle bounds{};
        if (XRectangle* rectangles = XFixesFetchRegionAndBounds(m_display, m_parts, &count, &bounds))
            XFree(rectangles);
        const int x = std::max(0, int(bounds.x)), y = std::max(0, int(bounds.y));
        const int width = std::min(m_width - x, int(bounds.width)), height = std::min(m_height - y, int(bounds.height));
        if (count == 0 || width <= 0 || height <= 0)
            return false;
        XImage* image = XShmCreateImage(m_display, m_visual, m_depth, ZPixmap, m_segment.shmaddr, &m_segment,
                                        unsigned(width), unsigned(height));
        const bool shows = XShmGetImage(m_display, m_root, image, x, y, AllPlanes) && ShowsRamp(image);
        image->data = nullptr; // the segment is not the image's to free
        XDestroyImage(image);
        return shows;
    }

    // No window of a program left on the screen.
    void WaitForEmpty()
    {
        for (int i = 0; i < 200; ++i) {
            Window rootReturn, parent, *children = nullptr;
            unsigned count = 0;
            XQueryTree(m_display, m_root, &rootReturn, &parent, &children, &count);
            int viewable = 0;
            for (unsigned c = 0; c < count; ++c) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(m_display, children[c], &attributes) && attributes.map_state == IsViewable)
                    ++viewable;
            }
            if (children)
                XFree(children);
            if (viewable == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    void Pump()
    {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == m_damageEvent + XDamageNotify) {
                m_drawn = true;
                continue;
            }
            if (event.type != MapNotify || event.xmap.event != m_root || event.xmap.override_redirect)
                continue;
            XWindowAttributes attributes;
            if (XGetWindowAttributes(m_display, event.xmap.window, &attributes) && attributes.width >= 300 &&
                attributes.height >= 200)
                m_mapped = true;
        }
    }

    Display* m_display = nullptr;
    Window m_root = 0;
    Visual* m_visual = nullptr;
    unsigned m_depth = 0;
    int m_width = 0;
    int m_height = 0;
    int m_damageEvent = 0;
    Damage m_damage = 0;
    XserverRegion m_parts = 0;
    XShmSegmentInfo m_segment{};
    bool m_mapped = false;
    bool m_drawn = false;
};

// `errorPipe`: the child's standard error goes there (-1: inherited).
pid_t Spawn(const std::vector<std::string>& argv, const cpu_set_t* cpus, int errorPipe = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (cpus)
            sched_setaffinity(0, sizeof *cpus, cpus);
        if (errorPipe >= 0) {
            dup2(errorPipe, 2);
            // What the programs print is not part of the measurement.
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0)
                dup2(null, 1);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Start-up steps in the text read so far: "qv.startup: <monotonic ms> <step>".
void ReadSteps(std::string& pending, int fd, double launchMs, std::map<std::string, double>& steps)
{
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        pending.append(buffer, std::size_t(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const std::string line = pending.substr(0, end);
        const std::string prefix = "qv.startup: ";
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        char* rest = nullptr;
        const double ms = std::strtod(line.c_str() + prefix.size(), &rest);
        if (rest && *rest == ' ')
            steps.emplace(rest + 1, ms - launchMs);
    }
}

double MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void Stop(pid_t pid)
{
    kill(-pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Milliseconds to the window and to the column's end; -1 for what did not
// happen in 60 s.
Launched Launch(ScreenWatch& screen, const Column& column, const cpu_set_t* cpus)
{
    screen.Drain();
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return {};
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    Launched result;
    std::string pending;
    const double launchMs = MonotonicMs();
    const Clock::time_point start = Clock::now();
    const pid_t pid = Spawn(column.argv, cpus, pipeEnds[1]);
    close(pipeEnds[1]);
    bool exited = false;
    bool errorOpen = true;
    while (MsSince(start) < 60000) {
        ReadSteps(pending, pipeEnds[0], launchMs, result.steps);
        if (result.mapped < 0 && screen.WindowMapped())
            result.mapped = MsSince(start);
        if (column.end == Column::End::Picture && result.mapped >= 0 && screen.ShowsPicture()) {
            result.shown = MsSince(start);
            break;
        }
        if (column.end == Column::End::BrowserFilled && result.steps.count("browser filled")) {
            result.shown = result.steps["browser filled"];
            break;
        }
        if (column.end == Column::End::Exit && waitpid(pid, nullptr, WNOHANG) == pid) {
            result.shown = MsSince(start);
            exited = true;
            break;
        }
        // Wakes on the display's events, the program's standard error, or
        // after 2 ms for the exit and the 60 s limit.
        pollfd waits[] = {{screen.Socket(), POLLIN, 0}, {errorOpen ? pipeEnds[0] : -1, POLLIN, 0}};
        poll(waits, 2, 2);
        if (waits[1].revents & (POLLHUP | POLLERR))
            errorOpen = false;
    }
    if (!exited)
        Stop(pid);
    ReadSteps(pending, pipeEnds[0], launchMs, result.steps);
    close(pipeEnds[0]);
    screen.WaitForEmpty();
    return result;
}

void Print(const char* what, const std::string& name, const std::vector<double>& values)
{
    if (values.empty())
        return;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("%-8s %-28s median %8.1f  range %8.1f - %8.1f\n", what, name.c_str(), bench::Median(values), *low,
                *high);
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b, double offset = 0)
{
    std::vector<double> r;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        r.push_back(a[i] / (b[i] + offset));
    return r;
}

std::vector<double> Differences(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        r.push_back(a[i] - b[i]);
    return r;
}

std::string FindProgram(const char* name)
{
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/usr/games/"})
        if (access((std::string(folder) + name).c_str(), X_OK) == 0)
            return std::string(folder) + name;
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 9;
    bool loaded = false;
    bool folderRun = false;
    int firstCpu = 4;
    std::string before;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--loaded"))
            loaded = true;
        else if (!std::strcmp(argv[i], "--first-cpu") && i + 1 < argc)
            firstCpu = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--folder"))
            folderRun = true;
        else if (!std::strcmp(argv[i], "--before") && i + 1 < argc)
            before = argv[++i];
    }
    const QString bigFolder = folderRun ? bench::GeneratedCtFolder(1000, 512, 1) : QString();
    // One left-to-right ramp through the files' own window (40 / 400): a
    // picture drawn at any size shows it.
    const QDir folder(bench::GeneratedCtFolder(80, 512, 1, QStringLiteral("hramp"),
                                               [](int x, int) { return std::uint16_t(1024 - 160 + x * 400 / 512); }));
    // The files in their order in the folder; the first one is the single file.
    QStringList files;
    for (const QFileInfo& info : folder.entryInfoList(QDir::Files, QDir::Name))
        files << info.absoluteFilePath();
    if (files.size() != 80) {
        std::fprintf(stderr, "generated folder %s has %lld files\n", qPrintable(folder.path()),
                     static_cast<long long>(files.size()));
        return 1;
    }

    // A display and a user of the benchmark's own.
    int number = 71;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    const std::string display = ":" + std::to_string(number);
    const pid_t xvfb = Spawn({"Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, nullptr);
    const QString home = QDir::temp().filePath(QStringLiteral("qv-bench-launch-%1/").arg(getpid()));
    for (const char* sub : {"config", "data", "cache", "runtime", "home"})
        QDir().mkpath(home + QLatin1String(sub));
    QFile::setPermissions(home + QStringLiteral("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("HOME", qPrintable(home + QStringLiteral("home")), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(home + QStringLiteral("config")), 1);
    setenv("XDG_DATA_HOME", qPrintable(home + QStringLiteral("data")), 1);
    setenv("XDG_CACHE_HOME", qPrintable(home + QStringLiteral("cache")), 1);
    setenv("XDG_RUNTIME_DIR", qPrintable(home + QStringLiteral("runtime")), 1);
    setenv("QT_LOGGING_RULES", "qv.startup.info=true", 1);

    ScreenWatch screen;
    if (!screen.Open(display)) {
        std::fprintf(stderr, "no X display %s (is Xvfb installed?)\n", display.c_str());
        Stop(xvfb);
        return 1;
    }

    const std::string first = files.first().toStdString();
    std::vector<Column> columns;
    bool hasPeer = false;
    if (folderRun) {
        columns = {
            MakeColumn("quorvantis, 1,000 files", {QV_APP_EXECUTABLE, bigFolder.toStdString()},
                       Column::End::BrowserFilled),
            MakeColumn("bare DCMTK header loop", {QV_BARE_HEADER_LOOP, bigFolder.toStdString()}, Column::End::Exit),
            MakeColumn("floor, 1,000 files", {QV_FLOOR_VIEWER, bigFolder.toStdString()}, Column::End::BrowserFilled),
        };
    } else {
        columns = {
            MakeColumn("floor, first file", {QV_FLOOR_VIEWER, first}),
            MakeColumn("quorvantis, one file", {QV_APP_EXECUTABLE, first}),
            MakeColumn("quorvantis, 80-slice folder", {QV_APP_EXECUTABLE, folder.absolutePath().toStdString()}),
        };
        const std::string peer = FindProgram("aeskulap");
        hasPeer = !peer.empty();
        if (hasPeer) {
            columns.push_back(MakeColumn("peer, one file", {peer, first}));
            Column all = MakeColumn("peer, 80 files", {peer});
            for (const QString& file : files)
                all.argv.push_back(file.toStdString());
            columns.push_back(all);
        } else {
            std::fprintf(stderr, "aeskulap is not installed: the peer columns are left out\n");
        }
    }
    // After the columns above, whose places the ratios below count on.
    const std::size_t beforeColumn = columns.size();
    if (!before.empty()) {
        if (folderRun) {
            columns.push_back(
                MakeColumn("before, 1,000 files", {before, bigFolder.toStdString()}, Column::End::BrowserFilled));
        } else {
            columns.push_back(MakeColumn("before, one file", {before, first}));
            columns.push_back(MakeColumn("before, 80-slice folder", {before, folder.absolutePath().toStdString()}));
        }
    }

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (int c = firstCpu; c < firstCpu + 4; ++c)
        CPU_SET(c, &cpus);
    std::vector<pid_t> busy;
    if (loaded)
        for (int c = firstCpu; c < firstCpu + 4; ++c) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(c, &one);
            busy.push_back(Spawn({"sh", "-c", "while :; do :; done"}, &one));
        }

    // One launch of each before the rounds: first-run files written, caches warm.
    for (const Column& column : columns)
        Launch(screen, column, loaded ? &cpus : nullptr);

    const std::string loadBefore = bench::LoadAverage();
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < columns.size(); ++i) {
            Column& column = columns[(i + std::size_t(round)) % columns.size()];
            const Launched launched = Launch(screen, column, loaded ? &cpus : nullptr);
            if ((launched.mapped < 0 && column.end != Column::End::Exit) || launched.shown < 0)
                std::fprintf(stderr, "%s: %s in round %d\n", column.name.c_str(),
                             launched.mapped < 0 ? "no window" : "no end", round);
            column.mapped.push_back(launched.mapped);
            column.shown.push_back(launched.shown);
            for (const auto& [step, ms] : launched.steps)
                column.steps[step].push_back(ms);
        }
    for (pid_t pid : busy)
        Stop(pid);
    Stop(xvfb);
    QDir(home).removeRecursively();

    std::printf("%d rounds%s; 512 x 512 16-bit CT, %lld bytes a file; %d cores online; load %s before, %s after\n",
                rounds, loaded ? ", every program on 4 cores kept busy by 4 busy loops" : "",
                static_cast<long long>(QFileInfo(files.first()).size()), int(sysconf(_SC_NPROCESSORS_ONLN)),
                loadBefore.c_str(), bench::LoadAverage().c_str());
    std::printf("milliseconds from the launch (-1: did not happen):\n");
    for (const Column& column : columns) {
        if (column.end != Column::End::Exit)
            Print("window", column.name, column.mapped);
        Print(column.end == Column::End::Picture ? "picture" : "end", column.name, column.shown);
    }
    std::printf("per round:\n");
    if (folderRun) {
        Print("ratio", columns[0].name + " / bare", Ratios(columns[0].shown, columns[1].shown));
        Print("ratio", columns[2].name + " / bare", Ratios(columns[2].shown, columns[1].shown));
        Print("ratio", columns[0].name + " / floor", Ratios(columns[0].shown, columns[2].shown));
        if (!before.empty())
            Print("ratio", columns[beforeColumn].name + " / bare",
                  Ratios(columns[beforeColumn].shown, columns[1].shown));
    } else {
        const Column& floor = columns[0];
        std::vector<std::size_t> viewers{1, 2};
        if (!before.empty())
            viewers.insert(viewers.end(), {beforeColumn, beforeColumn + 1});
        for (std::size_t c : viewers) {
            Print("window/floor", columns[c].name, Ratios(columns[c].mapped, floor.mapped));
            Print("picture-floor", columns[c].name, Differences(columns[c].shown, floor.shown));
            // The peer's column of the same files: one file, then the 80.
            if (hasPeer)
                Print("picture/peer", columns[c].name, Ratios(columns[c].shown, columns[3 + (c - 1) % 2].shown));
        }
    }
    for (const Column& column : columns) {
        if (column.steps.empty())
            continue;
        // Steps in the order of their median time.
        std::vector<std::pair<double, std::string>> order;
        for (const auto& [step, values] : column.steps)
            order.emplace_back(bench::Median(values), step);
        std::sort(order.begin(), order.end());
        std::printf("start-up steps of %s (median ms from the launch, range):\n", column.name.c_str());
        for (const auto& [median, step] : order)
            Print("  step", step, column.steps.at(step));
    }
    return 0;
}
