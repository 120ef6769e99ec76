/*
 * Holds start-up, file dialog, title and notice choices as public fields with setters that raise
 * the inherited modified flag. The choices among fixed options are kept as 32-bit integers rather
 * than as their enumerations, so a reader must expect other numbers. The attributes kept as text
 * at the end have no setter, and filling them does not mark the section as changed.
 */
#pragma once
// Start-up and main-window preferences.

#include "settings/Base.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace settings {

class Application : public Base
{
public:
    enum TagsTab : std::int32_t { TabPatient = 0, TabAll = 1, TabCustom = 2 };
    // The numbers skip 4, so they cannot serve as positions in a list without gaps. Both open
    // dialogs' defaults use this enumeration.
    enum OpenFilter : std::int32_t { AllDicomFiles = 0, DcmFiles = 1, Dcm30Files = 2, AllZipFiles = 3, AllFiles = 5 };
    enum TitleType : std::int32_t { TitleFileName = 0, TitleDicomAttributes = 1 };
    // These are alternatives, not bits: NoticeAll is 2, which does not contain NoticeStatusBar
    // (1), so compare for equality.
    enum NoticePosition : std::int32_t { NoticeTitleBar = 0, NoticeStatusBar = 1, NoticeAll = 2 };

    QV_SETTING(bool, showMaximized, SetShowMaximized, false)
    QV_SETTING(bool, showDefaultViewerDialog, SetShowDefaultViewerDialog, true)
    QV_SETTING(bool, showSplash, SetShowSplash, true)
    QV_SETTING(std::int32_t, defaultDICOMTagsTab, SetDefaultDICOMTagsTab, TabPatient)
    QV_SETTING(std::int32_t, defaultTypeOpenDialog, SetDefaultTypeOpenDialog, AllFiles)
    QV_SETTING(std::int32_t, defaultTypeOpenZipDialog, SetDefaultTypeOpenZipDialog, AllZipFiles)
    QV_SETTING(std::int32_t, titleType, SetTitleType, TitleDicomAttributes)
    QV_SETTING(bool, titlePatientName, SetTitlePatientName, true)
    QV_SETTING(bool, titlePatientAge, SetTitlePatientAge, true)
    QV_SETTING(bool, titleSeriesName, SetTitleSeriesName, true)
    QV_SETTING(bool, titleAcquisitionDateTime, SetTitleAcquisitionDateTime, true)
    QV_SETTING(bool, alwaysCheckForUpdate, SetAlwaysCheckForUpdate, true)
    // Set only by editing the file.
    QV_SETTING(bool, showMessageNotForDiagnosticUse, SetShowMessageNotForDiagnosticUse, false)
    QV_SETTING(QString, messageNotForDiagnosticUse, SetMessageNotForDiagnosticUse,
               QStringLiteral("Not for diagnostic use"))
    QV_SETTING(std::int32_t, messageNotForDiagnosticUsePosition, SetMessageNotForDiagnosticUsePosition, NoticeAll)
    QV_SETTING(bool, singleInstance, SetSingleInstance, true)

    // The attributes above that only the file sets, exactly as they stood in
    // the file, so that a save keeps them.
    std::vector<std::pair<QString, QString>> fileOnlyAttributes;
};

} // namespace settings
