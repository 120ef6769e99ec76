#include "database/DatabaseText.h"

#include <QDateTime>
#include <QTimeZone>

namespace qvdb {

namespace {

char16_t FoldAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

QDateTime Broken(int64_t seconds, bool local)
{
    return local ? QDateTime::fromSecsSinceEpoch(seconds) : QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

} // namespace

int FindAsciiNoCase(const QString& haystack, const QString& needle)
{
    const qsizetype n = needle.size();
    const qsizetype h = haystack.size();
    if (n == 0 || h == 0 || n > h)
        return -1;
    const char16_t* hs = reinterpret_cast<const char16_t*>(haystack.utf16());
    const char16_t* ns = reinterpret_cast<const char16_t*>(needle.utf16());
    for (qsizetype i = 0; i + n <= h; ++i) {
        qsizetype j = 0;
        while (j < n && FoldAscii(hs[i + j]) == FoldAscii(ns[j]))
            ++j;
        if (j == n)
            return static_cast<int>(i);
    }
    return -1;
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t ToInt64(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+'))
        negative = t[i++] == u'-';
    int64_t value = 0;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i)
        value = value * 10 + (t[i].unicode() - u'0');
    return negative ? -value : value;
}

double ToDouble(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

QString DisplayDate(int64_t seconds, bool local)
{
    if (seconds == 0)
        return {};
    const QDate date = Broken(seconds, local).date();
    if (!date.isValid() || date.year() == 0 || date.day() == 0)
        return {};
    return QStringLiteral("%1-%2-%3")
        .arg(date.day())
        .arg(QLatin1String(kMonthNames[date.month() - 1]))
        .arg(date.year());
}

QString DisplayTime(int64_t seconds, bool local)
{
    if (seconds == 0)
        return {};
    const QTime time = Broken(seconds, local).time();
    return QStringLiteral("%1:%2:%3")
        .arg(time.hour())
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'));
}

} // namespace qvdb
