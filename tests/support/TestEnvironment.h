#pragma once
#include <QString>

// The temporary folder that replaces HOME for this test process; the XDG
// folders lie under it. Removed when the process ends.
QString TestHomeFolder();
