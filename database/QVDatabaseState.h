#pragma once
// Per-thread state of a CQVDatabase (internal to the database library).

#include "database/QVDatabase.h"
#include "database/SQLiteDB.h"

#include <QHash>

#include <memory>
#include <unordered_map>
#include <vector>

struct CQVDatabase::ThreadState {
    std::unique_ptr<CSQLiteDB> db;
    // Storage copies made inside the running transaction: removed on rollback.
    std::vector<QString> created;
    // The lines of those copies in this process's journal of copies: struck
    // off once the transaction has ended (committed rows name the files,
    // rolled-back copies are gone).
    std::vector<QByteArray> copyLines;
    // Storage files of rows deleted inside the running transaction: removed
    // once it has committed.
    std::vector<QString> pendingDeletes;
    // Sizes of the files of the study this thread is importing; the totals
    // reuse them instead of asking the disk again moments later.
    std::unordered_map<QString, int64_t> importSizes;
    // Files the running import links where they lie (its rows name them).
    QStringList linkedFiles;
    // Copies into the storage folder that failed, until TakeCopyFailures.
    CQVDatabase::CopyFailures copyFailures;
    // The last answer of GetStudies on this thread's connection, with its
    // filter and the file's change stamp at the time it was read.
    struct StudyQuery {
        bool valid = false;
        QString modalities;
        StudyTimeRange range;
        CSQLiteDB::ChangeStamp stamp;
        std::vector<CQVDatabase::StudyRecord> rows;
    };
    StudyQuery lastStudies;
};
