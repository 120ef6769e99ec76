#pragma once
// The status bar of a main window: what the active image view reports about
// its image (plane, image size, calibration, zoom with a slider), an optional
// notice, and, while a background job runs, its title, a progress bar and
// the time left. During print preview one page pane takes the place of all.
//
// Elements are found by their command id (Element). UI thread only.
#include "resources/ResourceIds.h"

#include <QBasicTimer>
#include <QStatusBar>
#include <QString>

class QLabel;
class QProgressBar;
class QSlider;

class CQVStatusBar : public QStatusBar
{
    Q_OBJECT
public:
    static constexpr int kMarqueeTimerMs = 100;
    // Progress bar: half the room the other panes leave, at most this wide
    // and at least kMinProgressWidth; where the room is short the panes give
    // way to it.
    static constexpr int kMaxProgressWidth = 500;
    static constexpr int kMinProgressWidth = 60;
    // Ids of the elements that have no command of their own.
    static constexpr int kNoticePane = ID_STATUS_NOTICE;
    static constexpr int kJobPane = ID_STATUS_JOB;
    static constexpr int kProgressBar = ID_STATUS_PROGRESS;
    static constexpr int kRemainingTimePane = ID_STATUS_REMAINING_TIME;
    static constexpr int kSparePane = ID_STATUS_SPARE;
    static constexpr int kPagePane = IDS_PREVIEW_PAGE_PANE;

    explicit CQVStatusBar(QWidget* parent = nullptr);

    // Builds the normal panes (the notice pane only when the application
    // settings ask for it in the status bar).
    void InitPanes();
    // Removes every element; with preview adds the page pane, else InitPanes.
    void SetPrintPreviewMode(bool preview);

    // The element with that id (a pane, the progress bar, the zoom slider),
    // or null.
    QWidget* Element(int id) const;
    QString PaneText(int id) const;
    void SetPaneText(int id, const QString& text);
    QSlider* ZoomSlider() const;
    QProgressBar* ProgressBar() const;

    // Adds the job's elements when they are missing, at any width of the bar,
    // then sets range and position; position -1 counts as 0.
    void ShowProgress(int total, int position, bool infinite, const QString& title);
    // Removes the job's elements; answers whether there were any.
    bool RemoveProgress();
    // Refreshes the elements for a job already shown.
    void RefreshProgress(int total, int position, const QString& title, qint64 elapsedMs);
    void UpdateRemainingTime(qint64 elapsedMs);
    void UpdateProgressText();
    bool IsMarqueeRunning() const { return m_marquee.isActive(); }
    const QString& JobTitle() const { return m_strJobTitle; }

    // The room the elements leave over at the widths they ask for (pixels;
    // negative when they ask for more than the bar has).
    int FreeWidth() const;

Q_SIGNALS:
    // Taskbar progress of the window: state 0 none, 1 indeterminate, 2 normal.
    void progressStateChanged(int state);
    void progressValueChanged(int position, int maximum);

protected:
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Hides the normal elements again while a status tip is shown (the
    // window's idle pass calls it too).
    void HideUnderMessage();

private:
    // Takes an element out of the bar and deletes it.
    void RemoveElement(QWidget* element);
    QLabel* AddPane(int id, const QString& text, const QString& widthTemplate, Qt::Alignment alignment, bool permanent,
                    int index = -1);
    void RemoveAllElements();
    void StartMarquee();
    void StopMarquee();

    QBasicTimer m_marquee;
    QString m_strJobTitle;
};
