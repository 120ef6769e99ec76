#include "app/WindowBufferPrefault.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::function<void(QWidget&)> act;
};

} // namespace

// The helper reads the window's pixel buffer while the UI thread goes on.
// Anything after which Qt may resize or free that buffer waits for the helper
// first; other events do not.
TEST(WindowBufferPrefault, WhatMayReplaceTheBufferWaitsForTheHelper)
{
    const std::vector<Case> cases = {
        {"resize", [](QWidget& w) { w.resize(900, 700); }},
        {"update request",
         [](QWidget& w) {
             QEvent request(QEvent::UpdateRequest);
             QCoreApplication::sendEvent(&w, &request);
         }},
        {"repaint", [](QWidget& w) { w.repaint(); }},
        {"expose",
         [](QWidget& w) {
             QExposeEvent expose(QRegion(0, 0, 10, 10));
             QCoreApplication::sendEvent(w.windowHandle(), &expose);
         }},
        {"hide", [](QWidget& w) { w.hide(); }},
        {"close", [](QWidget& w) { w.close(); }},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(640, 480);
        window.show();
        QCoreApplication::processEvents();
        CWindowBufferPrefault prefault(&window);
        ASSERT_TRUE(prefault.Start()) << c.name;
        EXPECT_FALSE(prefault.Start()) << "once only";
        QEvent unrelated(QEvent::ToolTipChange);
        QCoreApplication::sendEvent(&window, &unrelated);
        // Joined only by the filter or the destructor, so this holds even
        // when the helper has long finished.
        EXPECT_TRUE(prefault.Running()) << c.name;
        c.act(window);
        EXPECT_FALSE(prefault.Running()) << c.name;
    }

    QWidget hidden;
    CWindowBufferPrefault none(&hidden);
    EXPECT_FALSE(none.Start());
    EXPECT_FALSE(none.Running());
}
