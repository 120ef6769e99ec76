/*
 * Runs the small modal dialogs that ask for a calibration length, a window preset, a zoom, an
 * image size, an iteration count or a window centre and width. Each puts its public fields into
 * the controls in OnInitDialog, and its OnOK ends the dialog with IDOK only after the entries have
 * been read and accepted; otherwise the dialog stays open for correction. The zoom and image size
 * dialogs also keep linked controls in step during editing, so the order in which they set flags
 * and controls matters.
 */
#include "document/ui/ViewerDialogs.h"

#include "annotations/AnnotationSettings.h"
#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "foundation/Units.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/QVMaskedEdit.h"
#include "settings/SettingsManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>

#include <cmath>
#include <limits>

namespace {

const QString kDigits = QStringLiteral("1234567890");
const QString kSignedDigits = QStringLiteral("-1234567890");
// Both decimal separators can be typed.
const QString kDecimal = QStringLiteral(".,1234567890");

void Restrict(CTemplateDialog* dialog, int id, const QString& chars)
{
    if (auto* edit = dialog->Item<CQVMaskedEdit>(id))
        edit->SetValidChars(chars);
}

// The centre and width fields of the windowing and preset dialogs.
void ShowWindowFields(CTemplateDialog* dialog, int centre, int width)
{
    // A centre may be negative, a width may not, so only the centre accepts a minus sign.
    Restrict(dialog, IDC_WINDOW_CENTRE, kSignedDigits);
    Restrict(dialog, IDC_WINDOW_WIDTH, kDigits);
    dialog->SetDlgItemText(IDC_WINDOW_CENTRE, QString::number(centre));
    dialog->SetDlgItemText(IDC_WINDOW_WIDTH, QString::number(width));
}

// A width of 0 or less becomes 1, and the field shows it.
bool ReadWindowFields(CTemplateDialog* dialog, int& centre, int& width)
{
    // Both numbers go into locals first, so a failed read of either leaves the caller's centre and
    // width as they were.
    int c = 0;
    int w = 0;
    if (!ReadIntegerField(dialog, IDC_WINDOW_CENTRE, c) || !ReadIntegerField(dialog, IDC_WINDOW_WIDTH, w))
        return false;
    if (w <= 0) {
        w = 1;
        dialog->SetDlgItemText(IDC_WINDOW_WIDTH, QString::number(w));
    }
    centre = c;
    width = w;
    return true;
}

// The zoom radios and the percentage each stands for (0: fit).
struct ZoomRadio {
    int id;
    int percent;
};
// Searches by percentage skip the 0 entry, so a percentage of 0 cannot select the fit radio by
// accident.
constexpr ZoomRadio kZoomRadios[] = {{IDC_ZOOM_FIT, 0}, {IDC_ZOOM_400, 400}, {IDC_ZOOM_200, 200}, {IDC_ZOOM_100, 100},
                                     {IDC_ZOOM_66, 66}, {IDC_ZOOM_50, 50},   {IDC_ZOOM_33, 33}};

// Gives nothing for empty or half-typed text such as "-", which lets callers tell that apart from
// a real 0.
std::optional<int> ReadInt(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Upward to the next integer, in single precision as the sizes were always
// computed; a value that does not fit an int gives the int's largest.
int CeilSide(float value)
{
    const float up = std::ceil(value);
    // 2147483520 is the largest float below 2^31. Casting a float beyond the int range is
    // undefined, so the limits are tested before the cast; NaN and infinities also end here.
    if (!std::isfinite(up) || up >= 2147483520.0f)
        return std::numeric_limits<int>::max();
    if (up <= -2147483520.0f)
        return std::numeric_limits<int>::min();
    return static_cast<int>(up);
}

} // namespace

// --- calibration -------------------------------------------------------------------

CCalibrationDlg::CCalibrationDlg(QWidget* parent) : CQVDialog(IDD_CALIBRATION, parent) {}

bool CCalibrationDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    Restrict(this, IDC_CALIBRATION_LENGTH, kDecimal);
    const settings::Annotation& annotation = AnnotationSettings();
    // The unit comes from the annotation settings, replacing one set before DoModal; a value
    // outside 0 to 2 becomes millimetres.
    unit = annotation.units >= 0 && annotation.units <= 2 ? int(annotation.units) : 0;
    if (auto* combo = Item<QComboBox>(IDC_CALIBRATION_UNIT)) {
        // The first item added to an empty combo box becomes current; blocking signals keeps that
        // from passing for a choice by the user.
        const QSignalBlocker block(combo);
        // The order must match the unit numbers 0, 1 and 2, because the combo index is used
        // directly as the unit.
        for (unsigned text : {IDS_UNIT_MILLIMETERS, IDS_UNIT_CENTIMETERS, IDS_UNIT_INCHES})
            combo->addItem(LoadResString(text));
        combo->setCurrentIndex(unit);
    }
    LengthValue shown;
    shown.value = length;
    shown.unit = unit;
    shown.decimals = annotation.precision;
    SetDlgItemText(IDC_CALIBRATION_LENGTH, shown.FormatNumber());
    return true;
}

void CCalibrationDlg::OnControlChanged(int id)
{
    // A new unit does not convert the number: the user types the length in
    // the unit chosen.
    if (id == IDC_CALIBRATION_UNIT)
        if (auto* combo = Item<QComboBox>(IDC_CALIBRATION_UNIT); combo && combo->currentIndex() >= 0)
            unit = combo->currentIndex();
}

bool CCalibrationDlg::OnCommand(int id)
{
    if (id != IDC_CALIBRATION_RESET)
        return false;
    // Ends with IDOK without reading the length field, so the opener must look at the reset flag
    // before using the length.
    reset = true;
    EndDialog(IDOK);
    return true;
}

void CCalibrationDlg::OnOK()
{
    double value = 0.0;
    if (!ReadNumberField(this, IDC_CALIBRATION_LENGTH, value))
        return;
    // The number is stored as typed, in the chosen unit, with no conversion to millimetres.
    length = static_cast<float>(value);
    EndDialog(IDOK);
}

int CCalibrationDialogPrompt::Ask(CalibrationRequest& request)
{
    CCalibrationDlg dialog(QApplication::activeWindow());
    dialog.length = request.length;
    dialog.unit = request.unit;
    dialog.reset = false;
    // Cancelling returns 0 and leaves the request untouched. On IDOK the entered number goes into
    // request.value, while request.length keeps the length that was passed in.
    if (dialog.DoModal() != IDOK)
        return 0;
    request.value = dialog.length;
    request.unit = dialog.unit;
    request.reset = dialog.reset;
    return 1;
}

// --- window preset -------------------------------------------------------------------

CCustomWindowLevelPresetDlg::CCustomWindowLevelPresetDlg(QWidget* parent) : CQVDialog(IDD_CUSTOM_WL_PRESET, parent) {}

bool CCustomWindowLevelPresetDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    SetDlgItemText(IDC_PRESET_NAME, name);
    ShowWindowFields(this, centre, width);
    return true;
}

void CCustomWindowLevelPresetDlg::OnOK()
{
    // Centre and width are already stored when a name check below fails; the next OK reads them
    // again.
    if (!ReadWindowFields(this, centre, width))
        return;
    name = GetDlgItemText(IDC_PRESET_NAME);
    if (name.isEmpty()) {
        ShowErrorMessageRes(IDS_SET_PRESET_NAME);
        return;
    }
    if (!editMode) {
        const settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels();
        // FindPreset gives a negative index when the name is free. Without a preset list there is
        // nothing to collide with.
        if (levels && levels->FindPreset(name) >= 0) {
            ShowErrorMessage(FormatString(LoadResString(IDS_PRESET_EXISTS), name));
            return;
        }
    }
    EndDialog(IDOK);
}

// --- zoom --------------------------------------------------------------------------------

CCustomZoomDlg::CCustomZoomDlg(QWidget* parent) : CQVDialog(IDD_CUSTOM_ZOOM, parent) {}

bool CCustomZoomDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    auto* spin = Item<CQVUpDownEdit>(IDC_ZOOM_PERCENT);
    if (spin) {
        spin->SetStepRange(kMinimumPercent, kMaximumPercent);
        spin->setValue(percent);
    }
    int checked = 0;
    // Being in fit mode is not enough: the starting percentage must also be the fit percentage.
    // With fit off, percent 100 checks the 100 radio even if 100 is also the fit zoom.
    if (percent == fitPercent && fit) {
        checked = IDC_ZOOM_FIT;
    } else {
        for (const ZoomRadio& radio : kZoomRadios)
            if (radio.percent != 0 && radio.percent == percent)
                checked = radio.id;
    }
    CheckZoomRadio(checked);
    if (spin) {
        // Connected after the starting value is set, so filling the field does not run these
        // handlers and clear fit. Stepping leaves fit mode whatever number it reaches.
        connect(spin, &CQVUpDownEdit::stepping, this, [this] { fit = false; });
        connect(spin, &QSpinBox::textChanged, this, [this](const QString& text) { OnPercentTextChanged(text); });
    }
    return true;
}

// Checks the radio with this id and clears the others; 0 clears them all, for a percentage that
// has no radio.
void CCustomZoomDlg::CheckZoomRadio(int id)
{
    // The group is exclusive: it lets go of its checked radio only while
    // exclusivity is off.
    for (const ZoomRadio& radio : kZoomRadios) {
        auto* button = Item<QAbstractButton>(radio.id);
        if (!button)
            continue;
        QButtonGroup* group = button->group();
        if (group)
            group->setExclusive(false);
        button->setChecked(radio.id == id);
        if (group)
            group->setExclusive(true);
    }
}

// Keeps fit mode only while the text still reads as the fit percentage. With fitPercent 66 and fit
// on, 66 checks the fit radio; after any other text fit is off, and typing 66 again checks the 66
// radio. Only choosing the fit radio turns fit back on.
void CCustomZoomDlg::OnPercentTextChanged(const QString& text)
{
    const std::optional<int> typed = ReadInt(text);
    if (fit && typed && *typed == fitPercent) {
        CheckZoomRadio(IDC_ZOOM_FIT);
        return;
    }
    fit = false;
    int checked = 0;
    for (const ZoomRadio& radio : kZoomRadios)
        if (radio.percent != 0 && typed && radio.percent == *typed)
            checked = radio.id;
    CheckZoomRadio(checked);
}

bool CCustomZoomDlg::OnCommand(int id)
{
    auto* spin = Item<CQVUpDownEdit>(IDC_ZOOM_PERCENT);
    for (const ZoomRadio& radio : kZoomRadios) {
        if (radio.id != id)
            continue;
        // The flag first: the text change that follows checks the radio.
        fit = radio.percent == 0;
        if (spin)
            spin->setValue(fit ? fitPercent : radio.percent);
        // Needed even after setValue: when the spin box already holds the number, no text change
        // follows. Going from fit at 100 to the 100 radio is such a case.
        CheckZoomRadio(id);
        return true;
    }
    return false;
}

void CCustomZoomDlg::OnOK()
{
    int value = 0;
    // In fit mode the view fits whatever the fit zoom is, also outside the
    // range a typed zoom must keep.
    if (fit) {
        if (!ReadIntegerField(this, IDC_ZOOM_PERCENT, value))
            return;
    } else if (!ReadIntegerField(this, IDC_ZOOM_PERCENT, value, kMinimumPercent, kMaximumPercent)) {
        return;
    }
    percent = value;
    EndDialog(IDOK);
}

// --- image size ----------------------------------------------------------------------

CImageSizeDlg::CImageSizeDlg(QWidget* parent) : CQVDialog(IDD_IMAGE_SIZE, parent) {}

bool CImageSizeDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    if (auto* combo = Item<QComboBox>(IDC_IMAGE_SIZE_UNIT)) {
        const QSignalBlocker block(combo);
        // The unit number travels as item data and is read back from there, so the order of the
        // items is free.
        combo->addItem(LoadResString(IDS_IMAGE_SIZE_PERCENT), 0);
        combo->addItem(LoadResString(IDS_IMAGE_SIZE_PIXELS), 1);
    }
    ShowValues();
    return true;
}

// A side whose text does not read as a number keeps its last value, so the fields stay usable
// during typing.
void CImageSizeDlg::ReadControls()
{
    if (const std::optional<int> w = ReadInt(GetDlgItemText(IDC_RESIZE_WIDTH)))
        width = *w;
    if (const std::optional<int> h = ReadInt(GetDlgItemText(IDC_RESIZE_HEIGHT)))
        height = *h;
    keepProportions = IsDlgButtonChecked(IDC_CONSTRAIN_PROPORTIONS);
    if (auto* combo = Item<QComboBox>(IDC_IMAGE_SIZE_UNIT); combo && combo->currentIndex() >= 0)
        unit = combo->currentData().toInt();
}

void CImageSizeDlg::ShowValues()
{
    // Setting the controls can call OnControlChanged, which would derive one side from the other
    // again and drift through rounding up. With an initial 3 x 2, width 4 gives height 3, and
    // height 3 would turn the width into 5.
    m_showing = true;
    auto showNumber = [this](int id, int value) {
        // Text the user is typing stays as it is when it reads the same.
        if (ReadInt(GetDlgItemText(id)) != value)
            SetDlgItemText(id, QString::number(value));
    };
    showNumber(IDC_RESIZE_WIDTH, width);
    showNumber(IDC_RESIZE_HEIGHT, height);
    CheckDlgButton(IDC_CONSTRAIN_PROPORTIONS, keepProportions);
    if (auto* combo = Item<QComboBox>(IDC_IMAGE_SIZE_UNIT))
        combo->setCurrentIndex(combo->findData(unit));
    m_showing = false;
}

// In percent both sides share one number. In pixels the result is rounded up: for an initial 640 x
// 480, width 321 gives 240.75, so height 241. An initial side of 0 or less gives no ratio, and the
// side is returned unchanged.
int CImageSizeDlg::Proportional(int side, bool fromWidth) const
{
    if (unit == 0)
        return side;
    const float from = static_cast<float>(fromWidth ? initialWidth : initialHeight);
    const float to = static_cast<float>(fromWidth ? initialHeight : initialWidth);
    if (from <= 0.0f)
        return side;
    return CeilSide(to / from * static_cast<float>(side));
}

void CImageSizeDlg::OnUnitChanged()
{
    // ReadControls overwrites unit, so the old one is saved first. The sides it reads are still
    // numbers in the old unit and are converted below.
    const int previous = unit;
    ReadControls();
    if (unit == previous)
        return;
    if (unit == 1) {
        // Pixels are cut off and percentages rounded up, so a percentage can survive the round
        // trip: 50 percent of 333 gives 166 pixels, and 166 of 333 is 49.85 percent, shown as 50.
        width = static_cast<int>(static_cast<float>(initialWidth) * static_cast<float>(width) / 100.0f);
        // Without initial sides a switch to percent keeps the numbers as they are, which avoids a
        // division by zero.
        height = static_cast<int>(static_cast<float>(initialHeight) * static_cast<float>(height) / 100.0f);
    } else if (initialWidth > 0 && initialHeight > 0) {
        width = CeilSide(static_cast<float>(width) / static_cast<float>(initialWidth) * 100.0f);
        height = CeilSide(static_cast<float>(height) / static_cast<float>(initialHeight) * 100.0f);
    }
    ShowValues();
}

void CImageSizeDlg::OnControlChanged(int id)
{
    if (m_showing)
        return;
    if (id == IDC_IMAGE_SIZE_UNIT) {
        OnUnitChanged();
        return;
    }
    if (id != IDC_RESIZE_WIDTH && id != IDC_RESIZE_HEIGHT)
        return;
    const bool fromWidth = id == IDC_RESIZE_WIDTH;
    // Half-typed text changes nothing until it reads as a number.
    if (!ReadInt(GetDlgItemText(id)))
        return;
    ReadControls();
    if (!keepProportions)
        return;
    // The side being edited leads and the other follows.
    if (fromWidth)
        height = Proportional(width, true);
    else
        width = Proportional(height, false);
    ShowValues();
}

bool CImageSizeDlg::OnCommand(int id)
{
    if (id != IDC_CONSTRAIN_PROPORTIONS)
        return false;
    ReadControls();
    // Switching the constraint on takes the width as given and replaces the height.
    if (keepProportions)
        height = Proportional(width, true);
    ShowValues();
    return true;
}

bool CImageSizeDlg::CheckSide(int id, int value, int initial)
{
    if (unit != 0) {
        if (value >= 1 && value <= kMaximumSide)
            return true;
        ReportIntegerRange(this, id, 1, kMaximumSide);
        return false;
    }
    // A percentage is checked as the pixels it gives.
    const double pixels = std::trunc(double(initial) * double(value) / 100.0);
    if (pixels >= 1.0 && pixels <= kMaximumSide)
        return true;
    // The limits are told in percent, the unit the user typed. For an initial side of 512 they are
    // 1 and 1953: 1953 percent gives 9999 pixels, 1954 would give 10004. At least 1 as the base
    // avoids dividing by zero.
    const int base = std::max(initial, 1);
    ReportIntegerRange(this, id, static_cast<int>(std::ceil(100.0 / base)),
                       static_cast<int>(std::floor(100.0 * kMaximumSide / base)));
    return false;
}

void CImageSizeDlg::OnOK()
{
    int w = 0;
    int h = 0;
    // Stops at the first side that fails, so one message appears at a time and the width comes
    // first.
    if (!ReadIntegerField(this, IDC_RESIZE_WIDTH, w) || !CheckSide(IDC_RESIZE_WIDTH, w, initialWidth) ||
        !ReadIntegerField(this, IDC_RESIZE_HEIGHT, h) || !CheckSide(IDC_RESIZE_HEIGHT, h, initialHeight))
        return;
    // Brings in the unit and the constraint; the sides then take the numbers that passed the
    // checks. They stay in the chosen unit, so the opener must read unit along with them.
    ReadControls();
    width = w;
    height = h;
    EndDialog(IDOK);
}

// --- iteration count -------------------------------------------------------------------

CIterationDlg::CIterationDlg(QWidget* parent) : CQVDialog(IDD_ITERATION, parent) {}

bool CIterationDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    Restrict(this, IDC_ITERATION, kDigits);
    setWindowTitle(caption);
    SetDlgItemText(IDC_ITERATION, QString::number(iterations));
    return true;
}

void CIterationDlg::OnOK()
{
    // The count must lie between 1 and kMaximumIterations, or the dialog stays open.
    if (ReadIntegerField(this, IDC_ITERATION, iterations, 1, kMaximumIterations))
        EndDialog(IDOK);
}

// --- window centre and width ---------------------------------------------------------------

CWindowingDlg::CWindowingDlg(QWidget* parent) : CQVDialog(IDD_WINDOWING, parent) {}

bool CWindowingDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    ShowWindowFields(this, centre, width);
    return true;
}

void CWindowingDlg::OnOK()
{
    // A width of 0 is accepted as 1 and does not keep the dialog open.
    if (ReadWindowFields(this, centre, width))
        EndDialog(IDOK);
}
