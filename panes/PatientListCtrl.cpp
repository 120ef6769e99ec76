/*
 * Fills a two-column list with patient, study and series values of the document's current object
 * and supplies the text that editing a row starts from. FillList walks the fixed table from
 * Fields(), takes the values from model objects built under the dataset lock, and stores each
 * entry's table index in the row's level. A filter drops rows, so a row number is not a table
 * index: FieldOfRow goes through level to get back to the entry. EditText builds on that and
 * returns stored text instead of display text for dates, times and the patient name. Both filling
 * and editing ask PatientDataShown first, so a hidden value appears in neither.
 */
#include "panes/PatientListCtrl.h"

#include "document/QuorvantisDoc.h"
#include "foundation/DicomDateTime.h"
#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/SpecificCharacterSet.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace {

// Label in column 0, value in column 1; the row's field index rides in `level`.
class CPatientInfoModel : public CDicomTagsListModel
{
public:
    QString CellText(int row, int column) const override
    {
        if (row < 0 || row >= int(Rows().size()))
            return {};
        const DicomTagNode& node = Rows()[std::size_t(row)];
        return column == 0 ? node.tag : column == 1 ? node.value : QString();
    }
};

bool PatientDataShown()
{
    // Without overlay settings patient data counts as shown; hiding it takes an overlay that says
    // so.
    const settings::Overlay* overlay = settings::GetSettingsManager().GetOverlay();
    return !overlay || overlay->showPatientData;
}

// Picks the fields whose cell shows a reformatted value, so that EditText goes back to the dataset
// for them: the birth date (0010,0030) and the study and series dates and times in group 0008.
bool IsDateOrTime(const PatientInfoField& field)
{
    return (field.group == 0x0010 && field.element == 0x0030) ||
           (field.group == 0x0008 &&
            (field.element == 0x0020 || field.element == 0x0021 || field.element == 0x0030 || field.element == 0x0031));
}

} // namespace

CPatientListCtrl::CPatientListCtrl(QWidget* parent) : CDicomTagsListCtrl(parent, std::make_unique<CPatientInfoModel>())
{
    MapCommand(ID_PATIENT_EDIT_VALUE, [this] { OnEditValue(); });
    MapUpdate(ID_PATIENT_EDIT_VALUE, [this](CCommandUI& ui) { ui.Enable(CanEditCells()); });
}

// Table order is display order, and FillList keeps the index in each row. An entry with label 0 is
// a separator, and just the patient entries are marked hidden. A new label also needs a case in
// the switch of FillList, or its value stays blank. The table is static, so the pointers
// FieldOfRow returns stay valid.
const std::vector<PatientInfoField>& CPatientListCtrl::Fields()
{
    static const std::vector<PatientInfoField> fields = {
        {IDS_PATIENT_NAME_LABEL, 0x0010, 0x0010, true},        {IDS_PATIENT_ID_LABEL, 0x0010, 0x0020, true},
        {IDS_PATIENT_BIRTH_DATE_LABEL, 0x0010, 0x0030, true},  {IDS_PATIENT_SEX_LABEL, 0x0010, 0x0040, true},
        {IDS_PATIENT_AGE_LABEL, 0x0010, 0x1010, true},         {IDS_PATIENT_WEIGHT_LABEL, 0x0010, 0x1030, true},
        {IDS_PATIENT_ADDRESS_LABEL, 0x0010, 0x1040, true},     {0, 0, 0, false},
        {IDS_STUDY_DATE_LABEL, 0x0008, 0x0020, false},         {IDS_STUDY_TIME_LABEL, 0x0008, 0x0030, false},
        {IDS_STUDY_ID_LABEL, 0x0020, 0x0010, false},           {IDS_STUDY_MODALITY_LABEL, 0x0008, 0x0060, false},
        {IDS_STUDY_DESCRIPTION_LABEL, 0x0008, 0x1030, false},  {0, 0, 0, false},
        {IDS_SERIES_DATE_LABEL, 0x0008, 0x0021, false},        {IDS_SERIES_TIME_LABEL, 0x0008, 0x0031, false},
        {IDS_SERIES_DESCRIPTION_LABEL, 0x0008, 0x103E, false},
    };
    return fields;
}

int CPatientListCtrl::ContextMenuId() const
{
    return IDR_POPUP_PATIENT_INFORMATION;
}

void CPatientListCtrl::InitColumns()
{
    Model().SetCustomColumns({0, 0}, 1);
    FitColumns();
}

// Rebuilds all rows from the current object. With no object or no loaded dataset the labels still
// appear, with empty values, except that hidden fields keep their placeholder.
void CPatientListCtrl::FillList(const QString& filter)
{
    m_filterText = filter;
    CDicomObject* object = m_document ? m_document->GetCurrentDicomObject() : nullptr;
    std::unique_ptr<CDicomPatient> patient;
    std::unique_ptr<CDicomStudy> study;
    std::unique_ptr<CDicomSeries> series;
    if (object) {
        // The lock must cover both fetching the dataset pointer and building the three objects
        // from it. Below this block the dataset itself is no longer touched.
        auto lock = object->LockLoadedDataset();
        if (DcmDataset* dataset = object->GetLoadedDataset()) {
            const std::vector<int> pages = GetCharsetCodePages(dataset);
            patient = std::make_unique<CDicomPatient>(dataset, pages);
            study = std::make_unique<CDicomStudy>(dataset, pages);
            series = std::make_unique<CDicomSeries>(dataset);
        }
    }
    const bool shown = PatientDataShown();
    auto date = [](const QString& text) { return DisplayDicomDate(text); };
    auto time = [](const QString& text) { return DisplayDicomTime(text); };
    const std::vector<PatientInfoField>& fields = Fields();
    std::vector<DicomTagNode> rows;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const PatientInfoField& field = fields[i];
        QString label;
        QString value;
        if (field.label) {
            label = LoadResString(unsigned(field.label));
            // Decided before the switch, so a hidden patient value never reaches the row, nor the
            // filter below.
            if (field.hidden && !shown) {
                value = LoadResString(IDS_HIDDEN);
            } else {
                switch (field.label) {
                case IDS_PATIENT_NAME_LABEL:
                    value = patient ? patient->name : QString();
                    break;
                case IDS_PATIENT_ID_LABEL:
                    value = patient ? patient->patientId : QString();
                    break;
                case IDS_PATIENT_BIRTH_DATE_LABEL:
                    value = patient ? date(patient->birthDate) : QString();
                    break;
                case IDS_PATIENT_SEX_LABEL:
                    value = patient ? patient->sex : QString();
                    break;
                case IDS_PATIENT_AGE_LABEL:
                    value = patient ? patient->age : QString();
                    break;
                case IDS_PATIENT_WEIGHT_LABEL:
                    value = patient ? patient->weight : QString();
                    break;
                case IDS_PATIENT_ADDRESS_LABEL:
                    value = patient ? patient->address : QString();
                    break;
                case IDS_STUDY_DATE_LABEL:
                    value = study ? date(study->studyDate) : QString();
                    break;
                case IDS_STUDY_TIME_LABEL:
                    value = study ? time(study->studyTime) : QString();
                    break;
                case IDS_STUDY_ID_LABEL:
                    value = study ? study->studyId : QString();
                    break;
                case IDS_STUDY_MODALITY_LABEL:
                    value = study ? study->modality : QString();
                    break;
                case IDS_STUDY_DESCRIPTION_LABEL:
                    value = study ? study->description : QString();
                    break;
                case IDS_SERIES_DATE_LABEL:
                    value = series ? date(series->seriesDate) : QString();
                    break;
                case IDS_SERIES_TIME_LABEL:
                    value = series ? time(series->seriesTime) : QString();
                    break;
                case IDS_SERIES_DESCRIPTION_LABEL:
                    value = series ? series->description : QString();
                    break;
                default:
                    break;
                }
            }
            // The filter looks at the text as displayed, in label or value, ignoring case. While
            // patient data is hidden, typing a patient's name therefore finds nothing, but the
            // placeholder text itself matches.
            if (!filter.isEmpty() && FindNoCase(label, filter) < 0 && FindNoCase(value, filter) < 0)
                continue;
        } else if (!filter.isEmpty()) {
            // Separators have no text to match, so a filtered list shows none.
            continue;
        }
        DicomTagNode row(nullptr, label, QString(), QString(), QString(), QString(), value, TagEditNone);
        // Ties the row to its table entry. If a filter leaves just the study date, that is row 0
        // with level 8, and FieldOfRow(0) still finds the right tag.
        row.level = int(i);
        rows.push_back(std::move(row));
    }
    // Painting is held back until the new rows and the column widths are both in place.
    setUpdatesEnabled(false);
    Model().SetRows(rows, QString());
    FitColumns();
    setUpdatesEnabled(true);
}

// Goes from row to level to table entry, checking both indexes. Callers must handle null, which
// also stands for a separator.
const PatientInfoField* CPatientListCtrl::FieldOfRow(int row) const
{
    const auto& rows = Rows();
    if (row < 0 || row >= int(rows.size()))
        return nullptr;
    const int index = rows[std::size_t(row)].level;
    const PatientInfoField* field =
        index >= 0 && index < int(Fields().size()) ? &Fields()[std::size_t(index)] : nullptr;
    return field && field->label ? field : nullptr;
}

// The order of the checks matters: hidden fields leave first, then dates and times, then the name,
// and whatever is left uses the cell text. OnFinishEditing compares the typed text with this
// result to see whether anything changed, so it must return the same text the editor was opened
// with.
QString CPatientListCtrl::EditText(int row) const
{
    const PatientInfoField* field = FieldOfRow(row);
    if (!field)
        return {};
    // A hidden field stays hidden in the editor, the birth date too.
    if (field->hidden && !PatientDataShown())
        return LoadResString(IDS_HIDDEN);
    CDicomObject* object = m_document ? m_document->GetCurrentDicomObject() : nullptr;
    // A birth date stored as 19700131 is edited in that form, not in its display form. If the tag
    // is absent, control falls through to the cell text.
    if (object && IsDateOrTime(*field)) {
        auto lock = object->LockLoadedDataset();
        DcmDataset* dataset = object->GetLoadedDataset();
        // The toolkit returns a pointer into the element's own buffer, so it has to be turned into
        // a QString while the lock is held. It can be null for an empty value.
        const char* text = nullptr;
        if (dataset && dataset->findAndGetString(DcmTagKey(field->group, field->element), text).good())
            return QString::fromUtf8(text ? text : "");
    }
    // A person name is edited as stored: its "^" and "=" are written back.
    if (object && field->group == 0x0010 && field->element == 0x0010) {
        auto lock = object->LockLoadedDataset();
        DcmDataset* dataset = object->GetLoadedDataset();
        // The element still belongs to the dataset and must not be deleted. OFFalse keeps the
        // search out of nested sequences. Decoding needs the dataset's character set, hence the
        // code pages.
        DcmElement* element = nullptr;
        if (dataset && dataset->findAndGetElement(DCM_PatientName, element, OFFalse).good() && element)
            return DecodeStoredElementString(element, GetCharsetCodePages(dataset));
    }
    // The cast only gets to Model(); the call made on it is const and changes nothing.
    return const_cast<CPatientListCtrl*>(this)->Model().CellText(row, 1);
}

// Gives the editing text whatever the column, so for a date the result can differ from what the
// cell shows.
QString CPatientListCtrl::GetCellText(int row, int /*column*/) const
{
    return EditText(row);
}
