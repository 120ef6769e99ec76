#pragma once
// The "Network activity" pane: one row per entry of the activity list,
// newest first. It stores no row: the frame tells it how many rows there are
// and every cell is produced on demand from a copy of its entry, so a
// transfer changing an entry between two cells keeps each cell consistent.

#include "dicom/network/NetworkMonitor.h"

#include <QAbstractTableModel>
#include <QWidget>

class QTreeView;

// The text of one cell of an entry (columns 0..8: operation, address, time,
// files, patient name, error message, bytes, average speed, progress).
QString NetworkActivityCellText(const CNetworkMonitor::Entry& entry, int column);

class CNetworkActivityModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kColumnCount = 9;

    explicit CNetworkActivityModel(QObject* parent = nullptr);
    // The monitor the cells come from; null: the application's.
    void SetMonitor(const CNetworkMonitor* monitor) { m_monitor = monitor; }
    void SetRowCount(int count);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const CNetworkMonitor* Monitor() const;

    const CNetworkMonitor* m_monitor = nullptr;
    int m_rowCount = 0;
};

class CNetworkActivityPane : public QWidget
{
    Q_OBJECT
public:
    // Takes the row count of the monitor at once, so a window opened after
    // transfers shows them before the next change.
    explicit CNetworkActivityPane(QWidget* parent = nullptr, const CNetworkMonitor* monitor = nullptr);

    // Called by the frame on every change of the activity list.
    void SetRowCount(int count);
    // The monitor's current count.
    void UpdateRowCount();
    QTreeView* List() const { return m_list; }
    CNetworkActivityModel* Model() const { return m_model; }

private:
    const CNetworkMonitor* m_monitor;
    QTreeView* m_list;
    CNetworkActivityModel* m_model;
};
