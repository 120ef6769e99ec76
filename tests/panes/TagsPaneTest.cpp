#include "panes/DicomTagsPane.h"
#include "panes/FavoriteTagsListCtrl.h"
#include "panes/PatientListCtrl.h"

#include "tests/panes/PaneTestSupport.h"
#include "tests/support/Corpus.h"

#include "platform/IdleHook.h"
#include "platform/ui/DialogBuilder.h"

#include <QLineEdit>
#include <QPixmap>
#include <QTabBar>
#include <QTabWidget>

namespace {

using TagsPane = PaneTest;

} // namespace

TEST_F(TagsPane, HintsBeforeOneIdlePassRefillOnce)
{
    Show(Open(CorpusFile(QStringLiteral("CT_small.dcm"))));
    CDicomTagsPane pane(&document);
    pane.Tabs()->setCurrentIndex(1);
    pane.show();
    IdleHook::RunIdlePass();
    const int before = pane.RefreshCount();
    for (int i = 0; i < 10; ++i)
        document.Notify(nullptr, HintCurrentObjectChanged, nullptr);
    EXPECT_EQ(pane.RefreshCount(), before);
    IdleHook::RunIdlePass();
    EXPECT_EQ(pane.RefreshCount(), before + 1);
    ASSERT_TRUE(DrainUntil([&] { return pane.AllTagsList()->Rows().size() > 1; }));

    // A hidden pane ignores hints and refreshes once when it is shown again.
    pane.hide();
    Show(Open(CorpusFile(QStringLiteral("MR_small.dcm"))));
    document.Notify(nullptr, HintCurrentObjectChanged, nullptr);
    IdleHook::RunIdlePass();
    EXPECT_EQ(pane.RefreshCount(), before + 1);
    pane.show();
    EXPECT_EQ(pane.RefreshCount(), before + 2);
    ASSERT_TRUE(DrainUntil([&] {
        for (const DicomTagNode& row : pane.AllTagsList()->Rows()) {
            if (row.tag == QStringLiteral("(0008,0060)"))
                return row.value == QStringLiteral("MR");
        }
        return false;
    }));
}

TEST_F(TagsPane, ATabChangeEmptiesTheSearchAndIsRemembered)
{
    Show(Open(CorpusFile(QStringLiteral("CT_small.dcm"))));
    CDicomTagsPane pane(&document);
    pane.show();
    auto* search = DialogBuilder::Find<QLineEdit>(&pane, CDicomTagsPane::IdSearch);
    ASSERT_NE(search, nullptr);
    pane.Tabs()->setCurrentIndex(0);
    search->setText(QStringLiteral("Date"));
    EXPECT_EQ(pane.PatientList()->Model().rowCount(), 3);
    pane.Tabs()->setCurrentIndex(2);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(settings::GetSettingsManager().GetApplication()->defaultDICOMTagsTab, 2);
}

TEST_F(TagsPane, TheStoredTabIsInFront)
{
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
    for (const auto& [stored, front] : cases) {
        settings::GetSettingsManager().GetApplication()->defaultDICOMTagsTab = stored;
        CDicomTagsPane pane(&document);
        EXPECT_EQ(pane.Tabs()->currentIndex(), front) << stored;
    }
}

TEST_F(TagsPane, FavoritesRefillAtOnceWhateverTabIsInFront)
{
    Show(Open(CorpusFile(QStringLiteral("CT_small.dcm"))));
    settings::GetSettingsManager().GetFavoriteTags()->tags.clear();
    CDicomTagsPane pane(&document);
    pane.Tabs()->setCurrentIndex(0);
    pane.show();
    settings::GetSettingsManager().GetFavoriteTags()->Add(0x0010, 0x0010);
    document.Notify(nullptr, HintFavoriteTagsChanged, nullptr);
    ASSERT_EQ(pane.FavoriteTagsList()->Model().rowCount(), 1);
    EXPECT_EQ(pane.FavoriteTagsList()->Model().CellText(0, 2), QStringLiteral("CompressedSamples CT1"));
}

// "All Tags" of CT_small; QV_PANE_SCREENSHOT names a PNG file the pane is
// saved to, for looking at it under a real display.
TEST_F(TagsPane, AllTagsOfAFileStartWithItsMetaHeader)
{
    Show(Open(CorpusFile(QStringLiteral("CT_small.dcm"))));
    CDicomTagsPane pane(&document);
    pane.resize(420, 640);
    pane.Tabs()->setCurrentIndex(1);
    pane.show();
    ASSERT_TRUE(DrainUntil([&] { return pane.AllTagsList()->Rows().size() > 1; }));
    EXPECT_EQ(pane.AllTagsList()->Rows().front().tag, QStringLiteral("(0002,0000)"));
    const QString shot = qEnvironmentVariable("QV_PANE_SCREENSHOT");
    if (!shot.isEmpty()) {
        DrainUntil([] { return false; }, std::chrono::milliseconds(300));
        pane.grab().save(shot);
    }
}

// At the pane's first width every tab shows without scroll arrows and the
// all-tags list keeps its value column in sight.
TEST_F(TagsPane, AtItsDefaultWidthTheTabsAndTheValueColumnShow)
{
    Show(Open(CorpusFile(QStringLiteral("CT_small.dcm"))));
    CDicomTagsPane pane(&document);
    pane.resize(220, 400);
    pane.Tabs()->setCurrentIndex(1);
    pane.show();
    IdleHook::RunIdlePass();
    CDicomTagsListCtrl* list = pane.AllTagsList();
    ASSERT_TRUE(DrainUntil([&] { return list->Rows().size() > 1; }));
    QTabBar* tabs = pane.Tabs()->tabBar();
    for (int tab = 0; tab < tabs->count(); ++tab)
        EXPECT_LE(tabs->tabRect(tab).right(), tabs->width()) << tab;
    // The short name stays whole; the long ones give way.
    EXPECT_GT(tabs->tabRect(1).width(), tabs->fontMetrics().horizontalAdvance(tabs->tabText(1)));
    const int valueColumn = list->Model().GetValueColumn();
    ASSERT_EQ(valueColumn, 2);
    const int valueLeft = list->columnViewportPosition(valueColumn);
    // Without the fit the description alone is wider than the list.
    EXPECT_LE(valueLeft, list->viewport()->width() - 30);
    EXPECT_GE(list->columnWidth(1), 60);
}
