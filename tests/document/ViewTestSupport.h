#pragma once
// Generated DICOM images for the navigation and image-view tests: any
// patient, study, series, size, frame count, pixel spacing and frame time.
#include <QString>

#include <string>

class CQuorvantisDoc;

struct TestImage {
    std::string patientId = "P1";
    std::string patientName = "DOE^JANE";
    std::string studyUid = "1.2.826.0.1.3680043.2.1143.7";
    std::string studyDate = "20240101";
    std::string seriesUid = "1.2.826.0.1.3680043.2.1143.7.1";
    int seriesNumber = 1;
    int instance = 1;
    int rows = 64;
    int columns = 64;
    int frames = 1;
    std::string spacing = "1\\1"; // row spacing \ column spacing, as stored
    std::string frameTime;        // milliseconds as stored; empty: none
};

// A CT image with 16-bit pixels (window 40 / 400 over a disc); false when it
// could not be written.
bool WriteTestImage(const QString& path, const TestImage& image);

// Opens the folder in the document and waits until `objects` objects are in.
bool LoadTestFolder(CQuorvantisDoc& document, const QString& folder, int objects);
