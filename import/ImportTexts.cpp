/*
 * Looks up an import notice by its id and fills in the path, plus the count for skipped entries.
 */
#include "import/ImportTexts.h"

#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"

QString ImportTextString(ImportText id)
{
    // Our own notice, not one of the table's texts.
    if (id == ImportText::EntriesSkipped)
        return QStringLiteral("%d entries of %s were not extracted: their names lead outside the archive's "
                              "folder or cannot be used as file names");
    // The other enumerators are resource ids themselves, so the cast suffices; EntriesSkipped is 0
    // and must return earlier.
    return LoadResString(static_cast<unsigned>(id));
}

QString FormatImportText(ImportText id, const QString& path, int count)
{
    const QString format = ImportTextString(id);
    // Arguments follow the placeholders' order: here %d precedes %s, so count comes first.
    if (id == ImportText::EntriesSkipped)
        return FormatString(format, count, path);
    return FormatString(format, path);
}
