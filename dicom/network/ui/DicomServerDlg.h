#pragma once
// The two dialogs that edit one configured DICOM node: "Add DICOM node" /
// "Edit DICOM node" for either kind (classic or DICOMweb), checked against
// the other nodes, and "Authentication" for a DICOMweb node's login. They
// write no settings: the node list takes the record GetServer builds.

#include "foundation/ui/QVDialog.h"
#include "foundation/ui/QVExpandableDialog.h"
#include "settings/DicomServer.h"

#include <vector>

// Tells the user that a DICOMweb password just given is kept for this run only (no secret service answers) and
// will be asked for again after a restart.
void ShowPasswordKeptForThisRunOnly(QWidget* owner);

class CDicomServerAuthDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CDicomServerAuthDlg(QWidget* parent = nullptr);

    // Set before DoModal, read after IDOK.
    int authType = DicomServer::AuthNone;
    QString user;
    QString password;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnOK() override;

private:
    void EnableLogin(bool enable);
};

class CDicomServerDlg : public CQVExpandableDialog
{
    Q_OBJECT
public:
    // `index` is the node being changed, -1 to add one; `nodes` the whole list, for the duplicate checks.
    CDicomServerDlg(QWidget* parent, int index, std::vector<DicomServer> nodes);

    // The record the dialog's values make; after IDOK.
    DicomServer GetServer() const;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnOK() override;
    void CollectExtraControls(std::vector<QWidget*>& controls) override;
    QString GetDialogName() const override { return QStringLiteral("DicomServerDlg"); }

private:
    void ReadControls();
    void WriteControls();
    void ApplyKindLayout();
    void OnAuthentication();
    // The first problem of the values, shown; false when there is one.
    bool Validate();

    bool m_editing;
    int m_index;
    std::vector<DicomServer> m_nodes;
    QString m_address;
    QString m_port;
    QString m_aeTitle; // or the QIDO path of a DICOMweb node
    QString m_description;
    QString m_wadoPath;
    QString m_stowPath;
    QString m_protocol = QStringLiteral("C-MOVE");
    int m_activeDownloads = 1;
    int m_kind = DicomServer::KindDimse;
    int m_searchWildCards = DicomServer::WildCardsBoth;
    int m_authType = DicomServer::AuthNone;
    QString m_user;
    QString m_password;
    bool m_allowQuery = true;
    bool m_allowSend = true;
};
