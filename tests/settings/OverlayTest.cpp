/*
 * Checks how overlay text is read from file, formatted and laid out in the four corners of an
 * image. Items come from the built-in list of CustomOverlay, from an overlay.xml loaded through
 * the settings manager, or from the helpers Special and TagItem. FormatOverlayItem turns one item,
 * a context and an image into a string, where an empty string means that nothing is shown;
 * JoinOverlayTexts takes a whole list and fills one string per corner. The public fields of
 * FakeImage and the context change between checks, so expected texts depend on the order of the
 * lines. Overlay files must be written before LoadManager runs.
 */
#include "SettingsFixture.h"

#include "settings/OverlayFormat.h"

#include <QMap>

using namespace settings;

namespace {

// A DICOM image as the overlay sees it.
class FakeImage final : public IOverlaySource
{
public:
    bool image = true;
    bool dicom = true;
    // The image's own window; it shows up as "WL: 40 WW: 400" unless the context overrides it.
    std::int32_t center = 40, width = 400;
    std::int32_t calibration = 0;
    // Half a millimetre per pixel, so a calibrated cursor at x = 10.4 reads 5.20 mm.
    float spacingX = 0.5f, spacingY = 0.5f;
    std::uint32_t columns = 512, rows = 512, frames = 1;
    std::int32_t pixelKind = 1;
    // Keyed by group in the upper 16 bits and element in the lower: group 0x0018, element 0x1151
    // is stored under 0x00181151. Text and numbers are separate maps, so a tag put in one is not
    // found through the other.
    QMap<std::uint32_t, QString> tags;
    QMap<std::uint32_t, double> numbers;
    QString transferSyntax;
    bool hasPlane = false;
    OverlayPlane plane;
    bool inSeries = false;
    std::int32_t seriesNumber = 0;
    std::uint64_t seriesCount = 0;
    bool seriesMultiFrame = false;

    bool IsImage() const override { return image; }
    bool IsDicom() const override { return dicom; }
    void GetWindow(std::uint32_t, std::int32_t& c, std::int32_t& w) const override
    {
        c = center;
        w = width;
    }
    std::int32_t GetCalibrationKind() const override { return calibration; }
    void GetPixelSpacing(float& x, float& y) const override
    {
        x = spacingX;
        y = spacingY;
    }
    std::uint32_t GetWidth() const override { return columns; }
    std::uint32_t GetHeight() const override { return rows; }
    std::uint32_t GetFrameCount() const override { return frames; }
    // Echoes the coordinates it is asked for, so the expected text reveals which pixel the
    // formatter sampled. The third value is fixed at 7 and appears as the blue part when pixelKind
    // is 3.
    bool GetPixelValue(std::uint32_t, std::int32_t column, std::int32_t row, std::int32_t& kind,
                       std::int32_t v[3]) const override
    {
        kind = pixelKind;
        v[0] = column;
        v[1] = row;
        v[2] = 7;
        return true;
    }
    bool GetTagValueText(std::uint16_t g, std::uint16_t e, QString& text) const override
    {
        // The cast comes before the shift because a 16-bit group would otherwise be promoted to a
        // signed int, which a group such as 0xFFFE would overflow.
        const auto it = tags.find((std::uint32_t(g) << 16) | e);
        if (it == tags.end())
            return false;
        text = *it;
        return true;
    }
    bool GetTagValueDouble(std::uint16_t g, std::uint16_t e, double& value) const override
    {
        const auto it = numbers.find((std::uint32_t(g) << 16) | e);
        if (it == numbers.end())
            return false;
        value = *it;
        return true;
    }
    QString GetTransferSyntaxUid() const override { return transferSyntax; }
    // The plane is copied out even when hasPlane is false; the return value alone tells the caller
    // whether it counts.
    bool GetImagePlane(std::uint32_t, OverlayPlane& p) const override
    {
        p = plane;
        return hasPlane;
    }
    bool GetSeriesPosition(std::int32_t& n, std::uint64_t& c, bool& mf) const override
    {
        n = seriesNumber;
        c = seriesCount;
        mf = seriesMultiFrame;
        return inSeries;
    }
};

// Leaves group and element at their default of -1, so such an item names a computed value and no
// tag.
OverlayItem Special(const char* name, const char* label = "")
{
    OverlayItem item;
    item.viewElement = QString::fromLatin1(name);
    item.text = QString::fromLatin1(label);
    return item;
}

// The numbers are signed, unlike the 16-bit tag parts of the image interface, because -1 stands
// for a missing one.
OverlayItem TagItem(std::int32_t g, std::int32_t e, const char* label = "")
{
    OverlayItem item;
    item.group = g;
    item.element = e;
    item.text = QString::fromLatin1(label);
    return item;
}

// Millimetres with two decimals give texts such as "-12.50 mm"; tests that need another unit
// change their own copy.
OverlayContext Context()
{
    OverlayContext c;
    c.lengthUnit = UnitMillimeters;
    c.lengthDecimals = 2;
    return c;
}

} // namespace

TEST(CustomOverlay, BuiltInItems)
{
    const CustomOverlay overlay;
    ASSERT_EQ(overlay.items.size(), 28u);
    const std::vector<OverlayItem>& v = overlay.items;
    EXPECT_EQ(v[0].group, 0x0010);
    EXPECT_EQ(v[0].element, 0x0010);
    // These six must be hidden in anonymized output. Together with the count of 6 below, this also
    // proves that no other built-in item carries the flag, so a new hidden item has to be added in
    // both places.
    for (int i : {0, 1, 2, 3, 8, 10})
        EXPECT_TRUE(v[i].hideWhenAnonymize) << i;
    int hidden = 0;
    for (const auto& item : v)
        hidden += item.hideWhenAnonymize;
    EXPECT_EQ(hidden, 6);
    EXPECT_TRUE(v[3].noNewLine);
    EXPECT_EQ(v[11].groupIfMissing, 0x0008);
    EXPECT_EQ(v[11].elementIfMissing, 0x0020);
    EXPECT_EQ(v[13].text, QStringLiteral("ST:"));
    EXPECT_EQ(v[14].viewElement, QStringLiteral("sliceLocation"));
    EXPECT_TRUE(v[14].noNewLine && v[16].noNewLine && v[19].noNewLine);
    EXPECT_EQ(v[14].group, -1);
    EXPECT_EQ(v[23].text, QStringLiteral("Images:"));
    EXPECT_EQ(v[27].viewElement, QStringLiteral("windowLengthWidth"));
    EXPECT_EQ(v[27].position, CornerBottomRight);
    // Indexed by the value of the corner; 8 + 5 + 12 + 3 gives the 28 items, so none has a
    // position outside the four.
    const int perCorner[4] = {8, 5, 12, 3};
    for (int corner = 0; corner < 4; ++corner)
        EXPECT_EQ(std::count_if(v.begin(), v.end(), [&](const OverlayItem& i) { return i.position == corner; }),
                  perCorner[corner]);
    // Index 28 is one past the end: the answer is a default item, not an out-of-range access.
    const OverlayItem past = overlay.GetItem(28);
    EXPECT_EQ(past, OverlayItem{});
    EXPECT_EQ(past.group, -1);
}

TEST_F(SettingsFixture, OverlayFileReading)
{
    // The entries cover a missing position, text that is not a hex number, a position with a
    // leading blank, and hex with and without the 0x prefix. The <other/> element is skipped,
    // which leaves four items.
    WriteFile(UserFile(QStringLiteral("overlay.xml")),
              "<overlay>"
              "<entry group='0028' element='0010'/>"
              "<entry position='TopRight' group='xyz'/>"
              "<entry position=' topright' text='L' viewElement='zoom' hideWhenAnonymize='TRUE' noNewLine='yes'/>"
              "<entry position='BOTTOMRIGHT' group='0x0008' element='0022' group_if_missing='0008' "
              "element_if_missing='0020'/>"
              "<other/>"
              "</overlay>");
    WriteUserSettings("<view/>");
    CSettingsManager& m = LoadManager();
    const auto& items = m.GetCustomOverlay()->items;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], TagItem(0x28, 0x10));
    EXPECT_EQ(items[1].position, CornerTopRight);
    EXPECT_EQ(items[1].group, 0);    // text without digits reads 0
    EXPECT_EQ(items[1].element, -1); // missing reads -1
    // Corner names match in any case, as BOTTOMRIGHT shows, but are not trimmed: ' topright' is
    // unknown and falls back to the top left.
    EXPECT_EQ(items[2].position, CornerTopLeft);
    EXPECT_TRUE(items[2].hideWhenAnonymize);
    // 'TRUE' counts as true, 'yes' does not.
    EXPECT_FALSE(items[2].noNewLine);
    EXPECT_EQ(items[3].position, CornerBottomRight);
    EXPECT_EQ(items[3].elementIfMissing, 0x20);
    EXPECT_FALSE(m.GetCustomOverlay()->modified);

    // Never written back.
    m.GetView()->SetSyncZoom(false);
    m.Save();
    // Favourite tags are read from elements named entry too, so this search is meaningful just
    // because the settings loaded here hold no favourites.
    EXPECT_FALSE(ReadFile(UserFile()).contains("entry"));
}

// The first file is not well-formed XML, the second is but has the wrong root name. Both must give
// one message with the full path and leave the built-in list in use.
TEST_F(SettingsFixture, BrokenOverlayFilesKeepTheBuiltInItems)
{
    const struct {
        const char* content;
        const char* message;
    } cases[] = {
        {"<overlay><entry>", "Failed to load "},
        {"<overlays><entry/></overlays>", "No root element in "},
    };
    for (const auto& c : cases) {
        // Messages pile up in the fixture, so they are cleared for the count of exactly one to
        // hold in the second round.
        m_errors.clear();
        WriteFile(m_programFolder + QStringLiteral("/overlay.xml"), c.content);
        CSettingsManager& m = LoadManager();
        EXPECT_EQ(m.GetCustomOverlay()->items.size(), 28u) << c.content;
        ASSERT_EQ(m_errors.size(), 1) << c.content;
        EXPECT_EQ(m_errors[0], QString::fromLatin1(c.message) + m_programFolder + QStringLiteral("/overlay.xml"));
    }
    // A valid root without entries is no error: it replaces the 28 built-in items with an empty
    // list, which is how a user turns the overlay off.
    WriteFile(m_programFolder + QStringLiteral("/overlay.xml"), "<overlay/>");
    EXPECT_TRUE(LoadManager().GetCustomOverlay()->items.empty());
}

TEST(OverlayFormat, SpecialValues)
{
    FakeImage img;
    OverlayContext ctx = Context();
    ctx.zoomFactor = 1.5f;
    EXPECT_EQ(FormatOverlayItem(Special("zoom", "Zoom:"), ctx, &img), QStringLiteral("Zoom: 150%"));
    ctx.zoomFactor = 0;
    EXPECT_EQ(FormatOverlayItem(Special("zoom", "Zoom:"), ctx, &img), QString()); // no label alone

    EXPECT_EQ(FormatOverlayItem(Special("windowLengthWidth"), ctx, &img), QStringLiteral("WL: 40 WW: 400"));
    // The context's window replaces the image's just when both flags are set. With the centre flag
    // alone the text stays at 40 and 400, so a half-set window never mixes with the image's
    // values.
    ctx.windowCenter = -600;
    ctx.hasWindowCenter = true;
    ctx.windowWidth = 1500;
    EXPECT_EQ(FormatOverlayItem(Special("windowLengthWidth"), ctx, &img), QStringLiteral("WL: 40 WW: 400"));
    ctx.hasWindowWidth = true;
    EXPECT_EQ(FormatOverlayItem(Special("windowLengthWidth"), ctx, &img), QStringLiteral("WL: -600 WW: 1500"));
    // The single-value items keep showing the image's own window even while the context overrides
    // the combined one.
    EXPECT_EQ(FormatOverlayItem(Special("windowLength"), ctx, &img), QStringLiteral("40"));
    EXPECT_EQ(FormatOverlayItem(Special("windowWidth"), ctx, &img), QStringLiteral("400"));

    ctx.cineFps = 12;
    EXPECT_EQ(FormatOverlayItem(Special("cineFPS"), ctx, &img), QStringLiteral("12 FPS"));
    EXPECT_EQ(FormatOverlayItem(Special("WindowLength"), ctx, &img), QString()); // names are case-sensitive

    // The sign picks the word and the number is printed without it: -30.5 becomes "RAO: 30.50",
    // 3.0 becomes "LAO: 3.00". The later inserts replace the values under the same keys.
    img.numbers.insert(0x00181510, -30.5);
    img.numbers.insert(0x00181511, 12.0);
    EXPECT_EQ(FormatOverlayItem(Special("PositionerPrimaryAngle"), ctx, &img), QStringLiteral("RAO: 30.50"));
    EXPECT_EQ(FormatOverlayItem(Special("PositionerSecondaryAngle"), ctx, &img), QStringLiteral("CRA: 12.00"));
    img.numbers.insert(0x00181510, 3.0);
    img.numbers.insert(0x00181511, -1.0);
    EXPECT_EQ(FormatOverlayItem(Special("PositionerPrimaryAngle"), ctx, &img), QStringLiteral("LAO: 3.00"));
    EXPECT_EQ(FormatOverlayItem(Special("PositionerSecondaryAngle"), ctx, &img), QStringLiteral("CAU: 1.00"));
    img.numbers.insert(0x00181510, -0.125); // a tie: "%0.2f" rounds to even
    EXPECT_EQ(FormatOverlayItem(Special("PositionerPrimaryAngle"), ctx, &img), QStringLiteral("RAO: 0.12"));

    // Current and voltage are shown together or not at all, so one of the two tags gives an empty
    // text.
    img.tags.insert(0x00181151, QStringLiteral("200"));
    EXPECT_EQ(FormatOverlayItem(Special("xrayCurrentAndKVP"), ctx, &img), QString());
    img.tags.insert(0x00180060, QStringLiteral("120"));
    EXPECT_EQ(FormatOverlayItem(Special("xrayCurrentAndKVP"), ctx, &img), QStringLiteral("200 mA 120kV"));

    img.transferSyntax = QStringLiteral("1.2.840.10008.1.2.4.70");
    EXPECT_TRUE(FormatOverlayItem(Special("compression"), ctx, &img).startsWith(QStringLiteral("JPEG")));
    // A transfer syntax without a known name is left out; the raw UID is not shown in its place.
    img.transferSyntax = QStringLiteral("1.2.3.4");
    EXPECT_EQ(FormatOverlayItem(Special("compression"), ctx, &img), QString());

    img.hasPlane = true;
    img.plane.geometryState = 1;
    img.plane.planeDistance = -12.5;
    img.plane.sliceThickness = 2.5;
    EXPECT_EQ(FormatOverlayItem(Special("sliceLocation", "SL:"), ctx, &img), QStringLiteral("SL: -12.50 mm"));
    // No value for tag 0018,0050 is stored in the fake image, so this text comes from the plane's
    // thickness. It follows the context's unit too: 2.5 mm turns into 0.250 cm with three decimals
    // below.
    EXPECT_EQ(FormatOverlayItem(TagItem(0x0018, 0x0050, "ST:"), ctx, &img), QStringLiteral("ST: 2.50 mm"));
    ctx.lengthUnit = UnitCentimeters;
    ctx.lengthDecimals = 3;
    EXPECT_EQ(FormatOverlayItem(TagItem(0x0018, 0x0050, "ST:"), ctx, &img), QStringLiteral("ST: 0.250 cm"));
    // A geometryState of 0 makes the location unusable although GetImagePlane still succeeds, and
    // the label goes with it.
    img.plane.geometryState = 0;
    EXPECT_EQ(FormatOverlayItem(Special("sliceLocation", "SL:"), ctx, &img), QString());
}

TEST(OverlayFormat, ImageNumber)
{
    FakeImage img;
    const OverlayContext base = Context();
    img.inSeries = true;
    img.seriesNumber = 3;
    img.seriesCount = 20;
    EXPECT_EQ(FormatOverlayItem(Special("imageNumber", "Images:"), base, &img), QStringLiteral("Images: 3/20"));
    // For a multi-frame series the position in the series is ignored and the frame is counted
    // instead. The index starts at 0 and the text at 1, so frame index 4 of 10 reads "5/10".
    img.seriesMultiFrame = true;
    EXPECT_EQ(FormatOverlayItem(Special("imageNumber"), base, &img), QStringLiteral("1/1"));
    img.frames = 10;
    OverlayContext ctx = base;
    ctx.frameIndex = 4;
    EXPECT_EQ(FormatOverlayItem(Special("imageNumber"), ctx, &img), QStringLiteral("5/10"));
}

TEST(OverlayFormat, CursorPosition)
{
    FakeImage img;
    OverlayContext ctx = Context();
    EXPECT_EQ(FormatOverlayItem(Special("mouseCursorPosition"), ctx, &img), QString());
    ctx.cursorInImage = true;
    ctx.cursorX = 10.4f;
    ctx.cursorY = 20.6f;
    // The shown coordinates are rounded, so 20.6 reads 21.
    EXPECT_EQ(FormatOverlayItem(Special("mouseCursorPosition"), ctx, &img),
              QStringLiteral("X: 10 px Y: 21 px Value: 10"));
    // With calibration on, a line in millimetres comes first: 10.4 * 0.5 = 5.20 and 20.6 * 0.5 =
    // 10.30. G:20 is the row the fake image was asked for, so the pixel is sampled at the
    // truncated position although the text says 21.
    img.pixelKind = 3;
    img.calibration = 2;
    EXPECT_EQ(FormatOverlayItem(Special("mouseCursorPosition"), ctx, &img),
              QStringLiteral("X: 5.20 mm Y: 10.30 mm\nX: 10 px Y: 21 px Value: R:10 G:20 B:7"));
    ctx.cursorX = 12.5f; // ties go to the even neighbour, as "%0.0f" writes them
    ctx.cursorY = 13.5f;
    img.pixelKind = 1;
    EXPECT_EQ(FormatOverlayItem(Special("mouseCursorPosition"), ctx, &img),
              QStringLiteral("X: 6.25 mm Y: 6.75 mm\nX: 12 px Y: 14 px Value: 12"));
    ctx.cursorY = 20.6f;
    // Column 600 lies beyond the 512 columns. cursorInImage is still true, so the formatter has to
    // check the bounds itself before it asks for a pixel.
    ctx.cursorX = 600; // outside the image: no pixel value
    img.calibration = 0;
    EXPECT_EQ(FormatOverlayItem(Special("mouseCursorPosition"), ctx, &img), QStringLiteral("X: 600 px Y: 21 px"));
    img.image = false;
    EXPECT_EQ(FormatOverlayItem(Special("mouseCursorPosition"), ctx, &img), QString());
}

TEST(OverlayFormat, TagsFallbackAndAnonymizedPasses)
{
    FakeImage img;
    img.tags.insert(0x00100010, QStringLiteral("Doe John"));
    img.tags.insert(0x00080020, QStringLiteral("20240101"));
    img.tags.insert(0x00280010, QStringLiteral("512"));
    const CustomOverlay overlay;
    OverlayContext ctx = Context();
    EXPECT_EQ(FormatOverlayItem(TagItem(0x0028, 0x0010), ctx, &img), QStringLiteral("512"));
    // The item's own tag is not in the map, so its second tag, 0008,0020, supplies the text.
    EXPECT_EQ(FormatOverlayItem(overlay.items[11], ctx, &img), QStringLiteral("20240101")); // Study Date stands in
    // A view element takes precedence over the tag: an unknown name gives nothing, even though
    // 0028,0010 has a value.
    OverlayItem unknown = TagItem(0x0028, 0x0010);
    unknown.viewElement = QStringLiteral("nothing");
    EXPECT_EQ(FormatOverlayItem(unknown, ctx, &img), QString());

    EXPECT_EQ(FormatOverlayItem(overlay.items[0], ctx, &img), QStringLiteral("Doe John"));
    ctx.anonymized = true;
    EXPECT_EQ(FormatOverlayItem(overlay.items[0], ctx, &img), QString());
    // Anonymizing drops just the items flagged for it; a plain tag item carries no flag and stays.
    EXPECT_EQ(FormatOverlayItem(TagItem(0x0028, 0x0010), ctx, &img), QStringLiteral("512"));

    img.dicom = false; // an ordinary picture has no tags
    EXPECT_EQ(FormatOverlayItem(TagItem(0x0028, 0x0010), ctx, &img), QString());
    EXPECT_EQ(FormatOverlayItem(TagItem(0x0028, 0x0010), ctx, nullptr), QString());
}

// Items without a value leave neither a blank line nor a stray space, so "Doe" and "F" meet on one
// line although other items lie between them in the list.
TEST(OverlayFormat, CornersJoinSameLineItemsWithASpace)
{
    FakeImage img;
    img.tags.insert(0x00180080, QStringLiteral("500"));
    img.tags.insert(0x00180081, QStringLiteral("15"));
    img.tags.insert(0x00180087, QStringLiteral("1.5"));
    img.tags.insert(0x00100010, QStringLiteral("Doe"));
    img.tags.insert(0x00100040, QStringLiteral("F"));
    OverlayContext ctx = Context();
    ctx.zoomFactor = 1.0f;
    QString corners[4];
    JoinOverlayTexts(CustomOverlay().items, ctx, &img, corners);
    EXPECT_EQ(corners[0], QStringLiteral("Doe F"));
    // Five built-in items belong to this corner, but none of them finds data in the fake image.
    EXPECT_EQ(corners[1], QString());
    EXPECT_EQ(corners[2], QStringLiteral("RT: 500 ET: 15\nFS: 1.5"));
    EXPECT_EQ(corners[3], QStringLiteral("Zoom: 100%\nWL: 40 WW: 400"));
}
