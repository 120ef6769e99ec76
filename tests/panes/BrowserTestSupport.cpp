/*
 * Writes small CT files for the browser tests and hands back where they are. One function writes a
 * single file in two passes: a shared helper creates the CT object, then DCMTK reopens it to add
 * the study-level tags that helper is not given. The other calls it in loops to fill a new folder,
 * counting the writes that succeeded.
 */
#include "tests/panes/BrowserTestSupport.h"

#include "tests/import/ImportTestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>

bool WriteBrowserFile(const QString& path, const BrowserFileFields& fields)
{
    CtFileFields ct;
    ct.patientId = fields.patientId;
    ct.patientName = fields.patientName;
    ct.studyUid = fields.studyUid;
    ct.seriesUid = fields.seriesUid;
    ct.seriesDescription = fields.seriesDescription;
    ct.seriesNumber = fields.seriesNumber;
    ct.instanceNumber = fields.instanceNumber;
    ct.studyDate = fields.studyDate;
    ct.frames = fields.frames;
    if (!WriteCtFile(path, ct))
        return false;
    DcmFileFormat file;
    const QByteArray name = QFile::encodeName(path);
    if (file.loadFile(name.constData()).bad())
        return false;
    // An empty sex adds no PatientSex element here, while an empty time or description is still
    // inserted as an element without a value.
    DcmDataset* ds = file.getDataset();
    if (!fields.sex.empty())
        ds->putAndInsertString(DCM_PatientSex, fields.sex.c_str());
    ds->putAndInsertString(DCM_StudyTime, fields.studyTime.c_str());
    ds->putAndInsertString(DCM_StudyDescription, fields.studyDescription.c_str());
    // Saving in the transfer syntax the file was read with keeps its encoding as the first pass
    // chose it.
    return file.saveFile(name.constData(), file.getDataset()->getOriginalXfer()).good();
}

ThreePatients WriteThreePatients(const QString& name)
{
    ThreePatients out;
    out.folder = NewTestFolder(name);
    // Drops the folder's last character, because the paths built below add their own slash.
    out.folder.chop(1);
    // Returns the path even when the write failed, so the lists keep their full length. Failure
    // shows in the count: a complete run gives 6 + 1 + 2 + 1 = 10 objects.
    const auto write = [&](const BrowserFileFields& fields, const QString& file) {
        const QString path = out.folder + QLatin1Char('/') + file;
        if (WriteBrowserFile(path, fields))
            ++out.objects;
        return path;
    };
    // The seven values fill the fields from patientId to studyDescription in declaration order, so
    // reordering the struct would silently change the patients.
    BrowserFileFields smith{"S1", "SMITH^ANNA", "F", "1.2.826.0.1.3680043.2.1143.25.1", "20190307", "142530", "CHEST"};
    for (int series = 1; series <= 3; ++series)
        for (int image = 1; image <= 2; ++image) {
            BrowserFileFields f = smith;
            f.seriesUid = f.studyUid + "." + std::to_string(series);
            f.seriesDescription = "AXIAL " + std::to_string(series);
            f.seriesNumber = series;
            f.instanceNumber = image;
            out.smithStudy2019.append(write(f, QStringLiteral("smith-%1-%2.dcm").arg(series).arg(image)));
        }
    BrowserFileFields later = smith;
    later.studyUid = "1.2.826.0.1.3680043.2.1143.25.2";
    later.studyDate = "20200115";
    later.studyTime = "091000";
    later.studyDescription = "KNEE";
    later.seriesUid = later.studyUid + ".1";
    later.seriesDescription = "SAG";
    write(later, QStringLiteral("smith-2020.dcm"));

    BrowserFileFields jones{"J1", "JONES^BOB", "M", "1.2.826.0.1.3680043.2.1143.25.3", "", "", "HEAD"};
    jones.seriesUid = jones.studyUid + ".1";
    jones.seriesDescription = "BRAIN";
    for (int image = 1; image <= 2; ++image) {
        jones.instanceNumber = image;
        out.jonesFiles.append(write(jones, QStringLiteral("jones-%1.dcm").arg(image)));
    }

    BrowserFileFields doe{"D1", "DOE^CHRIS", "", "1.2.826.0.1.3680043.2.1143.25.4", "20190307", "080000", "ABDOMEN"};
    doe.seriesUid = doe.studyUid + ".1";
    doe.seriesDescription = "PORTAL";
    write(doe, QStringLiteral("doe.dcm"));
    return out;
}
