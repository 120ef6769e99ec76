#pragma once
// The "Image Select" pane beside the print preview: one checkable row per
// printable frame of the page renderer; unchecked rows are left out of the
// pages. "Select All" and "Unselect All" check or clear every row.
#include "resources/ResourceIds.h"

#include <QDockWidget>

#include <functional>

class CCommandRouter;
class CPrintPageRenderer;
class QListWidget;
class QEvent;
class QListWidgetItem;
class QToolBar;

class CPrintPreviewImageSelectPane : public QDockWidget
{
    Q_OBJECT
public:
    static constexpr int kPaneId = IDC_IMAGE_SELECT_PANE;
    static constexpr int kListId = IDC_IMAGE_SELECT_LIST;

    // onChanged runs after the entries' selected flags followed the rows.
    CPrintPreviewImageSelectPane(CPrintPageRenderer* renderer, CCommandRouter* router, std::function<void()> onChanged,
                                 QWidget* parent);
    ~CPrintPreviewImageSelectPane() override;

    QListWidget* List() const { return m_list; }
    // One row per entry of the renderer, selected or not, in order.
    void FillList();
    void CheckAll(bool checked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnCheckChangeList();
    void FitRowsToWidth();

    CPrintPageRenderer* m_renderer = nullptr;
    std::function<void()> m_onChanged;
    QListWidget* m_list = nullptr;
    QToolBar* m_toolBar = nullptr;
    bool m_filling = false;
};
