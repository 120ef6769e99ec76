// Editing a patient, study or series field in place: the new value is
// written into the DICOM files of the scope the user confirms, and every
// open window reloads what it opened.
#include "panes/PatientListCtrl.h"

#include "document/QuorvantisDoc.h"
#include "foundation/ResourceText.h"
#include "foundation/ui/MessageBoxes.h"
#include "model/DicomObject.h"
#include "objects/TagEditing.h"
#include "panes/TagEditingDialogs.h"
#include "platform/HookRegistry.h"
#include "platform/ui/TemplateDialog.h"

namespace {

CPatientListCtrl::DocumentReloader& ReloadAllDocuments()
{
    static CPatientListCtrl::DocumentReloader reload; // UI thread only
    return reload;
}

const HookDeclaration kDeclared{"CPatientListCtrl::SetReloadAllDocuments", [] { return bool(ReloadAllDocuments()); }};

} // namespace

void CPatientListCtrl::SetReloadAllDocuments(DocumentReloader reload)
{
    ReloadAllDocuments() = std::move(reload);
}

bool CPatientListCtrl::CanEditCells() const
{
    return m_document && m_document->GetCurrentDicomObject();
}

void CPatientListCtrl::OnEditValue()
{
    const int row = GetFirstSelectedItem(this);
    if (!CanEditCells() || row < 0)
        return;
    // The editor opens only on the current row.
    selectionModel()->setCurrentIndex(Model().index(row, 0), QItemSelectionModel::NoUpdate);
    EditCell(row, Model().GetValueColumn(), QPoint(0, 0));
}

void CPatientListCtrl::OnFinishEditing(int row, int /*column*/, const QString& text, bool escaped)
{
    CDicomObject* object = m_document ? m_document->GetCurrentDicomObject() : nullptr;
    const PatientInfoField* field = FieldOfRow(row);
    // Separator rows carry no tag: nothing to write for them.
    if (!object || escaped || !field)
        return;
    const QString oldText = EditText(row);
    if (text == oldText)
        return;
    const QString shown = Model().CellText(row, 1);
    // A value its VR cannot hold is refused before anything is asked or
    // written: the scope could carry it into every file of the patient.
    const QString problem = TagEditValueProblem(DcmTagKey(field->group, field->element), text);
    if (!problem.isEmpty()) {
        ShowErrorMessage(QStringLiteral("%1: %2\nThe DICOM files were not changed.")
                             .arg(LoadResString(unsigned(field->label)), problem));
        return;
    }
    Model().SetRowValue(row, text, TagEditNone);

    CQVApplyTagEditing confirm(this);
    if (confirm.DoModal() != IDOK) {
        // The cell shows again what it showed before, in its display form.
        Model().SetRowValue(row, shown, TagEditNone);
        return;
    }
    DicomTagNode edit(nullptr,
                      QStringLiteral("(%1,%2)")
                          .arg(field->group, 4, 16, QLatin1Char('0'))
                          .arg(field->element, 4, 16, QLatin1Char('0'))
                          .toUpper(),
                      QString(), QString(), QString(), QString(), text, TagEditChange);
    const QString path = object->GetPath();
    const QStringList rewritten = TagEditTargetFiles(object, confirm.Scope());
    const OFCondition status = ApplyTagEdits(object, {edit}, confirm.Scope());
    // The files changed on disk whatever the answer: every window reloads
    // before the error shows.
    if (ReloadAllDocuments())
        ReloadAllDocuments()(path, rewritten);
    else if (m_document)
        m_document->RefreshMainContainer(path, rewritten);
    if (status.bad())
        ShowErrorMessage(QString::fromUtf8(status.text()));
}
