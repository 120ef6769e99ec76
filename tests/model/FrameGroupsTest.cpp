/*
 * Builds datasets with functional groups in memory and reads them twice, once with ReadFrameGroups
 * and once with DCMTK's FGInterface. The table test compares the two answers, the number of frames
 * and, frame by frame, the flags and the values they guard. It also states the expected answer and
 * frame count, so an error shared by both readers there would still show. A second test covers
 * orientations for which ReadFrameGroups is stricter than the toolkit.
 */
#include "model/FrameGroups.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmfg/fgframevoilut.h>
#include <dcmtk/dcmfg/fginterface.h>
#include <dcmtk/dcmfg/fgpixmsr.h>
#include <dcmtk/dcmfg/fgplanor.h>
#include <dcmtk/dcmfg/fgplanpo.h>
#include <dcmtk/dcmfg/fgtypes.h>
#include <dcmtk/dcmiod/iodtypes.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

// A toolkit logger that says nothing while this lives; its own level after.
class Silenced
{
public:
    // The current level is saved before the logger is switched off. The object keeps a reference,
    // so the logger has to outlive it.
    explicit Silenced(dcmtk::log4cplus::Logger& logger) : m_logger(logger), m_level(logger.getLogLevel())
    {
        logger.setLogLevel(dcmtk::log4cplus::OFF_LOG_LEVEL);
    }
    // Restoring in the destructor also covers an early return, so later code finds the logger as
    // it was.
    ~Silenced() { m_logger.setLogLevel(m_level); }
    // A copy would restore the level a second time, possibly while another object still needs the
    // silence.
    Silenced(const Silenced&) = delete;
    Silenced& operator=(const Silenced&) = delete;

private:
    dcmtk::log4cplus::Logger& m_logger;
    dcmtk::log4cplus::LogLevel m_level;
};

// The four groups of every frame as the toolkit's functional-group interface
// reads them: the answers the geometries and windows were built from before.
bool ToolkitFrameGroups(DcmItem& item, std::vector<FrameGroupValues>& frames)
{
    // Its messages about what it does not know are no part of the answer.
    const Silenced groupMessages(DCM_dcmfgLogger), moduleMessages(DCM_dcmiodLogger);
    FGInterface groups;
    // The verdict is kept and returned at the end rather than ending the function here, so the
    // caller can compare the frame count of a failed reading too.
    const bool good = groups.read(item).good();
    frames.clear();
    for (Uint32 frame = 0; frame < groups.getNumberOfFrames(); ++frame) {
        FrameGroupValues v;
        // The cast gives null when the frame has no such group, neither shared nor its own, and
        // the flag is then not set. The group stays owned by the interface, so its values are
        // copied out before the function ends.
        if (auto* orientation =
                dynamic_cast<FGPlaneOrientationPatient*>(groups.get(frame, DcmFGTypes::EFG_PLANEORIENTPATIENT))) {
            auto& o = v.orientation;
            v.hasOrientation = orientation->getImageOrientationPatient(o[0], o[1], o[2], o[3], o[4], o[5]).good();
        }
        if (auto* position = dynamic_cast<FGPlanePosPatient*>(groups.get(frame, DcmFGTypes::EFG_PLANEPOSPATIENT))) {
            auto& p = v.position;
            v.hasPosition = position->getImagePositionPatient(p[0], p[1], p[2]).good();
        }
        if (auto* measures = dynamic_cast<FGPixelMeasures*>(groups.get(frame, DcmFGTypes::EFG_PIXELMEASURES))) {
            // The group's presence is recorded apart from its values, because a group can be there
            // with its attributes missing or unreadable.
            v.hasPixelMeasures = true;
            // Index 0 of Pixel Spacing is the distance between rows, index 1 the distance between
            // columns. Each has its own flag, so "0.5" can give a row spacing without a column
            // spacing.
            v.hasRowSpacing = measures->getPixelSpacing(v.rowSpacing, 0).good();
            v.hasColumnSpacing = measures->getPixelSpacing(v.columnSpacing, 1).good();
            v.hasSliceThickness = measures->getSliceThickness(v.sliceThickness).good();
            v.hasSpacingBetweenSlices = measures->getSpacingBetweenSlices(v.spacingBetweenSlices).good();
        }
        if (auto* voi = dynamic_cast<FGFrameVOILUT*>(groups.get(frame, DcmFGTypes::EFG_FRAMEVOILUTMETA))) {
            v.hasVoiLut = true;
            // Just the first window is read: a center of 10\20 counts as 10.
            v.hasWindowCenter = voi->getWindowCenter(v.windowCenter, 0).good();
            v.hasWindowWidth = voi->getWindowWidth(v.windowWidth, 0).good();
        }
        frames.push_back(v);
    }
    return good;
}

void ExpectSame(const FrameGroupValues& read, const FrameGroupValues& toolkit, const std::string& where)
{
    // A value counts only where its flag says it was read.
    auto same = [&](const char* name, bool readHas, bool toolkitHas, double readValue, double toolkitValue) {
        // The flags have to agree even where the values are skipped. The values are compared
        // without a tolerance, since both readers start from the same text.
        EXPECT_EQ(readHas, toolkitHas) << where << " " << name;
        if (readHas && toolkitHas)
            EXPECT_EQ(readValue, toolkitValue) << where << " " << name;
    };
    for (int i = 0; i < 6; ++i)
        same("orientation", read.hasOrientation, toolkit.hasOrientation, read.orientation[i], toolkit.orientation[i]);
    for (int i = 0; i < 3; ++i)
        same("position", read.hasPosition, toolkit.hasPosition, read.position[i], toolkit.position[i]);
    EXPECT_EQ(read.hasPixelMeasures, toolkit.hasPixelMeasures) << where;
    same("row spacing", read.hasRowSpacing, toolkit.hasRowSpacing, read.rowSpacing, toolkit.rowSpacing);
    same("column spacing", read.hasColumnSpacing, toolkit.hasColumnSpacing, read.columnSpacing, toolkit.columnSpacing);
    same("slice thickness", read.hasSliceThickness, toolkit.hasSliceThickness, read.sliceThickness,
         toolkit.sliceThickness);
    same("spacing between slices", read.hasSpacingBetweenSlices, toolkit.hasSpacingBetweenSlices,
         read.spacingBetweenSlices, toolkit.spacingBetweenSlices);
    EXPECT_EQ(read.hasVoiLut, toolkit.hasVoiLut) << where;
    same("window center", read.hasWindowCenter, toolkit.hasWindowCenter, read.windowCenter, toolkit.windowCenter);
    same("window width", read.hasWindowWidth, toolkit.hasWindowWidth, read.windowWidth, toolkit.windowWidth);
}

void Put(DcmItem& item, const DcmTagKey& key, const char* value, DcmEVR vr = EVR_UNKNOWN)
{
    // With EVR_UNKNOWN the tag keeps the VR that DCMTK's dictionary gives it. An explicit VR is
    // needed for private tags, and it also lets a case store a standard attribute under a VR that
    // is not its own.
    DcmTag tag(key);
    if (vr != EVR_UNKNOWN)
        tag.setVR(DcmVR(vr));
    ASSERT_TRUE(item.putAndInsertString(tag, value).good());
}

// A new last item of the sequence `key` in `parent` (the sequence made when missing).
DcmItem& Add(DcmItem& parent, const DcmTagKey& key)
{
    DcmItem* item = nullptr;
    // EXPECT is used because an ASSERT cannot stand in a function that returns a value. The parent
    // owns the item, so the reference lasts as long as the item stays in the parent.
    EXPECT_TRUE(parent.findOrCreateSequenceItem(key, item, -2).good());
    return *item;
}

// An empty sequence `key` in `parent`.
void AddEmpty(DcmItem& parent, const DcmTagKey& key)
{
    // Gives a sequence that is present but has no items, which is a different case from a missing
    // one.
    ASSERT_TRUE(parent.insertEmptyElement(key).good());
}

DcmItem& Shared(DcmItem& ds)
{
    DcmItem* item = nullptr;
    // Item number 0 finds the first item or creates it, so repeated calls keep filling the same
    // shared item, whereas Add appends a new one each time.
    EXPECT_TRUE(ds.findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, item, 0).good());
    return *item;
}

// `frames` per-frame items, each given to `fill` with its index.
void Frames(DcmItem& ds, int frames, const std::function<void(DcmItem&, int)>& fill)
{
    // The item is already part of the dataset when `fill` gets it; a `fill` that adds nothing
    // leaves an empty frame item.
    for (int i = 0; i < frames; ++i)
        fill(Add(ds, DCM_PerFrameFunctionalGroupsSequence), i);
}

// A private creator and a private sequence of one item of elements, as
// scanners put into every frame; the item also holds a Plane Position
// Sequence, which is no group of the frame.
void PrivateGroup(DcmItem& frame, int i)
{
    Put(frame, DcmTagKey(0x0029, 0x0010), "SCANNER PERFRAME", EVR_LO);
    DcmTag sequenceTag(0x0029, 0x1001);
    sequenceTag.setVR(DcmVR(EVR_SQ));
    auto* sequence = new DcmSequenceOfItems(sequenceTag);
    // A successful insert hands the sequence to the frame, and a successful append hands the item
    // to the sequence, so neither is deleted here.
    ASSERT_TRUE(frame.insert(sequence).good());
    auto* item = new DcmItem;
    ASSERT_TRUE(sequence->append(item).good());
    Put(*item, DcmTagKey(0x0029, 0x0010), "SCANNER PERFRAME", EVR_LO);
    for (Uint16 k = 0; k < 20; ++k)
        Put(*item, DcmTagKey(0x0029, Uint16(0x1010 + k)), std::to_string(k + i).c_str(), EVR_DS);
    // A reader that searched nested items would find 9\9\9 and take it for the frame's position.
    Put(Add(*item, DCM_PlanePositionSequence), DCM_ImagePositionPatient, "9\\9\\9");
}

void Position(DcmItem& frame, const std::string& value)
{
    // Appends an item on each call, so calling it twice for a frame gives a Plane Position
    // Sequence of two items.
    Put(Add(frame, DCM_PlanePositionSequence), DCM_ImagePositionPatient, value.c_str());
}

// Each case is a dataset and what ReadFrameGroups answers of it; the values
// are compared with the toolkit's reading of the same dataset.
TEST(FrameGroups, ReadAsTheToolkitsFunctionalGroupInterfaceReadsThem)
{
    struct Case {
        const char* name;
        std::function<void(DcmDataset&)> make;
        // What ReadFrameGroups has to return, with the size of the list it leaves. It is false,
        // with no frames, when either the shared or the per-frame sequence is missing or has no
        // items.
        bool answer;
        std::size_t frames;
    };
    const Case cases[] = {
        {"shared orientation and measures, position and a private sequence per frame",
         [](DcmDataset& ds) {
             DcmItem& shared = Shared(ds);
             Put(Add(shared, DCM_PlaneOrientationSequence), DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
             DcmItem& measures = Add(shared, DCM_PixelMeasuresSequence);
             Put(measures, DCM_PixelSpacing, "0.7\\0.8");
             Put(measures, DCM_SliceThickness, "1.5");
             Frames(ds, 4, [](DcmItem& frame, int i) {
                 Put(Add(frame, DCM_FrameContentSequence), DCM_StackID, "1");
                 Position(frame, "-50\\-60\\" + std::to_string(10 + 1.5 * i));
                 PrivateGroup(frame, i);
             });
         },
         true, 4},
        {"every group in every frame",
         [](DcmDataset& ds) {
             // A shared item with a group that is not compared. It has to be there for the reading
             // to succeed, and it leaves the four groups to the frames.
             Put(Add(Shared(ds), DCM_FrameContentSequence), DCM_StackID, "1");
             Frames(ds, 3, [](DcmItem& frame, int i) {
                 Put(Add(frame, DCM_PlaneOrientationSequence), DCM_ImageOrientationPatient,
                     i == 1 ? "0\\1\\0\\0\\0\\-1" : "1\\0\\0\\0\\1\\0");
                 Position(frame, std::to_string(i) + "\\2\\3");
                 DcmItem& measures = Add(frame, DCM_PixelMeasuresSequence);
                 Put(measures, DCM_PixelSpacing, (std::to_string(0.5 + i) + "\\0.25").c_str());
                 Put(measures, DCM_SliceThickness, "2");
                 Put(measures, DCM_SpacingBetweenSlices, "2.5");
                 DcmItem& voi = Add(frame, DCM_FrameVOILUTSequence);
                 Put(voi, DCM_WindowCenter, std::to_string(40 + i).c_str());
                 Put(voi, DCM_WindowWidth, "400");
             });
         },
         true, 3},
        {"a shared group stands for the frames' own",
         [](DcmDataset& ds) {
             // Shared and per-frame positions differ, so the comparison shows which level each
             // reader took.
             Position(Shared(ds), "1\\1\\1");
             Frames(ds, 2, [](DcmItem& frame, int i) { Position(frame, "5\\5\\" + std::to_string(i)); });
         },
         true, 2},
        {"a shared group without items hides the frames' own",
         [](DcmDataset& ds) {
             // The empty shared sequence must count as present. A reader that passed over it would
             // find the frames' positions and disagree with the toolkit.
             AddEmpty(Shared(ds), DCM_PlanePositionSequence);
             Frames(ds, 2, [](DcmItem& frame, int i) { Position(frame, "5\\5\\" + std::to_string(i)); });
         },
         true, 2},
        {"a frame's group without items, another's of two items",
         [](DcmDataset& ds) {
             Put(Add(Shared(ds), DCM_FrameContentSequence), DCM_StackID, "1");
             Frames(ds, 2, [](DcmItem& frame, int i) {
                 // Frame 0 has two groups without items and no position, while frame 1 has two
                 // items in each of its groups. The second items hold other numbers, so a reader
                 // taking the last item would be noticed.
                 if (i == 0) {
                     AddEmpty(frame, DCM_PixelMeasuresSequence);
                     AddEmpty(frame, DCM_FrameVOILUTSequence);
                     return;
                 }
                 Put(Add(frame, DCM_PixelMeasuresSequence), DCM_PixelSpacing, "0.3\\0.4");
                 Put(Add(frame, DCM_PixelMeasuresSequence), DCM_PixelSpacing, "9\\9");
                 Position(frame, "1\\2\\3");
                 Position(frame, "7\\8\\9");
             });
         },
         true, 2},
        {"values missing, short or not numbers",
         [](DcmDataset& ds) {
             Put(Add(Shared(ds), DCM_FrameContentSequence), DCM_StackID, "1");
             Frames(ds, 4, [](DcmItem& frame, int i) {
                 // One entry per frame: complete, empty, with a seventh value, and with a first
                 // value that is no number. Orientations that go wrong after a good first value
                 // are left to the next test, because there the two readers differ.
                 const char* orientation[] = {"1\\0\\0\\0\\1\\0", "", "1\\0\\0\\0\\1\\0\\7", "x\\0\\0\\0\\1\\0"};
                 // Too few values, an empty middle value, no numbers, and one value too many.
                 const char* position[] = {"1\\2", "1\\\\3", "a\\b\\c", "1\\2\\3\\4"};
                 // Row and column spacing fail separately: column missing, row empty, column
                 // empty, row not a number.
                 const char* spacing[] = {"0.5", "\\0.8", "0.5\\", "x\\0.2"};
                 const char* center[] = {"10\\20", "", "c", "-5"};
                 Put(Add(frame, DCM_PlaneOrientationSequence), DCM_ImageOrientationPatient, orientation[i]);
                 Position(frame, position[i]);
                 DcmItem& measures = Add(frame, DCM_PixelMeasuresSequence);
                 Put(measures, DCM_PixelSpacing, spacing[i]);
                 // Odd frames get text that is no number, even frames an empty value. Window Width
                 // is not written at all, which covers a missing attribute beside a present one.
                 Put(measures, DCM_SliceThickness, i % 2 ? "thick" : "");
                 Put(Add(frame, DCM_FrameVOILUTSequence), DCM_WindowCenter, center[i]);
             });
         },
         true, 4},
        {"attributes and groups of other representations",
         [](DcmDataset& ds) {
             Put(Add(Shared(ds), DCM_FrameContentSequence), DCM_StackID, "1");
             Frames(ds, 2, [](DcmItem& frame, int i) {
                 if (i == 0) {
                     // The text is the usual one, but the elements are stored as LO and SH instead
                     // of DS, so a reader that insists on the VR gives another answer than one
                     // that reads the text.
                     Put(Add(frame, DCM_PlanePositionSequence), DCM_ImagePositionPatient, "1\\2\\3", EVR_LO);
                     Put(Add(frame, DCM_PixelMeasuresSequence), DCM_PixelSpacing, "1\\1", EVR_SH);
                 } else {
                     // A plain text element stands under the tag of a sequence, so the element's
                     // type has to be checked before it is treated as one.
                     Put(frame, DCM_PlaneOrientationSequence, "1\\0\\0\\0\\1\\0", EVR_LO);
                 }
             });
         },
         true, 2},
        {"several shared items: the first counts",
         [](DcmDataset& ds) {
             // Add is used here because Shared would return the first item again and never make a
             // second.
             Position(Add(ds, DCM_SharedFunctionalGroupsSequence), "1\\1\\1");
             Position(Add(ds, DCM_SharedFunctionalGroupsSequence), "2\\2\\2");
             Frames(ds, 2, [](DcmItem& frame, int i) { Position(frame, "5\\5\\" + std::to_string(i)); });
         },
         true, 2},
        {"no shared sequence",
         [](DcmDataset& ds) { Frames(ds, 2, [](DcmItem& frame, int) { Position(frame, "1\\2\\3"); }); }, false, 0},
        {"a shared sequence without items",
         [](DcmDataset& ds) {
             AddEmpty(ds, DCM_SharedFunctionalGroupsSequence);
             Frames(ds, 2, [](DcmItem& frame, int) { Position(frame, "1\\2\\3"); });
         },
         false, 0},
        {"no per-frame sequence", [](DcmDataset& ds) { Position(Shared(ds), "1\\2\\3"); }, false, 0},
        {"a per-frame sequence without items",
         [](DcmDataset& ds) {
             Position(Shared(ds), "1\\2\\3");
             AddEmpty(ds, DCM_PerFrameFunctionalGroupsSequence);
         },
         false, 0},
        {"per-frame items without groups",
         [](DcmDataset& ds) {
             // The frames hold nothing but private data, yet they count: three frames are
             // expected, with the shared position open to them and the nested 9\9\9 not to be
             // taken.
             Position(Shared(ds), "1\\2\\3");
             Frames(ds, 3, [](DcmItem& frame, int i) { PrivateGroup(frame, i); });
         },
         true, 3},
    };
    for (const Case& c : cases) {
        DcmDataset dataset;
        c.make(dataset);
        std::vector<FrameGroupValues> read, toolkit;
        const bool answer = ReadFrameGroups(dataset, read);
        const bool toolkitAnswer = ToolkitFrameGroups(dataset, toolkit);
        EXPECT_EQ(answer, c.answer) << c.name;
        EXPECT_EQ(answer, toolkitAnswer) << c.name;
        EXPECT_EQ(read.size(), c.frames) << c.name;
        // The loop indexes both lists by the size of the first, so unequal sizes must end the test
        // here.
        ASSERT_EQ(read.size(), toolkit.size()) << c.name;
        for (std::size_t i = 0; i < read.size(); ++i)
            ExpectSame(read[i], toolkit[i], std::string(c.name) + ", frame " + std::to_string(i));
    }
}

// Six values or none: a frame whose orientation is short of a value, or holds
// one that is no number, keeps the orientation it had. (The toolkit's reading
// looked only at the first value and left the others as it found them.)
TEST(FrameGroups, AnOrientationIsTakenOnlyWithAllSixValues)
{
    // Extra values do no harm, as the case with a trailing 5 shows. Five values, a last value of z
    // and an empty fourth value each lose the whole orientation, although the first value is good
    // every time.
    struct Case {
        const char* value;
        bool taken;
    } cases[] = {
        {"0\\1\\0\\0\\0\\-1", true}, {"0\\1\\0\\0\\0\\-1\\5", true}, {"0\\1\\0\\0\\0", false},
        {"0\\1\\0\\0\\0\\z", false}, {"0\\1\\0\\\\0\\-1", false},
    };
    for (const Case& c : cases) {
        DcmDataset dataset;
        Put(Add(Shared(dataset), DCM_FrameContentSequence), DCM_StackID, "1");
        Frames(dataset, 1, [&](DcmItem& frame, int) {
            Put(Add(frame, DCM_PlaneOrientationSequence), DCM_ImageOrientationPatient, c.value);
        });
        std::vector<FrameGroupValues> read;
        // A refused orientation is not a failed reading: the call still returns true and the frame
        // keeps its place in the list.
        ASSERT_TRUE(ReadFrameGroups(dataset, read)) << c.value;
        ASSERT_EQ(read.size(), 1u) << c.value;
        EXPECT_EQ(read[0].hasOrientation, c.taken) << c.value;
        // The array is checked just when the flag is set; without it the contents mean nothing.
        if (c.taken)
            EXPECT_EQ(read[0].orientation, (std::array<double, 6>{0, 1, 0, 0, 0, -1})) << c.value;
    }
}

} // namespace
