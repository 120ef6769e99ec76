#pragma once
// A day kept in the user's profile (top level, "%Y%m%d" text) and the test
// whether enough days have passed since it (update checks, reminders).

#include <QString>

#include <cstdint>

// True when nothing valid is stored under `key`, or when at least `days`
// whole days lie between the stored day and today (local calendar). A day in
// the future gives false.
bool IsProfileDateOlderThan(const QString& key, std::uint16_t days);
// Stores today's local date under `key`; true when written.
bool WriteProfileDateToday(const QString& key);
