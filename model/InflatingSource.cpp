/*
 * Serves random-looking but forward-moving reads from a raw deflate stream, taken from a
 * descriptor or from memory. Read and InflatedSize loop over Inflate, which refills the compressed
 * buffer through Input and appends output to the window. Stream positions count inflated bytes, so
 * dropping data from the window's front must advance m_start by the same amount. Once m_ended is
 * set, nothing more is inflated.
 */
#include "model/InflatingSource.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
constexpr std::size_t kInputChunk = 64 * 1024;
// The window: the longest header the walk reads is 12 bytes, so this only
// has to be large enough to inflate in useful steps.
constexpr std::size_t kWindow = 256 * 1024;
} // namespace

InflatingSource::InflatingSource(int fd, std::uint64_t from, std::uint64_t fileBytes)
    : m_zlib(std::make_unique<z_stream_s>()), m_fd(fd), m_inputAt(from), m_inputEnd(fileBytes), m_in(kInputChunk),
      m_out(kWindow)
{
    std::memset(m_zlib.get(), 0, sizeof(z_stream_s));
    // Negative window bits select raw deflate, without zlib header or checksum; the zeroed
    // structure gives zlib its default allocators.
    m_ready = inflateInit2(m_zlib.get(), -MAX_WBITS) == Z_OK;
    m_broken = !m_ready;
}

InflatingSource::InflatingSource(const std::uint8_t* bytes, std::size_t size)
    : m_zlib(std::make_unique<z_stream_s>()), m_inputEnd(size), m_memory(bytes), m_in(kInputChunk), m_out(kWindow)
{
    std::memset(m_zlib.get(), 0, sizeof(z_stream_s));
    m_ready = inflateInit2(m_zlib.get(), -MAX_WBITS) == Z_OK;
    m_broken = !m_ready;
}

InflatingSource::~InflatingSource()
{
    // Only a successful inflateInit2 leaves state for inflateEnd to release.
    if (m_ready)
        inflateEnd(m_zlib.get());
}

// Returns 0 both at the end of the input and on a read error, so Inflate ends the stream alike for
// either. A short read is fine: m_inputAt advances by what came.
std::size_t InflatingSource::Input(std::uint8_t* out, std::size_t count)
{
    count = std::size_t(std::min<std::uint64_t>(count, m_inputEnd - m_inputAt));
    if (count == 0)
        return 0;
    if (m_memory) {
        std::memcpy(out, m_memory + m_inputAt, count);
        m_inputAt += count;
        return count;
    }
    for (;;) {
        const ssize_t got = ::pread(m_fd, out, count, off_t(m_inputAt));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 0;
        m_inputAt += std::uint64_t(got);
        return std::size_t(got);
    }
}

bool InflatingSource::Inflate(std::uint64_t keepFrom)
{
    if (m_ended || !m_ready)
        return false;
    // Bytes before `keepFrom` are no longer wanted: make room by dropping them.
    if (m_length == m_out.size()) {
        // With a full window of 262144 bytes from 0, a 12-byte read at 262140 drops 262140 bytes
        // and moves the last 4 to the front.
        const std::uint64_t drop = keepFrom > m_start ? std::min<std::uint64_t>(keepFrom - m_start, m_length) : 0;
        if (drop == 0)
            return false;
        std::memmove(m_out.data(), m_out.data() + drop, m_length - std::size_t(drop));
        m_start += drop;
        m_length -= std::size_t(drop);
    }
    z_stream_s& z = *m_zlib;
    if (z.avail_in == 0) {
        const std::size_t got = Input(m_in.data(), m_in.size());
        if (got == 0) {
            // The compressed bytes end without the stream's end.
            m_ended = true;
            return false;
        }
        z.next_in = m_in.data();
        z.avail_in = uInt(got);
    }
    z.next_out = m_out.data() + m_length;
    z.avail_out = uInt(m_out.size() - m_length);
    const int status = inflate(&z, Z_NO_FLUSH);
    m_length = m_out.size() - z.avail_out;
    // Z_BUF_ERROR only means no progress was possible this time, so it does not break the stream.
    if (status == Z_STREAM_END) {
        m_ended = true;
        m_complete = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
        m_ended = true;
        m_broken = true;
    }
    // True even if the stream just ended or broke, as this step may have added bytes; the next
    // call returns false.
    return true;
}

bool InflatingSource::Read(std::uint64_t at, std::uint8_t* out, std::size_t count)
{
    if (at < m_start || count > m_out.size())
        return false;
    // Far ahead: what lies between is inflated and dropped, a window at a time.
    while (at + count > m_start + m_length) {
        // The whole window lies before the wanted bytes, so it is emptied without moving anything.
        if (at >= m_start + m_length && m_length == m_out.size()) {
            m_start += m_length;
            m_length = 0;
        }
        if (!Inflate(at))
            break;
    }
    if (at + count > m_start + m_length)
        return false;
    std::memcpy(out, m_out.data() + (at - m_start), count);
    return true;
}

std::optional<std::uint64_t> InflatingSource::InflatedSize(std::uint64_t limit)
{
    while (!m_ended && m_start + m_length < limit) {
        // Nothing is kept: the window is emptied whenever it is full.
        if (m_length == m_out.size()) {
            m_start += m_length;
            m_length = 0;
        }
        if (!Inflate(m_start + m_length))
            break;
    }
    // Input that merely runs out is not broken: the length reached is returned and Complete()
    // stays false.
    if (m_broken)
        return std::nullopt;
    // The last step can pass the limit, hence the cap.
    return std::min(m_start + m_length, limit);
}
