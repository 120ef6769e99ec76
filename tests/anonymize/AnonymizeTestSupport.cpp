/*
 * Writes the input files of the anonymizer tests with DCMTK and reads files back with pydicom, so
 * the copies are judged by a second DICOM implementation. WriteRichFile fills one dataset element
 * by element and saves it. ReadWithPydicom hands the paths to a Python script that flattens each
 * dataset into rows of tag, depth, VR and text, and turns the returned JSON into DicomView
 * objects. Their lookups go through those rows, where depth tells a top-level element (0) from one
 * inside a sequence item.
 */
#include "AnonymizeTestSupport.h"

#include "tests/support/Corpus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrlo.h>
#include <dcmtk/dcmdata/dcvrsh.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A new item appended to the dataset's sequence `tag` (created when missing).
DcmItem* NewItem(DcmItem& parent, const DcmTagKey& tag)
{
    // Stays null when no item could be made, which is why callers test the result before they
    // write into it. The sequence owns the item.
    DcmItem* item = nullptr;
    parent.findOrCreateSequenceItem(tag, item, -2);
    return item;
}

void PutPrivate(DcmItem& item, DcmEVR vr, Uint16 group, Uint16 element, const char* value)
{
    // The VR is given explicitly because a private tag cannot be counted on to be in the data
    // dictionary.
    DcmTag tag(group, element, DcmVR(vr));
    DcmElement* created = nullptr;
    if (DcmItem::newDicomElementWithVR(created, tag).good() && created) {
        created->putString(value);
        // The item owns the element from here on; OFTrue lets it replace an element of the same
        // tag.
        item.insert(created, OFTrue);
    }
}

} // namespace

bool WriteRichFile(const QString& path, const RichFile& fields)
{
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    ds.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, fields.sopUid.c_str());
    ds.putAndInsertString(DCM_StudyDate, "20240105");
    ds.putAndInsertString(DCM_SeriesDate, "20240105");
    ds.putAndInsertString(DCM_ContentDate, "20240105");
    ds.putAndInsertString(DCM_StudyTime, "101500");
    ds.putAndInsertString(DCM_SeriesTime, "101600");
    ds.putAndInsertString(DCM_AccessionNumber, "ACC-77");
    ds.putAndInsertString(DCM_Modality, "CT");
    // Latin-1 text, as the declared character set says.
    ds.putAndInsertString(DCM_Manufacturer, "M\xDCLLER GmbH");
    ds.putAndInsertString(DCM_InstitutionName, "GENERAL HOSPITAL");
    ds.putAndInsertString(DCM_ReferringPhysicianName, "REF^ERRING");
    ds.putAndInsertString(DCM_PatientName, fields.patientName.c_str());
    ds.putAndInsertString(DCM_PatientID, "PID-123");
    ds.putAndInsertString(DCM_PatientBirthDate, "19700101");
    ds.putAndInsertString(DCM_PatientSex, "M");
    ds.putAndInsertString(DCM_PatientAge, "054Y");
    // Holds a Patient ID one level down, with a value other than the top-level PID-123, so the two
    // can be told apart in the result.
    if (DcmItem* other = NewItem(ds, DCM_OtherPatientIDsSequence)) {
        other->putAndInsertString(DCM_PatientID, "OTHER-1");
        other->putAndInsertString(DCM_TypeOfPatientID, "TEXT");
    }
    ds.putAndInsertString(DCM_BurnedInAnnotation, "YES");
    // Without a study UID the element is left out altogether, not written empty, so a view of the
    // file has no such tag.
    if (fields.withStudyUid)
        ds.putAndInsertString(DCM_StudyInstanceUID, fields.studyUid.c_str());
    ds.putAndInsertString(DCM_SeriesInstanceUID, fields.seriesUid.c_str());
    ds.putAndInsertString(DCM_StudyID, "S1");
    ds.putAndInsertString(DCM_SeriesNumber, "1");
    ds.putAndInsertString(DCM_InstanceNumber, std::to_string(fields.instance).c_str());
    ds.putAndInsertString(DCM_FrameOfReferenceUID, fields.frameUid.c_str());
    if (!fields.referencedSopUid.empty())
        if (DcmItem* ref = NewItem(ds, DCM_ReferencedImageSequence)) {
            ref->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
            ref->putAndInsertString(DCM_ReferencedSOPInstanceUID, fields.referencedSopUid.c_str());
        }
    // The name in this item is the same as the top-level one, so a copy that still shows it was
    // cleaned at the top level alone.
    if (DcmItem* step = NewItem(ds, DCM_ScheduledProcedureStepSequence)) {
        step->putAndInsertString(DCM_ScheduledPerformingPhysicianName, "SCHED^DOCTOR");
        step->putAndInsertString(DCM_ScheduledProcedureStepStartDate, "20240104");
        step->putAndInsertString(DCM_PatientName, fields.patientName.c_str());
    }
    // A private block: creator, two values and a sequence.
    PutPrivate(ds, EVR_LO, 0x0009, 0x0010, "ACME 1.0");
    // The creator in element 0010 reserves block 10 of the group, so elements 1001 to 1003 all
    // belong to ACME 1.0.
    PutPrivate(ds, EVR_LO, 0x0009, 0x1001, "PRIVATE ONE");
    PutPrivate(ds, EVR_SH, 0x0009, 0x1003, "PRIV3");
    {
        // Built by hand for its private tag. Each release() passes ownership on, the item to the
        // sequence and the sequence to the dataset, so neither may be freed here.
        auto sequence = std::make_unique<DcmSequenceOfItems>(DcmTag(0x0009, 0x1002, DcmVR(EVR_SQ)));
        auto item = std::make_unique<DcmItem>();
        item->putAndInsertString(DCM_PatientName, fields.patientName.c_str());
        sequence->append(item.release());
        ds.insert(sequence.release(), OFTrue);
    }
    // An overlay plane and a curve.
    ds.putAndInsertUint16(DcmTagKey(0x6000, 0x0010), 16);
    ds.putAndInsertUint16(DcmTagKey(0x6000, 0x0011), 16);
    ds.putAndInsertString(DcmTagKey(0x6000, 0x0040), "G");
    ds.putAndInsertString(DcmTagKey(0x6000, 0x0050), "1\\1");
    ds.putAndInsertUint16(DcmTagKey(0x6000, 0x0100), 1);
    ds.putAndInsertUint16(DcmTagKey(0x6000, 0x0102), 0);
    {
        // One bit per pixel: 16 x 16 = 256 bits fill 16 words of 16 bits. This must agree with the
        // overlay rows and columns set above.
        std::vector<Uint16> overlay(16, 0xF0F0);
        ds.putAndInsertUint16Array(DcmTagKey(0x6000, 0x3000), overlay.data(), unsigned(overlay.size()));
    }
    ds.putAndInsertUint16(DcmTagKey(0x5000, 0x0005), 1);
    ds.putAndInsertUint16(DcmTagKey(0x5000, 0x0010), 4);
    ds.putAndInsertString(DcmTagKey(0x5000, 0x0020), "ECG");
    {
        // Eight bytes for the four points of one dimension declared above, two bytes each.
        const Uint8 curve[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ds.putAndInsertUint8Array(DcmTagKey(0x5000, 0x3000), curve, 8);
    }
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_Rows, 16);
    ds.putAndInsertUint16(DCM_Columns, 16);
    ds.putAndInsertUint16(DCM_BitsAllocated, 16);
    ds.putAndInsertUint16(DCM_BitsStored, 12);
    ds.putAndInsertUint16(DCM_HighBit, 11);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint16> pixels(256);
    // The value is 7 * column + 3 * row + instance: index 17 is column 1, row 1 and gives 7 + 3 +
    // 1 = 11 for instance 1. Adding the instance gives images with nearby numbers different pixels
    // and so different hashes. The mask keeps values within the 12 bits stored.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint16((7 * (i % 16) + 3 * (i / 16) + std::size_t(fields.instance)) & 0xFFF);
    ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    // Saving does not create folders, so the parent is made first. If that fails, the save fails
    // too and the function answers false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

settings::Anonymize AnonymizeSection(const QString& templateName)
{
    settings::Anonymize section;
    section.templateName = templateName;
    section.createSubFolder = false;
    // These three fields work together: IM1.dcm becomes IM1_anon.dcm. Fields not set here keep
    // their defaults.
    section.addTextToFileName = true;
    section.fileNameTextPosition = settings::Anonymize::TextAtEnd;
    section.fileNameText = QStringLiteral("_anon");
    return section;
}

QStringList DicomView::Values(const QString& tag, std::optional<int> depth) const
{
    QStringList values;
    // With no depth given the test stops at !depth, so the empty optional is not dereferenced.
    for (const Element& element : elements)
        if (element.tag == tag && (!depth || element.depth == *depth))
            values << element.value;
    return values;
}

std::optional<QString> DicomView::Top(const QString& tag) const
{
    // Depth 0 keeps a value inside a sequence item from standing in for a missing top-level one.
    // An element that is present but empty gives an empty string, not nullopt.
    const QStringList values = Values(tag, 0);
    if (values.isEmpty())
        return std::nullopt;
    return values.front();
}

std::vector<DicomView> ReadWithPydicom(const QStringList& paths)
{
    // The script prints one JSON array with a view for each path, in the order given. A sequence's
    // row comes before the rows of its items, which are one level deeper. Several values are
    // joined with a backslash, as DICOM itself does, so an overlay origin reads 1\1. Pixel data
    // appear among the elements by length alone, and their hash is kept apart; it is empty when
    // there are no pixels.
    const QByteArray out = RunReferencePython(QStringLiteral(R"(
import hashlib, json, sys, pydicom
from pydicom.multival import MultiValue

def text(element):
    value = element.value
    if value is None:
        return ''
    if isinstance(value, (bytes, bytearray)):
        return 'bytes:%d' % len(value)
    if isinstance(value, (MultiValue, list, tuple)):
        return '\\'.join(str(v) for v in value)
    return str(value)

def walk(dataset, depth, out):
    for element in dataset:
        tag = '%08X' % int(element.tag)
        if element.VR == 'SQ':
            out.append([tag, depth, 'SQ', 'items:%d' % len(element.value)])
            for item in element.value:
                walk(item, depth + 1, out)
        elif int(element.tag) == 0x7FE00010:
            out.append([tag, depth, element.VR, 'bytes:%d' % len(element.value)])
        else:
            out.append([tag, depth, element.VR, text(element)])

views = []
for path in sys.argv[1:]:
    ds = pydicom.dcmread(path, force=True)
    meta = getattr(ds, 'file_meta', None) or {}
    elements = []
    walk(ds, 0, elements)
    pixels = ds.get((0x7FE0, 0x0010))
    views.append({
        'ts': str(meta.get('TransferSyntaxUID', '')),
        'mediaSop': str(meta.get('MediaStorageSOPInstanceUID', '')),
        'mediaClass': str(meta.get('MediaStorageSOPClassUID', '')),
        'pixels': hashlib.sha256(pixels.value).hexdigest() if pixels is not None and pixels.value else '',
        'elements': elements})
print(json.dumps(views))
)"),
                                              paths);
    std::vector<DicomView> views;
    // Output that is not valid JSON gives an empty array and therefore no views, which the size
    // check at the end reports.
    const QJsonArray array = QJsonDocument::fromJson(out).array();
    for (const QJsonValue& entry : array) {
        const QJsonObject object = entry.toObject();
        DicomView view;
        view.transferSyntax = object.value(QStringLiteral("ts")).toString();
        view.mediaStorageSopInstanceUid = object.value(QStringLiteral("mediaSop")).toString();
        view.mediaStorageSopClassUid = object.value(QStringLiteral("mediaClass")).toString();
        view.pixelSha256 = object.value(QStringLiteral("pixels")).toString();
        for (const QJsonValue& row : object.value(QStringLiteral("elements")).toArray()) {
            const QJsonArray fields = row.toArray();
            // The order of the four fields must match the rows the script appends: tag, depth, VR,
            // value.
            view.elements.push_back(
                {fields[0].toString(), fields[1].toInt(), fields[2].toString(), fields[3].toString()});
        }
        views.push_back(std::move(view));
    }
    // An ASSERT cannot be used in a function that returns a value, so this records the failure and
    // goes on. Callers that index the result need a size check of their own.
    EXPECT_EQ(views.size(), std::size_t(paths.size())) << "pydicom did not read every file";
    return views;
}

DicomView ReadWithPydicom(const QString& path)
{
    std::vector<DicomView> views = ReadWithPydicom(QStringList{path});
    // An empty view lacks every tag, so a check for an absent tag would pass on it; the failure
    // recorded by the call above is what reports the unread file.
    return views.empty() ? DicomView() : std::move(views.front());
}
