/*
 * Keeps the page layout choices for printing as one settings section, each declared with its
 * default value. The last two are choices for the current run and are left out of the settings
 * file.
 */
#pragma once
// Page layout of printing.

#include "settings/Base.h"
#include "settings/SettingsValues.h"

#include <QString>

#include <cstdint>

namespace settings {

class Print : public Base
{
public:
    // The pageNumber setting below holds these as a plain std::int32_t, so its type does not keep
    // a value within 0 to 3. The numbers are written out so that reordering the names cannot
    // change them.
    enum PageNumber : std::int32_t {
        PageNumberFooter = 0,
        PageNumberHeader = 1,
        PageNumberBoth = 2,
        PageNumberNone = 3
    };

    // Serves as the default of footerText below, whereas headerText starts empty.
    static QString DefaultFooterText() { return QStringLiteral("Printed with Quorvantis"); }

    QV_SETTING(bool, showHeader, SetShowHeader, true)
    QV_SETTING(bool, showFooter, SetShowFooter, true)
    QV_SETTING(bool, showAllFrame, SetShowAllFrame, true)
    QV_SETTING(bool, showDicomTags, SetShowDicomTags, true)
    QV_SETTING(bool, showAnnotation, SetShowAnnotation, false)
    QV_SETTING(bool, showDate, SetShowDate, true)
    QV_SETTING(bool, showDicomInfo, SetShowDicomInfo, true)
    QV_SETTING(std::int32_t, overlayType, SetOverlayType, OverlayNone)
    QV_SETTING(std::int32_t, pageNumber, SetPageNumber, PageNumberBoth)
    QV_SETTING(QString, headerText, SetHeaderText, QString())
    QV_SETTING(QString, footerText, SetFooterText, DefaultFooterText())
    QV_SETTING(std::uint16_t, layoutRow, SetLayoutRow, 3)
    QV_SETTING(std::uint16_t, layoutCol, SetLayoutCol, 3)
    QV_SETTING(float, leftMargin, SetLeftMargin, 0.25f) // inches
    QV_SETTING(float, topMargin, SetTopMargin, 0.25f)
    QV_SETTING(float, rightMargin, SetRightMargin, 0.25f)
    QV_SETTING(float, bottomMargin, SetBottomMargin, 0.25f)
    // Not kept in the file.
    QV_SETTING(std::int32_t, printTarget, SetPrintTarget, TargetSeries)
    QV_SETTING(std::uint16_t, printAsViewed, SetPrintAsViewed, 0)
};

} // namespace settings
