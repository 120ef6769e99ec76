#pragma once
// A toolbar item that shows only its text, as a label: it never looks
// pressed, checked, disabled or hot, and does nothing when clicked.

#include <QLabel>
#include <QWidgetAction>

class CToolbarLabelItem : public QWidgetAction
{
    Q_OBJECT
public:
    CToolbarLabelItem(int commandId, const QString& text, QObject* parent = nullptr);
    int CommandId() const { return m_commandId; }
    QLabel* Label() const;

private:
    int m_commandId;
};
