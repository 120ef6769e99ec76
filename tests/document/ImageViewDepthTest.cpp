// Linked views, windowing commands and presets, reformatted planes, colour
// maps and fusion, driven through the views' command ids.
#include "tests/document/DocumentTestSupport.h"
#include "tests/document/SliceSeriesFixture.h"
#include "tests/document/SliceSeriesViews.h"
#include "tests/document/ViewTestHost.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "document/QuorvantisDoc.h"
#include "document/ViewSynchronisation.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/UITasks.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "graphics/ImageLayerRenderers.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/CommonImageObject.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"
#include "objects/MPRSeries.h"
#include "platform/ui/CommandRouter.h"
#include "settings/CustomWindowLevels.h"
#include "settings/SettingsManager.h"
#include "settings/View.h"
#include "tools/Tool.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <map>

namespace {

// Commands are sent by number, as a menu would send them. Some belong to a run: kFirstPreset + n
// applies the preset at index n, and 40621 + n selects colour map n, which makes kColorMapJet map
// 3.
constexpr int kWindowDefault = 32841, kWindowFullDynamic = 32842, kInvert = 32812, kFirstPreset = 32821;
constexpr int kEditWindow = 32800, kSavePreset = 32843, kPresetCombo = 32844;
constexpr int kPlaneAxial = 40612, kPlaneSagittal = 40613, kPlaneCoronal = 40614, kPlaneCombo = 40533;
constexpr int kColorMapNone = 40644, kColorMapJet = 40624;
constexpr int kFusion = 40651, kFusionHot = 40666, kFusionNone = 40677, kFusionOpacity = 40681;

// Series a: axial, 20 slices 2 mm apart from 0, 1 mm pixels. b: axial, same
// study, 10 slices from 1 mm, 2 mm pixels. c: coronal, same study. d: axial,
// another study of the same patient, positions as a. v: a 60-slice axial
// volume of another patient. t: two slices only.
class ViewDepth : public SliceSeriesViews
{
protected:
    // Runs once for the suite, so the files are written a single time and each test opens the same
    // folder.
    static void SetUpTestSuite()
    {
        InstallImageLayerRenderers();
        folder = NewTestFolder(QStringLiteral("viewdepth"));
        const std::string study = "1.2.826.0.1.3680043.2.1143.710";
        // Takes the description by value and fills in what follows from the name and number. A
        // failed write ends the lambda, not the set-up around it.
        auto series = [&](const char* name, int number, SliceSeriesSpec spec) {
            spec.name = name;
            spec.seriesNumber = number;
            spec.seriesUid = study + "." + std::to_string(number);
            // A study left at its default is put into the common one. Series d, v and t bring
            // their own and keep it.
            if (spec.studyUid == SliceSeriesSpec().studyUid)
                spec.studyUid = study;
            ASSERT_TRUE(WriteSliceSeries(folder, spec));
        };
        SliceSeriesSpec a;
        a.slices = 20;
        series("a", 1, a);
        SliceSeriesSpec b;
        b.slices = 10;
        b.spacing = 2.0;
        // Starting at 1 mm puts b between the slices of a: b9 lies at 19 mm, next to a10 at 20 mm,
        // so a following view has to find the nearest slice and cannot match equal positions.
        b.firstSlice = 1.0;
        b.base = 100;
        series("b", 2, b);
        SliceSeriesSpec c;
        c.plane = SliceSeriesSpec::Coronal;
        c.slices = 8;
        series("c", 3, c);
        SliceSeriesSpec d;
        d.slices = 20;
        d.studyUid = "1.2.826.0.1.3680043.2.1143.711";
        series("d", 4, d);
        SliceSeriesSpec v;
        v.patientId = "P2";
        v.studyUid = "1.2.826.0.1.3680043.2.1143.712";
        v.slices = 60;
        v.rows = v.columns = 24;
        v.sliceStep = 1.0;
        series("v", 5, v);
        SliceSeriesSpec t;
        t.patientId = "P3";
        t.studyUid = "1.2.826.0.1.3680043.2.1143.713";
        t.slices = 2;
        series("t", 6, t);
    }

    // One term for each series, a to t, 120 objects together. A series added above needs its term
    // here.
    void SetUp() override { OpenFolder(folder, 20u + 10 + 8 + 20 + 60 + 2); }

    static bool Run(CQuorvantisView& view, int id) { return view.OnCmdMsg(id); }
    // Asks the view for the state of a command the way a menu does, with a fresh object for each
    // question, so nothing carries over from the last one.
    static CCommandUI State(CQuorvantisView& view, int id)
    {
        CCommandUI ui(id);
        view.OnUpdateCmdUI(ui);
        return ui;
    }
    static std::pair<int, int> Window(CQuorvantisView& view)
    {
        int centre = 0, width = 0;
        view.GetShownWindow(centre, width);
        return {centre, width};
    }
    // These settings are shared by all views, so a change made through this reference applies to
    // the whole grid at once.
    settings::View& ViewSettings() { return *settings::GetSettingsManager().GetView(); }

    static inline QString folder;
};

// --- linked views --------------------------------------------------------------------------

TEST_F(ViewDepth, ScrollingOneAxialViewMovesTheViewsThatFollowIt)
{
    MakeHost(2, 2);
    struct Case {
        const char* name;
        bool sameStudy, differentStudies, alt;
        QString to;                     // the slice view 0 scrolls to
        QString axial, coronal, study2; // what views 1, 2 and 3 then show
    };
    // a10 lies at 20 mm, where b9 at 19 mm and d10 at 20 mm are close enough. a15 lies at 30 mm,
    // 11 mm beyond the last slice of b, so view 1 stays on b0. The coronal view never follows an
    // axial one.
    const Case cases[] = {
        {"defaults: the other axial series of the study follows", true, false, false, "a10", "b9", "c0", "d0"},
        {"no slice within 3 mm: unchanged", true, false, false, "a15", "b0", "c0", "d0"},
        {"different studies too", true, true, false, "a10", "b9", "c0", "d10"},
        {"different studies only", false, true, false, "a10", "b0", "c0", "d10"},
        {"both study switches off: nothing", false, false, false, "a10", "b0", "c0", "d0"},
        {"Alt held: nothing", true, true, true, "a10", "b0", "c0", "d0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewSettings().syncSameStudy = c.sameStudy;
        ViewSettings().syncDifferentStudies = c.differentStudies;
        // Puts the four views back on their first slices, so that a position reached in one case
        // cannot pass for a result of the next.
        Show(0, "a0");
        Show(1, "b0");
        Show(2, "c0");
        Show(3, "d0");
        // The key goes to the canvas of the scrolled view and is held across the change of slice;
        // the release keeps it out of the next case.
        if (c.alt)
            QTest::keyPress(View(0).Canvas(), Qt::Key_Alt, Qt::AltModifier);
        View(0).SetObject(Object(c.to), true);
        if (c.alt)
            QTest::keyRelease(View(0).Canvas(), Qt::Key_Alt, Qt::NoModifier);
        EXPECT_EQ(Shown(1), c.axial);
        EXPECT_EQ(Shown(2), c.coronal);
        EXPECT_EQ(Shown(3), c.study2);
        if (c.differentStudies && c.sameStudy && !c.alt)
            Shot("19-grid-in-step");
    }
}

TEST_F(ViewDepth, ASeriesThatArrivesInALinkedViewTakesThePositionShown)
{
    MakeHost(2, 2);
    struct Case {
        const char* name;
        bool slicePosition;
        QString arrives; // dropped into view 1 while view 0 shows a10
        QString shown;
    };
    const Case cases[] = {
        {"the other axial series of the study", true, "b0", "b9"},
        {"slice position not linked", false, "b0", "b0"},
        {"another study, same-study linking only", true, "d0", "d0"},
        {"another orientation", true, "c0", "c0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewSettings().syncSlicePosition = c.slicePosition;
        // Emptied first, so that each case is an arrival in an empty view and not a change of
        // slice within a series.
        View(1).SetObject(nullptr, false);
        View(0).SetObject(Object("a10"), false);
        // As a drop from the browser or a thumbnail shows it.
        View(1).SetObject(Object(c.arrives), false);
        // View 0 shows 20 mm, so the arriving b0 gives way to b9 at 19 mm. In the cases that do
        // not link, the dropped slice itself must stay.
        EXPECT_EQ(Shown(1), c.shown);
        EXPECT_EQ(Shown(0), QStringLiteral("a10")) << "the view already there stays";
    }
    ViewSettings().syncSlicePosition = true;
}

TEST_F(ViewDepth, ZoomFollowsInMillimetresAndATinySourceZoomMovesOnlyThePan)
{
    MakeHost(1, 2);
    Show(0, "a0");
    Show(1, "b0"); // pixels twice as large
    View(0).SetZoom(1.5f, true);
    // At zoom 1.5, view 0 draws 1.5 screen pixels per millimetre. The pixels of b are 2 mm wide,
    // so the same scale there takes a zoom of 3.
    EXPECT_FLOAT_EQ(View(1).m_zoom, 3.0f);
    EXPECT_FALSE(View(1).m_fitToWindow);

    // Set directly in the fields, so that nothing is passed on before the explicit call below.
    // Matching 0.05 in millimetres would put view 1 at 0.1; it keeps 3 and takes the pan alone.
    View(0).m_zoom = 0.05f;
    View(0).m_pan = FloatPoint{5.0f, 7.0f};
    View(0).SynchronizeViews(SyncZoomAndPan);
    EXPECT_FLOAT_EQ(View(1).m_zoom, 3.0f);
    EXPECT_FLOAT_EQ(View(1).m_pan.x, 5.0f);
    EXPECT_FLOAT_EQ(View(1).m_pan.y, 7.0f);
}

TEST_F(ViewDepth, WindowingFollowsAndDropsTheFollowersColourMap)
{
    MakeHost(1, 2);
    Show(0, "a0");
    Show(1, "b0");
    Run(View(1), kColorMapJet);
    // Confirms the map is on, as otherwise the 0 expected below would prove nothing.
    ASSERT_EQ(View(1).GetColorMap(), 3);
    View(0).SetWindowLevel(200, 300, true);
    EXPECT_EQ(View(1).GetColorMap(), 0);
    EXPECT_EQ(Window(View(1)), std::make_pair(200, 300));
}

TEST_F(ViewDepth, SynchronisationTogglesFlipTheirSettingAndMarkItModified)
{
    MakeHost(1, 1);
    Show(0, "a0");
    struct Toggle {
        int id;
        // A pointer to the member lets one loop check the five switches, each against its own
        // field.
        bool settings::View::*flag;
    };
    const Toggle toggles[] = {{40504, &settings::View::syncSlicePosition},
                              {40505, &settings::View::syncZoom},
                              {40506, &settings::View::syncWindowing},
                              {40507, &settings::View::syncSameStudy},
                              {40508, &settings::View::syncDifferentStudies}};
    for (const Toggle& t : toggles) {
        SCOPED_TRACE(t.id);
        // Cleared for each switch, because the one before has already set it.
        ViewSettings().modified = false;
        const bool before = ViewSettings().*t.flag;
        EXPECT_EQ(State(View(0), t.id).Checked(), before);
        EXPECT_TRUE(State(View(0), t.id).Enabled());
        EXPECT_TRUE(Run(View(0), t.id));
        EXPECT_EQ(ViewSettings().*t.flag, !before);
        EXPECT_TRUE(ViewSettings().modified);
        EXPECT_EQ(State(View(0), t.id).Checked(), !before);
    }
}

TEST_F(ViewDepth, WithoutLinkedWindowingTheOtherViewOfTheSeriesKeepsItsPicture)
{
    ViewSettings().syncWindowing = false;
    MakeHost(1, 2);
    Show(0, "a0");
    // Another slice of the same series, so the two views share a series but not an image.
    Show(1, "a1");
    const QImage before = View(0).RenderToImage();
    const QImage otherBefore = View(1).RenderToImage();
    View(0).SetWindowLevel(900, 100, true);
    // Lets pending events run before the pictures are compared, so an unwanted update of the other
    // view would show.
    QApplication::processEvents();
    const QImage changed = View(0).RenderToImage();
    EXPECT_NE(changed, before);
    EXPECT_EQ(View(1).RenderToImage(), otherBefore);

    // "Default" in the other view shows the file's window there, and the
    // first view keeps what it showed.
    EXPECT_TRUE(Run(View(1), kWindowDefault));
    // 500/1000 is the window in the file. View 1 never left it, hence the unchanged picture.
    EXPECT_EQ(Window(View(1)), std::make_pair(500, 1000));
    EXPECT_EQ(View(1).RenderToImage(), otherBefore);
    EXPECT_EQ(View(0).RenderToImage(), changed);
}

// --- windowing commands and presets --------------------------------------------------------

TEST_F(ViewDepth, PresetsApplyByCommandAndTheComboNamesTheWindow)
{
    auto* levels = settings::GetSettingsManager().GetCustomWindowLevels();
    // The place in this list decides the command: Lung is kFirstPreset, Bone the next and Soft the
    // one after.
    for (auto [name, centre, width] : {std::tuple{"Lung", -600, 1500}, {"Bone", 500, 2000}, {"Soft", 40, 400}}) {
        auto preset = std::make_unique<settings::WindowLevelPreset>();
        preset->name = QString::fromLatin1(name);
        preset->center = centre;
        preset->width = width;
        levels->presets.push_back(std::move(preset));
    }
    MakeHost(1, 1);
    host->AddToolBarCombos();
    // The frame lists "Default", "Full dynamic" and the presets it has room
    // for; "Soft" is left out to show a name outside the list.
    host->presetCombo->AddItem(QStringLiteral("Default"), kWindowDefault);
    host->presetCombo->AddItem(QStringLiteral("Full dynamic"), kWindowFullDynamic);
    host->presetCombo->AddItem(QStringLiteral("Lung"), kFirstPreset);
    host->presetCombo->AddItem(QStringLiteral("Bone"), kFirstPreset + 1);
    Show(0, "a0");
    QComboBox* combo = host->presetCombo->Combo();
    // A window that matches no item leaves the combo without a selection, and its name then
    // appears as the placeholder.
    auto comboText = [combo] { return combo->currentIndex() >= 0 ? combo->currentText() : combo->placeholderText(); };

    struct Step {
        int command; // 0: set the window 7/77 by hand
        QString text;
        std::pair<int, int> window;
    };
    // Soft is applied by its command and named although the combo has no such item. 7/77 matches
    // no preset and reads Custom, and the command past the last preset leaves both text and window
    // alone.
    const Step steps[] = {
        {kFirstPreset + 1, "Bone", {500, 2000}}, {kWindowDefault, "Default", {500, 1000}},
        {kFirstPreset + 2, "Soft", {40, 400}},   {0, "Custom", {7, 77}},
        {kFirstPreset + 5, "Custom", {7, 77}}, // no sixth preset: nothing happens
        {kFirstPreset, "Lung", {-600, 1500}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        if (s.command == 0)
            View(0).SetWindowLevel(7, 77, true);
        else
            EXPECT_TRUE(Run(View(0), s.command));
        EXPECT_EQ(comboText(), s.text);
        EXPECT_EQ(Window(View(0)), s.window);
    }
    EXPECT_TRUE(Run(View(0), kWindowFullDynamic));
    // Just the name is checked here, since this window follows from the pixels and not from a
    // fixed pair.
    EXPECT_EQ(comboText(), QStringLiteral("Full dynamic"));

    EXPECT_TRUE(State(View(0), kPresetCombo).Enabled());
    // Editing and saving presets open their dialogs from the view.
    EXPECT_TRUE(View(0).HasCommandHandler(kEditWindow));
    EXPECT_TRUE(View(0).HasCommandHandler(kSavePreset));
}

TEST_F(ViewDepth, InvertIsOnlyOfferedForDicomImages)
{
    MakeHost(1, 1);
    const QString png = NewTestFolder(QStringLiteral("picture")) + QStringLiteral("p.png");
    ASSERT_TRUE(WritePngFile(png));
    // Lives on this function's stack, while the view keeps a plain pointer to it. Showing a0 below
    // takes it out of the view before it is destroyed.
    CCommonImageObject picture(png);
    View(0).SetObject(&picture, false);
    EXPECT_FALSE(State(View(0), kInvert).Enabled());
    Show(0, "a0");
    ASSERT_TRUE(State(View(0), kInvert).Enabled());
    auto* image = dynamic_cast<CDCMImageObject*>(Object("a0"));
    const bool before = image->IsInverted();
    const QImage plain = View(0).RenderToImage();
    EXPECT_TRUE(Run(View(0), kInvert));
    // The state belongs to the image object, so it is read there, and the rendered picture must
    // change along with it.
    EXPECT_EQ(image->IsInverted(), !before);
    EXPECT_NE(View(0).RenderToImage(), plain);
}

// --- reformatted planes ----------------------------------------------------------------------

TEST_F(ViewDepth, PlanesSwitchBetweenTheVolumeAndItsReconstructions)
{
    MakeHost(1, 2);
    host->AddToolBarCombos();
    Show(0, "v30");
    // Differs from the window in the file, so that finding 123/456 on the reconstruction proves it
    // was carried over.
    View(0).SetWindowLevel(123, 456, false);
    auto* source = GetParentSeries(Object("v30"));
    for (int id : {kPlaneAxial, kPlaneSagittal, kPlaneCoronal, kPlaneCombo})
        EXPECT_TRUE(State(View(0), id).Enabled()) << id;
    EXPECT_EQ(State(View(0), kPlaneAxial).Checked(), true);

    EXPECT_TRUE(Run(View(0), kPlaneCoronal));
    CDicomSeries* coronal = GetParentSeries(View(0).GetShownObject());
    ASSERT_NE(coronal, nullptr);
    EXPECT_TRUE(coronal->reconstructed);
    EXPECT_EQ(coronal->sourceSeries, source);
    // The source series holds its reconstructions, so the view must show that very object and not
    // a separate copy.
    EXPECT_EQ(coronal, source->mprCoronal.get());
    EXPECT_EQ(State(View(0), kPlaneCoronal).Checked(), true);
    EXPECT_EQ(Window(View(0)), std::make_pair(123, 456));
    // The positions in the plane combo are 0 for coronal, 1 for sagittal and 2 for axial.
    EXPECT_EQ(host->planeCombo->GetCurSel(), 0);
    Show(1, "v30");
    View(1).SetWindowLevel(123, 456, false);
    Shot("19-coronal-beside-axial");

    CCollectionObject* shown = View(0).GetShownObject();
    EXPECT_TRUE(Run(View(0), kPlaneCoronal)); // the shown orientation: nothing
    // The same pointer means that nothing was rebuilt and the slice did not move.
    EXPECT_EQ(View(0).GetShownObject(), shown);

    EXPECT_TRUE(Run(View(0), kPlaneAxial));
    // Going back to axial returns to the slice the reconstruction was started from, not to the
    // first of the volume.
    EXPECT_EQ(Shown(0), QStringLiteral("v30"));
    EXPECT_EQ(host->planeCombo->GetCurSel(), 2);

    // Through the combo: the selected item's orientation.
    host->planeCombo->SelectItem(1, false);
    EXPECT_TRUE(Run(View(0), kPlaneCombo));
    EXPECT_EQ(GetParentSeries(View(0).GetShownObject()), source->mprSagittal.get());
    EXPECT_TRUE(Run(View(0), kPlaneAxial));

    // Two slice positions make no volume.
    Show(1, "t0");
    for (int id : {kPlaneAxial, kPlaneSagittal, kPlaneCoronal, kPlaneCombo})
        EXPECT_FALSE(State(View(1), id).Enabled()) << id;
}

TEST_F(ViewDepth, AFailedReconstructionTellsTheUserAndChangesNothing)
{
    MakeHost(1, 1);
    host->AddToolBarCombos();
    Show(0, "v30");
    // Replaces the builder of reconstructions with one that answers null, which is how a failure
    // reaches the view.
    SetMPRSeriesFactory([](CDicomSeries*, int, int) { return std::unique_ptr<CDicomSeries>(); });
    QStringList texts;
    // Has to be arranged before the command, which does not return until the message is closed.
    // The handler collects the texts first and then dismisses the dialog.
    WhenModal([&](QDialog* dialog) {
        for (QLabel* label : dialog->findChildren<QLabel*>())
            texts.append(label->text());
        dialog->reject();
    });
    EXPECT_TRUE(Run(View(0), kPlaneSagittal));
    EXPECT_TRUE(texts.contains(QStringLiteral("The volume could not be reconstructed.")))
        << texts.join('|').toStdString();
    EXPECT_EQ(Shown(0), QStringLiteral("v30"));
    // The combo must name the plane still on show, axial, and not the one that was asked for.
    EXPECT_EQ(host->planeCombo->GetCurSel(), 2);
}

TEST_F(ViewDepth, ReconstructionsAreFreedWhenNoViewShowsTheirSourceAnyMore)
{
    MakeHost(1, 2);
    CDicomSeries* source = GetParentSeries(Object("v30"));
    Show(0, "v30");
    // A different slice of the same volume is enough to keep the reconstruction, because what
    // counts is the series.
    Show(1, "v10");
    ASSERT_TRUE(Run(View(0), kPlaneCoronal));
    ASSERT_TRUE(source->mprCoronal);

    Show(0, "a0"); // view 1 still shows the source
    EXPECT_TRUE(source->mprCoronal);
    Show(0, "v30");
    // Asked for again because view 0 had gone back to the axial slices; now it shows the
    // reconstruction and view 1 is about to leave the volume.
    ASSERT_TRUE(Run(View(0), kPlaneCoronal));
    Show(1, "a1"); // view 0 shows a reconstruction, which counts as its source
    EXPECT_TRUE(source->mprCoronal);
    // The last view that counted for the volume leaves it, and the three planes are released
    // together. The source series itself stays in the document.
    Show(0, "b0");
    EXPECT_FALSE(source->mprCoronal);
    EXPECT_FALSE(source->mprSagittal);
    EXPECT_FALSE(source->mprAxial);
}

// --- colour maps ----------------------------------------------------------------------------

TEST_F(ViewDepth, ColourMapsColourTheGreyPictureAsOpenCvMaps)
{
    MakeHost(1, 1);
    Show(0, "a0");
    const QImage grey = View(0).RenderToImage();
    const int y = grey.height() / 2;
    std::vector<int> xs;
    // Seven points on the middle row, from 60 pixels left of the centre to 60 right of it, which
    // stay clear of the edges of the view.
    for (int x = grey.width() / 2 - 60; x <= grey.width() / 2 + 60; x += 20)
        xs.push_back(x);
    for (int map = 1; map <= 22; ++map) {
        SCOPED_TRACE(map);
        ASSERT_TRUE(Run(View(0), 40621 + map));
        if (map == 3)
            Shot("19-colour-map-jet");
        EXPECT_EQ(View(0).GetColorMap(), map);
        EXPECT_EQ(State(View(0), 40621 + map).Checked(), true);
        const QImage coloured = View(0).RenderToImage();
        for (int x : xs) {
            // In a grey picture the three channels are equal, so red alone gives the value to look
            // up.
            const int g = qRed(grey.pixel(x, y));
            cv::Mat one(1, 1, CV_8UC1, cv::Scalar(g)), mapped;
            // OpenCV numbers its maps from 0 and the view from 1, where 0 means no map: map 3 here
            // is OpenCV's map 2, Jet.
            cv::applyColorMap(one, mapped, map - 1);
            // OpenCV stores blue first, so the indices run against red, green and blue below.
            const cv::Vec3b bgr = mapped.at<cv::Vec3b>(0, 0);
            const QRgb got = coloured.pixel(x, y);
            EXPECT_NEAR(qRed(got), bgr[2], 2) << "x " << x << " grey " << g;
            EXPECT_NEAR(qGreen(got), bgr[1], 2) << "x " << x << " grey " << g;
            EXPECT_NEAR(qBlue(got), bgr[0], 2) << "x " << x << " grey " << g;
        }
    }
    ASSERT_TRUE(Run(View(0), kColorMapNone));
    EXPECT_EQ(View(0).RenderToImage(), grey);
    // These six commands are accepted, yet they leave the view without a colour map.
    for (int id = 40645; id <= 40650; ++id) {
        EXPECT_TRUE(Run(View(0), id));
        EXPECT_EQ(View(0).GetColorMap(), 0) << id;
    }
}

// --- fusion ---------------------------------------------------------------------------------

TEST_F(ViewDepth, FusionBlendsTheFirstMatchingGridViewWithItsColourAndOpacity)
{
    MakeHost(1, 3);
    Show(0, "a0");
    Show(1, "c0"); // coronal: not a partner
    Show(2, "b0");
    const QImage plain = View(0).RenderToImage();
    ASSERT_TRUE(State(View(0), kFusion).Enabled());
    ASSERT_TRUE(Run(View(0), kFusion));
    EXPECT_TRUE(View(0).IsFusing());
    // View 1 comes first in the grid but is coronal, so the search goes on to view 2. The link is
    // recorded on both sides, and each side is checked.
    EXPECT_EQ(View(0).GetFusionPartner(), &View(2));
    EXPECT_TRUE(View(2).IsFusedIntoOther());
    EXPECT_EQ(View(2).GetFusingView(), &View(0));
    EXPECT_EQ(View(0).GetFusionOpacity(), 50);
    // 12 is the map behind kFusionHot, so the numbering starts after 40654.
    EXPECT_EQ(View(0).GetFusionColorMap(), 12);
    EXPECT_EQ(State(View(0), kFusionHot).Checked(), true);
    EXPECT_NE(View(0).RenderToImage(), plain);
    Shot("19-fused-pair");

    // While fusing the view's own colour maps are off.
    EXPECT_FALSE(State(View(0), kColorMapJet).Enabled());
    // Sent in spite of the disabled state, to show that the command itself is refused too.
    Run(View(0), kColorMapJet);
    EXPECT_EQ(View(0).GetColorMap(), 0);

    View(0).OnFusionOpacity(0);
    // At 0 the partner adds nothing, so the picture must equal the one before fusion pixel for
    // pixel.
    EXPECT_EQ(View(0).RenderToImage(), plain);
    EXPECT_EQ(host->fusionOpacity, 0);
    // Just outside the range of 0 to 100 on either side; the value set before must remain.
    for (int ignored : {101, -1}) {
        View(0).OnFusionOpacity(ignored);
        EXPECT_EQ(View(0).GetFusionOpacity(), 0);
    }
    View(0).OnFusionOpacity(100);
    EXPECT_EQ(host->fusionOpacity, 100);
    EXPECT_TRUE(State(View(0), kFusionOpacity).Enabled());

    Run(View(0), kFusionNone);
    EXPECT_EQ(View(0).GetFusionColorMap(), 0);
    // Checked after None, so that a map wrongly accepted would show as something other than 0.
    Run(View(0), 40655); // Autumn is not offered for blending
    EXPECT_EQ(View(0).GetFusionColorMap(), 0);
    Run(View(0), kFusionHot);
    EXPECT_EQ(View(0).GetFusionColorMap(), 12);

    // Off: the recorded partner is released.
    ASSERT_TRUE(Run(View(0), kFusion));
    EXPECT_FALSE(View(0).IsFusing());
    EXPECT_EQ(View(0).GetFusionPartner(), nullptr);
    EXPECT_FALSE(View(2).IsFusedIntoOther());
    EXPECT_EQ(View(2).GetFusingView(), nullptr);
    EXPECT_FALSE(State(View(0), kFusionOpacity).Enabled());
}

TEST_F(ViewDepth, TheBlendedSliceFollowsThePartnersWindow)
{
    // The partner's rendered slice is kept between draws; it must never be
    // blended once the partner's window changed, whether the window is the
    // image's own or an override of the partner view.
    ViewSettings().syncWindowing = false;
    MakeHost(1, 2);
    Show(0, "a0");
    Show(1, "b0");
    ASSERT_TRUE(Run(View(0), kFusion));
    auto fused = [&] {
        View(0).SetRedrawLevel(0);
        return View(0).RenderToImage();
    };
    const QImage first = fused();
    // Two renders with no change between them must agree, otherwise the differences below would
    // mean nothing.
    EXPECT_EQ(fused(), first);
    // An override in the partner view. Default then takes it away again, and the blend has to
    // return to the first picture exactly.
    View(1).SetWindowLevel(180, 60, false);
    const QImage narrow = fused();
    EXPECT_NE(narrow, first);
    EXPECT_TRUE(Run(View(1), kWindowDefault));
    EXPECT_EQ(fused(), first);
    EXPECT_TRUE(Run(View(1), kWindowFullDynamic));
    EXPECT_NE(fused(), first);
}

TEST_F(ViewDepth, ReplacingEitherFusedViewLeavesNoDanglingLink)
{
    MakeHost(1, 2);
    Show(0, "a0");
    Show(1, "b0");
    ASSERT_TRUE(Run(View(0), kFusion));
    ASSERT_EQ(View(0).GetFusionPartner(), &View(1));
    host->ReplaceView(1); // the partner's cell is rebuilt
    EXPECT_FALSE(View(0).IsFusing());
    EXPECT_EQ(View(0).GetFusionPartner(), nullptr);
    // Rendering is part of the check: a link left behind would lead to a view that no longer
    // exists.
    EXPECT_FALSE(View(0).RenderToImage().isNull());

    // The rebuilt cell starts without the series, so it is shown again before fusing.
    Show(1, "b0");
    ASSERT_TRUE(Run(View(0), kFusion));
    ASSERT_EQ(View(1).GetFusingView(), &View(0));
    // The same from the other side: view 1 must forget the view that was blending it, then still
    // draw by itself.
    host->ReplaceView(0); // now the fusing view goes
    EXPECT_FALSE(View(1).IsFusedIntoOther());
    EXPECT_EQ(View(1).GetFusingView(), nullptr);
    EXPECT_FALSE(View(1).RenderToImage().isNull());

    // Showing another series cuts the links as well.
    Show(0, "a0");
    ASSERT_TRUE(Run(View(0), kFusion));
    // A coronal series cannot be the partner of an axial one, so the fusion ends although both
    // views still exist.
    Show(1, "c0");
    EXPECT_FALSE(View(0).IsFusing());
}

} // namespace
