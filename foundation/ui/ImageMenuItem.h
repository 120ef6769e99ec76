#pragma once
// A menu item that shows a picture of the resources (a colour bar) beside its
// caption, 366 x 40 pixels.

#include <QWidgetAction>

class CImageMenuItem : public QWidgetAction
{
    Q_OBJECT
public:
    CImageMenuItem(int commandId, const QString& text, int imageId, QObject* parent = nullptr);

    int CommandId() const { return m_commandId; }
    int ImageId() const { return imageId; }
    static QSize ItemSize() { return {366, 40}; }
    CImageMenuItem* Clone(QObject* parent = nullptr) const;

protected:
    QWidget* createWidget(QWidget* parent) override;

private:
    int m_commandId;
    int imageId;
};
