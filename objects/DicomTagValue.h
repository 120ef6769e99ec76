#pragma once
// One attribute to set on a file the program creates (exports, converted
// pictures). The settings keep the lists, so the record is theirs; a DCMTK
// tag key converts to its TagKey as it is.
#include "settings/DicomTagValue.h"
