#pragma once
// String-table texts of the exporters.
#include "resources/ResourceIds.h"

#include <QString>

#include <array>

inline constexpr unsigned kNoNameId = IDS_NO_NAME; // "No name"
// The columns of a tag dump: "(Group,Element)", "TAG Description", "VR", "VM", "Length", "Value".
inline constexpr std::array<unsigned, 6> kDumpHeaderIds = {
    IDS_DUMP_GROUP_ELEMENT, IDS_DUMP_DESCRIPTION, IDS_DUMP_VR, IDS_DUMP_VM, IDS_DUMP_LENGTH, IDS_DUMP_VALUE};
inline constexpr unsigned kExportFailedId = IDS_EXPORT_FAILED;                // "Export failed."
inline constexpr unsigned kExportingTitleId = IDS_EXPORTING;                  // "Exporting..."
inline constexpr unsigned kCopyTitleId = IDS_COPY_FILES_TO_FOLDER;            // "Copy files to Folder..."
inline constexpr unsigned kExportFailedWithErrorId = IDS_EXPORT_FAILED_ERROR; // "Export failed.\nError: %s"
inline constexpr unsigned kPartlyFailedWithErrorId =
    IDS_EXPORT_PARTLY_FAILED_ERROR;                                   // "... not be exported.\nError: %s"
inline constexpr unsigned kPartlyFailedId = IDS_EXPORT_PARTLY_FAILED; // "%d of %d objects could not be exported."

// What a run reports when some of its objects could not be written.
QString PartialFailureText(int failed, int attempted, const QString& lastError);
