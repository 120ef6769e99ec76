#include "export/ExportTexts.h"

#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"

QString ExportString(unsigned id)
{
    return ResourceText(id, QStringLiteral("String not found!!!"));
}

QString PartialFailureText(int failed, int attempted, const QString& lastError)
{
    if (lastError.isEmpty())
        return FormatString(ExportString(kPartlyFailedId), failed, attempted);
    return FormatString(ExportString(kPartlyFailedWithErrorId), failed, attempted, lastError);
}
