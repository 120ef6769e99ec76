/*
 * Builds the partial-failure text; an empty last error takes the shorter format, so no dangling
 * error label is shown.
 */
#include "export/ExportTexts.h"

#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"

QString PartialFailureText(int failed, int attempted, const QString& lastError)
{
    if (lastError.isEmpty())
        return FormatString(LoadResString(kPartlyFailedId), failed, attempted);
    return FormatString(LoadResString(kPartlyFailedWithErrorId), failed, attempted, lastError);
}
