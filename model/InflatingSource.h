#pragma once

// The bytes of a deflated data set as the raw element walk reads them: the
// stream is inflated as the walk goes forward, and only a window of it is
// kept, so a value of gigabytes is skipped without being held. The walk reads
// forward from the start of the header it is at; earlier bytes are gone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct z_stream_s;

class InflatingSource
{
public:
    // The raw deflate stream (no zlib header, as the toolkit reads it) at
    // `from` of the file open at `fd`, which holds `fileBytes` bytes.
    InflatingSource(int fd, std::uint64_t from, std::uint64_t fileBytes);
    // The same from bytes in memory, which must outlive the source.
    InflatingSource(const std::uint8_t* bytes, std::size_t size);
    ~InflatingSource();
    InflatingSource(const InflatingSource&) = delete;
    InflatingSource& operator=(const InflatingSource&) = delete;

    // `count` bytes at `at` of the inflated stream; false when the stream
    // ends (or is broken) before them, or when `at` lies before the window.
    bool Read(std::uint64_t at, std::uint8_t* out, std::size_t count);
    // Inflates the rest of the stream without keeping it: its whole length,
    // `limit` when it inflates to more, or nothing when it is broken. Used on
    // a source of its own before the walk, which needs to know where the data
    // set ends.
    std::optional<std::uint64_t> InflatedSize(std::uint64_t limit);
    // Whether the stream's end was met (not only the end of its bytes).
    bool Complete() const { return m_complete; }

private:
    bool Inflate(std::uint64_t keepFrom);
    std::size_t Input(std::uint8_t* out, std::size_t count);

    std::unique_ptr<z_stream_s> m_zlib;
    bool m_ready = false;
    bool m_ended = false;
    bool m_broken = false;
    bool m_complete = false;
    // The compressed input: a descriptor, or bytes in memory.
    int m_fd = -1;
    std::uint64_t m_inputAt = 0;
    std::uint64_t m_inputEnd = 0;
    const std::uint8_t* m_memory = nullptr;
    std::vector<std::uint8_t> m_in;
    // The window of inflated bytes: [m_start, m_start + m_length).
    std::vector<std::uint8_t> m_out;
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
};
