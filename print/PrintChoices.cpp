/*
 * Keeps the fixed table of page grids, built on first use, and small stateless functions around
 * it. FindPrintLayout and PrintLayoutAt share the table's order, so an index from one is valid for
 * the other. The page-number functions unpack one integer into a header and a footer switch and
 * pack it again.
 */
#include "print/PrintChoices.h"

#include "foundation/ResourceText.h"
#include "resources/ResourceIds.h"

const std::vector<PrintLayout>& PrintLayouts()
{
    // A layout's position is its index, so putting one in the middle shifts the index of those
    // after it.
    static const std::vector<PrintLayout> layouts = {
        {1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {4, 2}, {4, 3}, {4, 4},
        {4, 5}, {4, 6}, {4, 7}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {6, 3}, {6, 4}, {6, 5}, {6, 6}};
    return layouts;
}

QString PrintLayoutText(const PrintLayout& layout)
{
    return QStringLiteral("%1x%2 (%3 per pages)")
        .arg(layout.rows)
        .arg(layout.columns)
        .arg(layout.rows * layout.columns);
}

int FindPrintLayout(std::uint16_t rows, std::uint16_t columns)
{
    const auto& layouts = PrintLayouts();
    for (std::size_t i = 0; i < layouts.size(); ++i)
        if (layouts[i].rows == rows && layouts[i].columns == columns)
            return int(i);
    return -1;
}

PrintLayout PrintLayoutAt(int index)
{
    const auto& layouts = PrintLayouts();
    if (index < 0 || std::size_t(index) >= layouts.size())
        return {};
    return layouts[std::size_t(index)];
}

QString PrintSourceText(int target)
{
    static constexpr unsigned ids[kPrintSourceCount] = {IDS_CINE_CURRENT_IMAGE, IDS_CINE_CURRENT_SERIES,
                                                        IDS_CINE_CURRENT_STUDY, IDS_CINE_CURRENT_PATIENT};
    if (target < 0 || target >= kPrintSourceCount)
        return {};
    return LoadResString(ids[target]);
}

bool PageNumberInHeader(std::int32_t pageNumber)
{
    return pageNumber == 1 || pageNumber == 2;
}

bool PageNumberInFooter(std::int32_t pageNumber)
{
    return pageNumber == 0 || pageNumber == 2;
}

std::int32_t PageNumberFrom(bool header, bool footer)
{
    if (header && footer)
        return 2;
    if (header)
        return 1;
    return footer ? 0 : 3;
}

// Flips one switch and keeps the other: 0 (footer) becomes 2 (both), and 2 becomes 0.
std::int32_t ToggleHeaderPageNumber(std::int32_t pageNumber)
{
    return PageNumberFrom(!PageNumberInHeader(pageNumber), PageNumberInFooter(pageNumber));
}

std::int32_t ToggleFooterPageNumber(std::int32_t pageNumber)
{
    return PageNumberFrom(PageNumberInHeader(pageNumber), !PageNumberInFooter(pageNumber));
}

unsigned PrintPageCount(std::size_t selectedEntries, unsigned rows, unsigned columns)
{
    // A zero row or column count is taken as one, which keeps the division below valid. For 7
    // entries on 2 x 3, (7 + 5) / 6 gives 2 pages.
    const std::size_t perPage = std::size_t(rows == 0 ? 1 : rows) * (columns == 0 ? 1 : columns);
    const std::size_t pages = (selectedEntries + perPage - 1) / perPage;
    return unsigned(pages < 1 ? 1 : pages);
}
