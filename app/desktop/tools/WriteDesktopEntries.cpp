// Writes the desktop entries and the MIME package of an installation:
// qv_desktop_entries <installed executable> <output folder>
#include "app/desktop/DesktopEntries.h"
#include "platform/DefaultViewer.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

namespace {

// Replaces an existing file. The count written is compared with the UTF-8 length in bytes, which
// can exceed the number of characters.
bool Write(const QString& path, const QString& text)
{
    QFile file(path);
    const QByteArray data = text.toUtf8();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

// Exit code 2 means wrong arguments, 1 a file that could not be written, 0 success.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qv_desktop_entries <installed executable> <output folder>\n");
        return 2;
    }
    const QString executable = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    // Creates missing parent folders too. If it fails, opening the first file fails and reports
    // it.
    QDir().mkpath(folder);
    // Writing stops at the first failure; files already written stay.
    const bool ok =
        Write(folder + QLatin1Char('/') + QLatin1String(desktop::kDesktopEntryId),
              desktop::DocumentEntryText(executable)) &&
        Write(folder + QLatin1Char('/') + QLatin1String(desktop::kUrlEntryId), desktop::UrlEntryText(executable)) &&
        Write(folder + QLatin1Char('/') + QLatin1String(desktop::kMimePackageName), desktop::MimePackageText());
    return ok ? 0 : 1;
}
