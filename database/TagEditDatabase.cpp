/*
 * Serves tag editing from the database: file paths are turned into study ids, and a tree of
 * rewritten files into the study records that replace the old rows.
 */
#include "database/TagEditDatabase.h"

#include "database/QVDatabase.h"
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "model/DicomStudy.h"

#include <set>

std::vector<std::int64_t> CTagEditDatabase::FindStudiesOfFiles(const std::vector<QString>& paths)
{
    // Several files can belong to one study; the set keeps each id once and returns them in
    // ascending order.
    std::set<std::int64_t> ids;
    if (!m_database.HasConnection())
        return {};
    for (const QString& path : paths) {
        // Asked with the path relative to the storage folder first, then whole.
        if (const std::int64_t id = m_database.GetStudyFromImagePath(path); id >= 0)
            ids.insert(id);
    }
    return {ids.begin(), ids.end()};
}

std::vector<QString> CTagEditDatabase::GetStudiesFilePaths(const std::vector<std::int64_t>& studyIds)
{
    return m_database.GetStudiesFilePaths(studyIds);
}

bool CTagEditDatabase::ReplaceStudies(const std::vector<std::int64_t>& studyIds, CDicomContainer& tree)
{
    // Each study is read together with its patient, and all go to the database in one call.
    std::vector<CQVDatabase::ImportStudy> studies;
    for (const auto& patient : tree.GetPatients()) {
        for (const auto& study : patient->GetStudies())
            studies.push_back(CQVDatabase::ReadImportStudy(*patient, *study));
    }
    return m_database.ReplaceStudies(studyIds, studies) == ISQLiteDB::kOk;
}
