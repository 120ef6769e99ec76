#pragma once
// One attribute to set on a file the program creates (exports, converted
// pictures): its text and its tag. Lists of them come from the export and
// batch settings and are only read by the writers.
#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>

struct DicomTagValue {
    QString value;
    DcmTagKey tag;
};
