#pragma once
// A reconstructed series builds all but its first slice on a thread it owns;
// a test that counts or indexes its slices waits for that thread first.

#include "model/DicomSeries.h"

inline void WaitForMPRBuild(CDicomSeries& series)
{
    if (series.reconstructionThread && series.reconstructionThread->joinable())
        series.reconstructionThread->join();
}
