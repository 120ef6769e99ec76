#pragma once
// String-table texts of the anonymizer.
#include "resources/ResourceIds.h"

inline constexpr unsigned kAnonymizingTitleId = IDS_ANONYMIZING; // "Anonymizing..."
inline constexpr unsigned kNoTemplateId =
    IDS_NO_ANONYMIZE_TEMPLATE;                                 // "There is no anonymization template named \"%s\"."
inline constexpr unsigned kNoDatasetId = IDS_NO_DICOM_DATASET; // "The file holds no DICOM dataset."
