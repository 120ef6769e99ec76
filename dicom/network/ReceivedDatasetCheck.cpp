/*
 * Judges a received file by reading it from disk and then comparing the SOP Class and Instance
 * UIDs in its data set with the announced ones. Reading comes first, because the comparison uses
 * the data set the read filled into the caller's file object.
 */
#include "dicom/network/ReceivedDatasetCheck.h"

#include "model/DicomFileReading.h"

#include <dcmtk/dcmdata/dcdeftag.h>

namespace {
// A null data set or an absent element gives an empty text, which cannot match a non-empty
// announced UID; nested sequence items are not searched.
OFString FirstValue(DcmItem* dataset, const DcmTagKey& tag)
{
    OFString value;
    if (dataset)
        dataset->findAndGetOFString(tag, value, 0, OFFalse);
    return value;
}
} // namespace

bool IsAnnouncedInstance(DcmItem* dataset, const OFString& sopClassUid, const OFString& sopInstanceUid)
{
    return FirstValue(dataset, DCM_SOPClassUID) == sopClassUid &&
           FirstValue(dataset, DCM_SOPInstanceUID) == sopInstanceUid;
}

ReceivedVerdict CheckReceivedFile(const QString& path, const OFString& sopClassUid, const OFString& sopInstanceUid,
                                  DcmFileFormat& file, std::string* why)
{
    DicomFileReadResult result;
    const OFCondition read = ReadDicomFile(file, path, DicomFileReadOptions(), &result);
    if (read.bad()) {
        if (why)
            *why = !result.extent.reason.empty() ? result.extent.reason : std::string(read.text());
        return ReceivedVerdict::Unreadable;
    }
    if (!IsAnnouncedInstance(file.getDataset(), sopClassUid, sopInstanceUid)) {
        if (why)
            *why = "not the announced instance " + std::string(sopInstanceUid.c_str()) + " of class " +
                   sopClassUid.c_str();
        return ReceivedVerdict::NotAnnounced;
    }
    return ReceivedVerdict::Kept;
}
