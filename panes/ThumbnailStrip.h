#pragma once
// The "Preview" tab of the DICOM browser: the document's patients, studies
// and series as a scrolling sheet of 100 x 100 pictures made on loader
// threads. A click shows a tile's object in the active view, Ctrl+click adds
// it to the grid, dragging it onto an image view shows it there, and the
// right button opens the browser's context menu for the tile's series. The
// browser pane decides when the sheet reloads, filters and scrolls.
#include "panes/ThumbnailGroups.h"
#include "panes/ThumbnailLoader.h"

#include <QAbstractScrollArea>
#include <QPointer>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

class CDicomBrowserControlBar;
class CDicomSeries;
class CQuorvantisDoc;
class IDocumentView;

class CDicomBrowserThumbnailPane : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit CDicomBrowserThumbnailPane(QWidget* parent = nullptr);
    ~CDicomBrowserThumbnailPane() override;

    // Rebuilds every tile, keeping the pictures of objects still shown, and
    // starts loading the missing ones.
    void ReloadThumbnails();
    // Rebuilds the tiles for `filterText`, parking the pictures of hidden
    // objects; starts loading only when no pass runs.
    void ApplyThumbnailFilter();
    // Scrolls the tile of the current object (or of its series) into view.
    void ScrollToCurrent();

    CQuorvantisDoc* document = nullptr;
    CDicomBrowserControlBar* owner = nullptr;
    QString filterText;
    bool needsReload = true;
    CDicomSeries* selectedSeries = nullptr;

    // An object leaves the document: its tile stops pointing at it and its
    // picture goes, so a later object at the same address never shows it.
    void ForgetObject(const CCollectionObject* object);
    // The main container was replaced: every tile and picture goes.
    void ForgetTiles();

    // For the pane and the tests.
    const std::vector<ThumbnailPatientGroup>& Groups() const { return m_groups; }
    int ScrollPos() const { return m_scrollPos; }
    void SetScrollPos(int position);
    int ContentHeight() const { return m_contentHeight; }
    int Generation() const { return m_generation->load(); }
    std::size_t LoaderThreadCount() const { return m_pass ? m_pass->ThreadCount() : 0; }
    bool IsLoading() const { return m_pass && !m_pass->Empty(); }
    int ReloadCount() const { return m_reloadCount; }
    const ThumbnailTile* TileOf(const CCollectionObject* object) const;
    CCollectionObject* HitTestTile(const QPoint& clientPoint) const;
    // The image or report view under a screen point, or null.
    // The image or report view under a screen point, or null; `ignore` is
    // the drag preview, which stands under the cursor itself.
    static IDocumentView* FindDropTarget(const QPoint& globalPoint, QWidget** widget = nullptr,
                                         const QWidget* ignore = nullptr);
    bool IsDragging() const { return m_dragging; }
    QWidget* DragPreview() const { return m_dragPreview; }
    // Gives a picture to the tile of `object` when `generation` is current.
    void OnThumbnailReady(CCollectionObject* object, const QImage& picture, int generation);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void StartLoading();
    void StopLoading();
    void ClearTiles();
    void RebuildGroups();
    void UpdateScrollBar();
    int MaxScroll() const;
    void EndDrag();
    void UpdateDragCursor(const QPoint& globalPoint);

    std::vector<ThumbnailPatientGroup> m_groups;
    std::unordered_map<CCollectionObject*, QImage> m_pictureCache;
    int m_scrollPos = 0;
    int m_contentHeight = 0;
    std::shared_ptr<std::atomic<int>> m_generation = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<CThumbnailLoaderPass> m_pass;
    thumbnails::CWheelAccumulator m_wheel;
    int m_reloadCount = 0;
    bool m_settingBar = false;

    CCollectionObject* m_pressedObject = nullptr;
    QPoint m_pressPoint;
    bool m_dragging = false;
    QPointer<QWidget> m_dragPreview;
};
