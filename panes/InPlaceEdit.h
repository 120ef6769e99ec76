#pragma once
// The editor laid over one cell of a tags list. It lives while it has the
// focus: Enter, Escape or a click elsewhere end it, it then reports the
// final text once (no text after Escape) and deletes itself. Every edit the
// user makes is reported while typing.
#include <QLineEdit>

class CInPlaceEdit : public QLineEdit
{
    Q_OBJECT
public:
    // `list` is the list whose font the editor takes and whose client area
    // bounds its growth; the editor is a child of the list's viewport.
    CInPlaceEdit(QWidget* list, int item, int subItem, const QString& initialText, Qt::Alignment alignment,
                 const QRect& geometry);
    ~CInPlaceEdit() override;

    int Item() const { return m_item; }
    int SubItem() const { return m_subItem; }
    const QString& InitialText() const { return m_initialText; }
    bool Escaped() const { return m_escaped; }

Q_SIGNALS:
    // After every change the user makes to the text.
    void descriptionEditing(int item, int subItem, const QString& text);
    // Once, when editing ends; `escaped`: cancelled, the text is not taken.
    void finishEditing(int item, int subItem, const QString& text, bool escaped);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void OnTextEdited(const QString& text);
    void Finish();

    QWidget* m_list;
    int m_item;
    int m_subItem;
    QString m_initialText;
    bool m_escaped = false;
    bool m_finished = false;
};
