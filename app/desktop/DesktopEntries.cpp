#include "app/desktop/DesktopEntries.h"

#include "platform/DefaultViewer.h"

#include <QFile>

namespace {

// What the program opens besides DICOM files: the pictures it reads.
const char* const kPictureTypes[] = {"image/bmp",  "image/gif", "image/jpeg", "image/png",
                                     "image/tiff", "image/wmf", "image/emf"};

// The program part of an Exec line. GIO looks the program up before it
// expands the field codes, so a path holding a '%' (written "%%") is never
// found; such a path is handed to env(1) as its first argument instead, which
// still starts it without a shell.
QString ExecProgram(const QString& executable)
{
    const QString argument = desktop::ExecArgument(executable);
    return executable.contains(QLatin1Char('%')) ? QStringLiteral("env ") + argument : argument;
}

} // namespace

namespace desktop {

QString ExecArgument(const QString& path)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (QChar c : path)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString argument;
    if (needsQuotes) {
        argument = QStringLiteral("\"");
        for (QChar c : path) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                argument += QLatin1Char('\\');
            argument += c;
        }
        argument += QLatin1Char('"');
    } else {
        argument = path;
    }
    // The string escape of the file comes on top of the quoting rule; then
    // a literal '%' is doubled so that it is not read as a field code.
    argument.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    argument.replace(QLatin1String("%"), QLatin1String("%%"));
    return argument;
}

QString DocumentEntryText(const QString& executable)
{
    QString mimeTypes = QStringLiteral("application/dicom;application/zip;") + QLatin1String(kDmzMimeType) +
                        QStringLiteral(";inode/directory;");
    for (const char* type : kPictureTypes)
        mimeTypes += QLatin1String(type) + QLatin1Char(';');
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=Quorvantis DICOM Viewer\n"
                          "GenericName=DICOM Viewer\n"
                          "Comment=View DICOM images, series and studies\n"
                          "Exec=%1 %F\n"
                          "Icon=quorvantis\n"
                          "Terminal=false\n"
                          "Categories=Science;MedicalSoftware;\n"
                          "Keywords=DICOM;medical;imaging;\n"
                          "MimeType=%2\n")
        .arg(ExecProgram(executable), mimeTypes);
}

QString UrlEntryText(const QString& executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=Quorvantis DICOM Viewer\n"
                          "Exec=%1 %u\n"
                          "Icon=quorvantis\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "MimeType=x-scheme-handler/quorvantis;\n")
        .arg(ExecProgram(executable));
}

QString MimePackageText()
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                          "  <mime-type type=\"application/dicom\">\n"
                          "    <glob pattern=\"*.dcm30\"/>\n"
                          "  </mime-type>\n"
                          "  <mime-type type=\"%1\">\n"
                          "    <comment>DICOM ZIP archive</comment>\n"
                          "    <sub-class-of type=\"application/zip\"/>\n"
                          "    <glob pattern=\"*.dmz\"/>\n"
                          "  </mime-type>\n"
                          "</mime-info>\n")
        .arg(QLatin1String(kDmzMimeType));
}

static QByteArray ReadDesktopFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString ExecLineOf(const QString& desktopFile)
{
    bool inEntry = false;
    for (const QString& raw : QString::fromUtf8(ReadDesktopFile(desktopFile)).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Exec")) &&
                 line.mid(4).trimmed().startsWith(QLatin1Char('=')))
            return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    }
    return {};
}

} // namespace desktop
