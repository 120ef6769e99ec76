#pragma once
// The window shown while the program starts: the product picture with a
// status line and the version. It cannot be moved, sized or closed by the
// user; the start-up code destroys it once the first main window shows.
#include <QImage>
#include <QString>
#include <QWidget>

class CSimpleSplashWnd : public QWidget
{
    Q_OBJECT
public:
    // Builds and shows the window centred on the primary screen's work area.
    // Without the picture resource there is no window (IsCreated false).
    CSimpleSplashWnd();
    ~CSimpleSplashWnd() override;

    bool IsCreated() const { return !m_size.isEmpty(); }
    // Null counts as empty; an unchanged text repaints nothing.
    void SetStatusText(const QString& text);
    const QString& StatusText() const { return m_strStatus; }
    void SetVersionText(const QString& text);
    // Whether a logo picture was found in the program's data folder.
    bool HasLogo() const { return !m_logo.isNull(); }
    // Starts decoding the picture on a thread, once per process; the window
    // takes it at its first paint. On the user-interface thread, once the
    // application object is made.
    static void DecodePictureAhead();
    // Top-left corner for a picture of `size` on `workArea`.
    static QPoint Position(const QRect& workArea, const QSize& size);
    // Counts the repaints asked for (tests).
    int RepaintCount() const { return m_repaints; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QImage m_bitmap; // taken at the first paint
    QSize m_size;    // the picture's, also the window's
    QImage m_logo;
    QString m_strStatus;
    QString m_strVersion;
    int m_repaints = 0;
};
