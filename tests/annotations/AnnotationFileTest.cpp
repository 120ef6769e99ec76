// Annotations out of the program and back: annotation files and the database.
#include "annotations/AnnotationFile.h"
#include "annotations/MCobbAngleObject.h"
#include "annotations/MCurveObject.h"
#include "annotations/MRectObject.h"
#include "annotations/MTextObject.h"
#include "database/QVDatabase.h"
#include "tests/annotations/AnnotationTestSupport.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Fixture for the round-trip tests. OneOfEach builds the samples, ImageWithOneOfEach spreads them
// over three frames, InFileOrder predicts the order in which they come back, and ExpectSame
// compares each pair through annotation records, so that one comparison serves files and database
// alike.
class AnnotationFiles : public SettingsReset
{
protected:
    // One annotation of every type id with distinct geometry and style.
    static std::vector<std::shared_ptr<CAnnotationObject>> OneOfEach()
    {
        std::vector<std::shared_ptr<CAnnotationObject>> all;
        // Relies on the type ids being contiguous from 0 up to kAnnotationSpineLabel. A new type
        // with a higher id is covered only once this bound is raised.
        for (std::int32_t type = 0; type <= kAnnotationSpineLabel; ++type) {
            std::shared_ptr<CAnnotationObject> a = CQVFactory::Create(type);
            EXPECT_NE(a, nullptr) << type;
            // The factory returns a curve that reports itself as open even for the closed id, so
            // the flag has to be cleared by hand to get a closed one.
            if (type == kAnnotationClosedCurve)
                static_cast<CMCurveObject&>(*a).open = false;
            // Mixing the type id into the values makes each sample different, so swapped
            // annotations are noticed: type 4 gets the rectangle {5, 6, 34, 0.5}.
            const float k = static_cast<float>(type);
            a->rect = {1 + k, 2 + k, 30 + k, 0.5f};
            // The fractions 2.5 and 7.25 are exact in binary and fit in six decimals, so they
            // survive the text form of the points unchanged.
            if (auto* points = dynamic_cast<CMBasePointObject*>(a.get()))
                points->SetPoints({{k, 1}, {k + 10, 2.5f}, {k + 3, 20}, {k + 7.25f, 30}});
            a->SetColor(0x00010203 + static_cast<COLORREF>(type));
            a->SetThickness(2 + k);
            // 200 + type fits in a byte only while type ids stay below 56.
            a->SetOpacity(static_cast<std::uint8_t>(200 + type));
            // Accented letters here, and the line break and quotes in the comment, exercise
            // encoding and escaping in both storage forms.
            a->name = QStringLiteral("Mesure n\u00B0%1 \u00E9").arg(type);
            a->comment = QStringLiteral("line one\nline \"two\"");
            a->infoBoxRect = {5, 6, 7 + k, 8};
            // Only odd types get an information box point, so both the set and the unset state
            // make the round trip.
            if (type % 2)
                a->infoBoxPoint = {9, 10 + k}, a->infoBoxPointSet = true;
            all.push_back(a);
        }
        return all;
    }

    // Compares the records made from both objects, whose data text carries the part specific to
    // the type, such as points or font. Floats are compared without tolerance, so a storage format
    // that rounds them fails here.
    static void ExpectSame(const CAnnotationObject& read, const CAnnotationObject& written)
    {
        SCOPED_TRACE(written.GetTypeId());
        const AnnotationRecord a = MakeAnnotationRecord(read), b = MakeAnnotationRecord(written);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.box.left, b.box.left);
        EXPECT_EQ(a.box.bottom, b.box.bottom);
        EXPECT_EQ(a.color, b.color);
        EXPECT_EQ(a.thickness, b.thickness);
        EXPECT_EQ(a.opacity, b.opacity);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.comment, b.comment);
        EXPECT_EQ(a.infoBox.right, b.infoBox.right);
        EXPECT_EQ(a.infoBoxPointSet, b.infoBoxPointSet);
        EXPECT_EQ(a.infoBoxPoint.y, b.infoBoxPoint.y);
        EXPECT_EQ(a.data, b.data);
    }

    // An image holding one annotation of each type, spread over its frames.
    static TestImage ImageWithOneOfEach(std::vector<std::shared_ptr<CAnnotationObject>>& all)
    {
        TestImage image = MakeTestImage({.columns = 40, .rows = 40, .frames = 3});
        all = OneOfEach();
        // Type i goes to frame i % 3: types 0, 3 and 6 land on frame 0, types 1 and 4 on frame 1.
        // InFileOrder repeats this rule, so the two must change together.
        for (std::size_t i = 0; i < all.size(); ++i)
            image->AddAnnotation(all[i], static_cast<std::int32_t>(i % 3), false, false);
        return image;
    }

    // Keeps the container's own frame order; comparing the result with InFileOrder needs that
    // order to be ascending.
    static std::vector<std::shared_ptr<CAnnotationObject>> Flatten(const AnnotationsByFrame& byFrame)
    {
        std::vector<std::shared_ptr<CAnnotationObject>> out;
        for (const auto& [frame, list] : byFrame)
            out.insert(out.end(), list.begin(), list.end());
        return out;
    }

    static std::vector<std::shared_ptr<CAnnotationObject>>
    InFileOrder(const std::vector<std::shared_ptr<CAnnotationObject>>& all)
    {
        std::vector<std::shared_ptr<CAnnotationObject>> ordered;
        // Walks one frame at a time, taking every third sample. With 8 samples the order would be
        // 0, 3, 6, 1, 4, 7, 2, 5.
        for (std::size_t frame = 0; frame < 3; ++frame)
            for (std::size_t i = frame; i < all.size(); i += 3)
                ordered.push_back(all[i]);
        return ordered;
    }
};

} // namespace

TEST_F(AnnotationFiles, EveryTypeRoundTripsThroughAFile)
{
    std::vector<std::shared_ptr<CAnnotationObject>> all;
    TestImage image = ImageWithOneOfEach(all);
    const QString path = QDir(TestHomeFolder()).filePath(QStringLiteral("all.qvannot"));
    QString error;
    ASSERT_TRUE(WriteAnnotationFile(path, AnnotationsToJson(*image), &error)) << error.toStdString();

    json value;
    ASSERT_TRUE(ReadAnnotationFile(path, value, &error)) << error.toStdString();
    EXPECT_EQ(value["sop_instance_uid"], image->GetSopInstanceUid().toStdString());
    EXPECT_EQ(value["file_path"], image->GetPath().toStdString());
    // A second, empty image is the target, so whatever it holds afterwards can only have come from
    // the file.
    TestImage target = MakeTestImage({.columns = 40, .rows = 40, .frames = 3});
    ASSERT_TRUE(AnnotationsFromJson(value, *target, &error)) << error.toStdString();
    const auto ordered = InFileOrder(all);
    std::vector<std::shared_ptr<CAnnotationObject>> read;
    // The returned list is dereferenced without a null check, which relies on the samples having
    // put at least one annotation on each of the three frames.
    for (std::uint32_t frame = 0; frame < 3; ++frame)
        for (const auto& a : *target->GetFrameAnnotations(frame)) {
            read.push_back(std::dynamic_pointer_cast<CAnnotationObject>(a));
            // Reading into an image must also attach each annotation: the target becomes its owner
            // and the frame number is set.
            EXPECT_EQ(read.back()->GetOwner(), target.image.get());
            EXPECT_EQ(read.back()->GetFrame(), static_cast<std::int32_t>(frame));
        }
    // Fatal, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(read.size(), ordered.size());
    for (std::size_t i = 0; i < read.size(); ++i)
        ExpectSame(*read[i], *ordered[i]);
    // Finds the first annotation read back with this type id, or null. The id depends on the open
    // flag, so a closed curve that lost its flag would be reported as open and the closed lookup
    // would return null.
    const auto curves = [&](std::int32_t type) {
        for (const auto& a : read)
            if (a->GetTypeId() == type)
                return std::dynamic_pointer_cast<CMCurveObject>(a);
        return std::shared_ptr<CMCurveObject>();
    };
    ASSERT_NE(curves(kAnnotationOpenCurve), nullptr);
    EXPECT_TRUE(curves(kAnnotationOpenCurve)->open);
    ASSERT_NE(curves(kAnnotationClosedCurve), nullptr);
    EXPECT_FALSE(curves(kAnnotationClosedCurve)->open);
}

TEST_F(AnnotationFiles, EveryTypeRoundTripsThroughTheDatabase)
{
    std::vector<std::shared_ptr<CAnnotationObject>> all;
    TestImage image = ImageWithOneOfEach(all);
    const QString folder = QDir(TestHomeFolder()).filePath(QStringLiteral("db"));
    // The folder has to exist before the database file can be created in it.
    QDir().mkpath(folder);
    CQVDatabase db(QDir(folder).filePath(QStringLiteral("Annotations.qvdb")));
    ASSERT_TRUE(db.InitDatabase());
    db.SaveAnnotations(image->GetPath(), *image);
    const AnnotationsByFrame loaded = db.LoadAnnotations(image->GetPath());
    // One entry per frame, as the samples occupy all three frames.
    ASSERT_EQ(loaded.size(), 3u);
    const auto read = Flatten(loaded);
    const auto ordered = InFileOrder(all);
    ASSERT_EQ(read.size(), ordered.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        // Unlike AnnotationsFromJson, loading from the database returns annotations that belong to
        // no image yet.
        EXPECT_EQ(read[i]->GetOwner(), nullptr);
        ExpectSame(*read[i], *ordered[i]);
    }

    // Saving again replaces; an image without annotations leaves no rows.
    TestImage empty = MakeTestImage({.columns = 8, .rows = 8});
    // The first pair stores an image without annotations under the path saved above, so the load
    // below must find nothing. The second pair has an empty path but a full image; were its
    // annotations stored under the image's own path, that load would find them.
    db.SaveAnnotationsBatch({{image->GetPath(), empty.image.get()}, {QString(), image.image.get()}});
    EXPECT_TRUE(db.LoadAnnotations(image->GetPath()).empty());
}

TEST_F(AnnotationFiles, FramesBeyondTheFrameCountAreKept)
{
    // A long multi-frame image still loading counts fewer frames than it holds annotations for.
    TestImage image = MakeTestImage({.columns = 8, .rows = 8});
    auto late = std::make_shared<CMRectObject>();
    late->rect = {1, 1, 5, 5};
    // Put straight into the map, so the frame number can exceed the image's frame count. Writers
    // must go through the map's entries, not count frames up to the total, or this annotation
    // would be lost.
    image->annotations[2499].push_back(late);
    const json value = AnnotationsToJson(*image);
    ASSERT_EQ(value["annotations"].size(), 1u);
    EXPECT_EQ(value["annotations"][0]["frame"], 2499);

    const QString folder = QDir(TestHomeFolder()).filePath(QStringLiteral("late"));
    QDir().mkpath(folder);
    CQVDatabase db(QDir(folder).filePath(QStringLiteral("Late.qvdb")));
    ASSERT_TRUE(db.InitDatabase());
    db.SaveAnnotations(image->GetPath(), *image);
    const AnnotationsByFrame loaded = db.LoadAnnotations(image->GetPath());
    ASSERT_EQ(loaded.count(2499), 1u);
}

TEST_F(AnnotationFiles, WrittenForm)
{
    TestImage image = MakeTestImage({.columns = 16, .rows = 16});
    // An image without annotations gives an empty list, not null or a missing key.
    EXPECT_EQ(AnnotationsToJson(*image)["annotations"], json::array());

    auto angle = std::make_shared<CMAngleObject>();
    angle->SetPoints({{1, 2}, {3, 4}, {5, 6}});
    angle->name = QStringLiteral("\u00E9chelle");
    image->AddAnnotation(angle, 0, false, false);
    const json object = AnnotationToJson(*angle, 0);
    // Points are written as x,y with six decimals and joined by semicolons.
    EXPECT_EQ(object["data"], "1.000000,2.000000;3.000000,4.000000;5.000000,6.000000");
    // Style that follows the settings is written as its effective values.
    EXPECT_EQ(object["color"], 0x0000FFFFu);
    EXPECT_EQ(object["opacity"], 255);
    EXPECT_EQ(object["thickness"], 1.0);

    const QByteArray text = AnnotationFileText(AnnotationsToJson(*image));
    // Checks the exact bytes: CRLF line ends, two spaces per level, and keys in alphabetical
    // order, which is why box opens the annotation.
    EXPECT_TRUE(text.startsWith("{\r\n  \"annotations\": [\r\n    {\r\n      \"box\": ["));
    EXPECT_FALSE(text.contains("\n\n"));
    // Equal counts mean that each line feed has a carriage return before it.
    EXPECT_EQ(text.count("\n"), text.count("\r\n"));
    EXPECT_TRUE(text.contains("\"name\": \"\xC3\xA9"
                              "chelle\""));
    angle->rect = {0.1f, 0, 0, 0};
    // 0.1f is widened to double before printing, so all the digits needed to get the same float
    // back appear.
    EXPECT_TRUE(AnnotationFileText(AnnotationsToJson(*image)).contains("0.10000000149011612"));

    // Read back with plain line feeds and a byte-order mark.
    QByteArray unix = text;
    unix.replace("\r\n", "\n");
    json value;
    ASSERT_TRUE(ParseAnnotationFileText("\xEF\xBB\xBF" + unix, value));
    AnnotationsByFrame read;
    ASSERT_TRUE(ReadAnnotationsJson(value, read));
    ASSERT_EQ(read[0].size(), 1u);
    EXPECT_EQ(read[0][0]->name, angle->name);
}

TEST_F(AnnotationFiles, RecordsAndDataText)
{
    std::vector<FloatPoint> points;
    // Entries without exactly two numbers are skipped: "3" and "4,5,6" drop out, leaving (1,2) and
    // (7,8). Text that isn't a number is an error instead, as HostileInputChangesNothing checks.
    ASSERT_TRUE(TextToPoints(QStringLiteral("1,2;3;4,5,6;7,8"), points));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].x, 7.0f);

    // The font data starts with face name, height, effects and colour. Its height 240 equals 20
    // times the thickness 12, so only the second half of this check, with empty data, shows where
    // the height comes from.
    AnnotationRecord text{.type = kAnnotationText, .thickness = 12.0f, .data = QStringLiteral("Arial|240|1|255|0")};
    auto box = std::dynamic_pointer_cast<CMTextObject>(CreateAnnotationFromRecord(text));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->charFormat.szFaceName, QStringLiteral("Arial"));
    EXPECT_EQ(box->charFormat.yHeight, 240);
    EXPECT_EQ(box->charFormat.dwEffects, 1u);
    EXPECT_EQ(box->charFormat.crTextColor, 0x000000FFu);
    EXPECT_EQ(box->charFormat.dwMask, 0xE800003Fu);
    // Saving the object must give back the same text it was created from.
    EXPECT_EQ(SaveAnnotationRecordData(box.get()), QStringLiteral("Arial|240|1|255|0"));
    // Without font data the face name stays empty and the height comes from the thickness, in
    // twentieths of a point: 9 * 20 = 180.
    text.data.clear();
    text.thickness = 9;
    box = std::dynamic_pointer_cast<CMTextObject>(CreateAnnotationFromRecord(text));
    EXPECT_TRUE(box->charFormat.szFaceName.isEmpty());
    EXPECT_EQ(box->charFormat.yHeight, 180);

    // Effective values equal to the settings keep following them; thickness is always own.
    AnnotationRecord plain{.type = kAnnotationRectangle, .color = 0x0000FFFF, .thickness = 1.0f, .opacity = 255};
    auto rect = CreateAnnotationFromRecord(plain);
    EXPECT_EQ(rect->styleFlags, CAnnotationObject::kOwnThickness);

    // Type 13 is unknown to both the record reader and the factory; each answers null, so callers
    // must test the result.
    EXPECT_EQ(CreateAnnotationFromRecord({.type = 13}), nullptr);
    EXPECT_EQ(CQVFactory::Create(13), nullptr);
    // One class serves both curve ids and starts out open, whichever id was asked for.
    EXPECT_EQ(CQVFactory::Create(kAnnotationClosedCurve)->GetTypeId(), kAnnotationOpenCurve);
    EXPECT_EQ(SaveAnnotationRecordData(nullptr), QString());
}

// Each case must be refused with an error that contains its mentions text, while the image keeps
// its one annotation. Several cases put a valid entry before the bad one, so applying entries as
// they are read would be caught.
TEST_F(AnnotationFiles, HostileInputChangesNothing)
{
    struct Case {
        const char* what;
        QByteArray text;
        const char* mentions;
    };
    QByteArray huge = "{\"annotations\":[";
    // Running up to and including the limit makes one entry too many. Empty objects are enough, as
    // the count alone must cause the refusal.
    for (std::size_t i = 0; i <= kMaxAnnotationsPerImage; ++i)
        huge += i ? ",{}" : "{}";
    huge += "]}";
    // The numeric cases sit just outside what the target can hold: 1e39 is a valid double but
    // exceeds the largest float, about 3.4e38, and 300 doesn't fit an 8-bit opacity.
    const Case cases[] = {
        {"bad JSON", "{\"annotations\": [", "not valid JSON"},
        {"a string for a number", R"({"annotations": [{"type": 0}, {"opacity": "255"}]})", "annotations[1]"},
        {"a point that is not a number", R"({"annotations": [{"type": 4, "data": "1,abc"}]})", "1,abc"},
        {"a point that is not finite", R"({"annotations": [{"type": 5, "data": "0,0;nan,1"}]})", "nan,1"},
        {"a negative frame", R"({"annotations": [{"type": 0}, {"type": 0, "frame": -1}]})", "\"frame\""},
        {"a coordinate too large", R"({"annotations": [{"box": [1e39, 0, 0, 0]}]})", "\"box\""},
        {"an opacity out of range", R"({"annotations": [{"opacity": 300}]})", "\"opacity\""},
        {"a font number out of range", R"({"annotations": [{"type": 6, "data": "Arial|x"}]})", "font height"},
        {"not an object", R"({"annotations": [7]})", "annotations[0]"},
        {"not a list", R"({"annotations": {}})", "\"annotations\""},
        {"a huge array", huge, "more than"},
        {"deep nesting", QByteArray(100000, '[') + QByteArray(100000, ']'), "nested"},
    };
    // One image serves all the cases, so damage done by one would also show in those after it.
    TestImage image = MakeTestImage({.columns = 16, .rows = 16});
    auto kept = std::make_shared<CMRectObject>();
    kept->rect = {1, 1, 5, 5};
    image->AddAnnotation(kept, 0, false, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        json value;
        const bool parsed = ParseAnnotationFileText(c.text, value, &error);
        // A case may fail while parsing or while being applied; either is accepted, and the step
        // that fails fills in the error checked below.
        if (parsed) {
            EXPECT_FALSE(AnnotationsFromJson(value, *image, &error));
        }
        EXPECT_TRUE(error.contains(QLatin1String(c.mentions))) << error.toStdString();
        ASSERT_NE(image->GetFrameAnnotations(0), nullptr);
        ASSERT_EQ(image->GetFrameAnnotations(0)->size(), 1u);
        // The very same object must remain, still owned by the image; an equal copy would not
        // pass.
        EXPECT_EQ(image->GetFrameAnnotations(0)->front(), kept);
        EXPECT_EQ(kept->GetOwner(), image.image.get());
    }
    // An unknown type is skipped, not an error.
    QString error;
    // The good entry after the unknown one must still be read, and the list replaces the image's
    // annotations instead of adding to them, so exactly one is left.
    ASSERT_TRUE(AnnotationsFromJson(json::parse(R"({"annotations": [{"type": 13}, {"type": 2}]})"), *image, &error));
    ASSERT_EQ(image->GetFrameAnnotations(0)->size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<CAnnotationObject>(image->GetFrameAnnotations(0)->front())->GetTypeId(),
              kAnnotationDistance);
    EXPECT_EQ(kept->GetOwner(), nullptr); // replaced annotations are detached
}
