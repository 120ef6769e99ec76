// Import of a statuses file of 100,000 entries (about 7 MiB, under the 10 MiB
// cap) into a new database, against a bare reference that parses the same
// file with QJsonDocument and inserts the same rows with SQLite's C API in one
// transaction. The import runs on the window's thread, so its whole time is
// how long the window waits.
//
// Run: build/bench/bench_status_import --benchmark_repetitions=15
//      --benchmark_enable_random_interleaving=true

#include "database/QVDatabase.h"
#include "database/StatusTypesFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace {

constexpr int kEntries = 100000;

struct StatusFile {
    QTemporaryDir dir;
    QString path;

    StatusFile() : path(dir.path() + QStringLiteral("/statuses.json"))
    {
        // Written compactly, as another program may write it: the program's
        // own indented form of 100,000 entries would pass the size cap.
        QJsonArray list;
        for (int i = 0; i < kEntries; ++i) {
            const QJsonObject colour{{"b", i % 256}, {"g", (i / 256) % 256}, {"r", 200}};
            list.append(QJsonObject{{"color", colour}, {"name", QStringLiteral("Status %1").arg(i)}, {"sortOrder", i}});
        }
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonObject{{"statusTypes", list}, {"version", 1}}).toJson(QJsonDocument::Compact));
    }
};

StatusFile& File()
{
    static StatusFile file;
    return file;
}

QString NewDatabasePath()
{
    static std::atomic<int> counter{0};
    return File().dir.path() + QStringLiteral("/db%1.qvdb").arg(counter++);
}

void BM_ImportStatuses(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<CQVDatabase>(NewDatabasePath());
        db->InitDatabase();
        state.ResumeTiming();
        const bool imported = ImportStatusTypesFile(*db, File().path, false);
        state.PauseTiming();
        if (!imported || db->GetStatusTypes().size() != size_t(kEntries) + 8) {
            state.SkipWithError("import failed");
            break;
        }
        const QString path = db->GetPath();
        db.reset();
        QFile::remove(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportStatuses)->Unit(benchmark::kMillisecond);

void BM_BareParseAndInsert(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = NewDatabasePath();
        auto db = std::make_unique<CQVDatabase>(path);
        db->InitDatabase();
        db.reset();
        state.ResumeTiming();
        QFile file(File().path);
        file.open(QIODevice::ReadOnly);
        const QJsonArray list =
            QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("statusTypes")).toArray();
        sqlite3* raw = nullptr;
        sqlite3_open(path.toUtf8().constData(), &raw);
        sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO status_types (name, color, sortOrder) VALUES (?, ?, ?)", -1, &insert,
                           nullptr);
        int order = 8;
        for (const QJsonValue& element : list) {
            const QJsonObject entry = element.toObject();
            const QJsonObject colour = entry.value(QLatin1String("color")).toObject();
            const int color = colour.value(QLatin1String("r")).toInt() | colour.value(QLatin1String("g")).toInt() << 8 |
                              colour.value(QLatin1String("b")).toInt() << 16;
            const QByteArray name = entry.value(QLatin1String("name")).toString().toUtf8();
            sqlite3_bind_text(insert, 1, name.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, color);
            sqlite3_bind_int(insert, 3, order++);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        state.PauseTiming();
        QFile::remove(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareParseAndInsert)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
