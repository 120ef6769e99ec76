#include "app/start/EarlyStart.h"
#include "app/start/SplashModule.h"
#include "app/start/UnattendedStart.h"
#include "foundation/AsideFiles.h"
#include "foundation/LoadableModule.h"
#include "foundation/SystemLibrary.h"
#include "objects/DataDictionary.h"
#include "objects/DataDictionaryInstall.h"
#include "platform/FreedMemory.h"
#include "platform/SessionBus.h"
#include "platform/StartupTrace.h"
#include "platform/Version.h"

#include <QString>

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The viewer is a module of its own (quorvantis-viewer.so): an unattended run
// maps none of the window layer's libraries, which would cost it more than
// its work.
using ViewerMain = int (*)(int argc, char** argv);

} // namespace

int main(int argc, char** argv)
{
    TraceStartupStep("main");
    // Before any large block is freed: a viewer that receives and reads files on many threads all day gives
    // back what they freed, rather than keep a burst's worth in every thread's arena.
    BoundFreedMemoryKept();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Quorvantis %s\n", QV_VERSION_STRING);
            return 0;
        }
    }
    // Before the first thread: it sets an environment variable.
    SessionBus::KeepSessionBusFromAutolaunching();
    // DCMTK's dictionary, filled on a thread while the rest starts; set up
    // here while this is the process's only thread.
    const std::jthread dictionaryTable = InstallDataDictionary();

    if (const std::optional<int> status = RunWithoutViewer(argc, argv)) {
        // The run has written, closed and reported everything, and its
        // settings are saved: the process ends without taking down every
        // library's global objects one by one (the DICOM dictionary alone
        // holds thousands of entries). Only the standard streams still hold
        // bytes, and the journals of its writes still name the folder of
        // each (removed here, as an ordinary end would).
        EndProcessJournals();
        std::fflush(nullptr);
        std::_Exit(*status);
    }

    // While the module loads: the DICOM dictionary the first file waits for
    // (read here when the user's own dictionary files replace the compiled
    // one) and the font configuration the first window waits for (both
    // process-wide, in shared libraries the viewer uses as they are).
    const std::jthread dictionary = PreloadDataDictionary();
    // fontconfig is opened here, not linked: only a viewer start needs it.
    // Opened before the module (the loader takes one opening at a time, and
    // the module's libraries need it anyway), built while the module loads.
    // Missing, Qt opens and builds it itself.
    decltype(&FcInit) initFonts = nullptr;
    SystemLibrary("libfontconfig.so.1").Resolve("FcInit", initFonts);
    std::jthread fonts([initFonts] {
        if (initFonts)
            initFonts();
    });

    // The splash shown before the viewer module loads, when this start shows
    // one: the window layer's own libraries, the application object and the
    // window, while the rest of the viewer is not mapped yet. The viewer takes
    // the application object and the window over. Whether it shows is
    // decided (the settings read, a running instance asked) while the
    // module loads; every viewer start maps its libraries anyway.
    bool early = false;
    {
        std::jthread decide([&early, argc, argv] { early = ShowsSplashEarly(argc, argv); });
        const SplashModuleApi* splash = LoadSplashModule();
        decide.join();
        if (splash && early) {
            fonts.join();
            splash->makeApplication(argc, argv);
            splash->show();
            TraceStartupStep("splash shown early");
        }
    }

    QString error;
    const auto viewer =
        reinterpret_cast<ViewerMain>(LoadModuleEntry("quorvantis-viewer.so", "QuorvantisViewerMain", &error));
    if (!viewer) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    // Qt finds the configuration made; it never reads it while it is made.
    if (fonts.joinable())
        fonts.join();
    TraceStartupStep("viewer loaded");
    return viewer(argc, argv);
}
