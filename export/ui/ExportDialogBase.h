#pragma once
// The shared part of the export option dialogs: the source (a container and
// the node the command was given for), the choice of scope with the counts
// of what it covers, the destination folder with its browse button and its
// checks, the "open the file manager afterwards" box (stored at the click)
// and the size labels. Each dialog reads its settings section when it opens
// and writes it back when the user confirms; the caller then runs the export
// with that section and the destination folder.
#include "foundation/ui/QVExpandableDialog.h"
#include "model/ContainerLookup.h"

#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class CImageObject;

// The active image view as the dialogs show it.
struct ExportDialogView {
    QSize clientSize;         // pixels
    double frameTimeMs = 0.0; // of the image it shows; 0 when it shows none
};

class CQVBaseExportDialog : public CQVExpandableDialog
{
    Q_OBJECT
public:
    // Answers the chosen folder (ending in '/'), or nothing when cancelled.
    using FolderPicker =
        std::function<std::optional<QString>(const QString& title, const QString& start, QWidget* parent)>;

    CQVBaseExportDialog(int templateId, const ContainerAndObject& source, QWidget* parent = nullptr);
    ~CQVBaseExportDialog() override;

    void SetSource(const ContainerAndObject& source) { m_source = source; }
    // The caller (a database list) fixes the source: no choice, scope 4.
    void SetFixedSource(bool fixed) { m_fixedSource = fixed; }
    bool IsFixedSource() const { return m_fixedSource; }
    // The active image view, asked when the dialog opens; none by default.
    void SetActiveView(std::function<std::optional<ExportDialogView>()> view) { m_activeView = std::move(view); }
    // The folder chooser of the destination's browse button; Qt's own by default.
    void SetFolderPicker(FolderPicker picker) { m_folderPicker = std::move(picker); }
    // Opens the options at the export folder naming; by default the Options
    // dialog's export page when the program can show it. Without either the
    // "Folder naming..." button is disabled.
    void SetFolderNamingHandler(std::function<void(QWidget* parent)> handler) { m_folderNaming = std::move(handler); }
    bool HasFolderNamingHandler() const { return bool(m_folderNaming); }

    // After IDOK: the destination, ending in '/'.
    const QString& GetDestinationFolder() const { return m_destination; }
    int GetScope() const { return m_scope; }

    // The node whose level the scope starts at: the object inside a real
    // container, else the root (a picture opened alone).
    CCollectionObject* SourceObject() const;
    // The source object when it is an image; null otherwise.
    CImageObject* SourceImage() const;

    // "( w x h ) px" (or "( w x h )" without `px`) when both are non-zero, else empty.
    static QString SizeLabelText(unsigned width, unsigned height, bool px);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;

    // The scope choice: items from the source object's own level upward,
    // each carrying its scope; the item carrying `m_scope` is selected, else
    // the first, and `m_scope` follows the selection.
    void FillSourceCombo();
    // Reads the selected item's scope into `m_scope`; false when none is selected.
    bool ReadSourceCombo();
    // Keeps a quality edit, its spin and its slider showing one value, `minimum` to 100.
    void BindQuality(int editId, int spinId, int sliderId, int minimum);
    // The separate-files levels below the scope ("Image" ... "Patient"), the
    // level kept when offered, else "Image" for a series and "Series" above.
    void FillSeparateLevels(int comboId, int& level);
    // "Studies: n", "Series: n", "Files: n" for the scope.
    void UpdateSelectionCounts(int scope);
    void ShowSizeLabel(int controlId, unsigned width, unsigned height, bool px = true);
    // The browse button of the destination edit.
    void InstallFolderBrowse(int editId);
    // Edits that take digits only.
    void AcceptDigitsOnly(std::initializer_list<int> ids);
    // Size kind 0 tests the source image's size, 2 the custom size (which must
    // be 1 to 10000); 1 is not tested. Shows the message and answers false
    // when the size is refused.
    bool CheckSize(int sizeKind, unsigned customWidth, unsigned customHeight) const;
    // Appends '/', creates a missing folder (one level) and tests that it
    // can be written; shows "You must have write permission." when not.
    bool PrepareDestination(QString& folder) const;
    // The stored custom size, replaced by the source image's size when either is 0.
    void DefaultCustomSize(unsigned& width, unsigned& height) const;
    // The active image view, or nothing.
    std::optional<ExportDialogView> ActiveView() const;

    // Numbers typed in an edit (0 when empty or not a number).
    unsigned EditNumber(int id) const;
    void SetEditNumber(int id, unsigned value);
    void EnableItems(std::initializer_list<int> ids, bool enable);

    ContainerAndObject m_source;
    bool m_fixedSource = false;
    int m_openExplorer = 1;
    int m_scope = 0;
    QString m_destination;

private:
    void OnOpenExplorerClicked();
    void OnFolderNaming();

    std::function<std::optional<ExportDialogView>()> m_activeView;
    FolderPicker m_folderPicker;
    std::function<void(QWidget*)> m_folderNaming;
};
