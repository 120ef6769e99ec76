#pragma once
// One page of the Options dialog: a template of resources/ built into a
// widget the first time the page is selected, with the life cycle the
// dialog drives. OnInitDialog runs once, when the controls exist; OnKillActive
// checks the controls before another page, Apply or OK is taken (false keeps
// the page); OnOK writes the page's settings at Apply and OK; OnCancel runs at
// Cancel. A page marks itself modified on every change the user makes, which
// enables the dialog's Apply button.

#include "platform/ui/DialogBuilder.h"

#include <QString>
#include <QWidget>

class COptionPage : public QWidget
{
    Q_OBJECT
public:
    explicit COptionPage(int templateId, QWidget* parent = nullptr);
    ~COptionPage() override;

    int TemplateId() const { return m_templateId; }
    // The template's caption: the page's name in the dialog's tree.
    QString Caption() const { return m_caption; }

    // Builds the controls and runs OnInitDialog, once; later calls do
    // nothing. Pages are created when first selected, so a page never shown
    // has no controls and writes nothing.
    void Create();
    bool IsCreated() const { return m_created; }

    // Answers false, with the offending control focused and the user told,
    // when a value on the page does not read; the page then stays selected.
    virtual bool OnKillActive();
    // Writes the page's values (Apply and OK; only for a created page).
    virtual void OnOK();
    // Cancel or the close box; nothing to undo by default.
    virtual void OnCancel();

    void SetModified(bool modified = true);
    bool IsModified() const { return m_modified; }

    QWidget* GetDlgItem(int id) const { return DialogBuilder::FindControl(this, id); }
    template <class T> T* Item(int id) const { return DialogBuilder::Find<T>(this, id); }
    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;
    bool IsDlgButtonChecked(int id) const;
    void CheckDlgButton(int id, bool checked);
    void EnableDlgItem(int id, bool enable);

Q_SIGNALS:
    void modifiedChanged(bool modified);

protected:
    virtual bool OnInitDialog();
    // A click of a button of the page (check boxes and radios too); answers
    // true when handled.
    virtual bool OnCommand(int id);
    // A change of an edit's text, a combo's or list's selection, a slider.
    virtual void OnControlChanged(int id);

private:
    int m_templateId;
    QString m_caption;
    bool m_created = false;
    bool m_modified = false;
};
