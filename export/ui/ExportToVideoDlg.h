#pragma once
// "Export to video": the options of the export to MP4, WMV or AVI files,
// kept in the ExportVideo settings section. Formats and codecs whose
// encoder this machine lacks are not offered.
#include "export/ui/ExportDialogBase.h"

#include <optional>

// Which video encoders the machine has.
struct VideoEncoderSupport {
    bool wmv = false;
    bool h264Software = false;
    bool h264Hardware = false;
    bool hevcSoftware = false;
    bool hevcHardware = false;

    static VideoEncoderSupport Probe();
    bool AnyMp4() const { return h264Software || h264Hardware || hevcSoftware || hevcHardware; }
};

class CExportToVideoDlg : public CQVBaseExportDialog
{
    Q_OBJECT
public:
    CExportToVideoDlg(const ContainerAndObject& source, QWidget* parent = nullptr);

    // Replaces the probe of the machine's encoders (before DoModal).
    void SetEncoderSupport(const VideoEncoderSupport& support) { m_encoders = support; }

    int m_exportFrame = 1;
    int m_separateFiles = 0;
    int m_separateLevel = 1; // 0 image, 1 series, 2 study, 3 patient
    int m_videoFormat = 2;   // 0 MP4, 1 WMV, 2 AVI
    int m_codec = 0;         // 0 H.264, 1 H.265
    unsigned m_quality = 100;
    int m_noCompression = 0;
    int m_sizeKind = 0;
    unsigned m_customWidth = 0;
    unsigned m_customHeight = 0;
    int m_annotations = 1;
    int m_overlay = 0;
    int m_rateKind = 0; // 0 the images' own rate, 1 custom
    unsigned m_customFps = 10;
    QString m_prefix;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    void CollectExtraControls(std::vector<QWidget*>& controls) override;
    QString GetDialogName() const override { return QStringLiteral("ExportToVideoDlg"); }
    void OnExpandedChanged() override;

private:
    void ReadControls();
    void WriteControls();
    void OnSourceChanged();
    void FillSeparateFilesCombo();
    void UpdateSeparateEnabling();
    void UpdateFormatControls();
    void UpdateCustomSizeEnabling();
    void UpdateScreenEnabling();

    std::optional<VideoEncoderSupport> m_encoders;
    bool m_hasView = false;
    bool m_updating = false;
};
