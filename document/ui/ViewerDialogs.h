#pragma once
// The small modal dialogs of the viewer's commands: the real length of a
// calibration line, a named window preset, a zoom percentage, a new image
// size, the iteration count of a morphological filter and a window centre
// and width. The opener fills the public values before DoModal and reads
// them back after IDOK; the dialogs change no settings. UI thread.
#include "foundation/ui/QVDialog.h"
#include "tools/AnnotationHost.h"

class CCalibrationDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CCalibrationDlg(QWidget* parent = nullptr);

    // In: the line's length in millimetres. Out (IDOK): the entered length
    // in the chosen unit (0 mm, 1 cm, 2 in), or the reset flag.
    float length = 0.0f;
    int unit = 0;
    bool reset = false;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
};

// What the calibration tool and command ask: the dialog over the active
// window. Installed at start-up.
class CCalibrationDialogPrompt final : public ICalibrationPrompt
{
public:
    int Ask(CalibrationRequest& request) override;
};

class CCustomWindowLevelPresetDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CCustomWindowLevelPresetDlg(QWidget* parent = nullptr);

    QString name;
    int centre = 0;
    int width = 1;
    // Changing an existing preset: its own name is not a duplicate.
    bool editMode = false;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
};

class CCustomZoomDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CCustomZoomDlg(QWidget* parent = nullptr);

    // Percentages: the zoom to start with and the zoom that fits the image
    // to the view; fit: the view is (out: is to be) in fit-to-window mode.
    int percent = 100;
    int fitPercent = 100;
    bool fit = false;

    static constexpr int kMinimumPercent = 10;
    static constexpr int kMaximumPercent = 400;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;

private:
    void OnPercentTextChanged(const QString& text);
    void CheckZoomRadio(int id);
};

class CImageSizeDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CImageSizeDlg(QWidget* parent = nullptr);

    // Sides in the unit (0 percent of the initial size, 1 pixels).
    int width = 0;
    int height = 0;
    int initialWidth = 0;
    int initialHeight = 0;
    bool keepProportions = true;
    int unit = 1;

    // The largest side a resize may give, in pixels (the export limit).
    static constexpr int kMaximumSide = 10000;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;

private:
    // Reads what reads of the controls (no messages while typing).
    void ReadControls();
    void ShowValues();
    void OnUnitChanged();
    // Height from width (or width from height) at the initial proportions.
    int Proportional(int side, bool fromWidth) const;
    // Checks one side after conversion to pixels; tells the user when it is
    // out of range.
    bool CheckSide(int id, int value, int initial);

    bool m_showing = false;
};

class CIterationDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CIterationDlg(QWidget* parent = nullptr);

    int iterations = 1;
    QString caption;

    static constexpr int kMaximumIterations = 100;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
};

class CWindowingDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CWindowingDlg(QWidget* parent = nullptr);

    int centre = 0;
    int width = 1;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
};
