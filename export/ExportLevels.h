#pragma once
// What the exporters that write one file per level (a series, a study, a
// patient, all patients: the DICOM and the video exporter) share: which
// level owns the file, the level's file name, and the images below a node
// in the order the walk exports them.
#include "model/ContainerLookup.h"

#include <QString>

#include <cstdint>
#include <limits>
#include <vector>

class CCollectionObject;
class CDicomPatient;
class CDicomSeries;
class CDicomStudy;
class CImageObject;

// The series' position in its study is not known (a series exported alone).
inline constexpr unsigned kNoSeriesPosition = std::numeric_limits<unsigned>::max();

// Whether a level opens the file its images go into: every level when the
// files are not separated, else only the chosen one.
bool LevelOwnsFile(bool separateFiles, std::int32_t separateFilesTarget, std::int32_t level);

// "<base>-series[-<number or position, %03d>][-<description>]"
QString SeriesFileName(const QString& base, const CDicomSeries& series, unsigned position);
// "<base>-study[-<ID>][-<modality>][-<description>][[<date>]]"
QString StudyFileName(const QString& base, const CDicomStudy& study);
// "<base>-patient-<name, or "No name">"
QString PatientFileName(const QString& base, const CDicomPatient& patient);
// "<base>-allPatients"
QString AllPatientsFileName(const QString& base);

// The DICOM images and pictures below a node, in export order.
void CollectImages(CCollectionObject* node, std::vector<CImageObject*>& images);

// The node an export of `scope` walks: the picture opened on its own, else
// the chosen object, its series, study or patient, or the whole container.
CCollectionObject* ScopeNode(std::int32_t scope, const ContainerAndObject& nodes);
