/*
 * Supplies the import's messages, with built-in English behind the string table, and fills in the
 * path and count. FormatImportText takes its pattern from ImportTextString, so a text from the
 * table brings its own placeholders.
 */
#include "model/import/ImportTexts.h"

#include "foundation/StringUtils.h"
#include "platform/Resources.h"

namespace {
QString English(ImportText id)
{
    switch (id) {
    case ImportText::NoImagesFound: return QStringLiteral("No DICOM images found in %s");
    case ImportText::CouldNotOpen: return QStringLiteral("Could not open file %s");
    case ImportText::NoSeriesDescription: return QStringLiteral("No series description");
    case ImportText::ReadingFiles: return QStringLiteral("Reading files...");
    case ImportText::ScanningFolder: return QStringLiteral("Scanning folder...");
    case ImportText::ExtractingArchive: return QStringLiteral("Extracting archive...");
    case ImportText::EntriesSkipped:
        return QStringLiteral("%d entries of %s were not extracted: their names lead outside the archive's "
                              "folder or cannot be used as file names");
    }
    return {};
}
} // namespace

QString ImportTextString(ImportText id)
{
    // The other values double as string table ids; this one is 0 and goes straight to the English
    // text without a lookup.
    if (id != ImportText::EntriesSkipped)
        if (auto text = ResourceStore::String(static_cast<unsigned>(id)))
            return *text;
    return English(id);
}

QString FormatImportText(ImportText id, const QString& path, int count)
{
    const QString format = ImportTextString(id);
    // This pattern takes the count before the path. For the other texts the count is ignored.
    if (id == ImportText::EntriesSkipped)
        return FormatString(format, count, path);
    return FormatString(format, path);
}
