#pragma once
// A resizable dialog with a panel of extra settings behind a toggle button
// (control 1418). The template is laid out expanded, with the panel below
// the OK / Cancel / toggle row; collapsed, the dialog ends just below that
// row. Whether the user left it expanded is kept per dialog in the profile
// ("<name>_Expanded", 1 = open expanded), written at every toggle.

#include "foundation/ui/QVResizeDialog.h"

#include <QPointer>

#include <vector>

class CQVExpandableDialog : public CQVResizeDialog
{
    Q_OBJECT
public:
    explicit CQVExpandableDialog(int templateId, QWidget* parent = nullptr);
    ~CQVExpandableDialog() override;

    bool IsExpanded() const { return expanded; }
    QString GetExpandedKey() const;
    // Toggles between collapsed and expanded (the toggle button's command).
    void OnMoreSettings();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;

    // Appends the controls of the extra panel.
    virtual void CollectExtraControls(std::vector<QWidget*>& controls) = 0;
    // Names the dialog in the profile.
    virtual QString GetDialogName() const = 0;
    virtual void GetToggleTexts(QString& collapsedText, QString& expandedText) const;
    virtual void OnExpandedChanged();

    void MoveControls(int dy);
    void showEvent(QShowEvent* event) override;

private:
    // Moves the dialog back onto its screen where it grew past an edge (the
    // panel opens downward).
    void KeepOnScreen();

    bool expanded = true;
    bool m_expandable = false;
    int collapsedWidth = 0;
    int collapsedHeight = 0;
    std::vector<QPointer<QWidget>> extraControls;
    int panelShift = 0;
};
