/*
 * Shows the thumbnail groups as a scrolling sheet and turns mouse, wheel and key input into calls
 * on the document and its owner pane. A reload or a filter change rebuilds m_groups from the
 * document's containers, lays them out for the viewport width and starts a loader pass for tiles
 * without a picture. Loader threads post finished pictures back to OnThumbnailReady, which drops
 * those of an outdated generation. Tile rectangles are in content coordinates, so painting
 * subtracts m_scrollPos and hit testing adds it. Tiles hold plain pointers into the document's
 * trees, so an object must be forgotten here before it goes away.
 */
#include "panes/ThumbnailStrip.h"

#include "document/DocumentFrame.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/ImageViewHost.h"
#include "document/ui/QuorvantisView.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "panes/DicomBrowserPane.h"
#include "platform/PostedCall.h"
#include "platform/Resources.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QWheelEvent>

#include <cstdlib>

namespace {

// Centres the 100 pixel picture across a 110 pixel tile: (110 - 100) / 2 = 5.
constexpr int kPictureInset = 5;
const QColor kReceivedHeader(0, 110, 110);
const QColor kReceivedTag(180, 255, 230);

// Answers null for a null object and for an object whose parent is not a series, so callers can
// chain it onto a hit test without checking first.
CDicomSeries* SeriesOf(const CCollectionObject* object)
{
    return object ? dynamic_cast<CDicomSeries*>(object->GetParent()) : nullptr;
}

// The half-transparent picture that follows the cursor during a drag.
class CDragPreview : public QWidget
{
public:
    // The window has no parent to delete it, so closing it is what frees it, through
    // WA_DeleteOnClose. Whoever holds the pointer must drop it after close(). The focus flags keep
    // the drag from taking activation away from the main window.
    explicit CDragPreview(const QImage& picture)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
          m_picture(picture)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowOpacity(200.0 / 255.0);
        resize(thumbnails::kPicture, thumbnails::kPicture);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (!m_picture.isNull())
            painter.drawImage(rect(), m_picture);
    }

private:
    QImage m_picture;
};

// The static is filled on the first call, which StartLoading makes on the UI thread; later calls
// copy images that share their pixels. The loaders thus get ready pictures and read no resources
// themselves.
ThumbnailArt LoadArt()
{
    static const ThumbnailArt art{ResourceStore::Image(ImageKind::Png, 211), ResourceStore::Image(ImageKind::Png, 209)};
    return art;
}

} // namespace

CDicomBrowserThumbnailPane::CDicomBrowserThumbnailPane(QWidget* parent) : QAbstractScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not erase the background of an opaque widget, so paintEvent has to fill the whole
    // viewport before it draws anything else.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events arrive while a button is held, which is all the drag needs.
    viewport()->setMouseTracking(false);
    verticalScrollBar()->setSingleStep(30);
}

CDicomBrowserThumbnailPane::~CDicomBrowserThumbnailPane()
{
    // Stopping hands the threads to a joiner and does not wait. The drag preview has no parent, so
    // it would outlive the strip if EndDrag did not close it.
    StopLoading();
    EndDrag();
}

// For a series tile this matches the first object of the series alone; ScrollToCurrent covers the
// others by series. Pass a non-null object, since forgotten tiles hold null and would match. The
// pointer leads into m_groups and dies with the next rebuild.
const ThumbnailTile* CDicomBrowserThumbnailPane::TileOf(const CCollectionObject* object) const
{
    for (const ThumbnailPatientGroup& patient : m_groups)
        for (const ThumbnailStudyGroup& study : patient.studies)
            for (const ThumbnailTile& tile : study.tiles)
                if (tile.object == object)
                    return &tile;
    return nullptr;
}

// Empties the matching tile but leaves it in its place, so the layout holds until the next reload.
// A tile with a null object is passed over by hit testing, loading and delivery. The selection is
// dropped whichever object is forgotten.
void CDicomBrowserThumbnailPane::ForgetObject(const CCollectionObject* object)
{
    selectedSeries = nullptr;
    m_pictureCache.erase(const_cast<CCollectionObject*>(object));
    for (ThumbnailPatientGroup& patient : m_groups)
        for (ThumbnailStudyGroup& study : patient.studies)
            for (ThumbnailTile& tile : study.tiles)
                if (tile.object == object) {
                    tile.object = nullptr;
                    tile.series = nullptr;
                    tile.picture = QImage();
                }
    if (m_pressedObject == object)
        m_pressedObject = nullptr;
}

// Drops every pointer into the document's trees at once and asks for a reload through needsReload.
// A pass still running is left alone: its pictures find no tile in the empty groups.
void CDicomBrowserThumbnailPane::ForgetTiles()
{
    needsReload = true;
    selectedSeries = nullptr;
    m_pressedObject = nullptr;
    m_pictureCache.clear();
    m_groups.clear();
    m_contentHeight = 0;
    m_scrollPos = 0;
    UpdateScrollBar();
    viewport()->update();
}

// Leaves m_contentHeight and m_scrollPos as they were, so a caller has to lay out again and clamp
// the position afterwards.
void CDicomBrowserThumbnailPane::ClearTiles()
{
    m_groups.clear();
    selectedSeries = nullptr;
}

void CDicomBrowserThumbnailPane::RebuildGroups()
{
    ClearTiles();
    if (!document)
        return;
    // Groups are appended, so the patients of the main container stand above the received ones.
    // The flag selects the other header colour and the tag in paintEvent.
    thumbnails::AddContainerTiles(m_groups, document->GetMainContainer().get(), false, filterText);
    thumbnails::AddContainerTiles(m_groups, document->GetReceivedContainer().get(), true, filterText);
}

int CDicomBrowserThumbnailPane::MaxScroll() const
{
    // Content of 300 pixels in a viewport of 400 gives 0, not -100. The callers pass this to
    // std::clamp, which needs an upper bound no lower than its lower one.
    return std::max(0, m_contentHeight - viewport()->height());
}

void CDicomBrowserThumbnailPane::SetScrollPos(int position)
{
    position = std::clamp(position, 0, MaxScroll());
    // Comparing after the clamp means that a wheel turned further at either end costs no repaint.
    if (position == m_scrollPos)
        return;
    m_scrollPos = position;
    // While the bar is set from here, scrollContentsBy ignores it, so the repaint has to be asked
    // for separately.
    UpdateScrollBar();
    viewport()->update();
}

void CDicomBrowserThumbnailPane::UpdateScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    // Setting the range or value calls scrollContentsBy at once. A bar at 500 whose range shrinks
    // to 200 would report 200 and overwrite m_scrollPos before setValue passes the wanted
    // position; the flag blocks that.
    m_settingBar = true;
    if (viewport()->height() < m_contentHeight) {
        bar->setRange(0, m_contentHeight - viewport()->height());
        bar->setPageStep(viewport()->height());
        bar->setValue(m_scrollPos);
    } else {
        // Content that fits has no range to scroll, so a position left from a taller sheet is
        // reset too.
        m_scrollPos = 0;
        bar->setRange(0, 0);
        bar->setValue(0);
    }
    m_settingBar = false;
}

// Reached with the flag clear when the user moves the bar or a key scrolls it. The bar's absolute
// value is taken instead of the deltas, so m_scrollPos cannot drift from the bar.
void CDicomBrowserThumbnailPane::scrollContentsBy(int, int)
{
    if (m_settingBar)
        return;
    const int position = std::clamp(verticalScrollBar()->value(), 0, MaxScroll());
    if (position != m_scrollPos) {
        m_scrollPos = position;
        viewport()->update();
    }
}

// Rebuilds the sheet while keeping the pictures already rendered: they are moved aside by object,
// put back on the new tiles, and the new pass loads what is still missing. Pictures cached for
// tiles the filter hides are discarded, so those are rendered again when they reappear.
void CDicomBrowserThumbnailPane::ReloadThumbnails()
{
    ++m_reloadCount;
    m_pictureCache.clear();
    StopLoading();
    std::unordered_map<CCollectionObject*, QImage> kept;
    for (ThumbnailPatientGroup& patient : m_groups)
        for (ThumbnailStudyGroup& study : patient.studies)
            for (ThumbnailTile& tile : study.tiles)
                if (!tile.picture.isNull())
                    kept[tile.object] = std::move(tile.picture);
    ClearTiles();
    const int oldScroll = m_scrollPos;
    m_scrollPos = 0;
    needsReload = false;
    if (!document) {
        m_contentHeight = 0;
        UpdateScrollBar();
        viewport()->update();
        return;
    }
    RebuildGroups();
    for (ThumbnailPatientGroup& patient : m_groups)
        for (ThumbnailStudyGroup& study : patient.studies)
            for (ThumbnailTile& tile : study.tiles)
                if (auto it = kept.find(tile.object); it != kept.end())
                    tile.picture = it->second;
    m_contentHeight = thumbnails::LayoutTiles(m_groups, viewport()->width());
    // The sheet may have become shorter. An old position of 900 with 1000 pixels of content in a
    // 400 pixel viewport becomes 600. This has to follow LayoutTiles, which supplies the height.
    m_scrollPos = std::clamp(oldScroll, 0, MaxScroll());
    UpdateScrollBar();
    viewport()->update();
    StartLoading();
}

// Unlike a reload, this parks the pictures in m_pictureCache. Those of patients the new filter
// hides stay there, so widening the filter later shows them without decoding the files again.
void CDicomBrowserThumbnailPane::ApplyThumbnailFilter()
{
    if (!document || (!document->GetMainContainer() && !document->GetReceivedContainer()))
        return;
    for (ThumbnailPatientGroup& patient : m_groups)
        for (ThumbnailStudyGroup& study : patient.studies)
            for (ThumbnailTile& tile : study.tiles)
                if (!tile.picture.isNull())
                    m_pictureCache[tile.object] = std::move(tile.picture);
    const int oldScroll = m_scrollPos;
    m_scrollPos = 0;
    RebuildGroups();
    for (ThumbnailPatientGroup& patient : m_groups)
        for (ThumbnailStudyGroup& study : patient.studies)
            for (ThumbnailTile& tile : study.tiles)
                if (auto it = m_pictureCache.find(tile.object); it != m_pictureCache.end()) {
                    // Moved out and erased, so the cache is left with pictures of tiles that are
                    // not on the sheet.
                    tile.picture = std::move(it->second);
                    m_pictureCache.erase(it);
                }
    m_contentHeight = thumbnails::LayoutTiles(m_groups, viewport()->width());
    m_scrollPos = std::clamp(oldScroll, 0, MaxScroll());
    UpdateScrollBar();
    viewport()->update();
    // A pass under way keeps its generation, and its pictures find the rebuilt tiles by object, so
    // it need not start over.
    if (!IsLoading())
        StartLoading();
}

void CDicomBrowserThumbnailPane::StartLoading()
{
    // Raising the shared counter outdates earlier passes: with 4 raised to 5, loaders of pass 4
    // leave their loop, and a picture they had already posted fails the test in OnThumbnailReady.
    const int generation = ++*m_generation;
    const int bandTop = m_scrollPos;
    const int bandBottom = m_scrollPos + viewport()->height();
    std::vector<ThumbnailJob> visible, hidden;
    for (const ThumbnailPatientGroup& patient : m_groups)
        for (const ThumbnailStudyGroup& study : patient.studies)
            for (const ThumbnailTile& tile : study.tiles) {
                // A file that gave no picture leaves its tile null, so a later pass tries it
                // again.
                if (!tile.picture.isNull() || !tile.object)
                    continue;
                ThumbnailJob job;
                job.object = tile.object;
                // Type, path and frame are read here on the UI thread, because the loaders must
                // not dereference the object. An object that is no file keeps an empty path, for
                // which an image job yields no picture.
                job.kind = tile.object->GetType();
                if (const auto* file = dynamic_cast<const IFileObject*>(tile.object))
                    job.path = file->GetPath();
                job.rect = tile.rect;
                job.frame = thumbnails::FrameIndexOf(tile.object);
                // With the position at 300 and a viewport of 400, the band is 300 to 700. A tile
                // from 160 to 300 just misses it, while one starting at 699 counts as visible.
                const bool inBand = tile.rect.top() + tile.rect.height() > bandTop && tile.rect.top() < bandBottom;
                (inBand ? visible : hidden).push_back(std::move(job));
            }
    // The loaders take jobs by a rising index, so putting the hidden tiles last fills the part in
    // view first.
    visible.insert(visible.end(), std::make_move_iterator(hidden.begin()), std::make_move_iterator(hidden.end()));
    if (visible.empty())
        return;
    // The callback runs on a loader thread, so it touches nothing of the strip and just posts a
    // call. The guarded pointer becomes null if the strip is destroyed meanwhile.
    QPointer<CDicomBrowserThumbnailPane> self(this);
    // Assigning destroys a previous pass, whose destructor stops its threads without waiting for
    // them.
    m_pass = std::make_unique<CThumbnailLoaderPass>(
        std::move(visible), m_generation, generation, LoadArt(),
        [self](CCollectionObject* object, QImage picture, int pass) {
            PostCall(self, [object, picture = std::move(picture), pass](CDicomBrowserThumbnailPane* strip) {
                strip->OnThumbnailReady(object, picture, pass);
            });
        });
}

// Does not raise the generation, so a picture posted earlier is still accepted until the next
// StartLoading.
void CDicomBrowserThumbnailPane::StopLoading()
{
    if (m_pass) {
        m_pass->Stop();
        m_pass.reset();
    }
}

// Runs on the UI thread through the posted call. The object is compared with the tiles and not
// dereferenced, so a picture for a tile that was filtered out or forgotten is simply dropped.
void CDicomBrowserThumbnailPane::OnThumbnailReady(CCollectionObject* object, const QImage& picture, int generation)
{
    if (generation != m_generation->load())
        return;
    for (ThumbnailPatientGroup& patient : m_groups)
        for (ThumbnailStudyGroup& study : patient.studies)
            for (ThumbnailTile& tile : study.tiles)
                if (object && tile.object == object) {
                    tile.picture = picture;
                    viewport()->update(tile.rect.translated(0, -m_scrollPos));
                    return;
                }
}

void CDicomBrowserThumbnailPane::ScrollToCurrent()
{
    if (!document)
        return;
    CDicomObject* current = document->GetCurrentDicomObject();
    if (!current)
        return;
    // Finds tiles that stand for this very object. The search below covers an object further into
    // a series that is shown as one tile, and takes the first tile of that series.
    const ThumbnailTile* found = TileOf(current);
    if (!found) {
        CDicomSeries* series = SeriesOf(current);
        for (const ThumbnailPatientGroup& patient : m_groups)
            for (const ThumbnailStudyGroup& study : patient.studies)
                for (const ThumbnailTile& tile : study.tiles)
                    if (!found && series && tile.series == series)
                        found = &tile;
    }
    if (!found)
        return;
    const int h = viewport()->height();
    const int top = found->rect.top();
    const int bottom = top + found->rect.height();
    // Scrolls as little as needed, with 8 pixels to spare. For a tile from 500 to 640 below a 400
    // pixel viewport at 0, the target is 640 - 400 + 8 = 248. A tile wholly in view leaves the
    // position alone.
    int target = m_scrollPos;
    if (top < m_scrollPos)
        target = top - 8;
    else if (bottom > m_scrollPos + h)
        target = bottom - h + 8;
    target = std::clamp(target, 0, std::max(0, m_contentHeight - h));
    if (target != m_scrollPos) {
        m_scrollPos = target;
        UpdateScrollBar();
    }
    // Needed even when nothing scrolled, since the highlight may have moved to another tile.
    viewport()->update();
}

// For a series tile the answer is the first object of the series. Headers, gaps and forgotten
// tiles give null.
CCollectionObject* CDicomBrowserThumbnailPane::HitTestTile(const QPoint& clientPoint) const
{
    const QPoint content = clientPoint + QPoint(0, m_scrollPos);
    for (const ThumbnailPatientGroup& patient : m_groups)
        for (const ThumbnailStudyGroup& study : patient.studies)
            for (const ThumbnailTile& tile : study.tiles)
                if (tile.object && tile.rect.contains(content))
                    return tile.object;
    return nullptr;
}

// The drag cursor and the drop both use this search, so the cursor foretells what a release will
// do. `widget` may be null and is written on success alone. `ignore` is the drag preview, which
// lies under the cursor and could otherwise be found in place of the view.
IDocumentView* CDicomBrowserThumbnailPane::FindDropTarget(const QPoint& globalPoint, QWidget** widget,
                                                          const QWidget* ignore)
{
    QWidget* under = QApplication::widgetAt(globalPoint);
    if (!under || under == ignore) {
        // Platforms that cannot tell the window under a point (no window
        // manager, offscreen): the first visible window whose frame holds it.
        under = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == ignore || !top->isVisible() || !top->geometry().contains(globalPoint))
                continue;
            under = top->childAt(top->mapFromGlobal(globalPoint));
            if (!under)
                under = top;
            break;
        }
    }
    // The point usually hits some inner widget, so the climb goes on until an ancestor is an image
    // or report view. A view of another kind does not end it.
    for (QWidget* w = under; w; w = w->parentWidget()) {
        auto* view = dynamic_cast<IDocumentView*>(w);
        if (view && (view->GetViewKind() == IDocumentView::Kind::Image ||
                     view->GetViewKind() == IDocumentView::Kind::StructuredReport)) {
            if (widget)
                *widget = w;
            return view;
        }
    }
    return nullptr;
}

// --- Painting -------------------------------------------------------------------

void CDicomBrowserThumbnailPane::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QPalette& pal = palette();
    const QRect client = viewport()->rect();
    painter.fillRect(client, pal.color(QPalette::Base));
    QFont regular = font();
    if (m_groups.empty()) {
        QFont big = regular;
        big.setPointSizeF(regular.pointSizeF() * 1.2);
        painter.setFont(big);
        painter.setPen(pal.color(QPalette::Disabled, QPalette::Text));
        painter.drawText(client, Qt::AlignCenter | Qt::TextSingleLine, tr("No images loaded"));
        return;
    }
    QFont bold = regular;
    bold.setBold(true);
    QFont small = regular;
    small.setPointSizeF(regular.pointSizeF() * 0.85);
    const QFontMetrics boldMetrics(bold);

    CDicomObject* current = document ? document->GetCurrentDicomObject() : nullptr;
    CDicomSeries* currentSeries = SeriesOf(current);
    // Takes rectangles already shifted by the scroll position; groups and tiles outside the
    // viewport are skipped.
    const auto visible = [&](const QRect& r) { return r.bottom() >= 0 && r.top() < client.height(); };
    const auto elided = [](const QFont& f, const QString& text, int width) {
        return QFontMetrics(f).elidedText(text, Qt::ElideRight, std::max(0, width));
    };

    for (const ThumbnailPatientGroup& patient : m_groups) {
        const QRect header = patient.header.translated(0, -m_scrollPos);
        if (visible(header)) {
            painter.fillRect(header, patient.received ? kReceivedHeader : pal.color(QPalette::Highlight));
            QRect text = header.adjusted(8, 0, -8, 0);
            if (patient.received) {
                painter.setFont(small);
                const QString pacs = QStringLiteral("PACS");
                const int boxWidth = QFontMetrics(small).horizontalAdvance(pacs) + 6;
                // QRect::right() is the last pixel inside, hence the + 1: with right at 191 and a
                // width of 36, the box covers 156 to 191. The title's area is then cut to end 4
                // pixels before the box.
                const QRect box(text.right() - boxWidth + 1, text.top(), boxWidth, text.height());
                painter.setPen(kReceivedTag);
                painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, pacs);
                text.setRight(box.left() - 4);
            }
            painter.setPen(pal.color(QPalette::HighlightedText));
            if (!patient.birthDate.isEmpty()) {
                const QRect upper(text.left(), text.top(), text.width(), text.height() / 2);
                // The lower half takes the pixel left over by an odd height: 33 splits into 16 and
                // 17.
                const QRect lower(text.left(), upper.bottom() + 1, text.width(), text.height() - upper.height());
                painter.setFont(bold);
                painter.drawText(upper, Qt::AlignVCenter | Qt::TextSingleLine,
                                 elided(bold, patient.title, upper.width()));
                painter.setFont(small);
                painter.drawText(lower, Qt::AlignVCenter | Qt::TextSingleLine,
                                 elided(small, patient.birthDate, lower.width()));
            } else {
                painter.setFont(bold);
                painter.drawText(text, Qt::AlignVCenter | Qt::TextSingleLine,
                                 elided(bold, patient.title, text.width()));
            }
        }
        for (const ThumbnailStudyGroup& study : patient.studies) {
            const QRect studyHeader = study.header.translated(0, -m_scrollPos);
            if (visible(studyHeader)) {
                painter.fillRect(studyHeader, pal.color(QPalette::Inactive, QPalette::Highlight).lighter(130));
                painter.setPen(pal.color(QPalette::Text));
                painter.setFont(small);
                const QRect text = studyHeader.adjusted(6, 0, -6, 0);
                const QRect upper(text.left(), text.top(), text.width(), text.height() / 2);
                const QRect lower(text.left(), upper.bottom() + 1, text.width(), text.height() - upper.height());
                painter.drawText(upper, Qt::AlignVCenter | Qt::TextSingleLine,
                                 elided(small, study.firstLine, upper.width()));
                painter.drawText(lower, Qt::AlignVCenter | Qt::TextSingleLine,
                                 elided(small, study.secondLine, lower.width()));
            }
            for (const ThumbnailTile& tile : study.tiles) {
                const QRect r = tile.rect.translated(0, -m_scrollPos);
                if (!visible(r))
                    continue;
                // A series tile holds just the first object, so it is compared by series and stays
                // lit while any image of that series is current. Object tiles must match exactly,
                // or all tiles of the series would light up.
                const bool highlighted = (current && tile.object == current) ||
                                         (tile.seriesTile && currentSeries && tile.series == currentSeries);
                painter.fillRect(r, highlighted ? pal.color(QPalette::Highlight) : QColor(30, 30, 30));
                painter.setPen(highlighted ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid));
                // A one pixel pen draws the right and bottom edges just outside the given
                // rectangle, so it is shrunk by one to stay within the tile.
                painter.drawRect(r.adjusted(0, 0, -1, -1));
                const QRect picture(r.left() + kPictureInset, r.top() + kPictureInset, thumbnails::kPicture,
                                    thumbnails::kPicture);
                if (!tile.picture.isNull()) {
                    painter.drawImage(picture, tile.picture);
                } else {
                    painter.fillRect(picture, QColor(40, 40, 40));
                    painter.setPen(QColor(100, 100, 100));
                    painter.setFont(small);
                    painter.drawText(picture, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("Loading\u2026"));
                }
                const int badge = thumbnails::BadgeOf(tile);
                if (badge > 0) {
                    const QString number = QString::number(badge);
                    const int w = boldMetrics.horizontalAdvance(number);
                    const int h = boldMetrics.height();
                    // The box keeps one pixel clear of the picture's right and bottom edges and is
                    // 6 pixels larger than the text: a number 14 pixels wide gets a box of 20.
                    const QRect box(QPoint(picture.right() + 1 - w - 7, picture.bottom() + 1 - h - 7),
                                    QPoint(picture.right() - 1, picture.bottom() - 1));
                    painter.fillRect(box, Qt::black);
                    painter.setPen(Qt::white);
                    painter.setFont(bold);
                    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, number);
                }
                // The picture ends 105 pixels down, so the caption starts 4 below it and has 140 -
                // 109 - 2 = 29 pixels of height.
                const QRect caption(r.left(), r.top() + 109, r.width(), r.height() - 109 - 2);
                painter.setPen(highlighted ? pal.color(QPalette::HighlightedText) : QColor(220, 220, 220));
                painter.setFont(small);
                // The text may wrap, so it is elided to twice the caption's width, about two
                // lines.
                painter.drawText(caption, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                                 elided(small, tile.caption, caption.width() * 2));
            }
        }
    }
}

// The number of columns depends on the width, so the tiles are placed anew and the position
// clamped to the new height. Pictures stay with their tiles and nothing is loaded again.
void CDicomBrowserThumbnailPane::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (viewport()->width() > 0 && !m_groups.empty()) {
        m_contentHeight = thumbnails::LayoutTiles(m_groups, viewport()->width());
        m_scrollPos = std::clamp(m_scrollPos, 0, MaxScroll());
        UpdateScrollBar();
        viewport()->update();
    }
}

// --- Input ----------------------------------------------------------------------

void CDicomBrowserThumbnailPane::wheelEvent(QWheelEvent* event)
{
    // Small deltas give 0 until they add up to a notch, as the accumulator keeps the remainder
    // between events.
    const int change = m_wheel.Scroll(event->angleDelta().y());
    if (change != 0)
        SetScrollPos(m_scrollPos + change);
    // Accepted even when nothing moved, so that a parent widget does not scroll instead.
    event->accept();
}

bool CDicomBrowserThumbnailPane::viewportEvent(QEvent* event)
{
    // The scroll area would scroll by its own rule; wheels go to wheelEvent.
    if (event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// A press just records the tile and the point; showing or dropping the object waits for the
// release. A press beside the tiles leaves the earlier selection as it was.
void CDicomBrowserThumbnailPane::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    CCollectionObject* hit = HitTestTile(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        m_pressedObject = hit;
        m_pressPoint = event->position().toPoint();
        m_dragging = false;
    }
    if (hit && (event->button() == Qt::LeftButton || event->button() == Qt::RightButton))
        selectedSeries = SeriesOf(hit);
}

void CDicomBrowserThumbnailPane::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_pressedObject)
        return;
    const QPoint global = event->globalPosition().toPoint();
    if (!m_dragging) {
        const QPoint moved = event->position().toPoint() - m_pressPoint;
        const int distance = QApplication::startDragDistance();
        // Either axis alone can start the drag. With a start distance of 10, a move of 10 is still
        // a click and 11 begins a drag; moving back afterwards does not turn it into a click
        // again.
        if (std::abs(moved.x()) <= distance && std::abs(moved.y()) <= distance)
            return;
        m_dragging = true;
        if (m_dragPreview)
            m_dragPreview->close();
        const ThumbnailTile* tile = TileOf(m_pressedObject);
        // A tile still without its picture is dragged as a plain black square.
        m_dragPreview = new CDragPreview(tile ? tile->picture : QImage());
        // Puts the cursor 25 pixels inside the preview, which is why the target search has to be
        // told to ignore that window.
        m_dragPreview->move(global - QPoint(25, 25));
        m_dragPreview->show();
    } else if (m_dragPreview) {
        m_dragPreview->move(global - QPoint(25, 25));
    }
    UpdateDragCursor(global);
}

void CDicomBrowserThumbnailPane::UpdateDragCursor(const QPoint& globalPoint)
{
    viewport()->setCursor(FindDropTarget(globalPoint, nullptr, m_dragPreview) ? Qt::PointingHandCursor
                                                                              : Qt::ForbiddenCursor);
}

// Also called when no drag took place; then it just resets the cursor. The pointer is cleared
// because the closed preview deletes itself.
void CDicomBrowserThumbnailPane::EndDrag()
{
    if (m_dragPreview)
        m_dragPreview->close();
    m_dragPreview = nullptr;
    viewport()->unsetCursor();
}

void CDicomBrowserThumbnailPane::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The press state is copied and cleared before the document is called, so anything those calls
    // set off finds no drag in progress.
    CCollectionObject* object = m_pressedObject;
    const bool dragged = m_dragging;
    m_pressedObject = nullptr;
    m_dragging = false;
    // Closes the preview before the drop target is looked up, so it no longer covers the view
    // under the cursor.
    EndDrag();
    if (!object || !document)
        return;
    CDicomSeries* series = SeriesOf(object);
    if (dragged) {
        QWidget* widget = nullptr;
        IDocumentView* target = FindDropTarget(event->globalPosition().toPoint(), &widget, m_dragPreview);
        if (!target)
            return;
        // The view under the drop becomes the active one, then shows the object.
        for (QWidget* w = widget; w; w = w->parentWidget())
            if (auto* host = dynamic_cast<IImageViewHost*>(w)) {
                if (auto* view = qobject_cast<CQuorvantisView*>(widget))
                    host->ActivatePane(view);
                // Stops at the nearest host, even if the widget was not a view it could activate.
                break;
            }
        // Asked for after the activation above. If the target is now the active view the document
        // shows the object, otherwise it is set on the target directly; both ways end in the same
        // notification.
        IDocumentFrame* frame = document->GetFrame();
        if (frame && frame->GetActiveView() == target)
            document->ShowObject(object, false);
        else
            target->SetObject(object);
        document->Notify(nullptr, HintCurrentObjectChanged, series);
        return;
    }
    // A plain click, with the state of the Ctrl key passed along; a drop passes false there.
    document->ShowObject(object, event->modifiers().testFlag(Qt::ControlModifier));
    document->Notify(nullptr, HintCurrentObjectChanged, series);
    viewport()->update();
}

void CDicomBrowserThumbnailPane::contextMenuEvent(QContextMenuEvent* event)
{
    if (!owner)
        return;
    // The menu is for the whole series, also on the tile of a single object. A click beside the
    // tiles gives null twice over and opens nothing.
    CDicomSeries* series = SeriesOf(HitTestTile(event->pos()));
    if (!series)
        return;
    owner->ShowContextMenuForObject(series, event->globalPos());
}

void CDicomBrowserThumbnailPane::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete && owner) {
        // Acts on the series recorded by the last left or right press on a tile, not on the
        // document's current object. Other keys go to the scroll area, which scrolls through the
        // bar.
        owner->RemoveObjectViaTree(selectedSeries);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}
