#pragma once
// A toolbar combo box. Every main window has its own copy of each toolbar;
// a selection the user makes is mirrored to the copies of the same command
// in the same top-level window only, never to other windows, and is then
// sent as the command to that window.

#include <QComboBox>
#include <QPointer>
#include <QVariant>
#include <QWidgetAction>

class CQVToolbarComboBoxButton : public QWidgetAction
{
    Q_OBJECT
public:
    // editable: the combo has an edit part; width 0: the style's default.
    CQVToolbarComboBoxButton(int commandId, int imageIndex, bool editable, int width, QObject* parent = nullptr);
    ~CQVToolbarComboBoxButton() override;

    int CommandId() const { return m_commandId; }
    QComboBox* Combo() const { return m_combo; }

    void RemoveAllItems();
    int AddItem(const QString& text, const QVariant& data = QVariant());
    // notify: send the command as if the user had chosen the item.
    void SelectItem(int index, bool notify = true);
    QVariant GetItemData(int index) const;
    int GetCurSel() const;
    QString GetText() const;
    void SetText(const QString& text);

    // A copy for another toolbar: items, selection and text.
    virtual CQVToolbarComboBoxButton* Clone(QObject* parent = nullptr) const;
    // The copies of `commandId` whose widgets lie in `window`.
    static QList<CQVToolbarComboBoxButton*> CopiesIn(int commandId, const QWidget* window);

    // Whether the combo's list is open.
    bool IsListOpen() const;
    // Whether the user is choosing here: the list is open, or a choice of
    // this command in this window is being sent. The router asks for the
    // command's state before running it; an update handler that puts the
    // stored selection back must leave the combo alone until the command
    // has read the new one.
    bool UserIsChoosing() const;

protected:
    // The user accepted a selection: mirror it and send the command.
    virtual void OnSelectionAccepted(int index);
    void CopyFrom(const CQVToolbarComboBoxButton& other);

    int m_commandId;
    int m_imageIndex;
    QPointer<QComboBox> m_combo;
};
