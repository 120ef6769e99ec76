/*
 * Sets up real SQLite databases on disk and reads back what the database code left there, in rows
 * and in files. A test usually creates an OpenDatabase, which makes its own folder and an
 * initialised database, then passes the result of MakeStudy to AddStudy. Scalar and Count look
 * into the tables with plain SQL, while StoredCopies and ReadFile look at the disk.
 */
#pragma once
// Shared helpers of the database tests: a fresh folder per test and small
// files to import.

#include "database/QVDatabase.h"
#include "database/SQLiteDB.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

inline QString FreshFolder()
{
    // One counter serves the whole process, threads included, but each process starts again at
    // case-0.
    static std::atomic<int> counter{0};
    const QString path = TestHomeFolder() + QStringLiteral("/case-%1").arg(counter++);
    QDir().mkpath(path);
    return path;
}

// Returns void because ASSERT_TRUE needs that; a failure ends this function only, and the caller
// goes on.
inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The copies in a storage folder, relative to it, sorted.
inline QStringList StoredCopies(const QString& storage)
{
    QStringList copies;
    QDirIterator it(storage, {QStringLiteral("image-*.dcm")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        copies << QDir(storage).relativeFilePath(it.next());
    copies.sort();
    return copies;
}

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    // A missing file and an empty one both give an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One value of the first row of a statement, as text.
inline QString Scalar(CSQLiteDB* db, const QString& sql)
{
    // Stays empty when the statement gives no row, which Count turns into 0.
    QString value;
    db->Query(sql, [&](const SQLiteRow& row) {
        value = CellText(row, 0);
        return ISQLiteDB::kOk;
    });
    return value;
}

inline int64_t Count(CQVDatabase& db, const char* table)
{
    // The table name is put into the text because SQL cannot bind names as parameters.
    return Scalar(db.GetConnection(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).toLongLong();
}

struct OpenDatabase {
    // Must stay declared before db, since members are initialised in this order and the database
    // path is built from it.
    QString folder;
    std::unique_ptr<CQVDatabase> db;

    explicit OpenDatabase(const QString& name = QStringLiteral("Clinic.qvdb"))
        : folder(FreshFolder()), db(std::make_unique<CQVDatabase>(folder + QLatin1Char('/') + name))
    {
        EXPECT_TRUE(db->InitDatabase());
    }
};

// A study of n small files (contents differ so sizes can be checked) under folder.
inline CQVDatabase::ImportStudy MakeStudy(const QString& folder, const QString& uid,
                                          std::initializer_list<const char*> modalities, int filesPerSeries)
{
    CQVDatabase::ImportStudy study;
    study.patientName = QStringLiteral("Doe^Jane");
    study.patientID = QStringLiteral("P1");
    study.patientBirthDate = QStringLiteral("19800101");
    study.uid = uid;
    study.studyID = QStringLiteral("S1");
    study.date = QStringLiteral("20240102");
    study.time = QStringLiteral("093000.5");
    int s = 0;
    for (const char* modality : modalities) {
        CQVDatabase::ImportSeries series;
        // Study "s.1" gets series "s.1.0" with object "s.1.0.0"; UIDs count from 0, series and
        // instance numbers from 1.
        series.uid = uid + QStringLiteral(".%1").arg(s);
        series.seriesNumber = s + 1;
        series.modality = QString::fromLatin1(modality);
        series.date = study.date;
        for (int i = 0; i < filesPerSeries; ++i) {
            CQVDatabase::ImportObject object;
            object.path = folder + QStringLiteral("/%1/s%2/i%3.dcm").arg(uid).arg(s).arg(i);
            object.sopInstanceUid = series.uid + QStringLiteral(".%1").arg(i);
            object.instanceNumber = i + 1;
            object.frames = 1;
            // Sizes are 100, 101 and so on. The content is not DICOM, so the descriptions come
            // from the structures alone.
            WriteFile(object.path, QByteArray(100 + i, 'x'));
            series.objects.push_back(object);
        }
        study.series.push_back(series);
        ++s;
    }
    return study;
}
