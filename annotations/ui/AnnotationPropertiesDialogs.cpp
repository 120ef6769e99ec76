/*
 * Runs the property dialogs for measurements and for text boxes, both editing a whole set of
 * annotations at once. The controls show the first annotation's values, and a change is written to
 * the set immediately, followed by the caller's notice so the effect can be seen while the dialog
 * is open. CAnnotationStyleDialog clones the annotations before any edit, and cancelling copies
 * the style back from those clones. While controls are being filled, m_filling is set so that the
 * filling is not taken for user input.
 */
#include "annotations/ui/AnnotationPropertiesDialogs.h"

#include "annotations/AnnotationObject.h"
#include "annotations/MTextObject.h"
#include "annotations/ui/ColorButton.h"
#include "foundation/ResourceText.h"

#include <QFontDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSlider>

#include <algorithm>

namespace {

// The lower end of the opacity slider and of ApplyOpacity, so this dialog cannot make an
// annotation fully transparent; 7 shows as 3%.
constexpr int kMinOpacity = 7;
constexpr int kMaxOpacity = 255;

// Effect and mask bits of the text boxes' character format.
constexpr std::uint32_t kEffectBold = 0x1;
constexpr std::uint32_t kEffectItalic = 0x2;
constexpr std::uint32_t kEffectUnderline = 0x4;
constexpr std::uint32_t kEffectStrikeOut = 0x8;
constexpr std::uint32_t kMaskSize = 0x80000000u;
constexpr std::uint32_t kMaskFace = 0x20000000u;
constexpr std::uint32_t kMaskWeight = 0x00400000u;
constexpr int kTwipsPerPoint = 20;

// Called inside the base-class initializer, so the colour button kind is registered before
// CQVDialog receives the template id.
int WithColorButton(int templateId)
{
    RegisterColorButtonKind();
    return templateId;
}

QString Unnamed()
{
    return LoadResString(IDS_UNNAMED);
}

QFont FontOf(const settings::CharFormat& f)
{
    QFont font(f.szFaceName);
    // Heights are stored in twips: 240 becomes 12 points. Zero or less keeps the default size of
    // QFont.
    if (f.yHeight > 0)
        font.setPointSizeF(f.yHeight / static_cast<double>(kTwipsPerPoint));
    const bool bold = (f.dwEffects & kEffectBold) || f.wWeight >= 600;
    // A stored weight wins over the bold bit, which decides only when the weight is 0. The clamp
    // keeps to the range QFont accepts.
    font.setWeight(f.wWeight > 0 ? static_cast<QFont::Weight>(std::clamp<int>(f.wWeight, 1, 1000))
                                 : (bold ? QFont::Bold : QFont::Normal));
    font.setItalic(f.dwEffects & kEffectItalic);
    font.setUnderline(f.dwEffects & kEffectUnderline);
    font.setStrikeOut(f.dwEffects & kEffectStrikeOut);
    return font;
}

void CopyFont(const QFont& font, settings::CharFormat& f)
{
    f.SetFaceName(font.family());
    // A font sized in pixels reports -1 points; the stored height then stays as it was.
    if (font.pointSizeF() > 0)
        f.yHeight = static_cast<std::int32_t>(font.pointSizeF() * kTwipsPerPoint);
    f.wWeight = static_cast<std::uint16_t>(font.weight());
    // Only the four style bits are rebuilt; other effect bits pass through unchanged.
    std::uint32_t effects = f.dwEffects & ~(kEffectBold | kEffectItalic | kEffectUnderline | kEffectStrikeOut);
    if (font.weight() >= QFont::DemiBold)
        effects |= kEffectBold;
    if (font.italic())
        effects |= kEffectItalic;
    if (font.underline())
        effects |= kEffectUnderline;
    if (font.strikeOut())
        effects |= kEffectStrikeOut;
    f.dwEffects = effects;
    // The style bits serve in the mask as well, marking each style as set even when it is switched
    // off.
    f.dwMask |= kMaskSize | kMaskFace | kMaskWeight | kEffectBold | kEffectItalic | kEffectUnderline | kEffectStrikeOut;
}

QString EditText(const CTemplateDialog& dialog, int id)
{
    // Multi-line fields are plain text edits and are read directly; other controls go through the
    // dialog's own text access.
    if (auto* multi = dialog.Item<QPlainTextEdit>(id))
        return multi->toPlainText();
    return dialog.GetDlgItemText(id);
}

void SetSlider(const CTemplateDialog& dialog, int id, int minimum, int maximum, int value)
{
    if (auto* slider = dialog.Item<QSlider>(id)) {
        // The range must come first: a slider cuts a value to its current range, so 255 would end
        // at 99 under the default one.
        slider->setRange(minimum, maximum);
        slider->setValue(value);
    }
}

// The value of a slider, as a number right of it: the slider gives up the
// room. Called once per slider, before its value is set.
void ShowSliderValue(CTemplateDialog& dialog, int id, std::function<QString(int)> text)
{
    auto* slider = dialog.Item<QSlider>(id);
    if (!slider)
        return;
    auto* label = new QLabel(&dialog);
    label->setObjectName(QStringLiteral("sliderValue%1").arg(id));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Measured on the longest percentage, so the column keeps its width while the number changes.
    const int width = label->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 6;
    const QRect whole = slider->geometry();
    slider->setGeometry(whole.adjusted(0, 0, -width, 0));
    // QRect::right() is the last column inside, hence the + 1. A slider covering 10 to 109 with a
    // label 30 wide becomes 10 to 79, and the label takes 80 to 109.
    label->setGeometry(whole.right() - width + 1, whole.top(), width, whole.height());
    const auto update = [label, slider, text = std::move(text)] { label->setText(text(slider->value())); };
    // The label is the context object, so the connection ends with it.
    QObject::connect(slider, &QSlider::valueChanged, label, update);
    // Shows the current number at once, as no signal comes when the value later set equals the
    // present one.
    update();
}

QString Number(int value)
{
    return QString::number(value);
}

// Opacity 0 to 255 as a percentage.
QString Percent(int value)
{
    // Adding 127 before the division rounds to the nearest percent: 128 gives 12927 / 255 = 50.
    return QStringLiteral("%1%").arg((value * 100 + kMaxOpacity / 2) / kMaxOpacity);
}

int SliderValue(const CTemplateDialog& dialog, int id)
{
    auto* slider = dialog.Item<QSlider>(id);
    // A missing slider reads as 0, which ApplyOpacity raises to its minimum.
    return slider ? slider->value() : 0;
}

} // namespace

// --- shared ------------------------------------------------------------------------

CAnnotationStyleDialog::CAnnotationStyleDialog(int templateId, EditedAnnotations edited, QWidget* parent,
                                               std::function<void()> changed)
    : CQVDialog(WithColorButton(templateId), parent), m_edited(std::move(edited)), m_changed(std::move(changed))
{
    // A small fixed dialog: a title and a close button, nothing to minimise
    // or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The clones keep the order of m_edited, because OnCancel pairs the two lists by index.
    for (const auto& annotation : m_edited)
        m_backups.push_back(annotation->CloneAnnotation());
}

void CAnnotationStyleDialog::Changed()
{
    // The notice is optional; an empty function would throw when called.
    if (m_changed)
        m_changed();
}

void CAnnotationStyleDialog::SetUpColorButton(int id, COLORREF color)
{
    auto* button = Item<CColorButton>(id);
    if (!button)
        return;
    button->EnableOtherButton(LoadResString(IDS_MORE_COLORS));
    button->SetColor(color);
    button->SetColumnsNumber(10);
    // Connected only after the starting colour is set, so setting up the button cannot recolour
    // the annotations.
    connect(button, &CColorButton::colorChosen, this, [this, button] { ApplyColor(button->GetColor()); });
}

void CAnnotationStyleDialog::ApplyColor(COLORREF color)
{
    // The button shows the first annotation's colour, but the choice goes to the whole set; those
    // that already have it are not set again.
    for (const auto& annotation : m_edited)
        if (annotation->GetColor() != color)
            annotation->SetColor(color);
    Changed();
}

void CAnnotationStyleDialog::ApplyOpacity(int value)
{
    // The clamp also makes the narrowing to eight bits lossless.
    const auto opacity = static_cast<std::uint8_t>(std::clamp(value, kMinOpacity, kMaxOpacity));
    for (const auto& annotation : m_edited)
        if (annotation->GetOpacity() != opacity)
            annotation->SetOpacity(opacity);
    Changed();
}

void CAnnotationStyleDialog::ApplyThickness(int value)
{
    for (const auto& annotation : m_edited)
        annotation->SetThickness(static_cast<float>(value));
    Changed();
}

void CAnnotationStyleDialog::OnOK()
{
    // The edits are already in the annotations, so accepting only sends a last notice before
    // closing.
    Changed();
    CQVDialog::OnOK();
}

void CAnnotationStyleDialog::OnCancel()
{
    // The styles go back before Changed runs, so that whoever is notified finds the restored
    // values.
    for (std::size_t i = 0; i < m_edited.size() && i < m_backups.size(); ++i)
        m_edited[i]->CopyStyle(*m_backups[i]);
    Changed();
    CQVDialog::OnCancel();
}

// --- measurement properties --------------------------------------------------------

CRoiProperties::CRoiProperties(EditedAnnotations edited, QWidget* parent, std::function<void()> changed)
    : CAnnotationStyleDialog(IDD_ROI_PROPERTIES, std::move(edited), parent, std::move(changed))
{
}

bool CRoiProperties::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    // Setting texts and sliders can report control changes; without this flag the first
    // annotation's values would be written to the whole set.
    m_filling = true;
    // Used as they stand when the set is empty.
    int thickness = 1, opacity = kMaxOpacity;
    if (!m_edited.empty()) {
        const CAnnotationObject& first = *m_edited.front();
        SetDlgItemText(IDC_ANNOTATION_NAME, first.name.isEmpty() ? Unnamed() : first.name);
        SetDlgItemText(IDC_ANNOTATION_COMMENT, first.comment);
        SetUpColorButton(IDC_ANNOTATION_COLOR, first.GetColor());
        // The slider works in whole steps from 1 to 30, so 2.5 shows as 2; the annotation keeps
        // its own value until the slider is moved.
        thickness = static_cast<int>(first.GetThickness());
        opacity = first.GetOpacity();
    }
    // Attached before the values are set, so the numbers follow the calls below.
    ShowSliderValue(*this, IDC_ANNOTATION_THICKNESS, Number);
    ShowSliderValue(*this, IDC_ANNOTATION_OPACITY, Percent);
    SetSlider(*this, IDC_ANNOTATION_THICKNESS, 1, 30, thickness);
    SetSlider(*this, IDC_ANNOTATION_OPACITY, kMinOpacity, kMaxOpacity, opacity);
    m_filling = false;
    return true;
}

void CRoiProperties::OnControlChanged(int id)
{
    if (Filling())
        return;
    switch (id) {
    case IDC_ANNOTATION_NAME: {
        const QString name = GetDlgItemText(IDC_ANNOTATION_NAME);
        // The placeholder shown for an annotation without a name names nothing.
        if (name != Unnamed())
            for (const auto& annotation : m_edited)
                annotation->name = name;
        Changed();
        break;
    }
    case IDC_ANNOTATION_COMMENT: {
        const QString comment = EditText(*this, IDC_ANNOTATION_COMMENT);
        // Unlike the name, the comment has no placeholder here, so an emptied field clears it
        // throughout the set.
        for (const auto& annotation : m_edited)
            annotation->comment = comment;
        Changed();
        break;
    }
    case IDC_ANNOTATION_THICKNESS:
        ApplyThickness(SliderValue(*this, IDC_ANNOTATION_THICKNESS));
        break;
    case IDC_ANNOTATION_OPACITY:
        ApplyOpacity(SliderValue(*this, IDC_ANNOTATION_OPACITY));
        break;
    default:
        break;
    }
}

// --- text properties ---------------------------------------------------------------

CTextRoiProperties::CTextRoiProperties(EditedAnnotations edited, QWidget* parent, std::function<void()> changed)
    : CAnnotationStyleDialog(IDD_TEXT_ROI_PROPERTIES, std::move(edited), parent, std::move(changed))
{
}

bool CTextRoiProperties::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    if (!m_edited.empty() && m_edited.front()->IsTextBox())
        SetUpColorButton(IDC_TEXT_ANNOTATION_COLOR, m_edited.front()->GetColor());
    ShowSliderValue(*this, IDC_TEXT_ANNOTATION_SIZE, Number);
    ShowSliderValue(*this, IDC_TEXT_ANNOTATION_OPACITY, Percent);
    // Filling is separate from the one-time set-up above, because ChooseFont repeats it and a
    // second ShowSliderValue would narrow the sliders again.
    FillControls();
    return true;
}

void CTextRoiProperties::FillControls()
{
    // With no text box at the front, the controls keep what the template gave them.
    if (m_edited.empty() || !m_edited.front()->IsTextBox())
        return;
    m_filling = true;
    const CAnnotationObject& first = *m_edited.front();
    SetDlgItemText(IDC_TEXT_ANNOTATION_TEXT, first.comment.isEmpty() ? Unnamed() : first.comment);
    // The size slider reads the thickness, the same property ApplyThickness writes when it moves.
    SetSlider(*this, IDC_TEXT_ANNOTATION_SIZE, 5, 72, static_cast<int>(first.GetThickness()));
    SetSlider(*this, IDC_TEXT_ANNOTATION_OPACITY, kMinOpacity, kMaxOpacity, first.GetOpacity());
    m_filling = false;
}

void CTextRoiProperties::OnControlChanged(int id)
{
    if (Filling())
        return;
    switch (id) {
    case IDC_TEXT_ANNOTATION_TEXT: {
        const QString text = EditText(*this, IDC_TEXT_ANNOTATION_TEXT);
        // The placeholder stands for an empty text and must not be stored as one.
        if (text != Unnamed())
            for (const auto& annotation : m_edited)
                if (annotation->IsTextBox())
                    annotation->comment = text;
        Changed();
        break;
    }
    case IDC_TEXT_ANNOTATION_SIZE:
        ApplyThickness(SliderValue(*this, IDC_TEXT_ANNOTATION_SIZE));
        break;
    case IDC_TEXT_ANNOTATION_OPACITY:
        ApplyOpacity(SliderValue(*this, IDC_TEXT_ANNOTATION_OPACITY));
        break;
    default:
        break;
    }
}

bool CTextRoiProperties::OnCommand(int id)
{
    if (id != IDC_TEXT_ANNOTATION_FONT)
        return CQVDialog::OnCommand(id);
    ChooseFont();
    // True marks the command as handled; other ids go to the base class.
    return true;
}

void CTextRoiProperties::ChooseFont()
{
    // The first annotation supplies the font the chooser opens with, so without a CMTextObject at
    // the front no chooser appears.
    auto* first = m_edited.empty() ? nullptr : dynamic_cast<CMTextObject*>(m_edited.front().get());
    if (!first)
        return;
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, FontOf(first->charFormat), this);
    if (!ok)
        return;
    // The chosen font goes to each CMTextObject in the set; other kinds are passed over.
    for (const auto& annotation : m_edited)
        if (auto* box = dynamic_cast<CMTextObject*>(annotation.get()))
            CopyFont(font, box->charFormat);
    // Reads the first annotation again, so the controls agree with it after the font change,
    // before the notice goes out.
    FillControls();
    Changed();
}

void RunAnnotationPropertiesDialog(const EditedAnnotations& edited, QWidget* parent, std::function<void()> changed)
{
    if (edited.empty())
        return;
    // The dialog lives on the stack for the length of DoModal, and its backups go with it.
    CRoiProperties dialog(edited, parent, std::move(changed));
    dialog.DoModal();
}

void RunTextPropertiesDialog(const EditedAnnotations& edited, QWidget* parent, std::function<void()> changed)
{
    // The text dialog, too, is not opened for an empty set.
    if (edited.empty())
        return;
    CTextRoiProperties dialog(edited, parent, std::move(changed));
    dialog.DoModal();
}
