#include "panes/DicomTagsPane.h"
#include "panes/FavoriteTagsListCtrl.h"
#include "panes/PatientListCtrl.h"

#include "tests/model/DicomTestFiles.h"
#include "tests/panes/PaneTestSupport.h"
#include "tests/support/Corpus.h"

#include "platform/IdleHook.h"
#include "platform/ui/DialogBuilder.h"

#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <algorithm>
#include <memory>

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

namespace {

// How wide the ink of row `row`'s tag cell is in `shot` (the viewport as
// grabbed), in pixels: from its first to its last dark pixel.
int InkWidth(const CDicomTagsListCtrl& list, const QImage& shot, int row)
{
    const QRect cell = list.visualRect(list.model()->index(row, 0)) & shot.rect();
    int first = -1, last = -1;
    for (int x = cell.left(); x <= cell.right(); ++x) {
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            if (qGray(shot.pixel(x, y)) < 128) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

} // namespace

// A file whose sequences nest as deep as the reading keeps them, each level
// a sequence and its item: every row shows its whole tag where the list
// stands, in the narrow pane and in the DICOM Tags dialog's full layout.
TEST_F(TagsPane, EveryRowOfADeeplyNestedFileShowsItsTag)
{
    constexpr int kLevels = 170;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("deep.dcm"));
    ASSERT_TRUE(WriteDicomFile(path, [](DcmDataset& dataset) {
        dataset.putAndInsertString(DCM_PatientName, "DEEP^NESTING");
        DcmItem* item = &dataset;
        for (int level = 0; level < kLevels; ++level) {
            DcmItem* inner = nullptr;
            item->findOrCreateSequenceItem(DCM_ContentSequence, inner, -2);
            inner->putAndInsertString(DCM_CodeMeaning, ("level " + std::to_string(level)).c_str());
            item = inner;
        }
    }));
    Show(Open(path));

    struct Case {
        const char* name;
        bool pane;
        QSize size;
    };
    const Case cases[] = {
        {"tags pane", true, {220, 400}},
        {"DICOM Tags dialog", false, {800, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CDicomTagsPane> pane;
        std::unique_ptr<CDicomTagsListCtrl> alone;
        CDicomTagsListCtrl* list = nullptr;
        if (c.pane) {
            pane = std::make_unique<CDicomTagsPane>(&document);
            pane->resize(c.size);
            pane->Tabs()->setCurrentIndex(1);
            pane->show();
            IdleHook::RunIdlePass();
            list = pane->AllTagsList();
        } else {
            alone = std::make_unique<CDicomTagsListCtrl>();
            alone->Initialize(nullptr, &document, ColumnVR | ColumnVM | ColumnLength | ColumnValue);
            alone->InitColumns();
            alone->resize(c.size);
            alone->show();
            alone->FillList(QString());
            list = alone.get();
        }
        ASSERT_TRUE(DrainUntil([&] { return list->Rows().size() > 1; }));
        const std::vector<DicomTagNode>& rows = list->Rows();
        int deepest = 0;
        for (const DicomTagNode& row : rows)
            deepest = std::max(deepest, int(row.tag.size() - row.tag.trimmed().size()) / 3);
        ASSERT_GE(deepest, 2 * kLevels) << "the file is read as deep as it was written";

        const int tagWidth = list->fontMetrics().horizontalAdvance(QStringLiteral("(0008,0104)"));
        QImage shot;
        int top = -1;
        for (int row = 0; row < int(rows.size()); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            ASSERT_EQ(list->model()->data(index, Qt::DisplayRole).toString(), rows[std::size_t(row)].tag) << row;
            if (top < 0 || !list->viewport()->rect().contains(list->visualRect(index))) {
                list->verticalScrollBar()->setValue(row);
                top = row;
                shot = list->viewport()->grab().toImage();
            }
            // The ellipsis before a tag that lost blanks adds ink; no ink, or
            // part of a tag, is a row out of sight.
            EXPECT_GE(InkWidth(*list, shot, row), tagWidth * 9 / 10)
                << "row " << row << " " << rows[std::size_t(row)].tag.trimmed().toStdString();
        }
    }
}
