#pragma once
// The splash window lives in a module of its own ("quorvantis-splash.so"),
// which maps Qt's window layer but none of the viewer's other libraries. The
// program's main() opens it when a start will show the splash, makes the
// application object and shows the window there, and only then loads the
// viewer module (about 20 ms of libraries on this class of machine): the
// user sees the program start that much sooner. The viewer's start-up then
// adopts the window shown.
#include <QString>

// Bumped whenever this table changes shape.
inline constexpr int kSplashModuleVersion = 1;

struct SplashModuleApi {
    int version;
    // The process's application object, named and versioned as the program;
    // the viewer's start takes it over (QCoreApplication::instance()) and
    // deletes it. Qt keeps `argc` by reference: it must outlive the object,
    // as main()'s own does.
    void (*makeApplication)(int& argc, char** argv);
    // Shows the splash centred on the primary screen, with the version and
    // the first status line, and paints it before answering. Nothing when it
    // is shown already or its picture is missing.
    void (*show)();
    // The status line; nothing without a window.
    void (*setStatus)(const QString& text);
    // Ends the window; nothing without one.
    void (*close)();
};

// The module's table; null, with `error` saying why, when it cannot be
// loaded (said once on standard error as well): the start then shows no
// splash. UI thread only, as the window is.
const SplashModuleApi* LoadSplashModule(QString* error = nullptr);
