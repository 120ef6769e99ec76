// The order of the steps of a start-up, as the real program reports them
// with its start-up trace on: a viewer start opening a file, and an
// unattended run, which builds no window.
#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Step name to its time stamp; a step written twice keeps its first time.
std::map<std::string, double> Steps(const QString& trace)
{
    std::map<std::string, double> steps;
    static const QRegularExpression line(QStringLiteral("^qv\\.startup: ([0-9.]+) (.+)$"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(trace); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        steps.emplace(match.captured(2).toStdString(), match.captured(1).toDouble());
    }
    return steps;
}

// Starts the program with the trace on; returns its standard error once all
// `lastSteps` were written (then ends it) or, without any, once the program
// ended by itself.
QString TraceOfRun(const QStringList& arguments, const std::vector<const char*>& lastSteps)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qv.startup.info=true"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(QV_APP_EXECUTABLE), arguments);
    QString trace;
    const auto allWritten = [&] {
        if (lastSteps.empty())
            return false;
        for (const char* step : lastSteps)
            if (!trace.contains(QStringLiteral(" ") + QLatin1String(step) + QLatin1Char('\n')))
                return false;
        return true;
    };
    for (int waited = 0; waited < 120000 && !allWritten(); waited += 50) {
        if (child.waitForFinished(50)) {
            trace += QString::fromLocal8Bit(child.readAllStandardError());
            break;
        }
        trace += QString::fromLocal8Bit(child.readAllStandardError());
    }
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    return trace;
}

// Standard output of `program` run with `arguments`; empty when it could not run.
QString OutputOf(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

} // namespace

TEST(StartupOrder, StepsComeInTheirOrderAndBatchRunsBuildNoWindow)
{
    const QString in = NewTestFolder(QStringLiteral("order-in"));
    ASSERT_TRUE(QFile::copy(CorpusFile(QStringLiteral("CT_small.dcm")), in + QStringLiteral("ct.dcm")));
    const QString out = NewTestFolder(QStringLiteral("order-out"));

    struct Case {
        const char* name;
        QStringList arguments;
        std::vector<const char*> lastSteps;
        std::vector<const char*> order; // each step after the one before it
        // Steps that come after another one but not in the chain: the first
        // image may show before the load has filled the browser.
        std::vector<std::pair<const char*, const char*>> after;
        std::vector<const char*> absent;
    };
    const Case cases[] = {
        {"viewer opening a file",
         {in + QStringLiteral("ct.dcm")},
         {"browser filled", "first image painted", "default-viewer check"},
         {"main", "application object", "environment installed", "settings read", "single instance",
          "codecs registered", "recent files and databases", "window constructed", "window shown", "import started",
          "import finished", "browser filled"},
         // The desktop queries behind the default-viewer question wait for the first picture.
         // The splash shows before the viewer module loads, its application object first.
         {{"first image painted", "import started"},
          {"default-viewer check", "first image painted"},
          {"splash shown early", "application object"},
          {"viewer loaded", "splash shown early"}},
         {}},
        {"viewer opening nothing",
         {},
         {"window shown", "default-viewer check"},
         {"main", "application object", "window constructed", "window shown", "default-viewer check"},
         {},
         {"import started"}},
        {"unattended anonymize",
         {"-anonymize", "-in", in, "-out", out},
         {},
         {"main", "application object", "environment installed", "settings read"},
         {},
         {"window constructed", "window shown", "import started", "first image painted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString trace = TraceOfRun(c.arguments, c.lastSteps);
        const std::map<std::string, double> steps = Steps(trace);
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            ASSERT_TRUE(steps.count(c.order[i])) << c.order[i] << " missing in:\n" << trace.toStdString();
            if (i > 0)
                EXPECT_LE(steps.at(c.order[i - 1]), steps.at(c.order[i])) << c.order[i - 1] << " / " << c.order[i];
        }
        for (const auto& [step, before] : c.after) {
            ASSERT_TRUE(steps.count(step)) << step << " missing in:\n" << trace.toStdString();
            EXPECT_LE(steps.at(before), steps.at(step)) << before << " / " << step;
        }
        for (const char* step : c.absent)
            EXPECT_FALSE(steps.count(step)) << step;
    }
}

// An unattended run that draws no picture starts without the viewer module
// and without any library of the window layer: the program itself links
// none, and the run's trace shows no module loaded.
TEST(StartupOrder, UnattendedRunsLoadNoWindowLayer)
{
    QProcess loader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    loader.setProcessEnvironment(environment);
    loader.start(QStringLiteral(QV_APP_EXECUTABLE), {});
    ASSERT_TRUE(loader.waitForFinished(60000));
    const QString libraries = QString::fromLocal8Bit(loader.readAllStandardOutput());
    ASSERT_TRUE(libraries.contains(QLatin1String("libQt6Core"))) << libraries.toStdString();
    for (const char* windowLayer : {"libQt6Widgets", "libQt6OpenGLWidgets", "libQt6PrintSupport", "quorvantis-viewer"})
        EXPECT_FALSE(libraries.contains(QLatin1String(windowLayer))) << windowLayer;
    // Nor anything that decodes or draws: the runs it starts take files as they are.
    for (const char* drawing : {"libQt6Gui", "libQt6Svg", "libopencv_core", "libdcmimgle", "libdcmsr", "libdcmjpeg"})
        EXPECT_FALSE(libraries.contains(QLatin1String(drawing))) << drawing;

    const QString in = NewTestFolder(QStringLiteral("layer-in"));
    ASSERT_TRUE(QFile::copy(CorpusFile(QStringLiteral("CT_small.dcm")), in + QStringLiteral("ct.dcm")));
    const QString trace = TraceOfRun({"-anonymize", "-in", in, "-out", NewTestFolder(QStringLiteral("layer-out"))}, {});
    const std::map<std::string, double> steps = Steps(trace);
    EXPECT_TRUE(steps.count("settings read")) << trace.toStdString();
    EXPECT_FALSE(steps.count("viewer loaded")) << trace.toStdString();
}

// Libraries that only a few calls need are opened by those calls: libcurl
// (HTTP requests), libsecret (passwords) and libzip (archives) are mapped
// neither by the program nor by the viewer module, and the program does not
// link fontconfig (its font thread opens it for the viewer).
TEST(StartupOrder, RarelyUsedLibrariesAreOpenedOnFirstUse)
{
    const QString program = QStringLiteral(QV_APP_EXECUTABLE);
    const QString module = QStringLiteral(QV_VIEWER_MODULE);
    for (const QString& file : {program, module}) {
        SCOPED_TRACE(file.toStdString());
        const QString mapped = OutputOf(QStringLiteral("ldd"), {file});
        ASSERT_TRUE(mapped.contains(QLatin1String("libQt6Core"))) << mapped.toStdString();
        for (const char* library : {"libcurl", "libsecret", "libzip"})
            EXPECT_FALSE(mapped.contains(QLatin1String(library))) << library;
    }
    const QString linked = OutputOf(QStringLiteral("readelf"), {QStringLiteral("-d"), program});
    ASSERT_TRUE(linked.contains(QLatin1String("(NEEDED)"))) << linked.toStdString();
    EXPECT_FALSE(linked.contains(QLatin1String("[libfontconfig"))) << linked.toStdString();
}
