#pragma once
// The reading of a medium's directory. It is read as any file is
// (model/DicomFileReading.h); one kind of damage is read past: a record
// holding an element nested deeper than a reading follows. Such a data set is
// refused whole, and so would be every patient of the medium. The directory
// is read again with that element alone dropped, so that the records before
// it, its own record's other elements and the records after it are read as
// the toolkit reads them; where the element cannot be stepped over, the
// directory ends before it, as a damaged data set keeps what comes before the
// damage.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

struct DicomFileReadResult;

// What ReadDicomFile does with values longer than 4096 bytes left on disk,
// with the recovery above; with a `stopTag`, up to the first top-level
// element at or past it (so also for a file whose whole reading passed a
// bound a moment ago). `result` tells where the data set read ends.
OFCondition ReadDirectoryFile(DcmFileFormat& file, const char* name, DicomFileReadResult& result,
                              const DcmTagKey& stopTag = DCM_UndefinedTagKey);
