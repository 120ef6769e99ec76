#pragma once
// Runs a program to its end, started by hand so that the peak resident memory
// of that run alone is known (through qv_peak_run, see PeakRun.cpp).

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

#include <cstdint>

struct MeasuredRun {
    int exitCode = -1;           // -1: ended by a signal, or not started
    std::int64_t peakBytes = -1; // -1: not known
};

// Standard output goes to the file `output` (created or truncated); standard
// error goes there too when `errorsToo`, else where this process's goes.
MeasuredRun RunMeasured(const QByteArray& program, const QStringList& arguments, const QProcessEnvironment& environment,
                        const QByteArray& output = "/dev/null", bool errorsToo = true);
