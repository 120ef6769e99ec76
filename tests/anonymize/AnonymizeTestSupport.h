#pragma once
// Fixtures of the anonymizer tests: a generated file with what anonymizing
// must find (names inside sequence items, private blocks, overlays, curves,
// references), the anonymize settings, and files read back with pydicom.
#include "tests/export/ExportTestSupport.h"

#include "anonymize/AnonymizeQuickSettings.h"
#include "settings/Anonymize.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

// The generated file's identity; everything else is fixed.
struct RichFile {
    std::string patientName = "DOE^JOHN";
    std::string studyUid = "1.2.826.0.1.3680043.2.1143.300";
    std::string seriesUid = "1.2.826.0.1.3680043.2.1143.300.1";
    std::string sopUid = "1.2.826.0.1.3680043.2.1143.300.1.1";
    std::string frameUid = "1.2.826.0.1.3680043.2.1143.300.9";
    int instance = 1;
    // A Referenced Image Sequence item pointing at this instance (none when empty).
    std::string referencedSopUid;
    bool withStudyUid = true;
};

// A 16 x 16 CT image holding: Patient's Name, ID, Age and Birth Date,
// Institution Name, Accession Number, a Latin-1 Manufacturer (ISO_IR 100),
// an Other Patient IDs Sequence, Study/Series/Content dates and times, Burned In Annotation "YES", a
// Scheduled Procedure Step Sequence whose item holds Scheduled Performing
// Physician's Name (0040,0006) and a Patient's Name, a private block of
// group 0009 (creator, two values and a private sequence whose item holds a
// Patient's Name), an overlay of group 6000 and a curve of group 5000.
// Explicit VR little endian; false when it could not be written.
bool WriteRichFile(const QString& path, const RichFile& fields = RichFile());

// The anonymize settings of a run: no sub folders, "_anon" at the end.
settings::Anonymize AnonymizeSection(const QString& templateName = QString());

// A file as pydicom reads it back.
struct DicomView {
    struct Element {
        QString tag; // "GGGGEEEE", upper case
        int depth = 0;
        QString vr;
        QString value; // text; bytes as "bytes:<length>"; a sequence as "items:<count>"
    };
    QString transferSyntax;
    QString mediaStorageSopInstanceUid;
    QString mediaStorageSopClassUid;
    QString pixelSha256; // of the stored pixel bytes (encapsulated streams as stored)
    std::vector<Element> elements;

    // Values of a tag, depth first in file order; at `depth` only when given.
    QStringList Values(const QString& tag, std::optional<int> depth = std::nullopt) const;
    bool Has(const QString& tag, std::optional<int> depth = std::nullopt) const
    {
        return !Values(tag, depth).isEmpty();
    }
    // The top-level value; nullopt when absent.
    std::optional<QString> Top(const QString& tag) const;
};

// Reads every file with pydicom (force, for files without a meta header).
std::vector<DicomView> ReadWithPydicom(const QStringList& paths);
DicomView ReadWithPydicom(const QString& path);
