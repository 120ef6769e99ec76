#pragma once
// A dialog built from a template of resources/ with the life cycle the
// program's dialogs expect: OnInitDialog once before it shows, OnOK for
// button 1, OnCancel for button 2, Esc and the close box, OnCommand for every
// other button click, and a result code from EndDialog.

#include "platform/ui/DialogBuilder.h"

#include <QDialog>

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class CTemplateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CTemplateDialog(int templateId, QWidget* parent = nullptr);
    ~CTemplateDialog() override;

    int TemplateId() const { return m_templateId; }
    // False when the template was missing (the dialog then has no controls).
    bool HasTemplate() const { return m_hasTemplate; }
    // Whether the template gives the dialog a sizing border; dialogs
    // without one keep the size they are given.
    bool IsResizable() const { return m_resizable; }
    // Sets the client size; for a dialog without sizing border this is
    // its new fixed size.
    void SetClientSize(const QSize& size);

    // Runs OnInitDialog (once) and the modal loop; answers the code given to
    // EndDialog (IDCANCEL when the window was destroyed otherwise).
    int DoModal();
    // Modeless: runs OnInitDialog (once) and shows the dialog.
    void Create();
    void EndDialog(int result);
    bool IsInitialised() const { return m_initialised; }

    QWidget* GetDlgItem(int id) const { return DialogBuilder::FindControl(this, id); }
    template <class T> T* Item(int id) const { return DialogBuilder::Find<T>(this, id); }

    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;
    bool IsDlgButtonChecked(int id) const;
    void CheckDlgButton(int id, bool checked);
    void EnableDlgItem(int id, bool enable);
    void ShowDlgItem(int id, bool show);

protected:
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    // A click of a button other than 1 and 2 (check boxes and radios too).
    // Answers true when handled.
    virtual bool OnCommand(int id);
    // A change of an edit's text, a combo's or list's selection, a slider.
    virtual void OnControlChanged(int id);

    void accept() override; // Enter on the default button 1
    void reject() override; // Esc, close box

private:
    void ConnectControls();
    void RunInitDialog();

    int m_templateId;
    bool m_hasTemplate = false;
    bool m_resizable = false;
    bool m_initialised = false;
    bool m_ended = false;
    int m_endResult = IDCANCEL;
};
