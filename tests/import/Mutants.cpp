#include "Mutants.h"

#include <QtEndian>

#include <algorithm>

namespace {

// SplitMix64: small, fast and the same everywhere (std::uniform_int_distribution is not).
class Random
{
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, bound); 0 when bound is 0.
    qsizetype Below(qsizetype bound) { return bound > 0 ? qsizetype(Next() % std::uint64_t(bound)) : 0; }

private:
    std::uint64_t m_state;
};

// Where damage lands: most of it in the first kilobytes (the meta header and
// the attributes that say how to read the pixels), the rest anywhere.
qsizetype Offset(Random& random, qsizetype size)
{
    return random.Below(2) == 0 ? random.Below(std::min<qsizetype>(size, 2048)) : random.Below(size);
}

// The offsets of 32-bit and 16-bit value lengths of explicit-VR elements:
// after a two-letter VR of the short or the long form.
std::vector<std::pair<qsizetype, int>> LengthFields(const QByteArray& bytes)
{
    static const char* const kLong[] = {"OB", "OW", "OF", "SQ", "UT", "UN", "OD", "OL", "UC", "UR", "OV"};
    std::vector<std::pair<qsizetype, int>> fields;
    for (qsizetype i = 4; i + 8 <= bytes.size(); ++i) {
        const char a = bytes[i];
        const char b = bytes[i + 1];
        if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z')
            continue;
        const bool isLong =
            std::any_of(std::begin(kLong), std::end(kLong), [&](const char* vr) { return vr[0] == a && vr[1] == b; });
        if (isLong && bytes[i + 2] == 0 && bytes[i + 3] == 0)
            fields.push_back({i + 4, 4});
        else if (!isLong)
            fields.push_back({i + 2, 2});
    }
    return fields;
}

} // namespace

Mutant MakeMutant(const QByteArray& original, std::uint64_t seed, std::uint64_t index)
{
    Random random(seed * 0x100000001B3ull + index);
    Mutant m{original, QString()};
    QByteArray& bytes = m.bytes;
    if (bytes.size() < 16) {
        m.how = QStringLiteral("too short to damage");
        return m;
    }
    switch (random.Below(6)) {
    case 0: { // a few bits flipped
        const int flips = 1 + int(random.Below(8));
        for (int i = 0; i < flips; ++i)
            bytes[Offset(random, bytes.size())] ^= char(1 << random.Below(8));
        m.how = QStringLiteral("%1 bits flipped").arg(flips);
        break;
    }
    case 1: { // a run overwritten with random bytes
        const qsizetype at = Offset(random, bytes.size());
        const qsizetype length = std::min<qsizetype>(1 + random.Below(64), bytes.size() - at);
        for (qsizetype i = at; i < at + length; ++i)
            bytes[i] = char(random.Next());
        m.how = QStringLiteral("%1 bytes at %2 overwritten").arg(length).arg(at);
        break;
    }
    case 2: { // the end cut off
        const qsizetype keep = 132 + random.Below(bytes.size() - 132);
        bytes.truncate(keep);
        m.how = QStringLiteral("cut to %1 of %2 bytes").arg(keep).arg(original.size());
        break;
    }
    case 3: { // a value length changed: zero, odd, huge, or off by a little
        const auto fields = LengthFields(bytes);
        if (fields.empty()) {
            bytes[Offset(random, bytes.size())] ^= char(0xFF);
            m.how = QStringLiteral("a byte inverted");
            break;
        }
        const auto [at, width] = fields[std::size_t(random.Below(qsizetype(fields.size())))];
        const std::uint32_t old = width == 4 ? qFromLittleEndian<quint32>(bytes.constData() + at)
                                             : qFromLittleEndian<quint16>(bytes.constData() + at);
        const std::uint32_t values[] = {0u, old + 1, old + 2, old * 2 + 7, 0xFFFFFFF0u, old > 4 ? old - 4 : 3};
        const std::uint32_t value = values[random.Below(6)];
        if (width == 4)
            qToLittleEndian<quint32>(value, bytes.data() + at);
        else
            qToLittleEndian<quint16>(quint16(value), bytes.data() + at);
        m.how = QStringLiteral("length at %1 set to %2 (was %3)").arg(at).arg(value).arg(old);
        break;
    }
    case 4: { // a stretch removed
        const qsizetype at = Offset(random, bytes.size());
        const qsizetype length = std::min<qsizetype>(1 + random.Below(256), bytes.size() - at);
        bytes.remove(at, length);
        m.how = QStringLiteral("%1 bytes at %2 removed").arg(length).arg(at);
        break;
    }
    default: { // a stretch repeated
        const qsizetype at = Offset(random, bytes.size());
        const qsizetype length = std::min<qsizetype>(1 + random.Below(256), bytes.size() - at);
        bytes.insert(at, bytes.mid(at, length));
        m.how = QStringLiteral("%1 bytes at %2 repeated").arg(length).arg(at);
        break;
    }
    }
    return m;
}
