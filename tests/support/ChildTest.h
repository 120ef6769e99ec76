#pragma once
// Tests that need a process of their own (resource limits, what happens at
// exit) run part of this test binary as a child.
#include <QList>
#include <QPair>
#include <QString>

#include <utility>

// Runs the tests that `filter` selects in a child process of this binary,
// which shares this process's folders; `environment` adds variables. Answers
// its exit code (-1 when it did not end within two minutes) and its output.
std::pair<int, QString> RunTestInChild(const QString& filter, const QList<QPair<QString, QString>>& environment);
