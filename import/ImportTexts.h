#pragma once
// The texts the import shows: from the string table when it has them, else
// the English originals.

#include "resources/ResourceIds.h"

#include <QString>

enum class ImportText : unsigned {
    NoImagesFound = IDS_NO_DICOM_IMAGES_FOUND,       // "No DICOM images found in %s"
    CouldNotOpen = IDS_COULD_NOT_OPEN_FILE,          // "Could not open file %s"
    NoSeriesDescription = IDS_NO_SERIES_DESCRIPTION, // "No series description"
    ReadingFiles = IDS_READING_FILES,                // "Reading files..."
    ScanningFolder = IDS_SCANNING_FOLDER,            // "Scanning folder..."
    ExtractingArchive = IDS_EXTRACTING_ARCHIVE,      // "Extracting archive..."
    EntriesSkipped = 0, // not in the string table: "%d entries of %s were not extracted ..."
};

QString ImportTextString(ImportText id);
// The text with the path for its %s (and the count for a %d).
QString FormatImportText(ImportText id, const QString& path, int count = 0);
