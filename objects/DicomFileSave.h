#pragma once
// Writing a DICOM file so that a write that does not reach the disk is a
// failure of the save.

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
