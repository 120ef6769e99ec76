#pragma once
#include "app/frame/QuorvantisApp.h"

#include <QString>

// A CT file written into `folder` (created), answered with its path.
QString WriteCtInto(const QString& folder, const QString& name, int instance = 1);

// A first start as far as the databases go: no current and no recent one
// stored (earlier tests of this process may have stored some; empty counts
// as none).
void ForgetStoredDatabases();

// An application object whose exit runs before the test's checks of what
// is left on disk; the hooks that would show dialogs are answered.
struct ScopedApp {
    ScopedApp();
    ~ScopedApp();
    CQuorvantisApp app;
};
