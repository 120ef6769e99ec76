#pragma once
// The texts the import shows: from the string table when it has them, else
// the English originals.

#include <QString>

enum class ImportText : unsigned {
    NoImagesFound = 40075,       // "No DICOM images found in %s"
    CouldNotOpen = 40076,        // "Could not open file %s"
    NoSeriesDescription = 40107, // "No series description"
    ReadingFiles = 40223,        // "Reading files..."
    ScanningFolder = 40224,      // "Scanning folder..."
    ExtractingArchive = 40225,   // "Extracting archive..."
    EntriesSkipped = 0,          // not in the string table: "%d entries of %s were not extracted ..."
};

QString ImportTextString(ImportText id);
// The text with the path for its %s (and the count for a %d).
QString FormatImportText(ImportText id, const QString& path, int count = 0);
