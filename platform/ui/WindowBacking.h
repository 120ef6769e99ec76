#pragma once
// Qt keeps a server-side pixmap the size of each top-level window on X11 and
// asks for it when the window first paints. A server that draws in memory
// (Xvfb, Xvnc and the remote desktops without a GPU) clears a new pixmap's
// memory page by page when its allocator holds no free block that large:
// 20 to 30 ms for a full-screen window on this class of machine, and the
// window's first paint waits for it. A pixmap of the primary screen's size,
// made and freed ahead while this process builds its window, leaves such a
// block with the server's allocator, and the window's own pixmap takes it at
// once (0.5 ms).
//
// Sends two requests without waiting for any answer; nothing on other
// platforms (Wayland, offscreen) or without a screen. UI thread, after the
// application object exists.
void WarmUpWindowBacking();
