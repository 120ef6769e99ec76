#include "platform/ui/WindowBacking.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdint>

#if QV_HAVE_XCB
#include <xcb/xcb.h>
#endif

void WarmUpWindowBacking()
{
#if QV_HAVE_XCB
    auto* guiApp = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!guiApp)
        return;
    auto* x11 = guiApp->nativeInterface<QNativeInterface::QX11Application>();
    const QScreen* screen = QGuiApplication::primaryScreen();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || !screen)
        return;
    // Device pixels: a maximized window's backing is at most this large.
    const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
    const auto side = [](int value) { return std::uint16_t(std::clamp(value, 1, 32767)); };
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!root)
        return;
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    // Checked and discarded: a server that refuses the size (BadAlloc) sends
    // its error nowhere instead of to Qt's error log.
    xcb_discard_reply(connection, xcb_create_pixmap_checked(connection, root->root_depth, pixmap, root->root,
                                                            side(pixels.width()), side(pixels.height()))
                                      .sequence);
    xcb_discard_reply(connection, xcb_free_pixmap_checked(connection, pixmap).sequence);
    xcb_flush(connection);
#endif
}
