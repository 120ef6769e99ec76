#pragma once
// The process-wide hooks through which a lower layer reaches a service of a
// layer above it (a dialog, the windows, the settings), by name. A library
// declares each hook beside the storage it defines, with a test of whether
// something is installed in it; the start-up test lists the hooks still
// empty, so a hook nobody installs, which switches its feature off without a
// word, shows up by name.
//
// Only hooks whose empty state switches something off are declared here;
// seams that tests replace and that have a working default are not.
#include <QStringList>

#include <functional>

class HookRegistry
{
public:
    // `installed` answers, on the UI thread, whether the hook holds a service
    // now. Declaring a name twice keeps the later test.
    static void Declare(const QString& name, std::function<bool()> installed);
    // Every declared name, sorted.
    static QStringList Declared();
    // The declared hooks that hold nothing now, sorted.
    static QStringList Empty();
};

// Declares a hook at namespace scope, in the file that defines its storage,
// so the declaration is linked wherever the hook is.
struct HookDeclaration {
    HookDeclaration(const char* name, std::function<bool()> installed);
};
