#pragma once
// Writing a DICOM file so that a write that does not reach the disk is a
// failure of the save.

#include "foundation/TestGate.h"

#include <QByteArray>
#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

class DcmFileFormat;

// Saves as DcmFileFormat::saveFile with sequences of undefined length, group
// lengths recalculated, padding unchanged and a new meta header; `xfer`
// EXS_Unknown keeps the transfer syntax the file was read in. Answers false
// with the reason in `error` when the file could not be written in full;
// what was written is left for the caller to remove.
bool SaveDicomFileChecked(DcmFileFormat& file, const QByteArray& path, E_TransferSyntax xfer, QString& error);

// Saves as SaveDicomFileChecked into a hidden temporary beside `path`
// (".<name>.qvedit-XXXXXX", the program's pattern for files being written),
// then moves it to `path`, or to the first free
// "<path without extension>_<00001..99998><extension>", without ever
// replacing a file. A run killed meanwhile leaves no file under a final
// name that is not complete. Answers the name given, or empty text with the
// reason in `error` (nothing is left behind then).
QString SaveNewDicomFile(DcmFileFormat& file, const QString& path, E_TransferSyntax xfer, QString& error);

// Saves as SaveNewDicomFile, then renames the temporary over `path`: a file
// there is replaced whole or not at all. One that may not be written is left
// as it is (false). Answers false with the reason in `error` and nothing
// left behind when the file could not be written.
bool ReplaceDicomFile(DcmFileFormat& file, const QString& path, E_TransferSyntax xfer, QString& error);

// Passed by both savers on the saving thread with the file complete under
// its temporary name, before it takes a final one (tests).
CTestGate& AsideSaveGate();
