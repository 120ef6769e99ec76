#pragma once
// Damaged copies of real files, made the same way on every run: the bytes of
// a file with one kind of damage a disk, a transfer or a hostile sender gives
// (bits flipped, a run overwritten, the end cut off, a length field changed,
// a stretch removed or repeated). A seed and an index name one mutant.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct Mutant {
    QByteArray bytes;
    QString how; // the damage, for messages
};

// The `index`-th mutant of `original` under `seed`; the same arguments give
// the same bytes on every run and machine.
Mutant MakeMutant(const QByteArray& original, std::uint64_t seed, std::uint64_t index);
