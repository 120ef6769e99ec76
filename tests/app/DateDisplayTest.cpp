// A stored date, time or date-time shows as one text in every place that
// shows it: the browser's study row and patient group, the patient
// information list, the overlay, the print header, the series choice, the
// query result lists, and the database lists (which show what the database
// keeps of the value).
#include "tests/dicom/network/ui/NetworkUiTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/ImageFixtures.h"

#include "database/QVDatabase.h"
#include "database/ui/DatabaseLists.h"
#include "database/ui/DatabaseUiHost.h"
#include "database/ui/DatabaseView.h"
#include "dicom/network/DicomQueryStandard.h"
#include "dicom/network/ui/ResponseLists.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/OpenMultipleSeriesDlg.h"
#include "foundation/Worker.h"
#include "graphics/ObjectOverlaySource.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "panes/PatientListCtrl.h"
#include "panes/ThumbnailGroups.h"
#include "print/PrintPageRenderer.h"
#include "settings/OverlayFormat.h"
#include "settings/Print.h"
#include "settings/SettingsManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>

// Texts in the failure messages as they read.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// One file's stored values and the texts they show. The database keeps a
// study's and a series' date and time as one moment read as the other places
// read them (a date that is no date leaves its cells empty); a birth date,
// part of a study's key, keeps its earlier reading: the moment its day
// begins, a value it cannot read empty, a day past the month's end the day it
// runs on to.
struct DateCase {
    const char* da;        // Patient's Birth Date, Study Date, Series Date
    const char* tm;        // Study Time, Series Time
    const char* dt;        // Acquisition DateTime
    const char* date;      // what the DA value shows
    const char* time;      // what the TM value shows
    const char* dateTime;  // what the DT value shows
    bool kept;             // the database lists show the date and time
    const char* keptBirth; // the database's birth date; null: the DA value's text
};

const DateCase kCases[] = {
    // well-formed
    {"19970424", "140438", "19970424140438", "24-April-1997", "14:04:38", "24-April-1997 14:04:38", true, nullptr},
    {"20000229", "090503.123456", "19970424140438.123+0100", "29-February-2000", "9:05:03",
     "24-April-1997 14:04:38 +0100", true, nullptr},
    // the old dotted and colon forms (a birth date in them is not read)
    {"1997.04.24", "14:04:38", "1997042414", "24-April-1997", "14:04:38", "24-April-1997 14:00:00", true, ""},
    // partial: a time from the moment it begins, a date only whole
    {"19970424", "1404", "199704241404", "24-April-1997", "14:04:00", "24-April-1997 14:04:00", true, nullptr},
    {"19970424", "14", "19970424", "24-April-1997", "14:00:00", "24-April-1997", true, nullptr},
    {"2024", "", "2024", "2024", "", "2024", false, ""},
    {"199704", "1404", "199704", "199704", "14:04:00", "199704", false, ""},
    // several values: the first
    {"19970424\\19980101", "140438\\1505", "19970424\\1998", "24-April-1997", "14:04:38", "24-April-1997", true,
     nullptr},
    // out of range, and garbage
    {"19971324", "246000", "19970424250000", "19971324", "246000", "19970424250000", false, ""},
    {"20240230", "abc", "abc", "20240230", "abc", "abc", false, "1-March-2024"},
    {"abc", "14.04.38", "1997-04-24", "abc", "14.04.38", "1997-04-24", false, ""},
    {"", "", "", "", "", "", false, ""},
};

QString Text(const char* text)
{
    return QString::fromUtf8(text);
}

QString JoinNonEmpty(const QStringList& parts, const QString& separator)
{
    QStringList kept;
    for (const QString& part : parts)
        if (!part.isEmpty())
            kept.append(part);
    return kept.join(separator);
}

bool WriteCaseFile(const QString& path, const DateCase& c, int index)
{
    ImageFixture fixture;
    fixture.frames = 1;
    fixture.patientId = "DATES" + std::to_string(index);
    fixture.seriesUid = "1.2.826.0.1.3680043.2.1143.77." + std::to_string(index) + ".1";
    std::unique_ptr<DcmFileFormat> file = MakeImage(fixture);
    DcmDataset* ds = file->getDataset();
    ds->putAndInsertString(DCM_StudyInstanceUID, ("1.2.826.0.1.3680043.2.1143.77." + std::to_string(index)).c_str());
    ds->putAndInsertString(DCM_PatientName, "DOE^JANE");
    ds->putAndInsertString(DCM_PatientSex, "M");
    ds->putAndInsertString(DCM_Modality, "OT");
    for (const DcmTagKey& tag : {DCM_PatientBirthDate, DCM_StudyDate, DCM_SeriesDate})
        ds->putAndInsertString(tag, c.da);
    for (const DcmTagKey& tag : {DCM_StudyTime, DCM_SeriesTime})
        ds->putAndInsertString(tag, c.tm);
    ds->putAndInsertString(DCM_AcquisitionDateTime, c.dt);
    return SaveFixture(*file, path);
}

// The response a node would give for the file's study or series.
QueryEntry QueryRow(CDicomObject& object, const char* level, const QUuid& node)
{
    auto lock = object.LockLoadedDataset();
    DcmDataset response(*object.GetLoadedDataset());
    response.putAndInsertString(DCM_QueryRetrieveLevel, level);
    QueryEntry row;
    EXPECT_TRUE(CDicomQueryStandard::ResponseToRow(response, node, row));
    return row;
}

class DateDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings::GetSettingsManager().Load();
        document.SetFrame(&frame);
        FreshNetworkSettings();
        AddConfiguredNode(node);
    }
    void TearDown() override
    {
        document.SetFrame(nullptr);
        GetDatabaseUiHost() = DatabaseUiHost();
    }

    CQuorvantisDoc document;
    CFakeFrame frame;
    DicomServer node = ClassicNode(QStringLiteral("QR"), QStringLiteral("h"), 104, QStringLiteral("Archive"));
};

struct NoOwner : IResponseListOwner {
    void DoSearch() override {}
    void DoDownload() override {}
    void SetPatientIdFilter(const QString&) override {}
    void OpenNewWindow() override {}
};

// The text of the patient information list's row with that label.
QString PatientInfoValue(CPatientListCtrl& list, const char* label)
{
    for (int row = 0; row < list.Model().rowCount(); ++row)
        if (list.Model().CellText(row, 0) == QString::fromLatin1(label))
            return list.Model().CellText(row, 1);
    ADD_FAILURE() << "no row " << label;
    return {};
}

QString OverlayText(const CDicomObject& object, std::uint16_t group, std::uint16_t element)
{
    settings::OverlayItem item;
    item.group = group;
    item.element = element;
    const CObjectOverlaySource source(&object);
    return settings::FormatOverlayItem(item, settings::OverlayContext(), &source);
}

} // namespace

TEST_F(DateDisplay, EveryPlaceShowsOneTextPerStoredValue)
{
    const QString folder = NewTestFolder(QStringLiteral("dates"));
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const DateCase& c = kCases[i];
        const std::string label = std::string("DA \"") + c.da + "\" TM \"" + c.tm + "\" DT \"" + c.dt + "\"";
        SCOPED_TRACE(label);
        const QString path = folder + QStringLiteral("case%1.dcm").arg(i);
        ASSERT_TRUE(WriteCaseFile(path, c, int(i)));
        CWorker worker;
        CQVImportFactory factory;
        factory.SetMessageSink([](const QString&) {});
        const auto container = std::dynamic_pointer_cast<CDicomContainer>(
            factory.AddToDicomContainer(QStringList{path}, true, {}, false, &worker, nullptr, false, false));
        ASSERT_TRUE(container);
        ASSERT_EQ(container->GetPatients().size(), 1u);
        const std::shared_ptr<CDicomPatient> patient = container->GetPatients().front();
        const std::shared_ptr<CDicomStudy> study = patient->GetStudies().front();
        const std::shared_ptr<CDicomSeries> series = study->GetSeriesList().front();
        CDicomObject* object = series->GetObjects().front().get();
        ASSERT_TRUE(object->LoadFileFormat());

        const QString date = Text(c.date);
        const QString time = Text(c.time);
        const QString dateTime = Text(c.dateTime);
        // Place and VR → the text shown there.
        std::map<std::string, QString> shown;

        // The browser's thumbnails: the study row and the patient's birth date.
        shown["browser study row"] = thumbnails::FormatStudyFirstLine(*study);
        EXPECT_EQ(shown["browser study row"], JoinNonEmpty({date, time}, QStringLiteral("   ")));
        std::vector<ThumbnailPatientGroup> groups;
        thumbnails::AddContainerTiles(groups, container.get(), false, QString());
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups.front().birthDate, date) << "browser birth date";

        // The tags pane's patient information.
        frame.cells.front()->shown = object;
        CPatientListCtrl info;
        info.Initialize(nullptr, &document, 0);
        info.InitColumns();
        info.FillList(QString());
        EXPECT_EQ(PatientInfoValue(info, "Patient Birth Date"), date) << "patient information";
        EXPECT_EQ(PatientInfoValue(info, "Study Date"), date) << "patient information";
        EXPECT_EQ(PatientInfoValue(info, "Series Date"), date) << "patient information";
        EXPECT_EQ(PatientInfoValue(info, "Study Time"), time) << "patient information";
        EXPECT_EQ(PatientInfoValue(info, "Series Time"), time) << "patient information";

        // The overlay.
        EXPECT_EQ(OverlayText(*object, 0x0008, 0x0020), date) << "overlay";
        EXPECT_EQ(OverlayText(*object, 0x0008, 0x0030), time) << "overlay";
        EXPECT_EQ(OverlayText(*object, 0x0008, 0x002A), dateTime) << "overlay";

        // The print header.
        settings::Print print;
        const CPrintPageRenderer renderer(object, &print, nullptr);
        EXPECT_EQ(renderer.DicomInfoText(),
                  QStringLiteral("DOE JANE [M] ") + date + QStringLiteral("\nOT ") + date + QLatin1Char(' ') + time)
            << "print header";

        // The series choice of Open multiple series.
        EXPECT_EQ(CSeriesListModel::RowTexts(*series).value(4), date + QLatin1Char(' ') + time) << "series choice";

        // The query result lists.
        NoOwner owner;
        CResponseStudyList studies;
        studies.InitList(&owner);
        studies.AddRows({QueryRow(*object, "STUDY", node.id)});
        ASSERT_EQ(studies.model()->rowCount(), 1);
        EXPECT_EQ(studies.model()->index(0, 2).data().toString(), date) << "query study row";
        EXPECT_EQ(studies.model()->index(0, 6).data().toString(), date) << "query study row";
        EXPECT_EQ(studies.model()->index(0, 7).data().toString(), time) << "query study row";
        CResponseSeriesList seriesRows;
        seriesRows.InitList(&owner);
        seriesRows.AddRows({QueryRow(*object, "SERIES", node.id)});
        ASSERT_EQ(seriesRows.model()->rowCount(), 1);
        EXPECT_EQ(seriesRows.model()->index(0, 4).data().toString(), date) << "query series row";
        EXPECT_EQ(seriesRows.model()->index(0, 5).data().toString(), time) << "query series row";

        // The database lists, filled from what the import stored.
        auto db =
            std::make_shared<CQVDatabase>(NewTestFolder(QStringLiteral("db%1").arg(i)) + QStringLiteral("Clinic.qvdb"));
        ASSERT_TRUE(db->InitDatabase());
        ASSERT_EQ(db->AddStudySeriesAndImages(patient.get(), study.get(), false), ISQLiteDB::kOk);
        GetDatabaseUiHost().currentDatabase = [db] { return db; };
        CDatabaseView view;
        view.resize(1200, 800);
        view.RefreshStudies();
        CDatabaseRowModel* studyRows = view.StudyList()->RowModel();
        ASSERT_EQ(studyRows->rowCount(), 1);
        const QString keptDate = c.kept ? date : QString();
        const QString keptTime = c.kept ? time : QString();
        EXPECT_EQ(studyRows->CellAt(0, 2), c.keptBirth ? Text(c.keptBirth) : date) << "database study list";
        EXPECT_EQ(studyRows->CellAt(0, 8), keptDate) << "database study list";
        EXPECT_EQ(studyRows->CellAt(0, 9), keptTime) << "database study list";
        CResponseSeriesListDatabase seriesList;
        seriesList.InitColumns();
        seriesList.FillList(db->GetSeries(studyRows->IdAt(0)));
        ASSERT_EQ(seriesList.RowModel()->rowCount(), 1);
        EXPECT_EQ(seriesList.RowModel()->CellAt(0, 4), keptDate) << "database series list";
        EXPECT_EQ(seriesList.RowModel()->CellAt(0, 5), keptTime) << "database series list";
        frame.cells.front()->shown = nullptr;
    }
}
