#include "app/UnattendedStart.h"
#include "foundation/LoadableModule.h"
#include "foundation/SystemLibrary.h"
#include "objects/DataDictionary.h"
#include "objects/DataDictionaryInstall.h"
#include "platform/StartupTrace.h"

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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Quorvantis %s\n", QV_VERSION_STRING);
            return 0;
        }
    }
    // DCMTK's dictionary, filled on a thread while the rest starts; set up
    // here while this is the process's only thread.
    const std::jthread dictionaryTable = InstallDataDictionary();

    if (const std::optional<int> status = RunWithoutViewer(argc, argv)) {
        // The run has written, closed and reported everything, and its
        // settings are saved: the process ends without taking down every
        // library's global objects one by one (the DICOM dictionary alone
        // holds thousands of entries). Only the standard streams still hold
        // bytes.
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

    QString error;
    const auto viewer =
        reinterpret_cast<ViewerMain>(LoadModuleEntry("quorvantis-viewer.so", "QuorvantisViewerMain", &error));
    if (!viewer) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    // Qt finds the configuration made; it never reads it while it is made.
    fonts.join();
    TraceStartupStep("viewer loaded");
    return viewer(argc, argv);
}
