#pragma once
// The page layouts, image sources and page-number switches that the print
// set-up dialog and the print preview both offer.
#include <QString>

#include <cstdint>
#include <vector>

struct PrintLayout {
    std::uint16_t rows = 1;
    std::uint16_t columns = 1;
};

// The 25 layouts in list order ("3x3 (9 per pages)" ...).
const std::vector<PrintLayout>& PrintLayouts();
QString PrintLayoutText(const PrintLayout& layout);
// Index of the layout in the list; -1 when it is not one of them.
int FindPrintLayout(std::uint16_t rows, std::uint16_t columns);
// The layout an item's data names; anything outside the list is 1 x 1.
PrintLayout PrintLayoutAt(int index);

// Print targets offered as sources: image, series, study, patient.
inline constexpr int kPrintSourceCount = 4;
QString PrintSourceText(int target);

// Where page numbers go: 0 footer, 1 header, 2 both, 3 none.
bool PageNumberInHeader(std::int32_t pageNumber);
bool PageNumberInFooter(std::int32_t pageNumber);
std::int32_t PageNumberFrom(bool header, bool footer);
// The value after switching the header's (or the footer's) page number.
std::int32_t ToggleHeaderPageNumber(std::int32_t pageNumber);
std::int32_t ToggleFooterPageNumber(std::int32_t pageNumber);

// Pages for that many selected entries: rounded up, at least one.
unsigned PrintPageCount(std::size_t selectedEntries, unsigned rows, unsigned columns);
