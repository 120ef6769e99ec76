// The theme pictures kept from one start for the next: a start takes from
// the cache file exactly the pictures an earlier start drew, and draws them
// again whenever anything they are drawn from changed, or the file is
// damaged; a cache folder that cannot be written costs only the cache.
// A start is a child process of this test: the registry's pictures live as
// long as the process.
#include "platform/ui/ThemePictureCache.h"
#include "platform/AppFolders.h"
#include "platform/ui/IconRegistry.h"
#include "tests/support/ChildTest.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace {

using ThemePictureCache::Pictures;

// One entry per theme picture of the table (commands sharing a picture
// count once), in the table's order.
QStringList ThemeSources(std::vector<int>* commands = nullptr)
{
    QStringList sources;
    for (int id : IconRegistry::Commands()) {
        const QString source = IconRegistry::Source(id);
        if (!source.startsWith(QLatin1String("theme:")) || sources.contains(source))
            continue;
        sources << source;
        if (commands)
            commands->push_back(id);
    }
    return sources;
}

constexpr QIcon::Mode kModes[] = {QIcon::Normal, QIcon::Disabled};

QImage Drawn(int command, int side, QIcon::Mode mode)
{
    return IconRegistry::Icon(command).pixmap(QSize(side, side), mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

QString ExpectedFolder(int side)
{
    return TestHomeFolder() + QStringLiteral("/drawn-%1").arg(side);
}

QImage Poison(const QImage& like)
{
    QImage poison(like.size(), QImage::Format_ARGB32_Premultiplied);
    poison.fill(qRgb(255, 0, 0));
    return poison;
}

// A start in a child process: draws every theme picture at `side` after
// drawing ahead, as a window does. "keep" also saves each picture as it
// shows (under ExpectedFolder) and waits for the cache file's write.
QString StartInChild(const char* mode, int side, const QString& cacheHome = QString())
{
    const auto [code, out] = RunTestInChild(QStringLiteral("ThemePictureCache.StartChild"),
                                            {{QStringLiteral("QV_THEME_CHILD"), QString::fromLatin1(mode)},
                                             {QStringLiteral("QV_THEME_SIDE"), QString::number(side)},
                                             {QStringLiteral("QV_THEME_CACHE_HOME"), cacheHome}});
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    return out;
}

int Reported(const QString& out, const char* name)
{
    const auto match = QRegularExpression(QLatin1String(name) + QStringLiteral("=(\\d+)")).match(out);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// A little theme of our own under a search path: "mine" inherits "base";
// "fallback" is the fallback theme; "program" stands for our own program file.
struct ThemeFolder {
    QString root = TestHomeFolder() + QStringLiteral("/themes");

    ThemeFolder()
    {
        QDir(root).removeRecursively();
        Put("mine/index.theme", "[Icon Theme]\nName=Mine\nInherits=base\nDirectories=22\n");
        Put("mine/icon-theme.cache", "cache");
        Put("base/index.theme", "[Icon Theme]\nName=Base\n");
        Put("fallback/index.theme", "[Icon Theme]\nName=Fallback\n");
        Put("program", "code");
    }
    void Put(const char* name, const QByteArray& text) const
    {
        const QString path = root + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    void Touch(const char* name) const
    {
        QFile file(root + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QFileInfo(file).lastModified().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    ThemePictureCache::Settings Settings() const
    {
        ThemePictureCache::Settings settings;
        settings.qtVersion = QStringLiteral("6.4.2");
        settings.themeName = QStringLiteral("mine");
        settings.fallbackThemeName = QStringLiteral("fallback");
        settings.searchPaths = {root, TestHomeFolder() + QStringLiteral("/no-such-folder")};
        settings.styleName = QStringLiteral("fusion");
        settings.palette = QByteArray(16, 'p');
        settings.program = root + QStringLiteral("/program");
        return settings;
    }
};

} // namespace

TEST(ThemePictureCache, StartChild)
{
    const QByteArray mode = qgetenv("QV_THEME_CHILD");
    if (mode.isEmpty())
        GTEST_SKIP() << "only runs as a child of the theme picture tests";
    const int side = qEnvironmentVariableIntValue("QV_THEME_SIDE");
    ASSERT_GT(side, 0);
    if (const QByteArray cacheHome = qgetenv("QV_THEME_CACHE_HOME"); !cacheHome.isEmpty())
        qputenv("XDG_CACHE_HOME", cacheHome);
    std::vector<int> commands;
    const QStringList sources = ThemeSources(&commands);
    ASSERT_GE(sources.size(), 20);

    IconRegistry::DrawAhead(QSize(side, side));
    const QString folder = ExpectedFolder(side);
    QDir().mkpath(folder);
    int poisoned = 0;
    int faint = 0; // pictures with hardly a visible pixel
    for (size_t i = 0; i < commands.size(); ++i)
        for (QIcon::Mode iconMode : kModes) {
            const QImage image = Drawn(commands[i], side, iconMode);
            poisoned += image == Poison(image).convertToFormat(QImage::Format_ARGB32);
            int visible = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    visible += qAlpha(image.pixel(x, y)) > 64;
            if (visible <= 4) {
                ++faint;
                std::printf("faint %s\n", qPrintable(IconRegistry::Source(commands[i])));
            }
            if (mode == "keep") {
                ASSERT_TRUE(image.save(folder + QStringLiteral("/%1-%2.png").arg(i).arg(int(iconMode))));
            }
        }
    std::shared_future<bool> saving = IconRegistry::SaveDrawnPictures();
    const bool saved = saving.valid() && saving.get();
    std::printf("poisoned=%d faint=%d drew=%d saved=%d\n", poisoned, faint, int(saving.valid()), int(saved));
    std::fflush(stdout);
}

// Every theme picture of the table at a toolbar's 24 pixels, enabled and
// disabled: a start that finds the file of an earlier one shows, bit for
// bit, what that start drew on demand, and draws nothing itself.
TEST(ThemePictureCache, PicturesFromTheCacheAreThePicturesDrawnOnDemand)
{
    constexpr int side = 24;
    QFile::remove(ThemePictureCache::File());
    const QString first = StartInChild("keep", side);
    EXPECT_EQ(Reported(first, "saved"), 1) << first.toStdString();
    ASSERT_TRUE(QFileInfo::exists(ThemePictureCache::File()));

    std::vector<int> commands;
    const QStringList sources = ThemeSources(&commands);
    IconRegistry::DrawAhead(QSize(side, side));
    for (size_t i = 0; i < commands.size(); ++i)
        for (QIcon::Mode mode : kModes) {
            SCOPED_TRACE(qPrintable(QStringLiteral("%1 mode %2").arg(sources[qsizetype(i)]).arg(int(mode))));
            const QImage expected(ExpectedFolder(side) + QStringLiteral("/%1-%2.png").arg(i).arg(int(mode)));
            ASSERT_FALSE(expected.isNull());
            EXPECT_EQ(Drawn(commands[i], side, mode), expected.convertToFormat(QImage::Format_ARGB32));
        }
    // Nothing was drawn, so nothing is written again.
    EXPECT_FALSE(IconRegistry::SaveDrawnPictures().valid());
}

// A start takes the file's pictures only when its key is the key of now and
// it is whole: the file's pictures are replaced by red squares, which show
// only when taken from it.
TEST(ThemePictureCache, AnotherKeyOrADamagedFileIsDrawnAgain)
{
    constexpr int side = 26;
    QFile::remove(ThemePictureCache::File());
    StartInChild("keep", side);
    IconRegistry::InstallThemeFallback();
    const QString file = ThemePictureCache::File();
    const QByteArray key = ThemePictureCache::Key(ThemePictureCache::Settings::Current());
    const std::optional<Pictures> real = ThemePictureCache::Read(file, key);
    ASSERT_TRUE(real);
    Pictures poisoned;
    for (auto it = real->constBegin(); it != real->constEnd(); ++it)
        poisoned.insert(it.key(), Poison(it.value()));
    const int pictures = int(ThemeSources().size()) * 2;
    ASSERT_EQ(real->size(), pictures);

    auto damage = [&](const std::function<void(QByteArray&)>& change) {
        ASSERT_TRUE(ThemePictureCache::Write(file, key, poisoned));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        change(bytes);
        f.resize(0);
        f.seek(0);
        f.write(bytes);
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        bool fromFile;
    };
    const Case cases[] = {
        {"the key of now", [&] { ThemePictureCache::Write(file, key, poisoned); }, true},
        {"another theme",
         [&] {
             ThemePictureCache::Settings other = ThemePictureCache::Settings::Current();
             other.themeName += QStringLiteral("-dark");
             ThemePictureCache::Write(file, ThemePictureCache::Key(other), poisoned);
         },
         false},
        {"another Qt",
         [&] {
             ThemePictureCache::Settings other = ThemePictureCache::Settings::Current();
             other.qtVersion = QStringLiteral("6.4.1");
             ThemePictureCache::Write(file, ThemePictureCache::Key(other), poisoned);
         },
         false},
        {"cut short", [&] { damage([](QByteArray& b) { b.chop(b.size() / 2); }); }, false},
        {"one byte changed", [&] { damage([](QByteArray& b) { b[b.size() / 2] = char(b[b.size() / 2] ^ 0x10); }); },
         false},
        {"not a cache file", [&] { damage([](QByteArray& b) { b.fill('x'); }); }, false},
        {"empty", [&] { damage([](QByteArray& b) { b.clear(); }); }, false},
        {"a folder in its place",
         [&] {
             QFile::remove(file);
             QDir().mkpath(file);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file);
        QDir(file).removeRecursively();
        c.make();
        const QString out = StartInChild("show", side);
        EXPECT_EQ(Reported(out, "poisoned"), c.fromFile ? pictures : 0) << out.toStdString();
        // A start that drew writes what it drew; one that took all from the
        // file writes nothing.
        EXPECT_EQ(Reported(out, "drew"), c.fromFile ? 0 : 1) << out.toStdString();
    }
    QDir(file).removeRecursively();
}

// The key changes with everything a theme picture is drawn from, and with
// nothing else.
TEST(ThemePictureCache, KeyFollowsTheThemeFiles)
{
    using Change = std::function<void(const ThemeFolder&, ThemePictureCache::Settings&)>;
    struct Case {
        const char* name;
        Change change;
        bool changesKey;
    };
    const Case cases[] = {
        {"nothing", [](const ThemeFolder&, ThemePictureCache::Settings&) {}, false},
        {"a file of another theme", [](const ThemeFolder& t, auto&) { t.Put("other/index.theme", "[Icon Theme]\n"); },
         false},
        {"theme name", [](const ThemeFolder&, auto& s) { s.themeName = QStringLiteral("base"); }, true},
        {"fallback theme", [](const ThemeFolder&, auto& s) { s.fallbackThemeName = QStringLiteral("base"); }, true},
        {"search paths", [](const ThemeFolder&, auto& s) { s.searchPaths.removeLast(); }, true},
        {"Qt version", [](const ThemeFolder&, auto& s) { s.qtVersion = QStringLiteral("6.5.0"); }, true},
        {"style", [](const ThemeFolder&, auto& s) { s.styleName = QStringLiteral("windows"); }, true},
        {"palette", [](const ThemeFolder&, auto& s) { s.palette[3] = 'q'; }, true},
        {"program rebuilt", [](const ThemeFolder& t, auto&) { t.Touch("program"); }, true},
        {"index.theme time", [](const ThemeFolder& t, auto&) { t.Touch("mine/index.theme"); }, true},
        {"icon-theme.cache size", [](const ThemeFolder& t, auto&) { t.Put("mine/icon-theme.cache", "cache2"); }, true},
        {"icon-theme.cache removed",
         [](const ThemeFolder& t, auto&) { QFile::remove(t.root + QStringLiteral("/mine/icon-theme.cache")); }, true},
        {"inherited theme's index.theme time", [](const ThemeFolder& t, auto&) { t.Touch("base/index.theme"); }, true},
        {"fallback's icon-theme.cache made",
         [](const ThemeFolder& t, auto&) { t.Put("fallback/icon-theme.cache", "c"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ThemeFolder theme;
        ThemePictureCache::Settings settings = theme.Settings();
        const QByteArray before = ThemePictureCache::Key(settings);
        c.change(theme, settings);
        EXPECT_EQ(ThemePictureCache::Key(settings) != before, c.changesKey);
    }
}

// A file cut at any length, or changed in any byte, answers nothing.
TEST(ThemePictureCache, DamagedFilesAnswerNothing)
{
    const QString file = TestHomeFolder() + QStringLiteral("/small.cache");
    QImage a(3, 2, QImage::Format_ARGB32_Premultiplied);
    a.fill(qRgba(0, 0, 64, 128));
    QImage b(1, 1, QImage::Format_ARGB32_Premultiplied);
    b.fill(Qt::transparent);
    const Pictures pictures{{QStringLiteral("theme:a|3x2"), a}, {QStringLiteral("theme:b|1x1"), b}};
    ASSERT_TRUE(ThemePictureCache::Write(file, "key", pictures));
    const std::optional<Pictures> read = ThemePictureCache::Read(file, "key");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, pictures);
    EXPECT_FALSE(ThemePictureCache::Read(file, "other key"));
    EXPECT_FALSE(ThemePictureCache::Read(file + QStringLiteral(".missing"), "key"));

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    f.close();
    auto answersNothing = [&](const QByteArray& bytes) {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        out.write(bytes);
        out.close();
        return !ThemePictureCache::Read(file, "key").has_value();
    };
    for (qsizetype length = 0; length < whole.size(); ++length)
        EXPECT_TRUE(answersNothing(whole.left(length))) << "cut at " << length;
    for (qsizetype at = 0; at < whole.size(); ++at) {
        QByteArray changed = whole;
        changed[at] = char(changed[at] ^ 0x01);
        EXPECT_TRUE(answersNothing(changed)) << "byte " << at;
    }
}

// A cache folder that cannot be made (its name is taken by a file): the
// pictures draw as without a cache, the write fails quietly and leaves
// nothing behind.
TEST(ThemePictureCache, AnUnwritableCacheFolderCostsOnlyTheCache)
{
    constexpr int side = 27;
    const QString blocker = TestHomeFolder() + QStringLiteral("/not-a-folder");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker));
    EXPECT_EQ(ThemePictureCache::File(), blocker + QStringLiteral("/Quorvantis/toolbar-pictures.cache"));
    qputenv("XDG_CACHE_HOME", saved);

    // Every picture shows, a write of the cache is tried and fails, and the
    // file in the way stays.
    const QString out = StartInChild("draw", side, blocker);
    EXPECT_EQ(Reported(out, "faint"), 0) << out.toStdString();
    EXPECT_EQ(Reported(out, "drew"), 1) << out.toStdString();
    EXPECT_EQ(Reported(out, "saved"), 0) << out.toStdString();
    EXPECT_TRUE(QFileInfo(blocker).isFile());
}
