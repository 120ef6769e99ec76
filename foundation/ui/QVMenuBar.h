#pragma once
// The main window's menu bar.

#include <QMenuBar>

class CQVMenuBar : public QMenuBar
{
    Q_OBJECT
public:
    explicit CQVMenuBar(QWidget* parent = nullptr) : QMenuBar(parent) {}
};
