#pragma once
// Where the running instance of this user and display listens, and whether
// one does: Qt Core and the system only, so that the program's main() can ask
// before it loads the window layer.
#include <QString>

// The display this start shows on, as a name part ("none" without one).
QString InstanceDisplayName();

// Full path of the local socket for this user and display, in the user's
// private runtime folder (made when missing).
QString InstanceSocketPath();

// Whether something accepts connections on `path` now. A refused or missing
// socket (an instance that ended or died) answers false; so does any other
// failure to connect.
bool InstanceAnswers(const QString& path);
