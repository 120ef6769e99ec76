#pragma once
// The list of the DICOM attributes of a document's current object: one row
// per element, item and delimiter, nested rows indented. The rows come from
// the object's tag tree, read on a thread of the object's own; meanwhile the
// list shows one "Retrieving data..." row. The owner (the tags pane or the
// DICOM Tags dialog) is told on the UI thread when the rows are ready and
// answers with RebuildRows.
#include "foundation/ui/BaseListCtrl.h"
#include "model/DicomTagNode.h"
#include "panes/DicomTagsListModel.h"
#include "platform/ui/CommandRouter.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

class CDicomObject;
class CQuorvantisDoc;
class DcmObject;
class QMenu;

class CDicomTagsListCtrl : public CBaseListCtrl, public CCommandTarget
{
    Q_OBJECT
public:
    explicit CDicomTagsListCtrl(QWidget* parent = nullptr);
    // A list whose cells another model serves.
    CDicomTagsListCtrl(QWidget* parent, std::unique_ptr<CDicomTagsListModel> model);
    ~CDicomTagsListCtrl() override;

    // `tagsReady` is the owner's answer to the news that the current
    // object's rows are ready (null: the list rebuilds itself). Call once,
    // before InitColumns.
    void Initialize(std::function<void()> tagsReady, CQuorvantisDoc* document, int columnFlags);
    virtual void InitColumns();
    // Refills the list for the current object with this filter.
    virtual void FillList(const QString& filter);
    // The rows of the current object (of the edit buffer in edit mode),
    // filtered, with the former top row on top and the selection restored.
    // Keeps what is shown while the current object's rows are not ready.
    void RebuildRows();
    // Selects again the rows whose element was selected before a refill.
    void RestoreSelection();
    // Forgets the selection kept across refills (a new current object).
    void ForgetSelection() { m_selectedElements.clear(); }

    CDicomTagsListModel& Model() { return *m_model; }
    const QString& GetFilterText() const { return m_filterText; }
    CQuorvantisDoc* GetDocument() const { return m_document; }
    // Selected rows in index order.
    std::vector<int> SelectedRows() const;
    // Group and element of each selected row whose tag text holds exactly
    // two hexadecimal words, in row order.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> SelectedTags() const;
    // The rows' texts as shown (after the filter).
    const std::vector<DicomTagNode>& Rows() const { return m_model->Rows(); }

    // Tells every open document that the favourite tags changed; the
    // application installs it (null: only this list's document is told).
    static void SetFavoriteNotifier(std::function<void()> notify);

    // Commands of the context menu (also reachable through OnCmdMsg).
    void OnCopy();
    void OnCopyAll();
    void OnCopyValue();
    void OnAddToFavorite();

protected:
    // Command states the subclasses change.
    virtual bool CanCopy() const { return !SelectedRows().empty(); }
    virtual bool CanAddToFavorite() const { return true; }
    virtual bool CanRemoveFromFavorite() const { return false; }
    // The context menu's resource id.
    virtual int ContextMenuId() const;
    void FitColumns();
    int TopIndex() const;
    void SetTopIndex(int top) { m_topIndex = top; }
    // Scrolls so that the last row, then the remembered top row is visible.
    void RestoreTopRow();
    // Called on the UI thread when the rows of `object` are ready.
    void OnTagsReady(CDicomObject* object);

    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    CQuorvantisDoc* m_document = nullptr;
    QString m_filterText;
    bool m_editMode = false;
    std::vector<DicomTagNode> m_editBuffer;

private:
    void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

    std::unique_ptr<CDicomTagsListModel> m_model;
    std::function<void()> m_tagsReady;
    int m_topIndex = 0;
    std::unordered_set<DcmObject*> m_selectedElements;
};

// Fills a pop-up menu from a menu resource: its items run the target's
// commands, enabled as the target's command states say.
QMenu* BuildTargetMenu(int menuId, CCommandTarget& target, QWidget* parent);
