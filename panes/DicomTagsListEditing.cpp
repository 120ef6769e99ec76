// The editing side of the tags list: the edit buffer, added, changed and
// removed rows, and the in-place editor over a value cell. Nothing here
// writes a file; the owner hands GetTagEdits to the file editing.
#include "panes/DicomTagsListCtrl.h"

#include "document/QuorvantisDoc.h"
#include "foundation/StringUtils.h"
#include "model/DicomObject.h"
#include "model/SpecificCharacterSet.h"
#include "objects/DicomTagTree.h"
#include "panes/InPlaceEdit.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

#include <chrono>
#include <future>
#include <memory>

namespace {

// How long switching to edit mode waits for a tag tree still being built.
constexpr std::chrono::seconds kTagTreeWait{10};

} // namespace

void CDicomTagsListCtrl::TakeRowsForEditing(CDicomObject* object)
{
    if (!object->IsTagTreeReady()) {
        // The builder thread never waits for this one, so waiting here is
        // safe; a build stopped meanwhile leaves the buffer as far as it got.
        auto ready = std::make_shared<std::promise<void>>();
        std::future<void> done = ready->get_future();
        BuildTagTreeAsync(object, [ready] { ready->set_value(); });
        done.wait_for(kTagTreeWait);
    }
    // Person names are edited as stored, components and groups included.
    m_editBuffer = object->CopyTagRowsForEditing();
    for (DicomTagNode& row : m_editBuffer)
        row.state = TagEditNone;
    // The set typed values will be written in, for the lengths they show while typed; a set with code
    // extensions is written over in UTF-8.
    auto lock = object->LockLoadedDataset();
    const std::vector<int> pages =
        object->GetLoadedDataset() ? GetCharsetCodePages(object->GetLoadedDataset()) : std::vector<int>{};
    m_editCodePage = pages.size() == 1 ? pages.front() : 65001;
}

void CDicomTagsListCtrl::SetEditMode(bool on)
{
    setUpdatesEnabled(false);
    const std::vector<int> selected = SelectedRows();
    if (on) {
        CDicomObject* object = m_document ? m_document->GetCurrentDicomObject() : nullptr;
        if (!object) {
            setUpdatesEnabled(true);
            return;
        }
        TakeRowsForEditing(object);
    } else {
        m_editBuffer.clear();
    }
    m_editMode = on;
    m_snapshot = {};
    InitColumns();
    FillList(m_filterText);
    for (int row : selected) {
        if (row >= Model().rowCount())
            continue;
        const QModelIndex index = Model().index(row, 0);
        selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        scrollTo(index);
    }
    setUpdatesEnabled(true);
}

DicomTagNode* CDicomTagsListCtrl::FindBufferRow(const QString& id)
{
    for (DicomTagNode& row : m_editBuffer)
        if (row.id == id)
            return &row;
    return nullptr;
}

void CDicomTagsListCtrl::AddTag(QStringView group, QStringView element, const DcmVR& vr, const QString& value)
{
    if (!m_editMode)
        return;
    const quint16 groupNumber = ParseHexWord(group);
    const quint16 elementNumber = ParseHexWord(element);
    DicomTagNode added = BareTagRow(groupNumber, elementNumber);
    added.vm = QStringLiteral("1");
    // A tag the dictionary does not know (a private one) is written with
    // the VR the user chose for it.
    const DcmEVR known = DcmTag(groupNumber, elementNumber).getEVR();
    if ((known == EVR_UN || known == EVR_UNKNOWN || known == EVR_UNKNOWN2B) && vr.isStandard() && vr.getEVR() != EVR_UN)
        added.vr = QString::fromLatin1(vr.getVRName());
    // The chosen VR's value width: 2 for US, 8 for FD, 1 for text VRs.
    added.length = QString::number(vr.getValueWidth());
    added.value = value;
    added.state = TagEditAdd;
    const QString& tagText = added.tag;

    auto existing = std::find_if(m_editBuffer.begin(), m_editBuffer.end(),
                                 [&tagText](const DicomTagNode& row) { return row.tag == tagText; });
    if (existing == m_editBuffer.end()) {
        m_editBuffer.push_back(std::move(added));
    } else {
        existing->state = TagEditChange;
        existing->value = value;
    }
    RebuildRows();
}

void CDicomTagsListCtrl::RemoveSelectedTags()
{
    if (!m_editMode)
        return;
    for (int row : SelectedRows()) {
        if (DicomTagNode* twin = FindBufferRow(Rows()[std::size_t(row)].id)) {
            twin->state = TagEditDelete;
            Model().SetRowState(row, TagEditDelete);
        }
    }
    viewport()->update();
}

std::vector<DicomTagNode> CDicomTagsListCtrl::GetTagEdits() const
{
    std::vector<DicomTagNode> edits;
    if (!m_editMode)
        return edits;
    for (const DicomTagNode& row : m_editBuffer)
        if (row.state != TagEditNone)
            edits.push_back(row);
    return edits;
}

int CDicomTagsListCtrl::HitTestEx(const QPoint& point, int* column) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return -1;
    if (column)
        *column = index.column();
    return index.row();
}

QString CDicomTagsListCtrl::GetCellText(int row, int column) const
{
    return m_model->CellText(row, column);
}

CInPlaceEdit* CDicomTagsListCtrl::EditSubLabel(int row, int column)
{
    if (row < 0 || row >= m_model->rowCount())
        return nullptr;
    if (column < 0 || column >= m_model->columnCount() || columnWidth(column) < 5)
        return nullptr;
    const QModelIndex index = m_model->index(row, column);
    scrollTo(index);
    QRect cell = visualRect(index);
    if (!cell.isValid())
        return nullptr;
    // A cell outside the client area is scrolled into it first.
    if (cell.left() < 0 || cell.left() > viewport()->width()) {
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + cell.left());
        cell = visualRect(index);
    }
    const int left = cell.left() + 4;
    const int right = std::min(left + columnWidth(column) - 3, viewport()->width());
    const QRect area(QPoint(left, cell.top()), QPoint(right, cell.bottom()));
    const auto alignment =
        Qt::Alignment(m_model->data(index, Qt::TextAlignmentRole).toInt()) & Qt::AlignHorizontal_Mask;

    const DicomTagNode& shown = Rows()[std::size_t(row)];
    m_snapshot = {};
    m_snapshot.id = shown.id;
    m_snapshot.value = shown.value;
    m_snapshot.length = shown.length;
    m_snapshot.state = shown.state;
    if (const DicomTagNode* twin = FindBufferRow(shown.id)) {
        m_snapshot.bufferValue = twin->value;
        m_snapshot.bufferLength = twin->length;
        m_snapshot.bufferState = twin->state;
    }
    m_snapshot.valid = true;

    auto* editor =
        new CInPlaceEdit(this, row, column, GetCellText(row, column), alignment ? alignment : Qt::AlignLeft, area);
    connect(editor, &CInPlaceEdit::descriptionEditing, this, [this](int item, int subItem, const QString& text) {
        OnDescriptionEditing(item, subItem, text);
        Q_EMIT descriptionEditing(item, subItem, text);
    });
    connect(editor, &CInPlaceEdit::finishEditing, this, &CDicomTagsListCtrl::OnFinishEditing);
    return editor;
}

void CDicomTagsListCtrl::EditCell(int row, int column, const QPoint& point)
{
    if (row < 0 || column < 0) {
        row = HitTestEx(point, &column);
        if (row < 0)
            return;
    }
    const int valueColumn = m_model->GetValueColumn();
    if (row != currentIndex().row() || valueColumn <= 0 || column != valueColumn) {
        const QModelIndex index = m_model->index(row, 0);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        return;
    }
    EditSubLabel(row, column);
}

void CDicomTagsListCtrl::OnDescriptionEditing(int row, int column, const QString& text)
{
    if (!m_editMode || row < 0 || row >= int(Rows().size()))
        return;
    DicomTagNode* twin = FindBufferRow(Rows()[std::size_t(row)].id);
    if (!twin)
        return;
    twin->state = TagEditChange;
    if (column == m_model->GetValueColumn()) {
        twin->value = text;
        Model().SetRowValue(row, text, TagEditChange);
        // The length of a row of the file follows the value as typed (an added row keeps its VR's value width).
        if (twin->element)
            if (const QString length = EditedValueLength(*twin, text, m_editCodePage); !length.isEmpty()) {
                twin->length = length;
                Model().SetRowLength(row, length);
            }
    } else {
        Model().SetRowState(row, TagEditChange);
    }
}

void CDicomTagsListCtrl::OnFinishEditing(int row, int /*column*/, const QString& /*text*/, bool escaped)
{
    // The live changes already hold what was typed; a cancelled edit takes
    // them back so that Apply never writes it.
    const EditSnapshot snapshot = std::exchange(m_snapshot, {});
    if (!escaped || !snapshot.valid || row < 0 || row >= int(Rows().size()) ||
        Rows()[std::size_t(row)].id != snapshot.id)
        return;
    Model().SetRowValue(row, snapshot.value, snapshot.state);
    Model().SetRowLength(row, snapshot.length);
    if (DicomTagNode* twin = FindBufferRow(snapshot.id)) {
        twin->value = snapshot.bufferValue;
        twin->length = snapshot.bufferLength;
        twin->state = snapshot.bufferState;
    }
}

void CDicomTagsListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    CBaseListCtrl::mouseDoubleClickEvent(event);
    if (CanEditCells())
        EditCell(-1, -1, event->position().toPoint());
}
