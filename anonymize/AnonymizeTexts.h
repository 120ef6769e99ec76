#pragma once
// String-table texts of the anonymizer.
inline constexpr unsigned kAnonymizingTitleId = 40485; // "Anonymizing..."
inline constexpr unsigned kNoTemplateId = 45201;       // "There is no anonymization template named \"%s\"."
inline constexpr unsigned kNoDatasetId = 45202;        // "The file holds no DICOM dataset."
