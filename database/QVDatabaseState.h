#pragma once
// Per-thread state of a CQVDatabase (internal to the database library).

#include "database/QVDatabase.h"
#include "database/SQLiteDB.h"

#include <memory>
#include <vector>

struct CQVDatabase::ThreadState {
    std::unique_ptr<CSQLiteDB> db;
    // Storage copies made inside the running transaction: removed on rollback.
    std::vector<QString> created;
    // Storage files of rows deleted inside the running transaction: removed
    // once it has committed.
    std::vector<QString> pendingDeletes;
};
