#pragma once
// "Export to image": the options of the export to picture files, kept in
// the ExportImage settings section.
#include "export/ui/ExportDialogBase.h"

class CExportToImagesDlg : public CQVBaseExportDialog
{
    Q_OBJECT
public:
    CExportToImagesDlg(const ContainerAndObject& source, QWidget* parent = nullptr);

    int m_exportFrame = 1;
    int m_createSubFolder = 0;
    int m_imageFormat = 3; // 1..6, the image-format table's ids
    int m_sizeKind = 0;    // 0 original, 1 as on screen, 2 other
    unsigned m_customWidth = 0;
    unsigned m_customHeight = 0;
    int m_annotations = 1;
    int m_overlay = 0;
    unsigned m_quality = 75;
    QString m_prefix;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    void CollectExtraControls(std::vector<QWidget*>& controls) override;
    QString GetDialogName() const override { return QStringLiteral("ExportToImagesDlg"); }
    void OnExpandedChanged() override;

private:
    void ReadControls();
    void WriteControls();
    void OnSourceChanged();
    void UpdateCustomSizeEnabling();
    void UpdateJpegEnabling();
    // "As on screen" and its label: scopes 0 and 1 with an active view.
    void UpdateScreenEnabling();

    bool m_hasView = false;
    bool m_updating = false;
};
