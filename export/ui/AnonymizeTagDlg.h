#pragma once
// "Anonymize tag": one rule of an anonymization template (group, element,
// new value, operation), or, in its attribute mode without an operation, one
// attribute of the lists the DICOM export and the picture conversion set on
// the files they create. Group and element are typed after a fixed "0x" as
// four hexadecimal places, or picked from the tag dictionary.
#include "foundation/ui/QVDialog.h"
#include "settings/TagKey.h"

#include <functional>
#include <optional>

class CAnonymizeTagDlg : public CQVDialog
{
    Q_OBJECT
public:
    // The tag dictionary in its picking mode: the chosen tag, or nothing.
    using TagPicker = std::function<std::optional<settings::TagKey>(QWidget* parent)>;

    CAnonymizeTagDlg(bool tagFixed, bool withOperation, const QString& title, QWidget* parent = nullptr);

    // Without a picker "From list ..." stays disabled.
    void SetTagPicker(TagPicker picker) { m_picker = std::move(picker); }

    // "0x" and up to four hexadecimal digits; after OK without placeholders.
    QString m_group = QStringLiteral("0x");
    QString m_element = QStringLiteral("0x");
    QString m_value;
    std::int32_t m_operation = 2; // Delete

    // The tag of the typed texts.
    settings::TagKey Tag() const;
    // "0x" and the four upper-case digits of a group or element.
    static QString HexText(std::uint16_t value);

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadControls();
    void WriteControls();
    void OnOperationChanged();
    void UpdateTagDescription();
    void OnFromList();

    bool m_tagFixed;
    bool m_withOperation;
    QString m_title;
    TagPicker m_picker;
    bool m_updating = false;
};
