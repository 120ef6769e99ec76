#pragma once
// The "DICOM Tags" pane of a main window: the current object's patient
// information, all its tags and the favourite tags on three tabs, one search
// box that filters the tab in front, and a button that clears it. Hints only
// mark the pane stale; the idle pass refreshes the tab in front, so many
// hints between two passes cost one refill.
#include "document/Observer.h"

#include <QWidget>

class CDicomTagsListCtrl;
class CFavoriteTagsListCtrl;
class CPatientListCtrl;
class CQuorvantisDoc;
class QLineEdit;
class QTabWidget;
class QToolButton;

class CDicomTagsPane : public QWidget, public CObserver
{
    Q_OBJECT
public:
    // Control ids of the pane's children.
    enum : int {
        IdTabs = 1,
        IdPatientList = 1,
        IdAllTagsList = 2,
        IdFavoriteList = 3,
        IdSearch = 4,
        IdStopSearch = 5,
        IdEditor = 6
    };

    // Attaches itself to the document as an observer; the tab in front is
    // the one the user last chose.
    explicit CDicomTagsPane(CQuorvantisDoc* document, QWidget* parent = nullptr);
    ~CDicomTagsPane() override;

    void Update(IObserver* sender, unsigned hint, void* data) override;
    // Refills the tab in front for the current object (its kept selection is
    // forgotten: it belonged to the object shown before).
    void RefreshActiveList();
    // FillList with the search text, for one of the three lists only.
    void FillTabList(QWidget* window);

    bool NeedsRefresh() const { return m_needsRefresh; }
    int RefreshCount() const { return m_refreshCount; }
    QTabWidget* Tabs() const { return m_tabs; }
    QLineEdit* SearchEdit() const { return m_search; }
    CPatientListCtrl* PatientList() const { return m_patientList; }
    CDicomTagsListCtrl* AllTagsList() const { return m_allTagsList; }
    CFavoriteTagsListCtrl* FavoriteTagsList() const { return m_favoriteList; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnTabChanged(int index);
    void OnIdle();
    void UpdateButtons();

    CQuorvantisDoc* m_document;
    QLineEdit* m_search = nullptr;
    QToolButton* m_stopSearch = nullptr;
    QToolButton* m_editor = nullptr;
    QTabWidget* m_tabs = nullptr;
    CPatientListCtrl* m_patientList = nullptr;
    CDicomTagsListCtrl* m_allTagsList = nullptr;
    CFavoriteTagsListCtrl* m_favoriteList = nullptr;
    bool m_created = false;
    bool m_needsRefresh = false;
    int m_refreshCount = 0;
    int m_idleCookie = 0;
};
