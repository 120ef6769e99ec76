/*
 * Gives each settings test a blank starting point and the data to fill it. SetUp clears the
 * folders on disk first and then points the process-wide hooks of the settings module at the
 * running test; TearDown takes back the two hooks that depend on that test. The static helpers
 * cover a round trip: write XML into the user folder, load the manager, change the stored fields,
 * read the file back. Messages reported on the way collect in m_errors.
 */
#pragma once
// Shared set-up of the settings suites: an empty per-user configuration, a
// private program settings folder, captured error messages and a secret store
// that keeps secrets in memory only.

#include "settings/SecretStore.h"
#include "settings/SettingsManager.h"
#include "settings/XMLSettingsFactory.h"

#include "platform/AppFolders.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

// TEST_F derives a class from this one for each test, hence the protected members. The fixture
// object is new for each test, but the folders and the settings hooks outlive it.
class SettingsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Deletes whatever ConfigFolder() names, so the test environment must have redirected it
        // before a test runs. The folder is not made again here; WriteFile creates it when a test
        // needs a file there.
        QDir(AppFolders::ConfigFolder()).removeRecursively();
        m_programFolder = TestHomeFolder() + QStringLiteral("/program-settings");
        // The path is the same for every test, so files left by the previous one have to go before
        // the folder is created afresh.
        QDir(m_programFolder).removeRecursively();
        QDir().mkpath(m_programFolder);
        settings::SetProgramSettingsFolder(m_programFolder);
        m_errors.clear();
        // The lambda holds a bare pointer to this fixture, so it must not stay installed once the
        // test object is gone.
        settings::SetErrorReporter([this](const QString& m) { m_errors << m; });
        settings::SetSecretStore(std::make_unique<settings::SecretStore>());
    }

    void TearDown() override
    {
        // Drops the lambda that points into this fixture; a message reported after the test would
        // otherwise write to a destroyed m_errors.
        settings::SetErrorReporter(nullptr);
        settings::SetProgramSettingsFolder(QString());
    }

    static QString UserFile(const QString& name = QStringLiteral("settings.xml"))
    {
        // No separator is inserted, so the file lands inside the folder only when
        // GetUserSettingsFolder() ends with one.
        return settings::GetUserSettingsFolder() + name;
    }

    static void WriteFile(const QString& path, const QByteArray& content)
    {
        // QFile::open creates a missing file but not its missing parent folders.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // A failed ASSERT leaves only this helper, not the calling test, which goes on and fails
        // later for want of the file.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        // A file that is missing or unreadable gives an empty array, the same answer as an empty
        // file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Writes a user settings.xml whose root holds the given elements.
    static void WriteUserSettings(const QByteArray& body)
    {
        // The body goes in unescaped, so callers pass well-formed XML or, on purpose, broken XML.
        WriteFile(UserFile(), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<settings>" + body + "</settings>");
    }

    // Moves every field that "settings.xml" stores away from its default (two
    // nodes, one of them DICOMweb with a password, two favourite tags).
    static void SetEveryStoredField(settings::CSettingsManager& m)
    {
        using namespace settings;
        // Each getter's pointer is dereferenced unchecked here and below, so the manager must
        // already own all its parts.
        Application& app = *m.GetApplication();
        app.SetShowMaximized(true);
        app.SetShowDefaultViewerDialog(false);
        app.SetShowSplash(false);
        app.SetDefaultDICOMTagsTab(2);
        app.SetDefaultTypeOpenDialog(2);
        app.SetDefaultTypeOpenZipDialog(5);
        app.SetTitleType(0);
        app.SetTitlePatientName(false);
        app.SetTitlePatientAge(false);
        app.SetTitleSeriesName(false);
        app.SetTitleAcquisitionDateTime(false);
        app.SetAlwaysCheckForUpdate(false);

        CustomWindowLevels& wl = *m.GetCustomWindowLevels();
        // Quotes, angle brackets and an ampersand in the name only survive a save and load if the
        // writer escapes them; the negative number covers the sign.
        wl.Append({QStringLiteral("Lung \"wide\" <&>"), 1500, -600});
        wl.Append({QStringLiteral("Bone"), 2000, 300});
        wl.SetDefaultWL(2);
        wl.SetCustomWindow({QString(), 80, 35});

        Animation& cine = *m.GetAnimation();
        cine.SetTarget(TargetAll);
        cine.SetFramePerSecond(30);
        cine.SetShowAllFrame(false);
        cine.SetLoop(false);
        cine.SetReverse(true);

        ExportImage& ei = *m.GetExportImage();
        ei.SetTarget(TargetStudy);
        ei.SetImageFormat(4);
        ei.SetExportFrame(false);
        ei.SetCreateSubFolder(false);
        ei.SetImageSize(SizeCustom);
        ei.SetCustomImageSizeX(800);
        ei.SetCustomImageSizeY(600);
        ei.SetExportAnnotations(false);
        ei.SetExportOverlayType(OverlayAnonymous);
        ei.SetJpegQuality(90);
        // A character outside ASCII shows whether text keeps its encoding through the file.
        ei.SetFileNamePrefix(QStringLiteral("img\u00e9"));

        ExportVideo& ev = *m.GetExportVideo();
        ev.SetVideoFormat(2);
        ev.SetTarget(TargetPatient);
        ev.SetNoCompression(true);
        ev.SetCustomFPS(12);
        ev.SetUseDefaultFPS(false);
        ev.SetExportFrame(false);
        ev.SetSeparateFiles(true);
        ev.SetSeparateFilesTarget(TargetStudy);
        ev.SetFileNamePrefix(QStringLiteral("mov"));
        // The custom size below is set although the mode is SizeCurrent: mode and numbers are
        // separate fields, and each has to be stored regardless of the other.
        ev.SetVideoSize(SizeCurrent);
        ev.SetCustomVideoSizeX(640);
        ev.SetCustomVideoSizeY(480);
        ev.SetExportAnnotations(false);
        ev.SetExportOverlayType(OverlayNone);
        ev.SetQuality(50);
        ev.SetMp4Codec(1);

        ExportDicom& ed = *m.GetExportDicom();
        ed.SetTarget(TargetSeries);
        ed.SetSeparateFilesTarget(TargetPatient);
        ed.SetImageSize(SizeCustom);
        ed.SetFileNamePrefix(QStringLiteral("dcm"));
        ed.SetCustomImageSizeX(512);
        ed.SetCustomImageSizeY(256);
        ed.SetExportFrameToSeparateFiles(true);
        ed.SetExportOnlyCurrentFrame(true);
        ed.SetSeparateFiles(true);
        ed.SetExportAnnotations(false);
        ed.SetExportTags(false);
        ed.SetUseCompression(false);
        ed.SetTagValues({DicomTagValue{QStringLiteral("X"), TagKey{0x0010, 0x0010}}});

        Annotation& an = *m.GetAnnotation();
        // The six annotation colours use the components 1 to 18 once each, so a swapped channel or
        // two mixed-up colours cannot go unnoticed.
        an.SetColor(MakeColor(1, 2, 3));
        an.SetThickness(2.5f);
        an.SetOpacity(100);
        an.SetHandleColor(MakeColor(4, 5, 6));
        an.SetUnits(UnitCentimeters);
        an.SetPrecision(3);
        // Quarters such as 0.5 and 2.25 are exact both in binary and with two decimals, so they
        // can be compared after a round trip; 0.333 could not.
        an.SetCalibrateDataX(0.5f);
        an.SetCalibrateDataY(2.25f);
        an.SetShow(false);
        an.SetInfoBoxVisibility(2);
        an.SetShowInfoBoxNameOnly(true);
        an.SetShowInfoBoxMean(false);
        an.SetShowInfoBoxSDev(false);
        an.SetShowInfoBoxMinMax(false);
        an.SetShowInfoBoxMedian(false);
        an.SetShowInfoBoxSum(false);
        an.SetInfoBoxTextSize(20);
        an.SetInfoBoxTextColor(MakeColor(7, 8, 9));
        an.SetShowCurrentCrossReferencingLines(false);
        an.SetShowBoundaryCrossReferencingLines(false);
        an.SetShowIntermediateCrossReferencingLines(true);
        an.SetShowCurrentSliceThickness(false);
        an.SetShowBoundarySliceThickness(true);
        an.SetShowIntermediateSliceThickness(true);
        an.SetShowSliceNumber(true);
        an.SetCrossReferenceCurrentColor(MakeColor(10, 11, 12));
        an.SetCrossReferenceBoundaryColor(MakeColor(13, 14, 15));
        an.SetCrossReferenceIntermediateColor(MakeColor(16, 17, 18));
        an.SetCrossReferenceOpacity(128);

        Overlay& ov = *m.GetOverlay();
        // Works on a copy of the current font, so the members not changed here keep their values
        // when the whole struct is set again.
        CharFormat font = ov.font;
        font.crTextColor = MakeColor(0, 255, 0);
        font.SetFaceName(QStringLiteral("DejaVu Sans Mono"));
        ov.SetFont(font);
        ov.SetShow(false);
        ov.SetShowPatientData(false);

        Print& pr = *m.GetPrint();
        pr.SetShowHeader(false);
        pr.SetShowFooter(false);
        pr.SetShowAllFrame(false);
        pr.SetShowDicomTags(false);
        pr.SetShowAnnotation(true);
        pr.SetShowDate(false);
        pr.SetShowDicomInfo(false);
        pr.SetOverlayType(OverlayAnonymous);
        pr.SetPageNumber(3);
        pr.SetHeaderText(QStringLiteral("Head"));
        pr.SetFooterText(QString());
        pr.SetLayoutRow(4);
        pr.SetLayoutCol(10);
        pr.SetLeftMargin(0.5f);
        pr.SetTopMargin(1.25f);
        // A negative margin checks that the sign is kept.
        pr.SetRightMargin(-0.5f);
        pr.SetBottomMargin(2.0f);
        pr.SetPrintTarget(TargetAll);
        pr.SetPrintAsViewed(1);

        m.GetFavoriteTags()->Add(0x0010, 0x0010);
        // Both halves exceed 0x7FFF, so they would turn negative if a signed 16-bit type held them
        // on the way.
        m.GetFavoriteTags()->Add(0xFFFE, 0xE000);

        CopyToFolder& cf = *m.GetCopyToFolder();
        cf.SetTarget(TargetAll);
        cf.SetCreateSubFolder(true);
        cf.SetFileNamePrefix(QStringLiteral("cp"));

        ExportText& et = *m.GetExportText();
        et.SetTarget(TargetSeries);
        et.SetTextFormat(2);
        et.SetCreateSubFolder(false);
        et.SetUseOriginalFileNames(false);
        et.SetFileNamePrefix(QStringLiteral("txt"));

        DicomServers& ds = *m.GetDicomServers();
        // The argument lists select two different constructors: this one takes a host and port,
        // the next one a set of DICOMweb addresses and a login. push_back adds to the list, so a
        // second call on the same manager leaves four servers.
        ds.servers.push_back(std::make_unique<DicomServer>(QStringLiteral("STORESCP"), QStringLiteral("10.0.0.5"),
                                                           QStringLiteral("CT"), 104, 0, true, false, 3, 1));
        ds.servers.push_back(std::make_unique<DicomServer>(QStringLiteral("https://pacs.example/dicom-web"),
                                                           QStringLiteral("qido"), QStringLiteral("wado"),
                                                           QStringLiteral("stow"), QStringLiteral("Web"), false, true,
                                                           2, 2, 1, QStringLiteral("alice"), QStringLiteral("s3cret")));
        ds.SetAETitle(QStringLiteral("MYAE"));
        ds.SetPort(4242);
        ds.SetDateTime(DateLast7Days);
        // Modalities are flags joined with OR, so one field holds several of them.
        ds.SetModality(ModalityMR | ModalityCT);
        ds.SetFolder(QStringLiteral("/data/received"));
        ds.SetDeleteAfterClosingApplication(false);
        ds.SetAcceptReceivingStudies(true);
        ds.SetSendToPacsTarget(TargetStudy);
        ds.SetActiveTab(2);
        ds.SetShowSeries(false);
        ds.SetAutoAddDatabase(true);
        ds.SetReceiveTransferSyntax(11);
        ds.SetNameReceivedFilesByUid(false);

        DicomBrowser& db = *m.GetDicomBrowser();
        db.SetPatientAppearance(1);
        db.SetSortPatientsBy(3);
        db.SetSortSeriesBy(7);
        db.SetHideImageLevel(true);
        db.SetHideSeriesLevel(true);
        db.SetHideStudyLevel(true);
        db.SetHidePatientLevel(true);
        db.SetLastActiveTab(0);

        View& v = *m.GetView();
        v.SetDefaultZoom(2);
        v.SetInterpolation(3);
        v.SetCustomZoomPercentage(250);
        v.SetSyncSlicePosition(false);
        v.SetSyncZoom(false);
        v.SetSyncWindowing(false);
        v.SetSyncSameStudy(false);
        v.SetSyncDifferentStudies(true);
        v.SetPreloadSeries(true);
        v.SetStartupView(2);
        v.SetSplitViewRow(3);
        v.SetSplitViewCol(4);

        CommonExport& ce = *m.GetCommonExport();
        ce.SetCreatePatientFolder(false);
        ce.SetCreateStudyFolder(false);
        ce.SetCreateSeriesFolder(false);
        ce.SetPatientName(false);
        ce.SetPatientID(true);
        ce.SetPatientBirthday(true);
        ce.SetStudyModality(false);
        ce.SetStudyDesc(false);
        ce.SetStudyDate(false);
        ce.SetStudyID(false);
        ce.SetSeriesNumber(false);
        ce.SetSeriesDesc(true);
        ce.SetSeriesDate(true);
        ce.SetOpenFileExplorerAfterExport(false);

        Anonymize& ano = *m.GetAnonymize();
        ano.SetTarget(TargetPatient);
        ano.SetCreateSubFolder(true);
        ano.SetTemplateName(QStringLiteral("Research"));
        ano.SetAddTextToFileName(false);
        ano.SetFileNameTextPosition(0);
        ano.SetFileNameText(QStringLiteral("-x"));

        m.GetCommonBatch()->SetSearchInSubfolders(false);

        Database& dbs = *m.GetDatabase();
        // Date and modality differ from those given to DicomServers above, so values that end up
        // in the wrong section are noticed.
        dbs.SetDateTime(DateYesterday);
        dbs.SetModality(ModalityMR);
        dbs.SetViewType(2);
    }

    static settings::CSettingsManager& LoadManager()
    {
        // Hands out a reference to the shared manager, not a copy: changes a test makes stay in
        // that object, and every call here loads again.
        settings::CSettingsManager& m = settings::GetSettingsManager();
        m.Load();
        return m;
    }

    QString m_programFolder;
    // Messages in the order they were reported, emptied by SetUp before the reporter is installed.
    QStringList m_errors;
};
