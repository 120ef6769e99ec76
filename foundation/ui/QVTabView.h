#pragma once
// The client area of every main window: tab 0 "Image" holds the image area
// (one view, a structured-report view or a grid of views), tab 1 "Local
// database" the database view. Tabs sit at the bottom.

#include <QPointer>
#include <QTabWidget>

class CQVTabView : public QTabWidget
{
    Q_OBJECT
public:
    // startupView 3 ("databaseView") opens on the database tab.
    CQVTabView(QWidget* imageView, QWidget* databaseView, int startupView, QWidget* parent = nullptr);

    // Replaces the window of tab 0 (the old one is not deleted) and shows it;
    // nothing when it already is tab 0's window.
    void SetImageView(QWidget* window);
    QWidget* ImageView() const { return widget(0); }

Q_SIGNALS:
    // The view that becomes active with a tab: pane (0, 0) of a grid, else
    // the tab's window; null for no tab.
    void activeViewChanged(QWidget* view);

private:
    void OnCurrentChanged(int index);
};
