#pragma once
// Runs of a program to its end: with its exit code and standard error, or
// started by hand so that the peak resident memory of that run alone is known
// (through qv_peak_run, see PeakRun.cpp).

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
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

struct ProgramOutcome {
    int exitCode = -1; // -1: ended by a signal, not started, or killed at the deadline
    QString standardError;
};

// This process's environment, with no display asked for.
QProcessEnvironment OffscreenEnvironment();

// Runs a program to its end; a run still going after `timeoutMs` is killed.
ProgramOutcome RunToEnd(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                        int timeoutMs);
