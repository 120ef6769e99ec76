#pragma once
// "Open multiple series": every series of the document, opened or received,
// in a sortable and searchable list; the user picks several for the split
// view. The dialog opens nothing itself. UI thread.
//
// Rows and the result hold weak references: a load may replace the tree
// while the dialog is up, and a series that left the document's tree is
// never answered.
#include "foundation/ui/QVResizeDialog.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>
#include <vector>

class CBaseListCtrl;
class CDicomObject;
class CDicomSeries;
class CQuorvantisDoc;

// Every series of the document's main, then received tree, in tree order,
// found from the trees downwards (a node that left its tree may point at a
// parent already destroyed, so nothing here walks upwards).
std::vector<std::shared_ptr<CDicomSeries>> DocumentSeries(const CQuorvantisDoc* document);
// Whether one of the document's trees still holds the object.
bool DocumentHoldsObject(const CQuorvantisDoc* document, const CDicomObject* object);

// The list's rows: the six texts of a series and the series itself.
class CSeriesListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kColumnCount = 6;
    struct Row {
        std::weak_ptr<CDicomSeries> series;
        QStringList texts;
    };

    using QAbstractTableModel::QAbstractTableModel;
    void SetRows(std::vector<Row> rows);
    const Row& RowAt(int row) const { return m_rows[static_cast<std::size_t>(row)]; }

    // The six cell texts of a series, in column order.
    static QStringList RowTexts(const CDicomSeries& series);
    // Negative, zero or positive: "Images" by value, "Date and time" by the
    // moment, every other column by the text ignoring letter case.
    static int CompareCells(int column, const QString& a, const QString& b);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    std::vector<Row> m_rows;
};

class COpenMultipleSeriesDlg : public CQVResizeDialog
{
    Q_OBJECT
public:
    COpenMultipleSeriesDlg(CQuorvantisDoc* document, QWidget* parent = nullptr);

    // After IDOK: the chosen series still in the document's tree, top to
    // bottom; empty after Cancel.
    std::vector<std::shared_ptr<CDicomSeries>> TakeResult();

    CBaseListCtrl* List() const { return m_list; }
    const CSeriesListModel& Model() const { return m_model; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FillSeriesList(const QString& search);
    void CollectSelection();

    CQuorvantisDoc* m_document;
    CBaseListCtrl* m_list = nullptr;
    CSeriesListModel m_model;
    QString m_searchText;
    std::vector<std::weak_ptr<CDicomSeries>> m_result;
};
