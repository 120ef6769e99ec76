/*
 * Reads text attributes from DICOM items and folds and compares text without regard to locale. The
 * caller fetches the code pages once with CodePages and hands them to Decoded for each tag, while
 * Plain ignores them and wraps PlainBytes.
 */
#include "model/TreeLevelText.h"

#include "model/SpecificCharacterSet.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <algorithm>

namespace treetext {

std::vector<int> CodePages(DcmItem* item)
{
    return GetCharsetCodePages(item);
}

QString Decoded(DcmItem* item, const DcmTagKey& tag, const std::vector<int>& codePages)
{
    return GetDecodedStringWithCodePages(item, tag, codePages);
}

std::string PlainBytes(DcmItem* item, const DcmTagKey& tag)
{
    if (!item)
        return {};
    OFString value;
    // Position 0 picks the first value of a multi-valued attribute. A failed lookup and an empty
    // value both end as an empty string.
    if (item->findAndGetOFString(tag, value, 0).bad())
        return {};
    return std::string(value.c_str(), value.length());
}

QString Plain(DcmItem* item, const DcmTagKey& tag)
{
    return QString::fromStdString(PlainBytes(item, tag));
}

QString FoldAsciiCase(const QString& text)
{
    QString folded = text;
    for (QChar& c : folded)
        if (c.unicode() >= u'A' && c.unicode() <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return folded;
}

int CompareOrdinal(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x != y)
            return x < y ? -1 : 1;
    }
    // "AB" and "ABC" agree over n = 2, so the sizes decide and the answer is -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace treetext
