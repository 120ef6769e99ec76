#pragma once
// The list of configured DICOM nodes shown by the DICOM Nodes page, the Send
// dialog and the download dialog. It works on its own copy of the nodes and
// writes them back to the settings when its owner saves. Rows are coloured by
// the last echo of all nodes.

#include "foundation/ui/BaseListCtrl.h"
#include "settings/DicomServer.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QUuid>

#include <map>
#include <memory>
#include <vector>

struct RequestResult;

class CDicomServersModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum EchoStatus { EchoAnswered = 0, EchoFailed = 1, EchoPending = 2 };
    static constexpr int kColumnCount = 3;

    explicit CDicomServersModel(QObject* parent = nullptr);

    // 1: check boxes edit enabledForReceive; 2: enabledForSend; neither: no check boxes.
    void SetCheckFlags(int flags) { m_flags = flags; }
    void SetNodes(std::vector<DicomServer> nodes);
    std::vector<DicomServer>& Nodes() { return m_nodes; }
    const std::vector<DicomServer>& Nodes() const { return m_nodes; }
    void RefreshRow(int row);
    void Append(const DicomServer& node);
    void Remove(int row);
    void Swap(int a, int b);

    void ClearEcho();
    // `reason`: why a failed echo failed, as the request said it.
    void SetEcho(const QUuid& id, EchoStatus status, const QString& reason = QString());
    bool AnyEchoPending() const;
    const std::map<QUuid, EchoStatus>& Echo() const { return m_echo; }
    // White before any echo; then by the row's echo result, grey for a node added since.
    QColor RowColour(int row) const;
    // The echo result of a row in words ("Echo to ORTHANC succeeded", "Echo to X failed: reason"); empty
    // for a row not echoed.
    QString EchoText(int row) const;
    // Every row's echo result in words, in row order; empty before any echo.
    QString EchoSummary() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

Q_SIGNALS:
    // A check box of a row changed its node.
    void nodeChecked(int row);

private:
    bool* CheckedField(DicomServer& node) const;

    int m_flags = 0;
    std::vector<DicomServer> m_nodes;
    std::map<QUuid, EchoStatus> m_echo;
    std::map<QUuid, QString> m_echoReason;
};

class CDicomServersList : public CBaseListCtrl
{
    Q_OBJECT
public:
    enum Flags { ShowReceive = 1, ShowSend = 2, ContextMenu = 4 };

    explicit CDicomServersList(QWidget* parent = nullptr);
    ~CDicomServersList() override;

    // Check boxes for flag 1 or 2, the columns, then Fill.
    void Setup(int flags);
    // The nodes of the settings, in their order.
    void Fill();
    // Replaces every node of the settings by the list's, in row order, and marks the section modified.
    void Save();

    // Each answers whether anything changed.
    bool AddNode();
    bool DeleteNode();
    bool ChangeNode();
    bool MoveUp();
    bool MoveDown();
    // Echoes every node on threads of their own; each result colours its row when it comes back. Results that
    // come after the list is gone, or after a newer echo started, are dropped.
    void EchoAll();

    CDicomServersModel* Model() const { return m_model; }
    const std::vector<DicomServer>& Nodes() const { return m_model->Nodes(); }
    int SelectedRow() const { return GetFirstSelectedItem(this); }
    void SelectRow(int row);

Q_SIGNALS:
    // A node's data changed through the list (a check box, a double-click change).
    void nodeDataChanged();
    // The selection or the current row changed.
    void selectionChanged();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct EchoGuard;
    void OnEchoResult(int generation, const QUuid& id, bool good, const QString& reason);
    // Says the echo results in the label IDC_NODES_ECHO_STATUS of the list's window, where it has one: the
    // row colours alone hide under the selection the user made to echo.
    void ShowEchoSummary();
    void ResizeColumns();
    bool CanRun(int id) const;
    void RunMenuCommand(int id);

    CDicomServersModel* m_model;
    int m_flags = 0;
    bool m_updating = false;
    int m_echoGeneration = 0;
    std::shared_ptr<EchoGuard> m_echoGuard;
};
