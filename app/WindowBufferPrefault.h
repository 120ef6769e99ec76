#pragma once
// Maps in the pages of a shown top-level window's pixel buffer on a helper
// thread, so that the window's first paint does not take a page fault per
// 4 KiB on the user-interface thread. UI thread only.
#include <QObject>
#include <QPointer>

#include <thread>

class QWidget;
class QWindow;

class CWindowBufferPrefault : public QObject
{
public:
    // Not a child of the window: its owner destroys it before the window's
    // own destructor frees the buffer.
    explicit CWindowBufferPrefault(QWidget* window);
    ~CWindowBufferPrefault() override;

    // Makes the buffer at the window's size and starts the helper, once per
    // object. False when the window is not shown or has no image buffer.
    bool Start();
    // Whether the helper may still be reading the buffer.
    bool Running() const { return m_thread.joinable(); }
    // Waits for the helper; the buffer may change from then on.
    void Finish();

protected:
    // Every event after which Qt may resize or free the buffer (the window's
    // paints, resizes, hiding, closing, a new native window) waits for the
    // helper first.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window = nullptr;
    QPointer<QWindow> m_handle;
    std::thread m_thread;
    bool m_started = false;
};
