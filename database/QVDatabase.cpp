#include "database/QVDatabase.h"

#include "database/DatabaseFilters.h"
#include "database/DatabaseSchema.h"
#include "database/DatabaseText.h"
#include "database/QVDatabaseState.h"
#include "database/SQLiteDB.h"
#include "foundation/DicomDateTime.h"
#include "foundation/StringUtils.h"
#include "platform/Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

using namespace qvdb;

CQVDatabase::CQVDatabase(QString path) : m_path(std::move(path))
{
    const QFileInfo info(m_path);
    m_storageFolder = QDir::cleanPath(info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                                      QStringLiteral(".qvstorage"));
    m_storageParts = m_storageFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

CQVDatabase::~CQVDatabase()
{
    std::lock_guard guard(m_stateGuard);
    m_states.clear();
}

CQVDatabase::ThreadState* CQVDatabase::State() const
{
    std::lock_guard guard(m_stateGuard);
    const auto id = std::this_thread::get_id();
    if (auto it = m_states.find(id); it != m_states.end())
        return it->second.get();
    if (!m_ready)
        return nullptr;
    std::unique_ptr<CSQLiteDB> db = CSQLiteDB::Open(m_path);
    if (!db)
        return nullptr;
    auto state = std::make_unique<ThreadState>();
    state->db = std::move(db);
    ThreadState* raw = state.get();
    m_states.emplace(id, std::move(state));
    return raw;
}

CSQLiteDB* CQVDatabase::GetConnection() const
{
    ThreadState* state = State();
    return state ? state->db.get() : nullptr;
}

bool CQVDatabase::HasConnection() const
{
    std::lock_guard guard(m_stateGuard);
    return m_ready;
}

bool CQVDatabase::InitDatabase()
{
    {
        std::lock_guard guard(m_stateGuard);
        m_ready = false;
        m_states.clear();
    }
    m_openFailure = {};
    if (m_path.isEmpty()) {
        m_openFailure = CheckDatabaseFile(m_path);
        return false;
    }

    // The file is judged before it is opened for writing: a file that is
    // not ours, or that SQLite finds damaged, is left exactly as it is.
    FileCheck check = CheckDatabaseFile(m_path);
    if (check.kind == FileKind::Missing)
        check = CreateDatabaseFile(m_path);
    if (check.kind != FileKind::Ours) {
        m_openFailure = check;
        return false;
    }

    std::unique_ptr<CSQLiteDB> opened = CSQLiteDB::Open(m_path);
    if (!opened) {
        m_openFailure.kind = FileKind::Unreadable;
        m_openFailure.reason = QStringLiteral("SQLite cannot open it");
        return false;
    }
    // Reading only; a journal of our own interrupted write is rolled back first.
    if (const QString damage = FindDamage(*opened); !damage.isEmpty()) {
        m_openFailure.kind = FileKind::Damaged;
        m_openFailure.reason = damage;
        return false;
    }
    CSQLiteDB* db = opened.get();
    {
        std::lock_guard guard(m_stateGuard);
        auto state = std::make_unique<ThreadState>();
        state->db = std::move(opened);
        m_states.emplace(std::this_thread::get_id(), std::move(state));
        m_ready = true;
    }

    // An older file gains what later versions added in one write
    // transaction: another process opening it meanwhile sees either the old
    // tables or all of them with their columns.
    int keywordsResult = ISQLiteDB::kOk;
    const ErrorCode schemaResult = RunInTransaction([&] {
        if (TableExists(QStringLiteral("DBProperties"))) {
            m_buildVersion = GetVersion();
        } else {
            using namespace schema;
            for (const char* statement :
                 {kDBProperties, kStudies, kStudiesUniqueIdIndex, kSeries, kImages, kSeriesStudyIdIndex,
                  kSeriesUniqueIdIndex, kImagesSeriesIdIndex, kImagesUniqueIdIndex, kKeywords}) {
                db->ExecuteLocked(QString::fromUtf8(statement), {});
            }
            keywordsResult = db->ExecuteLocked(QString::fromUtf8(schema::kStudiesKeywordsRel), {});
            m_buildVersion = GetVersion();
            if (m_buildVersion.isEmpty()) {
                m_buildVersion = ProgramVersion();
                SetVersion(m_buildVersion);
            }
        }

        db->ExecuteLocked(QString::fromUtf8(schema::kAnnotations), {});
        db->ExecuteLocked(QString::fromUtf8(schema::kAnnotationsFilePathIndex), {});
        db->ExecuteLocked(QString::fromUtf8(schema::kStatusTypes), {});

        bool hasStatusId = false;
        db->Execute(QStringLiteral("PRAGMA table_info(studies)"), [&](const SQLiteRow& row) {
            if (CellText(row, 1) == QLatin1String("statusId"))
                hasStatusId = true;
            return ISQLiteDB::kOk;
        });
        if (!hasStatusId)
            db->Execute(QString::fromUtf8(schema::kAddStatusIdColumn), {});
        // An older file of ours, recognised by its tables, now says so itself.
        if (!check.stamped)
            db->Execute(QStringLiteral("PRAGMA application_id = %1").arg(qint64(schema::kApplicationId)), {});
    });
    // A file that cannot take a write (read-only media) still opens when its
    // tables are there.
    if (schemaResult != ISQLiteDB::kOk && !TableExists(QStringLiteral("studies")))
        keywordsResult = schemaResult;
    SeedStatusTypes();

    if (keywordsResult != ISQLiteDB::kOk) {
        std::lock_guard guard(m_stateGuard);
        m_ready = false;
        m_states.clear();
        m_openFailure.kind = FileKind::Unreadable;
        m_openFailure.reason = CSQLiteDB::ResultText(keywordsResult);
        return false;
    }
    return true;
}

void CQVDatabase::SeedStatusTypes()
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return;
    RunInTransaction([&] {
        const int64_t count = db->QueryInt64(QStringLiteral("SELECT COUNT(*) FROM status_types"));
        if (count != 0)
            return;
        int order = 0;
        for (const auto& status : schema::kDefaultStatuses) {
            db->Query(QString::fromUtf8(schema::kInsertStatusType), {}, QString::fromUtf16(status.name),
                      static_cast<int>(status.color), order++);
        }
    });
}

bool CQVDatabase::TableExists(const QString& table) const
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return false;
    bool found = false;
    db->Query(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = \"table\" AND name = ?"),
        [&](const SQLiteRow& row) {
            if (!row.empty())
                found = true;
            return ISQLiteDB::kOk;
        },
        table);
    return found;
}

bool CQVDatabase::CheckIfQuorvantisDatabaseFile(const QString& path)
{
    return CheckDatabaseFile(path).kind == FileKind::Ours;
}

QString CQVDatabase::GetVersion() const
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return {};
    QString version;
    db->Query(
        QStringLiteral("\nSELECT DBPropValue FROM DBProperties WHERE DBPropId == ?\n"),
        [&](const SQLiteRow& row) {
            version = CellText(row, 0);
            return ISQLiteDB::kOk;
        },
        QStringLiteral("Build Version"));
    return version;
}

void CQVDatabase::SetVersion(const QString& version)
{
    CSQLiteDB* db = GetConnection();
    if (!db)
        return;
    db->Query(QStringLiteral("\nINSERT OR REPLACE INTO DBProperties ( DBPropId, DBPropValue) VALUES ( ?, ?)\n"), {},
              QStringLiteral("Build Version"), version);
}

CQVDatabase::ErrorCode CQVDatabase::RunInTransaction(const std::function<void()>& body)
{
    ThreadState* state = State();
    if (!state)
        return ISQLiteDB::kError;
    CSQLiteDB* db = state->db.get();

    if (db->IsInTransaction()) {
        // Joins the open transaction; its owner commits or rolls back.
        db->BeginTransaction();
        try {
            body();
        } catch (...) {
            db->NoteFailure(ISQLiteDB::kAbort);
            db->EndTransaction();
            throw;
        }
        const ErrorCode failure = db->TransactionError();
        db->EndTransaction();
        return failure;
    }

    const ErrorCode begun = db->BeginTransaction();
    if (begun != ISQLiteDB::kOk)
        return begun;

    auto abandon = [&] {
        db->Rollback();
        // Copies made for the rolled-back rows are not wanted.
        for (const QString& file : state->created)
            QFile::remove(file);
        state->created.clear();
        StrikeCopyLines(state->copyLines);
        state->pendingDeletes.clear();
    };

    try {
        body();
    } catch (...) {
        abandon();
        throw;
    }
    ErrorCode result = db->TransactionError();
    if (result == ISQLiteDB::kOk) {
        result = db->EndTransaction();
        if (result == ISQLiteDB::kOk) {
            state->created.clear();
            StrikeCopyLines(state->copyLines);
            // Files of deleted rows go only now that their rows are gone for good.
            std::vector<QString> doomed;
            doomed.swap(state->pendingDeletes);
            for (const QString& file : doomed)
                RemoveStorageFile(file);
            return ISQLiteDB::kOk;
        }
    }
    abandon();
    return result;
}

int64_t CQVDatabase::ParseDateTime(const QString& text)
{
    return ::ParseDateTime(text);
}

QString CQVDatabase::ProgramVersion()
{
    QStringList parts = QString::fromLatin1(QV_VERSION_STRING).split(QLatin1Char('.'));
    while (parts.size() < 4)
        parts.append(QStringLiteral("0"));
    for (QString& p : parts)
        p = QString::number(p.toUInt());
    return parts.mid(0, 4).join(QLatin1Char('.'));
}

QStringList CQVDatabase::StudyRecord::SearchedTexts() const
{
    return {patientName,
            patientID,
            DisplayDate(patientBirthDate, false),
            description,
            studyExamID,
            modality,
            QString::number(images),
            DisplayDate(timeDate, false),
            DisplayStudyTime(timeDate),
            DisplayDate(timeDateAdded, true),
            DisplayTime(timeDateAdded, true),
            DisplayDate(timeDateOpened, true),
            DisplayTime(timeDateOpened, true),
            referringPhysician,
            performingPhysician,
            readingPhysician,
            institution,
            accessionNumber};
}

bool CQVDatabase::StudyRecord::Matches(const QString& text) const
{
    if (text.isEmpty())
        return false;
    const QStringList texts = SearchedTexts();
    return std::any_of(texts.begin(), texts.end(), [&](const QString& field) { return FindNoCase(field, text) >= 0; });
}
