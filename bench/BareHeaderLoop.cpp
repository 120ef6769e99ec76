// The bare reference of opening a folder as a whole process: every header of
// the folder read as bench/HeaderLoop.h does, and the process ends.
//   bench_bare_header_loop FOLDER
#include "bench/HeaderLoop.h"

#include <dcmtk/oflog/oflog.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    const std::vector<std::string> paths = bench::FilesOf(argv[1]);
    const std::size_t read = bench::CountRead(bench::ReadHeaders(paths));
    std::printf("%zu of %zu files read\n", read, paths.size());
    return read == paths.size() ? 0 : 1;
}
