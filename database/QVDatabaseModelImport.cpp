// The import's view of the object model: the values of one patient's study,
// its series and their DICOM file objects.
#include "database/QVDatabase.h"

#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/FrameGeometry.h"
#include "model/ImageObjectServices.h"
#include "objects/ImageObject.h"

CQVDatabase::ImportStudy CQVDatabase::ReadImportStudy(const CDicomPatient& patient, const CDicomStudy& study)
{
    ImportStudy out;
    out.patientName = patient.name;
    out.patientID = patient.patientId;
    out.patientBirthDate = patient.birthDate;
    out.uid = study.studyInstanceUid;
    out.studyID = study.studyId;
    out.date = study.studyDate;
    out.time = study.studyTime;
    out.description = study.description;
    out.referringPhysician = study.referringPhysicianName;
    out.performingPhysician = study.performingPhysicianName;
    out.readingPhysician = study.readingPhysicianName;
    out.institution = study.institutionName;
    out.accessionNumber = study.accessionNumber;
    for (const auto& series : study.GetSeriesList()) {
        if (!series)
            continue;
        ImportSeries s;
        s.uid = series->seriesInstanceUid;
        s.seriesNumber = series->seriesNumber;
        s.modality = series->modality;
        s.description = series->description;
        s.date = series->seriesDate;
        s.time = series->seriesTime;
        for (const auto& object : series->GetObjects()) {
            if (!object)
                continue;
            // A leaf made from a DICOMDIR record has read nothing of its file
            // yet: the row's key (the SOP Instance UID), frame count and slice
            // location are the file's, on every road. The imports file trees of
            // their own, so the header read here is freed again at once.
            object->ReadHeaderKeys(true);
            ImportObject o;
            o.path = object->GetPath();
            o.sopInstanceUid = object->GetSopInstanceUid();
            o.instanceNumber = object->GetInstanceNumber();
            // Only DICOM image objects have frames; reports, videos and
            // documents count 0. The count is the file's own (Number of
            // Frames, never more than its pixel data holds), not how many
            // frames a view has decoded so far: an object opened a moment
            // ago may still be loading.
            if (object->GetType() == CollectionTypeDicomImage) {
                if (const auto* image = dynamic_cast<const CImageObject*>(object.get()))
                    o.frames = static_cast<int>(image->GetFileFrameCount());
                else if (const auto* services = dynamic_cast<const IImageObjectServices*>(object.get()))
                    o.frames = static_cast<int>(services->GetFrameCount());
            }
            if (const FrameGeometry* plane = std::as_const(*object).GetImagePlane(0))
                o.sliceLocation = plane->planeDistance;
            s.objects.push_back(std::move(o));
        }
        out.series.push_back(std::move(s));
    }
    return out;
}

CQVDatabase::ErrorCode CQVDatabase::AddStudySeriesAndImages(const CDicomPatient* patient, const CDicomStudy* study,
                                                            bool copyToStorage, const std::stop_token& stop)
{
    if (!patient || !study)
        return ISQLiteDB::kError;
    return AddStudy(ReadImportStudy(*patient, *study), copyToStorage, stop);
}

int CQVDatabase::AddContainer(const CDicomContainer& container, bool copyToStorage)
{
    int failed = 0;
    for (const auto& patient : container.GetPatients())
        for (const auto& study : patient->GetStudies())
            if (AddStudySeriesAndImages(patient.get(), study.get(), copyToStorage) != ISQLiteDB::kOk)
                ++failed;
    return failed;
}
