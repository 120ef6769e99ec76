// The database view over 10,000 studies: the first fill of the study list
// (query, rows, sort) and a refill with nothing changed, each against a bare
// sqlite3 query of the same rows and columns in the same run; a search
// keystroke and a scrolled page. The study query, the first fill and the
// refill run after another connection committed a write that changed no
// shown value, so the file really is read again; the untouched refill shows
// what a refresh costs while nothing at all was written. With --stall it
// instead imports 1,000 studies on a background thread while the view is
// shown and reports the longest pause of the UI thread.
//
// Run: build/bench/bench_database_view --benchmark_repetitions=15
//        --benchmark_enable_random_interleaving=true
//      build/bench/bench_database_view --stall [runs]

#include "database/QVDatabase.h"
#include "database/ui/DatabaseLists.h"
#include "database/ui/DatabaseUiHost.h"
#include "database/ui/DatabaseView.h"
#include "settings/SettingsManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int kStudies = 10000;

CQVDatabase::ImportStudy MakeStudy(int n)
{
    CQVDatabase::ImportStudy study;
    study.patientName = QStringLiteral("Patient%1^Given").arg(n % 3000);
    study.patientID = QStringLiteral("ID%1").arg(n);
    study.patientBirthDate = QStringLiteral("19%1%2%3")
                                 .arg(30 + n % 60)
                                 .arg(1 + n % 9, 2, 10, QLatin1Char('0'))
                                 .arg(1 + n % 27, 2, 10, QLatin1Char('0'));
    study.uid = QStringLiteral("1.2.826.0.1.%1").arg(n);
    study.studyID = QString::number(n);
    study.date =
        QStringLiteral("2026%1%2").arg(1 + n % 12, 2, 10, QLatin1Char('0')).arg(1 + n % 28, 2, 10, QLatin1Char('0'));
    study.time = QStringLiteral("%1%2%3")
                     .arg(n % 24, 2, 10, QLatin1Char('0'))
                     .arg(n % 60, 2, 10, QLatin1Char('0'))
                     .arg(n % 59, 2, 10, QLatin1Char('0'));
    study.description = QStringLiteral("Study %1 of the benchmark").arg(n);
    study.referringPhysician = QStringLiteral("Dr^Refer%1").arg(n % 50);
    study.institution = QStringLiteral("Clinic %1").arg(n % 7);
    study.accessionNumber = QStringLiteral("A%1").arg(n);
    CQVDatabase::ImportSeries series;
    series.uid = study.uid + QStringLiteral(".1");
    series.seriesNumber = 1;
    series.modality = n % 3 ? QStringLiteral("CT") : QStringLiteral("MR");
    series.date = study.date;
    CQVDatabase::ImportObject object;
    object.path = QStringLiteral("/nonexistent/bench/%1.dcm").arg(n);
    object.sopInstanceUid = series.uid + QStringLiteral(".1");
    object.instanceNumber = 1;
    object.frames = 1;
    series.objects.push_back(object);
    study.series.push_back(series);
    return study;
}

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<CQVDatabase> db;

    Fixture()
    {
        db = std::make_shared<CQVDatabase>(dir.path() + QStringLiteral("/Bench.qvdb"));
        db->InitDatabase();
        db->RunInTransaction([this] {
            for (int n = 0; n < kStudies; ++n)
                db->AddStudy(MakeStudy(n), false);
        });
        GetDatabaseUiHost().currentDatabase = [this] { return db; };
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// The same rows and columns the study list reads, through the C interface.
void BM_BareQuery(benchmark::State& state)
{
    const QByteArray path = Shared().db->GetPath().toUtf8();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM studies", -1, &statement, nullptr);
        std::vector<std::vector<std::string>> rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            const int columns = sqlite3_column_count(statement);
            for (int c = 0; c < columns; ++c) {
                const unsigned char* text = sqlite3_column_text(statement, c);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        benchmark::DoNotOptimize(rows.size());
    }
    sqlite3_close(db);
}

// Another connection commits a write that leaves every shown value as it
// was, outside the timed part: the next query cannot know that nothing changed.
class OutsideWriter
{
public:
    OutsideWriter()
    {
        const QByteArray path = Shared().db->GetPath().toUtf8();
        sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(m_db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    }
    ~OutsideWriter() { sqlite3_close(m_db); }
    void Touch(benchmark::State& state)
    {
        state.PauseTiming();
        // SQLite skips a write that stores the same bytes, so a keyword comes and goes.
        if (sqlite3_exec(m_db, "INSERT INTO keywords(name) VALUES('bench'); DELETE FROM keywords WHERE name = 'bench'",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            state.SkipWithError(sqlite3_errmsg(m_db));
        state.ResumeTiming();
    }

private:
    sqlite3* m_db = nullptr;
};

// The study query alone, as the list's fills run it.
void BM_StudyQuery(benchmark::State& state)
{
    OutsideWriter writer;
    for (auto _ : state) {
        writer.Touch(state);
        benchmark::DoNotOptimize(Shared().db->GetStudies(QString(), 0, 0).size());
    }
}

void BM_FirstFill(benchmark::State& state)
{
    OutsideWriter writer;
    for (auto _ : state) {
        writer.Touch(state);
        CResponseStudyListDatabase list;
        list.resize(1200, 600);
        list.InitColumns();
        list.FillList(Shared().db->GetStudies(QString(), 0, 0), QString());
        benchmark::DoNotOptimize(list.RowModel()->rowCount());
    }
}

void BM_RefillUnchanged(benchmark::State& state)
{
    OutsideWriter writer;
    CResponseStudyListDatabase list;
    list.resize(1200, 600);
    list.InitColumns();
    list.FillList(Shared().db->GetStudies(QString(), 0, 0), QString());
    for (auto _ : state) {
        writer.Touch(state);
        list.FillList(Shared().db->GetStudies(QString(), 0, 0), QString());
        benchmark::DoNotOptimize(list.RowModel()->rowCount());
    }
}

// The refresh of a timer tick or the status line while nothing was written.
void BM_RefillUntouched(benchmark::State& state)
{
    CResponseStudyListDatabase list;
    list.resize(1200, 600);
    list.InitColumns();
    list.FillList(Shared().db->GetStudies(QString(), 0, 0), QString());
    for (auto _ : state) {
        list.FillList(Shared().db->GetStudies(QString(), 0, 0), QString());
        benchmark::DoNotOptimize(list.RowModel()->rowCount());
    }
}

void BM_SearchKeystroke(benchmark::State& state)
{
    Shared();
    CDatabaseView view;
    view.resize(1400, 900);
    view.show();
    view.RefreshStudies();
    QLineEdit* search = view.findChild<QLineEdit*>();
    int n = 0;
    for (auto _ : state) {
        // One more character, then back: both are keystrokes.
        search->setText((n++ % 2) ? QStringLiteral("Patient12") : QStringLiteral("Patient1"));
        QApplication::processEvents();
    }
}

void BM_ScrollPage(benchmark::State& state)
{
    Shared();
    CDatabaseView view;
    view.resize(1400, 900);
    view.show();
    view.RefreshStudies();
    QScrollBar* bar = view.StudyList()->verticalScrollBar();
    for (auto _ : state) {
        bar->setValue(bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep());
        // Painting into a picture: the offscreen platform skips paints of the screen.
        benchmark::DoNotOptimize(view.StudyList()->viewport()->grab().width());
    }
}

BENCHMARK(BM_BareQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StudyQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefillUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefillUntouched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMillisecond);

std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string a, b, c;
    file >> a >> b >> c;
    return a + " " + b + " " + c;
}

// 1,000 studies arrive one transaction each on another thread while the
// shown view refreshes on its timer; the longest gap between two ticks of a
// 1 ms timer on the UI thread is the longest stall a user would feel.
qint64 LongestStall()
{
    QTemporaryDir dir;
    auto db = std::make_shared<CQVDatabase>(dir.path() + QStringLiteral("/Stall.qvdb"));
    db->InitDatabase();
    GetDatabaseUiHost().currentDatabase = [db] { return db; };
    CDatabaseView view;
    view.resize(1400, 900);
    view.show();
    std::atomic<bool> done{false};
    std::thread import([&] {
        for (int n = 0; n < 1000; ++n) {
            db->AddStudy(MakeStudy(n), false);
            CDatabaseView::NotifyDatabaseChanged();
        }
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    while (!done)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    import.join();
    // The last refresh after the import.
    const qint64 end = clock.elapsed() + 1500;
    while (clock.elapsed() < end)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("import of 1000 studies: %lld ms, rows shown %d, longest UI stall %lld ms, load %s\n",
                (long long)clock.elapsed(), view.StudyList()->RowModel()->rowCount(), (long long)longest,
                LoadAverage().c_str());
    GetDatabaseUiHost() = DatabaseUiHost();
    return longest;
}

int RunStall(int runs)
{
    std::vector<qint64> stalls;
    for (int run = 0; run < runs; ++run)
        stalls.push_back(LongestStall());
    std::sort(stalls.begin(), stalls.end());
    std::printf("longest UI stall over %d imports: median %lld ms, range %lld-%lld ms\n", runs,
                (long long)stalls[stalls.size() / 2], (long long)stalls.front(), (long long)stalls.back());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    settings::GetSettingsManager().ResetToDefaults();
    if (argc > 1 && std::strcmp(argv[1], "--stall") == 0)
        return RunStall(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1);
    std::printf("load average before: %s\n", LoadAverage().c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}
