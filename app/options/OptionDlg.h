#pragma once
// The modal "Options" dialog: a tree of page captions beside the selected
// page, OK, Cancel and Apply, and "Reset", which puts back the factory
// settings. Pages are built when first selected; OK and Apply let every page
// built in this run write its settings; Cancel writes nothing.
#include <QDialog>

#include <vector>

class COptionPage;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

class COptionDlg : public QDialog
{
    Q_OBJECT
public:
    // The button ids of the sheet besides OK (1) and Cancel (2).
    static constexpr int kApplyButtonId = 12321;

    // `firstPage` is a position of OptionPageIndex; one the dialog does not
    // hold shows the first page.
    COptionDlg(QWidget* parent, int firstPage);
    ~COptionDlg() override;

    // Runs the dialog; answers 1 (IDOK) after OK, 2 (IDCANCEL) after Cancel,
    // the close box or Reset.
    int DoModal();

    // The page of a position; null when the dialog has none there (the
    // DICOM nodes page before its module registered it).
    COptionPage* GetPage(int index) const;
    int GetActiveIndex() const { return m_active; }
    // Leaves the current page (its check may refuse) and shows `index`.
    bool SetActivePage(int index);
    QTreeWidget* GetPageTree() const { return m_tree; }
    QPushButton* GetButton(int id) const;

    // Apply: the shown page's check, then every built page writes. False
    // when the check refused.
    bool Apply();
    // "Reset": asks, and on "&Yes" restores the factory settings and closes
    // as Cancel does.
    void OnReset();

protected:
    void accept() override;
    void reject() override;

private:
    void AddPage(int index, COptionPage* page);
    void UpdateApplyButton();
    void PlaceResetButton();
    void showEvent(QShowEvent* event) override;

    std::vector<COptionPage*> m_pages; // by position; null where absent
    QTreeWidget* m_tree = nullptr;
    QLabel* m_caption = nullptr;
    QStackedWidget* m_stack = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_reset = nullptr;
    int m_active = -1;
    bool m_selecting = false;
};

// Installs the opener other modules reach through OpenOptionsDialog.
void InstallOptionsDialogOpener();
