#pragma once
// The editor of an attribute list (the DICOM attributes set on created
// files): the patient name and ID in two edits, every other attribute as a
// row of a list with Add, Edit and Delete. The export to DICOM and the batch
// conversion edit the one list the ExportDicom settings keep while the
// program runs, each on its own control ids.
#include "export/ui/AnonymizeTagDlg.h"
#include "settings/DicomTagValue.h"

#include <QObject>
#include <QStringList>

#include <vector>

class CTemplateDialog;
class QTreeWidget;

class CTagValueListEditor : public QObject
{
    Q_OBJECT
public:
    struct ControlIds {
        int list, add, edit, remove, patientName, patientId;
    };

    CTagValueListEditor(CTemplateDialog* dialog, ControlIds ids);

    void SetTagPicker(CAnonymizeTagDlg::TagPicker picker) { m_picker = std::move(picker); }

    // Columns, then (0010,0010) into the name edit, (0010,0020) into the ID
    // edit (a later entry wins) and every other entry as a row.
    void Initialise(const std::vector<DicomTagValue>& list);
    // The rows in order (a row whose tag does not read is left out), then the
    // patient ID and the patient name: each replaces the value of the first
    // entry of its tag, or is appended; an empty one is not added.
    std::vector<DicomTagValue> BuildList() const;

    // Add, Edit and Delete; true when the id was one of them.
    bool OnCommand(int id);
    void OnAddTag();
    void OnEditTag();
    void OnDeleteTag();
    // Index of the first row whose tag text is `text`, or -1.
    int FindTagRow(const QString& text) const;
    // "Edit" and "Delete" only while a row is selected.
    void UpdateTagButtons();

    // Shared with the other tag lists: report view with full-row extended
    // selection, no sorting, the headers (the first centred) sized to fit.
    static void PrepareList(QTreeWidget* tree, const QStringList& headers);
    // Selects only `row`, makes it current and gives the list the focus.
    static void SelectOnlyRow(QTreeWidget* tree, int row);
    // The first selected row in list order, or -1.
    static int FirstSelectedRow(const QTreeWidget* tree);

    // "(GGGG,EEEE)" in upper-case hexadecimal.
    static QString TagText(settings::TagKey tag);
    // The tag of such a text (white space ignored); nothing when it does not read.
    static std::optional<settings::TagKey> ParseTagText(const QString& text);

private:
    QTreeWidget* List() const;

    CTemplateDialog* m_dialog;
    ControlIds m_ids;
    CAnonymizeTagDlg::TagPicker m_picker;
};
