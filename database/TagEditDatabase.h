#pragma once
// The local database as tag editing sees it: the studies that hold edited
// files are found and their rows replaced from the rewritten files.
#include "objects/TagEditing.h"

class CQVDatabase;

class CTagEditDatabase : public ITagEditDatabase
{
public:
    explicit CTagEditDatabase(CQVDatabase& database) : m_database(database) {}

    std::vector<std::int64_t> FindStudiesOfFiles(const std::vector<QString>& paths) override;
    std::vector<QString> GetStudiesFilePaths(const std::vector<std::int64_t>& studyIds) override;
    bool ReplaceStudies(const std::vector<std::int64_t>& studyIds, CDicomContainer& tree) override;

private:
    CQVDatabase& m_database;
};
