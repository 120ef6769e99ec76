#pragma once
// Generated series of parallel slices with full patient geometry, for the
// tests of linked views, reformatted planes and fusion.
#include <QString>

#include <string>

struct SliceSeriesSpec {
    std::string patientId = "P1";
    std::string studyUid = "1.2.826.0.1.3680043.2.1143.700";
    std::string seriesUid = "1.2.826.0.1.3680043.2.1143.700.1";
    int seriesNumber = 1;
    std::string name = "a"; // file names: <name><slice>.dcm
    enum Plane { Coronal, Axial, Sagittal } plane = Axial;
    int slices = 10;
    int rows = 32;
    int columns = 32;
    double spacing = 1.0;   // in-plane, millimetres, both directions
    double firstSlice = 0;  // position of the first slice along the normal
    double sliceStep = 2.0; // millimetres between slices
    // Pixel (x, y) of every slice holds base + x * step + y: a ramp that
    // windowing and colour maps change visibly.
    int base = 0;
    int step = 32;
};

// Writes the series into `folder`; false when a file could not be written.
bool WriteSliceSeries(const QString& folder, const SliceSeriesSpec& spec);
