// The bare reference of opening a folder as a whole process: DCMTK reads the
// header of every file of the folder (values above 4 KiB left on disk, as the
// import does) on as many threads as the import's pool, keeps the datasets
// until all are read, and ends.
//   bench_bare_header_loop FOLDER
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file())
            paths.push_back(entry.path().string());
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<DcmFileFormat>> loaded(paths.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < paths.size(); i = next++) {
                auto file = std::make_unique<DcmFileFormat>();
                if (file->loadFile(OFFilename(paths[i].c_str()), EXS_Unknown, EGL_withoutGL, 4096, ERM_autoDetect)
                        .good())
                    loaded[i] = std::move(file);
            }
        });
    for (auto& thread : pool)
        thread.join();
    std::size_t read = 0;
    for (const auto& file : loaded)
        read += file != nullptr;
    std::printf("%zu of %zu files read\n", read, paths.size());
    return read == paths.size() ? 0 : 1;
}
