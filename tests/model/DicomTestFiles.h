/*
 * Turns lists of tags and text values into DICOM files on disk. InstanceValues builds a list from
 * defaults and overrides, WithValues wraps it in a function that fills a dataset, and
 * WriteDicomFile runs that function on a new file object, saves it and returns whether saving
 * worked.
 */
#pragma once
// Small DICOM files written with DCMTK for the tests of the object tree and the
// file objects.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using DatasetFill = std::function<void(DcmDataset&)>;
using TagValues = std::vector<std::pair<DcmTagKey, std::string>>;

// Writes a file with meta header (or a bare dataset when withMeta is false).
inline bool WriteDicomFile(const QString& path, const DatasetFill& fill,
                           E_TransferSyntax xfer = EXS_LittleEndianExplicit, bool withMeta = true,
                           E_GrpLenEncoding groupLength = EGL_recalcGL)
{
    DcmFileFormat file;
    fill(*file.getDataset());
    const QByteArray name = QFile::encodeName(path);
    if (withMeta)
        return file.saveFile(name.constData(), xfer, EET_ExplicitLength, groupLength).good();
    return file.getDataset()->saveFile(name.constData(), xfer, EET_ExplicitLength).good();
}

inline DatasetFill WithValues(TagValues values)
{
    // The list is moved into the returned function, which can therefore outlive the caller's copy.
    return [values = std::move(values)](DcmDataset& ds) {
        for (const auto& [tag, value] : values)
            ds.putAndInsertString(tag, value.c_str());
    };
}

// A Secondary Capture-like instance: patient, study, series and instance
// attributes; `extra` overrides or adds values.
inline TagValues InstanceValues(const std::string& studyUid, const std::string& seriesUid,
                                const std::string& seriesNumber, const std::string& instanceNumber,
                                TagValues extra = {})
{
    // One counter serves all calls in the program, so each instance gets its own SOP Instance UID.
    // It is a plain int: make the lists before starting threads, as the stress test does.
    static int counter = 0;
    TagValues values = {
        {DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"},
        {DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.9." + std::to_string(++counter)},
        {DCM_PatientName, "DOE^JOHN"},
        {DCM_PatientID, "P1"},
        {DCM_PatientSex, "M"},
        {DCM_StudyInstanceUID, studyUid},
        {DCM_SeriesInstanceUID, seriesUid},
        {DCM_Modality, "OT"},
    };
    // An empty number leaves the element out, whereas an empty value in `extra` is written as an
    // empty string.
    if (!seriesNumber.empty())
        values.push_back({DCM_SeriesNumber, seriesNumber});
    if (!instanceNumber.empty())
        values.push_back({DCM_InstanceNumber, instanceNumber});
    // An override replaces the value in place, so P2 takes the place of P1 and the tag stays
    // single; a tag not yet listed is appended.
    for (auto& v : extra) {
        bool replaced = false;
        for (auto& existing : values)
            if (existing.first == v.first) {
                existing.second = v.second;
                replaced = true;
            }
        if (!replaced)
            values.push_back(v);
    }
    return values;
}
