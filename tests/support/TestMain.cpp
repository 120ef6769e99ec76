// Shared main of every test executable: runs without a display, and gives the
// process its own HOME and XDG folders so no test reads or writes the user's.
// Built twice: with QV_TEST_WIDGETS for suites that make widgets (a
// QApplication), without it for the headless suites (a QGuiApplication).
#include "tests/support/TestEnvironment.h"

#ifdef QV_TEST_DATA_DICTIONARY
#include "objects/DataDictionaryInstall.h"
#endif

#ifdef QV_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

std::string g_home;

bool g_ownsHome = true;

// Qt's offscreen screen is 800x600 by default, smaller than the windows the
// tests make: a product timer that fits a window to its screen would then
// shrink it at some point during the test, and what the test checks would
// depend on how fast the machine reached the check. The first screen is larger
// than any test window; a small second screen, to its right, is where a test
// puts a window that must be fitted.
std::string OffscreenPlatform()
{
    const std::string config = g_home + "/offscreen.json";
    std::ofstream(config) << R"({"screens": [
  {"name": "Large", "x": 0, "y": 0, "width": 3840, "height": 2160, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
  {"name": "Small", "x": 3840, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
]})";
    return "offscreen:configfile=" + config;
}

void MakeIsolatedEnvironment()
{
    // A helper process started by a test shares its parent's folders (and so
    // its runtime folder and the locks in it), as two processes of one user do.
    if (const char* inherited = std::getenv("QV_TEST_HOME"); inherited && *inherited) {
        g_home = inherited;
        g_ownsHome = false;
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    g_home = pattern;
    auto sub = [](const char* name) {
        const std::string p = g_home + "/" + name;
        std::filesystem::create_directories(p);
        ::chmod(p.c_str(), 0700);
        return p;
    };
    ::setenv("HOME", g_home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", sub(".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", sub(".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", sub(".cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", sub("runtime").c_str(), 1);
    sub("Documents");
    ::setenv("XDG_DOCUMENTS_DIR", (g_home + "/Documents").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", OffscreenPlatform().c_str(), 1);
    // No session bus of the user's: desktop services answer "not available".
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void RemoveIsolatedEnvironment()
{
    if (!g_home.empty() && g_ownsHome) {
        std::error_code ec;
        std::filesystem::remove_all(g_home, ec);
    }
}

} // namespace

QString TestHomeFolder()
{
    return QString::fromStdString(g_home);
}

void InstallOtherDicomViewerEntry()
{
    const std::string folder = g_home + "/.local/share/applications";
    std::filesystem::create_directories(folder);
    // The higher InitialPreference wins xdg-mime's fallback over our entry,
    // which has none; a default set in mimeapps.list still comes first.
    std::ofstream(folder + "/other-dicom-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Other viewer\nExec=/bin/true %F\n"
           "MimeType=application/dicom;\nInitialPreference=1\n";
}

int main(int argc, char** argv)
{
#ifdef QV_TEST_DATA_DICTIONARY
    // As the program has it: DCMTK's dictionary from the compiled table, set
    // up while the process has one thread.
    InstallDataDictionary();
#endif
    MakeIsolatedEnvironment();
    std::atexit(RemoveIsolatedEnvironment);
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    TestApplication::setApplicationName(QStringLiteral("Quorvantis"));
    const int rc = RUN_ALL_TESTS();
    return rc;
}
