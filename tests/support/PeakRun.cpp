// qv_peak_run REPORT PROGRAM [ARGUMENT...]: runs PROGRAM to its end with this
// process's environment and writes the peak resident memory of that run
// alone, in KiB, to the file REPORT; exits as PROGRAM did (a signal that
// ended it ends this process too).
//
// Why a launcher: when a process execs, Linux keeps the resident size of the
// image it leaves as a floor of that process's peak, and a child forked from
// a test or benchmark that holds hundreds of MiB starts with all of it
// resident. Forked from this small process instead, the program's peak is
// its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: qv_peak_run REPORT PROGRAM [ARGUMENT...]\n", stderr);
        return 125;
    }
    const pid_t child = ::fork();
    if (child < 0)
        return 126;
    if (child == 0) {
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR)
            return 126;
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr || std::fprintf(report, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(report) != 0)
        return 126;
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
