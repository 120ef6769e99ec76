#pragma once
// Writing tag edits into DICOM files. An edit is a DicomTagNode whose state
// says what to do (add, change, delete); the edits of one object can be
// applied to the other files of its series, study or patient as well.
//
// A file is rewritten through a new file created beside it and renamed over
// it, so a failed write leaves the original as it was. Every object that had
// read a rewritten file is unloaded (the next view or tags request reads the
// new file), and the studies of the local database that hold a rewritten
// file are updated in one transaction.
#include "model/DicomTagNode.h"

#include <QString>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/ofstd/ofcond.h>

#include <cstdint>
#include <vector>

class CCollectionObject;
class CDicomContainer;
class CDicomObject;

// How far ApplyTagEdits reaches: the choices "Image", "Series", "Study", "Patient".
enum TagEditScope : int {
    TagEditScopeImage = 0,
    TagEditScopeSeries = 1,
    TagEditScopeStudy = 2,
    TagEditScopePatient = 3,
};

// What tag editing needs of the local study database, which lives in a
// higher layer; the application installs it while a database is open.
class ITagEditDatabase
{
public:
    // Ids of the studies that hold an image of one of these files (each once).
    virtual std::vector<std::int64_t> FindStudiesOfFiles(const std::vector<QString>& paths) = 0;
    // Paths of every image of those studies.
    virtual std::vector<QString> GetStudiesFilePaths(const std::vector<std::int64_t>& studyIds) = 0;
    // Replaces the rows of those studies by the studies of `tree` (read from
    // their files after the edit) in one transaction; each study keeps its id,
    // status and added and opened stamps. False, rows unchanged, on failure.
    virtual bool ReplaceStudies(const std::vector<std::int64_t>& studyIds, CDicomContainer& tree) = 0;

protected:
    ~ITagEditDatabase() = default;
};

// Installed (or removed with null) on the UI thread while no edit runs.
void SetTagEditDatabase(ITagEditDatabase* database);
ITagEditDatabase* GetTagEditDatabase();

// A file of the scope that could not be written.
struct TagEditFailure {
    QString path;
    QString reason;
};

// Why `value` cannot be written as the value of `tag` in its VR (`vr` when
// given, else the dictionary's), or empty when it can: the
// form the VR prescribes (a date YYYYMMDD that exists, a time HHMMSS.FFFFFF,
// an age like 045Y, a decimal number...), and no value longer than the VR
// allows. An empty value can always be written, and only text VRs are
// judged. The text names the value and the VR, for a message to the user.
QString TagEditValueProblem(const DcmTagKey& tag, const QString& value, DcmEVR vr = EVR_UNKNOWN);
// The problems of the added and changed values of an edit list, one line
// each naming the tag ("(0008,0020) Study Date: ..."), judged in the VR each
// row names (the file's); empty when every value can be written.
QString TagEditsProblem(const std::vector<DicomTagNode>& edits);

// Applies the edits to the object's file and, for a wider scope, to every
// DICOM file below the object's series, study or patient (files not loaded
// are read for it). The edit list is consumed. Answers the status of the
// object's own file; "Illegal parameter" for an empty list or an object
// without a file. When another file of the scope or the database update
// failed, the answer is an error naming each failure, which `failures` (when
// given) lists as well. Runs on one thread at a time (the UI thread).
OFCondition ApplyTagEdits(CDicomObject* object, std::vector<DicomTagNode> edits, int scope,
                          std::vector<TagEditFailure>* failures = nullptr);

// The files ApplyTagEdits with this scope writes: the object's own and, for a
// wider scope, every DICOM file below its series, study or patient. Read on
// the UI thread before the write, while the tree still files them as read.
QStringList TagEditTargetFiles(CDicomObject* object, int scope);

// Applies the edits to one object's loaded file and rewrites the file; the
// object, and every other object that read that file, is unloaded after. A
// running tag-row build is stopped first. "Illegal parameter" without a
// loaded file or without edits.
OFCondition ApplyTagEditsToFile(CDicomObject& object, const std::vector<DicomTagNode>& edits);

// Applies the edits to every DICOM object below a series, study or patient
// node except `skip`, loading each that is not loaded. True when at least one
// file was written; each file that failed is appended to `failures`.
bool ApplyTagEditsToSubtree(CCollectionObject* node, CDicomObject* skip, const std::vector<DicomTagNode>& edits,
                            std::vector<TagEditFailure>* failures = nullptr);
