// The floor of an unattended anonymize of one file: a program that links
// DCMTK only, loads the file, deletes the given tags at every depth, puts new
// UIDs and saves it with a new meta header.
//   bench_bare_anonymize IN OUT GGGG,EEEE...
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    DcmFileFormat format;
    if (format.loadFile(argv[1]).bad())
        return 1;
    DcmDataset* ds = format.getDataset();
    for (int i = 3; i < argc; ++i) {
        unsigned group = 0, element = 0;
        if (std::sscanf(argv[i], "%x,%x", &group, &element) == 2)
            ds->findAndDeleteElement(DcmTagKey(Uint16(group), Uint16(element)), OFTrue, OFTrue);
    }
    char uid[100];
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
    ds->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    ds->putAndInsertString(DCM_FrameOfReferenceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    return format.saveFile(argv[2], EXS_Unknown, EET_UndefinedLength, EGL_recalcGL, EPD_noChange, 0, 0,
                           EWM_createNewMeta)
                   .good()
               ? 0
               : 1;
}
