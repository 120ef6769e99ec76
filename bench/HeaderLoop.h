// The least a program does to read every header of a folder: DCMTK reads
// each file's header (values above 4 KiB left on disk, as the import does) on
// as many threads as the import's pool, and the datasets are kept until all
// are read. Shared by the bare header loop and the floor viewer's folder run.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Headers = std::vector<std::unique_ptr<DcmFileFormat>>;

inline std::vector<std::string> FilesOf(const std::string& folder)
{
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            paths.push_back(entry.path().string());
    return paths;
}

// One entry per path, null where the file did not read; `threads` 0: one
// thread a CPU.
inline Headers ReadHeaders(const std::vector<std::string>& paths, unsigned threads = 0)
{
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    Headers loaded(paths.size());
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
    return loaded;
}

inline std::size_t CountRead(const Headers& headers)
{
    return std::size_t(std::count_if(headers.begin(), headers.end(), [](const auto& file) { return file != nullptr; }));
}

} // namespace bench
