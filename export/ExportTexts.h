#pragma once
// String-table texts of the exporters.
#include <QString>

inline constexpr unsigned kNoNameId = 40105;                // "No name"
inline constexpr unsigned kDumpHeaderFirstId = 40108;       // "(Group,Element)" … "Value" (40108 to 40113)
inline constexpr unsigned kExportFailedId = 40154;          // "Export failed."
inline constexpr unsigned kExportingTitleId = 40226;        // "Exporting..."
inline constexpr unsigned kCopyTitleId = 40227;             // "Copy files to Folder..."
inline constexpr unsigned kExportFailedWithErrorId = 40695; // "Export failed.\nError: %s"
inline constexpr unsigned kPartlyFailedWithErrorId = 45101; // "%d of %d objects could not be exported.\nError: %s"
inline constexpr unsigned kPartlyFailedId = 45102;          // "%d of %d objects could not be exported."

// What a run reports when some of its objects could not be written.
QString PartialFailureText(int failed, int attempted, const QString& lastError);
