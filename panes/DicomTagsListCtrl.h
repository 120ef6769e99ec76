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
class CInPlaceEdit;
class CQuorvantisDoc;
class DcmObject;
class DcmVR;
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

    // --- Editing ------------------------------------------------------------
    // On: the list works on an edit buffer, a copy of the current object's
    // rows, and shows the "Edit operation" column; off: the buffer and its
    // edits are dropped. Nothing changes without a current DICOM object.
    void SetEditMode(bool on);
    bool IsEditMode() const { return m_editMode; }
    // Adds a tag to the buffer (at its end), or changes the value of the
    // top-level row of that tag. `group` and `element` are hexadecimal; the
    // chosen VR gives only the length shown. Edit mode only.
    void AddTag(QStringView group, QStringView element, const DcmVR& vr, const QString& value);
    // Marks the selected rows for removal; they stay listed. Edit mode only.
    void RemoveSelectedTags();
    // Copies of the buffer's edited rows in buffer order; empty outside edit mode.
    std::vector<DicomTagNode> GetTagEdits() const;
    const std::vector<DicomTagNode>& EditBuffer() const { return m_editBuffer; }
    // Row and column under a viewport point; -1 (column untouched) for none.
    int HitTestEx(const QPoint& point, int* column) const;
    // Opens the editor over a cell; null when the row cannot be shown or the
    // column is missing or narrower than 5 pixels.
    CInPlaceEdit* EditSubLabel(int row, int column);
    // Edits the value cell of the current row; any other cell only becomes
    // current. A row or column of -1 takes both from the point (viewport
    // coordinates).
    void EditCell(int row, int column, const QPoint& point);
    // The text an editor of the cell starts with.
    virtual QString GetCellText(int row, int column) const;
    // A live change typed into the editor: in edit mode the row (and its
    // twin in the buffer) becomes a change, and a value cell's text its value.
    void OnDescriptionEditing(int row, int column, const QString& text);

    // Commands of the context menu (also reachable through OnCmdMsg).
    void OnCopy();
    void OnCopyAll();
    void OnCopyValue();
    void OnAddToFavorite();

Q_SIGNALS:
    // Every change typed into the in-place editor.
    void descriptionEditing(int row, int column, const QString& text);

protected:
    // Whether a double click may open the editor.
    virtual bool CanEditCells() const { return m_editMode; }
    // Editing ended: after Escape the row gets back the value and state it
    // had when the editor opened.
    virtual void OnFinishEditing(int row, int column, const QString& text, bool escaped);
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Command states the subclasses change.
    virtual bool CanCopy() const { return !SelectedRows().empty(); }
    virtual bool CanAddToFavorite() const { return true; }
    virtual bool CanRemoveFromFavorite() const { return false; }
    // The context menu's resource id.
    virtual int ContextMenuId() const;
    // Every column fitted to its content; the tag column no wider than
    // TagColumnLimit.
    void FitColumns();
    // The widest the tag column is made: two thirds of the list, or a whole
    // tag after an ellipsis when that is more.
    int TagColumnLimit() const;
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
    // The edited row as it was when the editor opened.
    struct EditSnapshot {
        QString id;
        QString value;
        int state = TagEditNone;
        QString length;
        QString bufferValue;
        QString bufferLength;
        int bufferState = TagEditNone;
        bool valid = false;
    };
    DicomTagNode* FindBufferRow(const QString& id);
    void TakeRowsForEditing(CDicomObject* object);

    void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

    std::unique_ptr<CDicomTagsListModel> m_model;
    std::function<void()> m_tagsReady;
    int m_topIndex = 0;
    std::unordered_set<DcmObject*> m_selectedElements;
    EditSnapshot m_snapshot;
    // Code page the edited values are written in (the dataset's single set; UTF-8 for code extensions).
    int m_editCodePage = 65001;
};

// The row of a tag without an element: its dictionary description and VR,
// VM and length "0", no value.
DicomTagNode BareTagRow(std::uint16_t group, std::uint16_t element);

// Fills a pop-up menu from a menu resource: its items run the target's
// commands, enabled as the target's command states say.
QMenu* BuildTargetMenu(int menuId, CCommandTarget& target, QWidget* parent);
