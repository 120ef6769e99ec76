#pragma once
// Spreads a list over n parallel workers in input order. The earlier chunks are
// the smaller ones: 10 items over 3 give 3, 3, 4; 7 over 4 give 1, 2, 2, 2;
// 2 over 5 give 1, 1; no items, or n = 0, give no chunk at all.

#include "dicom/network/RetriveEntry.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <vector>

template <class List> std::vector<List> SplitListIntoChunks(const List& items, std::int32_t n)
{
    // A negative count reads as a very large one, so it gives one item per chunk.
    const std::size_t total = static_cast<std::size_t>(items.size());
    const std::size_t count = std::min<std::size_t>(static_cast<std::uint32_t>(n), total);
    std::vector<List> chunks;
    chunks.reserve(count);
    std::size_t remaining = total;
    std::size_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t take = remaining / (count - i);
        chunks.emplace_back(items.begin() + next, items.begin() + next + take);
        next += take;
        remaining -= take;
    }
    return chunks;
}

inline std::vector<std::vector<RetriveEntry>> SplitIntoChunks(const std::vector<RetriveEntry>& entries, std::int32_t n)
{
    return SplitListIntoChunks(entries, n);
}

inline std::vector<QStringList> SplitFilesIntoChunks(const QStringList& files, std::int32_t n)
{
    return SplitListIntoChunks(files, n);
}
