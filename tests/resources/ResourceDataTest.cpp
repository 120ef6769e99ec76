// Checks of the compiled-in resource data: every file parses, no id is
// defined twice, dialog layouts are sound, and the texts the foundation
// relies on exist.
#include "resources/ResourceData.h"
#include "platform/Resources.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <utility>

TEST(ResourceData, EveryFileParsesAndNoIdIsDefinedTwice)
{
    EnsureResourceData();
    const QStringList errors = ResourceStore::LoadErrors();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST(ResourceData, DialogControlsLieInsideTheirDialogAndHaveUniqueIds)
{
    const std::vector<int> ids = ResourceStore::DialogIds();
    ASSERT_FALSE(ids.empty());
    for (int id : ids) {
        const DialogTemplate d = *ResourceStore::Dialog(id);
        const QRect client(QPoint(0, 0), d.size);
        QSet<int> seen;
        for (const ControlTemplate& c : d.controls) {
            EXPECT_TRUE(client.contains(c.rect)) << "dialog " << id << " control " << c.id;
            EXPECT_FALSE(c.rect.isEmpty()) << "dialog " << id << " control " << c.id;
            if (c.id != kStaticControlId) {
                EXPECT_FALSE(seen.contains(c.id)) << "dialog " << id << " repeats control " << c.id;
                seen.insert(c.id);
            }
        }
    }
}

TEST(ResourceData, FoundationTextsAndIcon)
{
    struct Entry {
        unsigned id;
        const char* text;
    };
    const Entry entries[] = {
        {40216, "%d minutes"},       {40217, "1 minute"},       {40218, "%d seconds"},     {40219, "1 second"},
        {40220, "About %s %s left"}, {40221, "Calculating..."}, {40222, "%d%% complete"},  {40464, "Error"},
        {40469, "Information"},      {40585, "Image"},          {40586, "Local database"},
    };
    for (const Entry& e : entries)
        EXPECT_EQ(ResourceStore::String(e.id).value_or(QString()), QString::fromUtf8(e.text)) << e.id;
    EXPECT_FALSE(ResourceStore::Image(ImageKind::Icon, 128).isNull());
    for (int dialog : {196, 208, 218, 242, 247, 248, 264})
        EXPECT_TRUE(ResourceStore::Dialog(dialog).has_value()) << dialog;
}

// The program's own pictures are read in the format their names give, so
// reading them opens no image-format plugin but the one for SVG (Qt asks
// every plugin it has when left to guess, about ten libraries at start-up).
TEST(ResourceData, PicturesLoadInTheirOwnFormatWithoutOtherPlugins)
{
    EnsureResourceData();
    EXPECT_FALSE(ResourceStore::Image(ImageKind::Bitmap, 153).isNull()); // PNG
    EXPECT_FALSE(ResourceStore::Image(ImageKind::Icon, 223).isNull());   // SVG
    EXPECT_FALSE(ResourceStore::Image(ImageKind::Cursor, 133).isNull());
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromLocal8Bit(maps.readAll());
    for (const char* plugin : {"libqjpeg", "libqtiff", "libqwebp", "libqgif", "libqico", "libqmng", "libqtga"})
        EXPECT_FALSE(mapped.contains(QLatin1String(plugin))) << plugin;
}

// The size a window takes before its picture is decoded: read from the
// file's header, it is the decoded picture's own.
TEST(ResourceData, SizesFromTheHeaderAreTheDecodedPicturesSizes)
{
    EnsureResourceData();
    const std::pair<ImageKind, int> pictures[] = {
        {ImageKind::Bitmap, 153}, // PNG, the splash picture
        {ImageKind::Icon, 128},
        {ImageKind::Icon, 223}, // SVG
        {ImageKind::Cursor, 133},
    };
    for (const auto& [kind, id] : pictures) {
        const QImage image = ResourceStore::Image(kind, id);
        ASSERT_FALSE(image.isNull()) << id;
        EXPECT_EQ(ResourceStore::ImageSize(kind, id), image.size()) << id;
    }
    EXPECT_TRUE(ResourceStore::ImageSize(ImageKind::Bitmap, 91100).isEmpty());
}
