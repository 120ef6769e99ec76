#pragma once
// One DICOM attribute to set on created files: the value exactly as typed
// (no VR check, no trimming) and its tag.

#include "settings/TagKey.h"

#include <QString>

struct DicomTagValue {
    QString value;
    settings::TagKey tag;

    bool operator==(const DicomTagValue&) const = default;
};
