#include "tests/support/UrlCatcher.h"

#include <QDesktopServices>

CUrlCatcher::CUrlCatcher()
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
}

CUrlCatcher::~CUrlCatcher()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}
