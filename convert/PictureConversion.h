#pragma once
// An ordinary picture (anything the picture object opens) as a new DICOM
// Secondary Capture file: one 8-bit RGB frame, lossless JPEG when the encoder
// can make it, the generated patient of a file without a source.
#include "objects/DicomTagValue.h"

#include <QString>

#include <string>
#include <vector>

// Writes "<outputFolder>/<picture's name without its last extension>.dcm",
// or, when that name is taken, the first free "<name>_00001.dcm" and so on;
// the name is created exclusively, so pictures converted at the same time
// never share one. Either UID may be empty (a new one is made). True when the
// file was saved; nothing is left behind otherwise. Safe on several threads.
bool ConvertImageFileToDicom(const QString& picturePath, const QString& outputFolder,
                             const std::string& studyInstanceUID, const std::string& seriesInstanceUID,
                             const std::vector<DicomTagValue>& tagValues);
