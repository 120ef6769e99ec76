/*
 * Registers the object as Qt's handler for "file" URLs and replaces the handler query, then
 * withdraws both on destruction.
 */
#include "tests/support/UrlCatcher.h"

#include "platform/DesktopShell.h"

#include <QDesktopServices>

CUrlCatcher::CUrlCatcher()
{
    // Qt finds the slot by this name at run time, so renaming it would still compile.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    // A desktop with another program for every type.
    DesktopShell::SetHandlerQuery(
        [](const QString&, DesktopShell::HandlerAnswer done) { done(QStringLiteral("other.desktop")); });
}

CUrlCatcher::~CUrlCatcher()
{
    DesktopShell::SetHandlerQuery({});
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}
