// Annotations kept per image file, and the study statuses.
#include "database/QVDatabase.h"

#include "database/DatabaseSchema.h"
#include "database/DatabaseText.h"
#include "database/SQLiteDB.h"

using namespace qvdb;

namespace {

// Rows belong to a file by path alone; the SOP instance UID is stored but not used to find them.
constexpr char kDeleteAnnotationsOfPath[] = "\nDELETE FROM annotations WHERE file_path = ?\n";

// The 21 placeholders are filled by position, so a new column needs the same place here and in the
// argument list of WriteAnnotations.
constexpr char kInsertAnnotation[] = "\nINSERT INTO annotations (sop_instance_uid, file_path, frame_number, type,\n"
                                     "  box_xmin, box_ymin, box_xmax, box_ymax,\n"
                                     "  color, thickness, opacity, name, comment,\n"
                                     "  info_box_xmin, info_box_ymin, info_box_xmax, info_box_ymax,\n"
                                     "  info_box_pt_x, info_box_pt_y, info_box_pt_set, data)\n"
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n";

// LoadAnnotationRecords reads these 19 columns by index: box is 2 to 5, info box 11 to 14, data
// 18. Inserting a column in the middle shifts every index after it. Sorting by id within a frame
// gives the annotations a stable order.
constexpr char kSelectAnnotations[] = "\nSELECT frame_number, type,\n"
                                      "  box_xmin, box_ymin, box_xmax, box_ymax,\n"
                                      "  color, thickness, opacity, name, comment,\n"
                                      "  info_box_xmin, info_box_ymin, info_box_xmax, info_box_ymax,\n"
                                      "  info_box_pt_x, info_box_pt_y, info_box_pt_set, data\n"
                                      "FROM annotations WHERE file_path = ?\n"
                                      "ORDER BY frame_number, id\n";

// Strict number reading: a stored value that is not a number (only possible in
// a file written by something else) rejects its whole row.
bool ReadInt(const QString& text, int64_t& out)
{
    bool ok = false;
    // Spaces around the number are accepted, but empty text or "12.5" fails, leaving out at 0 and
    // the result false.
    out = text.trimmed().toLongLong(&ok);
    return ok;
}

bool ReadFloat(const QString& text, float& out)
{
    bool ok = false;
    out = text.trimmed().toFloat(&ok);
    return ok;
}

} // namespace

namespace {

// Replaces all rows of one file by deleting and then inserting. It opens no transaction itself;
// both callers wrap it in one, so that the old rows aren't removed separately from the writing of
// the new ones.
void WriteAnnotations(CSQLiteDB* db, const CQVDatabase::AnnotationSave& save)
{
    db->Query(QString::fromUtf8(kDeleteAnnotationsOfPath), {}, save.filePath);
    for (const CQVDatabase::AnnotationRecord& a : save.annotations) {
        // The colour is bound as a signed int, so values with the top bit set are stored negative:
        // 0xFF0000FF becomes -16776961. Loading casts back to uint32_t and gets the same bits.
        db->Query(QString::fromUtf8(kInsertAnnotation), {}, save.sopInstanceUid, save.filePath,
                  static_cast<int>(a.frameNumber), a.type, a.box[0], a.box[1], a.box[2], a.box[3],
                  static_cast<int>(a.color), a.thickness, a.opacity, a.name, a.comment, a.infoBox[0], a.infoBox[1],
                  a.infoBox[2], a.infoBox[3], a.infoBoxPoint[0], a.infoBoxPoint[1], a.infoBoxPointSet ? 1 : 0, a.data);
    }
}

} // namespace

// Does nothing without a connection or with an empty path. An empty annotation list is still
// written, since that is how a file's last annotation gets removed.
void CQVDatabase::SaveAnnotationRecords(const QString& filePath, const QString& sopInstanceUid,
                                        const std::vector<AnnotationRecord>& annotations)
{
    CSQLiteDB* db = GetConnection();
    if (!db || filePath.isEmpty())
        return;
    // Taken before the transaction starts and released only after RunInTransaction has returned,
    // so another holder of this mutex can't run in between.
    std::lock_guard guard(m_importMutex);
    RunInTransaction([&] { WriteAnnotations(db, AnnotationSave{filePath, sopInstanceUid, annotations}); });
}

void CQVDatabase::SaveAnnotationRecordsBatch(const std::vector<AnnotationSave>& saves)
{
    CSQLiteDB* db = GetConnection();
    if (!db || saves.empty())
        return;
    std::lock_guard guard(m_importMutex);
    // One transaction covers all files, which avoids a commit per file. Entries with an empty path
    // are passed over without stopping the rest.
    RunInTransaction([&] {
        for (const AnnotationSave& save : saves) {
            if (!save.filePath.isEmpty())
                WriteAnnotations(db, save);
        }
    });
}

// Returns an empty list when there is no connection, no path or no stored row; callers can't tell
// these apart.
std::vector<CQVDatabase::AnnotationRecord> CQVDatabase::LoadAnnotationRecords(const QString& filePath) const
{
    std::vector<AnnotationRecord> out;
    CSQLiteDB* db = GetConnection();
    if (!db || filePath.isEmpty())
        return out;
    db->Query(
        QString::fromUtf8(kSelectAnnotations),
        [&](const SQLiteRow& row) {
            AnnotationRecord a;
            int64_t frame = 0, type = 0, color = 0, opacity = 0, pointSet = 0;
            // The && chain stops at the first bad cell, and ok stays false through the later
            // groups. The values read so far are then partial, so nothing may use them before the
            // check below.
            bool ok = ReadInt(CellText(row, 0), frame) && ReadInt(CellText(row, 1), type);
            for (int i = 0; i < 4; ++i)
                ok = ok && ReadFloat(CellText(row, 2 + i), a.box[i]);
            ok = ok && ReadInt(CellText(row, 6), color) && ReadFloat(CellText(row, 7), a.thickness) &&
                 ReadInt(CellText(row, 8), opacity);
            for (int i = 0; i < 4; ++i)
                ok = ok && ReadFloat(CellText(row, 11 + i), a.infoBox[i]);
            ok = ok && ReadFloat(CellText(row, 15), a.infoBoxPoint[0]) &&
                 ReadFloat(CellText(row, 16), a.infoBoxPoint[1]) && ReadInt(CellText(row, 17), pointSet);
            // A negative frame is refused too, as the unsigned cast would make it a huge frame
            // number. Returning kOk rather than an error lets the query go on to the next row.
            if (!ok || frame < 0)
                return ISQLiteDB::kOk; // skipped whole, never half-made
            a.frameNumber = static_cast<uint32_t>(frame);
            a.type = static_cast<int>(type);
            // Undoes the signed storage: -16776961 read as 64 bits is cut to the low 32 and gives
            // 0xFF0000FF again.
            a.color = static_cast<uint32_t>(color);
            a.opacity = static_cast<int>(opacity);
            a.name = CellText(row, 9);
            a.comment = CellText(row, 10);
            a.infoBoxPointSet = pointSet != 0;
            a.data = CellText(row, 18);
            out.push_back(std::move(a));
            return ISQLiteDB::kOk;
        },
        filePath);
    return out;
}

// Clears the annotations of every file, not just one, and reports no result.
void CQVDatabase::DeleteAllAnnotations()
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return;
    RunInTransaction([&] { db->Query(QStringLiteral("\nDELETE FROM annotations\n"), {}); });
}

std::vector<CQVDatabase::StatusType> CQVDatabase::GetStatusTypes() const
{
    std::vector<StatusType> out;
    CSQLiteDB* db = GetConnection();
    if (!db)
        return out;
    // Types sharing a sortOrder fall back to id, so the list order doesn't change between calls.
    db->Query(QStringLiteral("SELECT id, name, color, sortOrder FROM status_types ORDER BY sortOrder, id"),
              [&](const SQLiteRow& row) {
                  StatusType s;
                  s.id = static_cast<int>(ToInt64(CellText(row, 0)));
                  s.name = CellText(row, 1);
                  s.color = static_cast<uint32_t>(ToInt64(CellText(row, 2)));
                  s.sortOrder = static_cast<int>(ToInt64(CellText(row, 3)));
                  out.push_back(std::move(s));
                  return ISQLiteDB::kOk;
              });
    return out;
}

// Returns the id of the new row, or -1 when there is no connection or the insert doesn't finish
// with kDone.
int64_t CQVDatabase::AddStatusType(const QString& name, uint32_t color, int sortOrder)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return -1;
    if (db->Query(QString::fromUtf8(schema::kInsertStatusType), {}, name, static_cast<int>(color), sortOrder) !=
        ISQLiteDB::kDone)
        return -1;
    return db->GetLastInsertId(QStringLiteral("status_types"));
}

// True means that the statement ran to its end, not that a type with this id existed.
bool CQVDatabase::UpdateStatusType(int id, const QString& name, uint32_t color, int sortOrder)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return false;
    return db->Query(QStringLiteral("UPDATE status_types SET name = ?, color = ?, sortOrder = ? WHERE id = ?"), {},
                     name, static_cast<int>(color), sortOrder, id) == ISQLiteDB::kDone;
}

bool CQVDatabase::DeleteStatusType(int id)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return false;
    // The studies lose the status together with its removal, or neither happens.
    return RunInTransaction([&] {
               // Studies go back to 0, the value for no status, before the type's row is removed,
               // so no study is left pointing at a deleted id.
               db->Query(QStringLiteral("UPDATE studies SET statusId = 0 WHERE statusId = ?"), {}, id);
               db->Query(QStringLiteral("DELETE FROM status_types WHERE id = ?"), {}, id);
           }) == ISQLiteDB::kOk;
}

// Gives all listed studies the same status in one transaction. The status id isn't checked against
// status_types, so 0 can be passed to clear it. An empty list runs no update.
bool CQVDatabase::UpdateStudyStatus(const std::vector<int64_t>& studyIds, int statusId)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return false;
    return RunInTransaction([&] {
               for (const int64_t id : studyIds) {
                   // int64_t is long on some platforms and long long on others; the cast hands
                   // Query the same type everywhere.
                   db->Query(QStringLiteral("UPDATE studies SET statusId = ? WHERE id = ?"), {}, statusId,
                             static_cast<long long>(id));
               }
           }) == ISQLiteDB::kOk;
}
