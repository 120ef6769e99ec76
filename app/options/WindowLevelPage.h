#pragma once
// Options page "Window Level/Width": the window new images start with (the
// file's, full range, or one custom centre and width) and the named presets
// of the windowing toolbar.
#include "platform/ui/OptionPage.h"

class QStandardItemModel;

class CWindowLevelPage : public COptionPage
{
    Q_OBJECT
public:
    CWindowLevelPage();
    void OnOK() override;

    // Preset rows as the list holds them (tests, and the dialogs that fill
    // it): name, level and width cells.
    void AppendRow(const QString& name, const QString& level, const QString& width);
    int RowCount() const;
    int SelectedRow() const;
    void SelectRow(int row);
    // The button handlers; Add and Change run the preset dialog.
    void OnAdd();
    void OnChange();
    void OnDelete();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;

private:
    void EnableDependentControls();
    void SetRow(int row, const QString& name, int level, int width);

    QStandardItemModel* m_model = nullptr;
};
