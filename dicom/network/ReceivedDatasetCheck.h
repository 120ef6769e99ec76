#pragma once
// A received instance gets the verdict its file gets on every other road. It
// is read by the one reading of a file from disk (model/DicomFileReading.h),
// the file as it was written, and kept only when that reading reads it and it
// is the instance the sender announced: no rule of its own, so what the
// reading reads from disk is received, and what it refuses is refused.
// Heavy toolkit headers: include only from the network sources.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/ofstd/ofstring.h>

#include <QString>

#include <string>

enum class ReceivedVerdict {
    Kept,
    // The reading refuses the file.
    Unreadable,
    // It reads, but holds another SOP Class or Instance UID than the request announced.
    NotAnnounced,
};

// Reads the received file at `path` into `file` as every road reads a file
// (values longer than the toolkit's default stay on disk), and decides on it.
// `why` (when given) receives the reason a file is not kept.
ReceivedVerdict CheckReceivedFile(const QString& path, const OFString& sopClassUid, const OFString& sopInstanceUid,
                                  DcmFileFormat& file, std::string* why = nullptr);

// Whether the data set holds the announced SOP Class and Instance UIDs.
bool IsAnnouncedInstance(DcmItem* dataset, const OFString& sopClassUid, const OFString& sopInstanceUid);
