#pragma once
// A document whose active view shows an object of the test's choosing, so a
// pane's lists can be driven without the main window.
#include "tests/document/DocumentTestSupport.h"
#include "tests/model/TestNodes.h"

#include "document/QuorvantisDoc.h"
#include "settings/SettingsManager.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>

#include <memory>

// A left click (press and release) on a point of a view's viewport, as the
// user makes it; a double click adds the double-click event.
inline void ClickAt(QAbstractScrollArea& view, const QPoint& at, bool doubleClick = false)
{
    std::vector<QEvent::Type> types{QEvent::MouseButtonPress, QEvent::MouseButtonRelease};
    if (doubleClick)
        types.push_back(QEvent::MouseButtonDblClick);
    for (QEvent::Type type : types) {
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
}

class PaneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings::GetSettingsManager().Load();
        document.SetFrame(&frame);
    }
    void TearDown() override { document.SetFrame(nullptr); }

    // A loaded object of a file, kept until the test ends.
    TestDicomObject* Open(const QString& path)
    {
        objects.push_back(std::make_unique<TestDicomObject>(path));
        EXPECT_TRUE(objects.back()->LoadFileFormat()) << path.toStdString();
        return objects.back().get();
    }
    void Show(CCollectionObject* object) { frame.cells.front()->shown = object; }

    CQuorvantisDoc document;
    CFakeFrame frame;
    std::vector<std::unique_ptr<TestDicomObject>> objects;
};
