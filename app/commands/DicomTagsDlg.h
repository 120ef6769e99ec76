#pragma once
// "DICOM Tags": every attribute of the object the document showed when the
// dialog opened, with a search, a text export and an editing mode that
// writes changes into the files of the image, its series, study or patient.
// After a write every open window reloads what it has opened. UI thread.
//
// The object is the one the dialog opened on, not whatever the active view
// shows at the moment of a click: a cine run moves the current object under
// the modal dialog, and edits read from one file must not land in another.
#include "foundation/ui/QVResizeDialog.h"

#include <QString>

#include <functional>
#include <memory>

class CDicomObject;
class CDicomTagsListCtrl;
class CQuorvantisDoc;
class QCloseEvent;
class QMenu;

class CDicomTagsDlg : public CQVResizeDialog
{
    Q_OBJECT
public:
    CDicomTagsDlg(CQuorvantisDoc* document, bool startEditing, QWidget* parent = nullptr);
    ~CDicomTagsDlg() override;

    CDicomTagsListCtrl* List() const { return m_list; }
    QMenu* ExportMenu() const { return m_exportMenu; }
    bool IsEditing() const;

    // Asks for the export folder (the saving folder picker unless replaced).
    std::function<bool(QString& folder)> pickFolder;
    // Every open window reloads what it has opened (the application's hook
    // unless replaced); the path is the file to show again.
    std::function<void(const QString& path, const QStringList& rewritten)> reloadAll;

    // The two exports of the "&Export" menu: answers whether a file was written.
    bool Export(bool csv);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void OnEdit();
    void OnAdd();
    void OnApply();
    void OnCloseButton();
    void ApplyEditingState();
    bool HasPendingEdits() const;
    // The object the dialog opened on while the document still holds it; else
    // null (it was closed or reloaded away).
    std::shared_ptr<CDicomObject> OpenedObject() const;

    CQuorvantisDoc* m_document;
    bool m_startEditing;
    std::weak_ptr<CDicomObject> m_object;
    CDicomTagsListCtrl* m_list = nullptr;
    QMenu* m_exportMenu = nullptr;
    QString m_searchText;
};
