#pragma once
// Checks that a TCP connection to a node can be made before an association
// is attempted, so an unreachable node or a cancel ends the attempt within
// about five seconds instead of the toolkit's own time-outs.

#include "foundation/TestGate.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <chrono>
#include <cstdint>

// How long the probe waits for an answer in all, and how often it looks at the cancel flag.
inline constexpr std::chrono::milliseconds kProbeTimeout{5000};
inline constexpr std::chrono::milliseconds kProbeStep{100};

// Whether a connection to host:port can be made. Every address the name resolves to is tried at once
// (a name that resolves to ::1 first and to 127.0.0.1 second reaches a peer listening on the latter only);
// the first connection made wins. A set cancel flag ends the wait within one step. When the answer is
// false and `failure` is given, it receives "cannot connect to host:port: <cause>".
bool ProbeTcpConnection(QStringView host, std::uint16_t port, const std::atomic<bool>* cancel,
                        QString* failure = nullptr);
// The same for a list of numeric addresses, tried as the addresses of one name would be (tests build
// lists here that no name resolves to on every machine).
bool ProbeTcpAddresses(const QStringList& numericAddresses, std::uint16_t port, const std::atomic<bool>* cancel,
                       QString* failure = nullptr);

// Passed by the probing thread each time its wait looks at the cancel flag,
// before it looks; a test meets a wait under way here.
CTestGate& ProbeWaitGate();
