/*
 * Keeps a checkable list and the renderer's entries in step, in both directions. FillList writes
 * the entries into rows at the same positions; a check made by the user runs OnCheckChangeList,
 * which copies the row states back into the entries and then calls the owner's callback. m_filling
 * marks changes made by the code itself, because Qt reports them through the same itemChanged
 * signal as a click. Rows and entries are matched by position alone, so FillList has to run again
 * whenever the renderer rebuilds its entries.
 */
#include "print/ui/PrintPreviewImageSelectPane.h"

#include "foundation/ResourceText.h"
#include "objects/ImageObject.h"
#include "platform/ui/CommandRouter.h"
#include "print/PrintPageRenderer.h"
#include "resources/ResourceIds.h"

#include <QEvent>
#include <QFontMetrics>
#include <QListWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

CPrintPreviewImageSelectPane::CPrintPreviewImageSelectPane(CPrintPageRenderer* renderer, CCommandRouter* router,
                                                           std::function<void()> onChanged, QWidget* parent)
    : QDockWidget(LoadResString(IDS_IMAGE_SELECT_PANE), parent), m_renderer(renderer), m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("pane%1").arg(kPaneId));
    setProperty("qvControlId", kPaneId);
    setAllowedAreas(Qt::AllDockWidgetAreas);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    m_list = new QListWidget(body);
    m_list->setProperty("qvControlId", kListId);
    // The paths of a series differ only at their end: a row as wide as the
    // list shortens its path in the middle, so the folder's start and the
    // file's name both show; the whole path is the row's tooltip.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideMiddle);
    // The viewport is watched rather than the list, because a vertical scroll bar that appears
    // narrows the viewport without resizing the list.
    m_list->viewport()->installEventFilter(this);
    m_list->setFrameShape(QFrame::Box);
    layout->addWidget(m_list, 1);
    if (router) {
        m_toolBar = router->BuildToolBar(IDR_PRINT_IMAGE_SELECT, windowTitle(), body);
        if (m_toolBar) {
            m_toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
            router->Action(ID_PRINT_SELECT_ALL)->setText(tr("&Select All"));
            router->Action(ID_PRINT_UNSELECT_ALL)->setText(tr("&Unselect All"));
            layout->addWidget(m_toolBar);
        }
    }
    setWidget(body);
    resize(200, 200);
    connect(m_list, &QListWidget::itemChanged, this, [this] {
        if (!m_filling)
            OnCheckChangeList();
    });
    FillList();
}

// The flag goes up first so that no row signal during teardown can reach the owner's callback,
// whose object may itself be half destroyed.
CPrintPreviewImageSelectPane::~CPrintPreviewImageSelectPane()
{
    m_filling = true;
    m_list->clear();
}

void CPrintPreviewImageSelectPane::FillList()
{
    m_filling = true;
    m_list->clear();
    if (m_renderer) {
        const auto& entries = m_renderer->Entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const PrintPageEntry& entry = entries[i];
            QString text;
            if (entry.image) {
                text = entry.image->GetPath();
                // Frames count from 0 in the entry and from 1 on screen: frame 0 of a ten-frame
                // file reads "path Frame 1".
                if (entry.image->GetFrameCount() > 1)
                    text = QStringLiteral("%1 Frame %2").arg(text).arg(entry.frame + 1);
            }
            if (text.isEmpty())
                text = QStringLiteral("Image %1").arg(i + 1);
            auto* item = new QListWidgetItem(text, m_list);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setData(Qt::UserRole, int(i));
            item->setCheckState(entry.selected ? Qt::Checked : Qt::Unchecked);
            item->setToolTip(text);
        }
    }
    // Still under m_filling, since setting size hints also raises itemChanged.
    FitRowsToWidth();
    m_filling = false;
}

bool CPrintPreviewImageSelectPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        FitRowsToWidth();
    return QDockWidget::eventFilter(watched, event);
}

// A list lays its rows out as wide as their text; the rows take the list's
// width instead, which is what lets the view shorten a long path.
void CPrintPreviewImageSelectPane::FitRowsToWidth()
{
    if (m_list->count() == 0)
        return;
    // Changing a row's size reports the row as changed; that is no check.
    const bool filling = m_filling;
    m_filling = true;
    // Row 0 may carry the size set by an earlier call, which sizeHintForRow would hand back;
    // clearing it yields the natural height, which the other rows then share.
    m_list->item(0)->setData(Qt::SizeHintRole, QVariant());
    const QSize row(m_list->viewport()->width(), m_list->sizeHintForRow(0));
    if (row.width() > 0 && row.height() > 0)
        for (int i = 0; i < m_list->count(); ++i)
            m_list->item(i)->setSizeHint(row);
    // Restores the earlier value instead of clearing it, because FillList calls this with its own
    // flag still up.
    m_filling = filling;
}

// Holds the signal back while the rows change and reports once at the end, so checking 200 rows
// prepares the preview for one callback rather than 200.
void CPrintPreviewImageSelectPane::CheckAll(bool checked)
{
    m_filling = true;
    for (int row = 0; row < m_list->count(); ++row)
        m_list->item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    m_filling = false;
    OnCheckChangeList();
}

void CPrintPreviewImageSelectPane::OnCheckChangeList()
{
    if (!m_renderer)
        return;
    auto& entries = m_renderer->Entries();
    // The shorter length bounds the copy: 12 rows against 10 entries write 10 flags, and entries
    // without a row keep theirs.
    const int rows = std::min<int>(m_list->count(), int(entries.size()));
    for (int row = 0; row < rows; ++row)
        entries[std::size_t(row)].selected = m_list->item(row)->checkState() == Qt::Checked;
    if (m_onChanged)
        m_onChanged();
}
