#pragma once
// A toolbar edit box whose edits are mirrored to the copies of the same
// command in the same top-level window and sent as the command.

#include <QLineEdit>
#include <QPointer>
#include <QWidgetAction>

class CQVToolbarEditBoxButton : public QWidgetAction
{
    Q_OBJECT
public:
    CQVToolbarEditBoxButton(int commandId, int imageIndex, int width, QObject* parent = nullptr);
    ~CQVToolbarEditBoxButton() override;

    int CommandId() const { return m_commandId; }
    QLineEdit* Edit() const { return m_edit; }
    QString GetContents() const;
    // Sets the text without sending the command.
    void SetContents(const QString& text);
    // Sets the text of every copy of `commandId` in `window`.
    static void SetContentsIn(int commandId, const QWidget* window, const QString& text);
    static QList<CQVToolbarEditBoxButton*> CopiesIn(int commandId, const QWidget* window);
    CQVToolbarEditBoxButton* Clone(QObject* parent = nullptr) const;

private:
    void OnEdited(const QString& text);

    int m_commandId;
    int m_imageIndex;
    QPointer<QLineEdit> m_edit;
};
