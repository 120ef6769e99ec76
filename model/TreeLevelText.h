#pragma once
// Reading the text attributes of the tree levels from a dataset.
#include <QString>

#include <vector>

class DcmItem;
class DcmTagKey;

namespace treetext {

// Code pages of the item's Specific Character Set, read once per dataset.
std::vector<int> CodePages(DcmItem* item);
// Value decoded by the Specific Character Set ("^" of person names shown as
// blanks); empty when absent.
QString Decoded(DcmItem* item, const DcmTagKey& tag, const std::vector<int>& codePages);
// First value as 8-bit text without its padding blanks, read as UTF-8; empty when absent.
QString Plain(DcmItem* item, const DcmTagKey& tag);
std::string PlainBytes(DcmItem* item, const DcmTagKey& tag);

// A to Z become a to z; every other code unit stays.
QString FoldAsciiCase(const QString& text);
// Ordinal comparison by UTF-16 code unit, a proper prefix first.
int CompareOrdinal(const QString& a, const QString& b);

} // namespace treetext
