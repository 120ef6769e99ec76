#pragma once
#include <QString>

// The temporary folder that replaces HOME for this test process; the XDG
// folders lie under it. Removed when the process ends. A helper process that a
// test starts with QV_TEST_HOME set to this folder shares it instead.
QString TestHomeFolder();
