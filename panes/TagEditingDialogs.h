#pragma once
// The small dialogs around tag editing: entering a tag to add, the data
// dictionary to browse or to pick a tag from, and the confirmation of a
// patient-field edit with the reach of the change.
#include "foundation/ui/QVDialog.h"
#include "foundation/ui/QVResizeDialog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <QString>

class CDictionaryListCtrl;

// "Apply tag editing": Apply answers IDOK with the chosen scope (0 image,
// 1 series, 2 study, 3 patient), Discard IDCANCEL.
class CQVApplyTagEditing : public CQVDialog
{
    Q_OBJECT
public:
    explicit CQVApplyTagEditing(QWidget* parent = nullptr);
    int Scope() const { return m_scope; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    int m_scope = 0;
};

// "Add tag": group and element in masked hexadecimal edits ("0x____"), the
// VR (the dictionary's as soon as the tag is known) and the value.
class CAddTagDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CAddTagDlg(QWidget* parent = nullptr);

    // After IDOK: the edits' texts ("0x0010", an unfilled position as "_"),
    // the VR and the value.
    const QString& GroupText() const { return m_groupText; }
    const QString& ElementText() const { return m_elementText; }
    const QString& VRText() const { return m_vrText; }
    const QString& ValueText() const { return m_valueText; }
    const DcmVR& VR() const { return m_vr; }

    // Takes the VR of the tag the edits hold and enables "Add" when group,
    // element and VR are all given.
    void UpdateVR();
    void OnFromList();

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadControls();
    void WriteControls();

    QString m_groupText;
    QString m_elementText;
    QString m_vrText;
    QString m_valueText;
    DcmVR m_vr{EVR_UNKNOWN};
    bool m_updating = false;
};

inline constexpr bool TagDictionaryPick = true;
inline constexpr bool TagDictionaryBrowse = false;

// "DICOM tag dictionary": every dictionary tag with a search box. In pick
// mode OK or a double click on a row ends it with that tag; in browse mode
// it only closes.
class CDicomTagDictionaryDlg : public CQVResizeDialog
{
    Q_OBJECT
public:
    CDicomTagDictionaryDlg(bool pickMode, QWidget* parent = nullptr);

    // (FFFF,FFFF) until a row was chosen.
    const DcmTag& ChosenTag() const { return m_chosenTag; }
    CDictionaryListCtrl* List() const { return m_list; }
    // The size the dialog had when it last closed in this process (empty
    // before).
    static QSize RememberedSize();

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ReadChosenTag();
    void OnListDoubleClicked(const QModelIndex& index);

    CDictionaryListCtrl* m_list = nullptr;
    QString m_searchText;
    bool m_pickMode;
    DcmTag m_chosenTag{0xFFFF, 0xFFFF};
};
