#pragma once
// The study-status exchange file ("statuses.json"): the status types of a
// database with their colours, written for another database to import.
#include "database/QVDatabase.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The file text: four-space indents, keys in ascending order, colours as
// "b", "g", "r" of 0..255, no line end after the closing brace.
QByteArray StatusTypesJson(const std::vector<CQVDatabase::StatusType>& types);

// Larger files are refused unread.
inline constexpr qint64 kMaxStatusFileBytes = 10485760;

// Reads the file and adds its status types to the database. Replace mode
// first deletes every type (studies lose their status); add mode skips names
// the database already has (exact comparison). A colour member that is
// missing or not an integer counts as 200; each is clamped to 0..255. False,
// with nothing changed, when the file is missing, empty, larger than
// kMaxStatusFileBytes, not a plain file, not JSON or has no "statusTypes"
// array. The whole import is one transaction: false, with nothing changed,
// also when any of its writes fails.
bool ImportStatusTypesFile(CQVDatabase& database, const QString& path, bool replace);

// The sort order a new status type gets: one above the highest in use (0
// for none), so that no two types share a place.
int NextStatusSortOrder(const std::vector<CQVDatabase::StatusType>& types);
