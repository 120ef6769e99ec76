/*
 * Converts between Qt strings and the toolkit's conditions, whose text is UTF-8 in both
 * directions, so a message with non-ASCII letters comes back unchanged.
 */
#include "dicom/network/RequestResult.h"

#include "foundation/StringUtils.h"

OFCondition MakeIllegalParameter(const QString& text)
{
    // Same module and code as the toolkit's EC_IllegalParameter.
    return OFCondition(0, 1, OF_error, ToUtf8(text).c_str());
}

OFCondition MakePeerStatusCondition(const QString& text)
{
    return OFCondition(kPeerStatusModule, 1, OF_error, ToUtf8(text).c_str());
}

QString ConditionText(const OFCondition& condition)
{
    return FromUtf8(condition.text());
}
