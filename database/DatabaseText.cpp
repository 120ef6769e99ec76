/*
 * Reads numbers from database text, ignoring surrounding blanks; text without a number gives 0.
 */
#include "database/DatabaseText.h"

namespace qvdb {

int64_t ToInt64(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+'))
        negative = t[i++] == u'-';
    int64_t value = 0;
    // Stops at the first non-digit: "-12ab" gives -12.
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i)
        value = value * 10 + (t[i].unicode() - u'0');
    return negative ? -value : value;
}

double ToDouble(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // Trailing text spoils the whole value: "1.5mm" gives 0.
    return ok ? v : 0.0;
}

} // namespace qvdb
