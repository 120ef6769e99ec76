#pragma once
// The base of the view tests over generated slice series: a document that
// opened a folder, its objects by file name, and a test window of views.
#include "tests/document/ViewTestHost.h"

#include "document/QuorvantisDoc.h"

#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <memory>

class CCollectionObject;
class CQuorvantisView;

class SliceSeriesViews : public ::testing::Test
{
protected:
    // Default settings, the pick tool, the reformatting factory; the folder
    // opened and every object filed under its file name without extension.
    void OpenFolder(const QString& folder, std::uint64_t objectCount);
    void TearDown() override;
    static void ResetSettings();

    // A new rows x columns window of views, shown.
    void MakeHost(int rows, int columns);
    CQuorvantisView& View(int i) { return *host->View(i); }
    CCollectionObject* Object(const QString& name) { return objects.at(name); }
    // Shows the object without synchronising and waits for its pixels.
    void Show(int view, const QString& name);
    // The file name (without extension) a view shows; empty for none.
    QString Shown(int view);
    // With QV_VIEW_SHOTS set, the host window's picture goes there (for
    // looking at what a test drew).
    void Shot(const char* name);

    CQuorvantisDoc document;
    std::unique_ptr<CViewTestHost> host;
    std::map<QString, CCollectionObject*> objects;
};
