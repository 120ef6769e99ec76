#pragma once
// The painter of one drawing operation (private to the drawing layer's
// sources).
#include "graphics/PainterGraphicsImpl.h"

#include <QPainter>

// One painter for one operation: over the back buffer or the direct device a
// painter of its own, over the caller's painter a saved state.
class CPainterGraphicsImpl::Surface
{
public:
    Surface(const CPainterGraphicsImpl& g, bool smooth)
    {
        if (g.m_painter) {
            m_painter = g.m_painter;
            if (!m_painter->isActive()) {
                m_painter = nullptr;
                return;
            }
            m_painter->save();
            m_saved = true;
        } else {
            QPaintDevice* device = g.m_direct ? g.m_device : g.m_bitmap.get();
            if (!device || !m_own.begin(device))
                return;
            m_painter = &m_own;
        }
        m_painter->setRenderHint(QPainter::Antialiasing, smooth);
        m_painter->setRenderHint(QPainter::TextAntialiasing, true);
        m_painter->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    }
    ~Surface()
    {
        if (m_saved)
            m_painter->restore();
        else if (m_own.isActive())
            m_own.end();
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    explicit operator bool() const { return m_painter != nullptr; }
    QPainter& operator*() const { return *m_painter; }
    QPainter* operator->() const { return m_painter; }

private:
    QPainter m_own;
    QPainter* m_painter = nullptr;
    bool m_saved = false;
};
