/*
 * Builds the two tabs and announces the view that belongs to the current one. Tab changes arrive
 * through currentChanged at OnCurrentChanged, which looks inside a grid for its first pane.
 * SetImageView swaps the first page and also calls that handler directly, so listeners learn of
 * the new window even if the index stays the same.
 */
#include "foundation/ui/QVTabView.h"

#include "foundation/ResourceText.h"
#include "foundation/ui/QVSplitterWnd.h"
#include "platform/Resources.h"
#include "platform/UIThread.h"
#include "resources/ResourceIds.h"

#include <QPixmap>
#include <QTabBar>

namespace {
QIcon TabIcon(int index)
{
    QV_ASSERT_UI_THREAD();
    // Tab pictures: one strip of 24-pixel images.
    const QImage strip = ResourceStore::Image(ImageKind::Bitmap, 143);
    // The strip must contain the whole picture: index 1 needs a width of at least 48. Otherwise
    // the tab gets an empty icon.
    if (strip.isNull() || strip.width() < (index + 1) * 24)
        return {};
    return QIcon(QPixmap::fromImage(strip.copy(index * 24, 0, 24, strip.height())));
}
} // namespace

CQVTabView::CQVTabView(QWidget* imageView, QWidget* databaseView, int startupView, QWidget* parent) : QTabWidget(parent)
{
    setTabPosition(QTabWidget::South);
    setDocumentMode(true);
    setTabsClosable(false);
    addTab(imageView, TabIcon(0), LoadResString(IDS_IMAGE_TAB));
    addTab(databaseView, TabIcon(1), LoadResString(IDS_DATABASE_TAB));
    setCurrentIndex(startupView == 3 ? 1 : 0);
    // Connected after the start tab is chosen, so construction does not run the handler.
    connect(this, &QTabWidget::currentChanged, this, &CQVTabView::OnCurrentChanged);
}

void CQVTabView::SetImageView(QWidget* window)
{
    if (!window || widget(0) == window)
        return;
    setUpdatesEnabled(false);
    {
        // Removing the page makes the other tab current for a moment; blocking keeps that
        // intermediate state from the listeners.
        const QSignalBlocker block(this);
        removeTab(0); // the old window stays alive: its owner decides
        insertTab(0, window, TabIcon(0), LoadResString(IDS_IMAGE_TAB));
    }
    setCurrentIndex(0);
    OnCurrentChanged(0);
    setUpdatesEnabled(true);
}

void CQVTabView::OnCurrentChanged(int index)
{
    if (index < 0) {
        Q_EMIT activeViewChanged(nullptr);
        return;
    }
    QWidget* w = widget(index);
    if (auto* grid = qobject_cast<CQVSplitterWnd*>(w))
        w = grid->GetPane(0, 0);
    Q_EMIT activeViewChanged(w);
}
