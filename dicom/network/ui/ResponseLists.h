#pragma once
// The two result lists of the download dialog: every study found on every
// node (with a results filter over the rows kept behind the list), and the
// series of the chosen study. Their context menu sends downloads and the
// patient search back to the dialog.

#include "dicom/network/QueryEntry.h"
#include "foundation/ui/BaseList.h"

#include <QAbstractTableModel>
#include <QFont>

#include <vector>

// What the lists ask of their dialog.
class IResponseListOwner
{
public:
    virtual void DoSearch() = 0;
    virtual void DoDownload() = 0;
    // Makes the "Patient ID" filter page the active one, holding `patientId`.
    virtual void SetPatientIdFilter(const QString& patientId) = 0;
    // Opens a new empty main window (the downloads then show there).
    virtual void OpenNewWindow() = 0;

protected:
    ~IResponseListOwner() = default;
};

class CResponseModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void Clear();
    // The rows shown, in display order.
    const std::vector<QueryEntry>& Shown() const { return m_shown; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    virtual QString CellText(int row, int column) const = 0;

protected:
    virtual QString HeaderText(int column) const = 0;

    std::vector<QueryEntry> m_shown;
};

class CResponseStudyModel : public CResponseModel
{
    Q_OBJECT
public:
    static constexpr int kColumnCount = 14;
    using CResponseModel::CResponseModel;

    // Appends the rows whose node is still configured (the others are dropped), the filter applied.
    void AddRows(const std::vector<QueryEntry>& rows);
    void SetFilterText(const QString& text) { m_filterText = text; }
    const QString& FilterText() const { return m_filterText; }
    // Every row kept, also those the filter hides.
    const std::vector<QueryEntry>& AllRows() const { return m_all; }
    void ClearAll();

    // Negative, zero or positive: dates and times by value, "Images" as numbers, the rest ignoring case.
    static int CompareCells(int column, const QString& a, const QString& b);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QString CellText(int row, int column) const override;
    void sort(int column, Qt::SortOrder order) override;

protected:
    QString HeaderText(int column) const override;

private:
    std::vector<QueryEntry> m_all;
    std::vector<QString> m_sources; // the node description of each shown row
    QString m_filterText;
};

class CResponseSeriesModel : public CResponseModel
{
    Q_OBJECT
public:
    static constexpr int kColumnCount = 7;
    using CResponseModel::CResponseModel;

    void AddRows(const std::vector<QueryEntry>& rows);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QString CellText(int row, int column) const override;
    // Series keep the order they were added in.
    void sort(int, Qt::SortOrder) override {}

protected:
    QString HeaderText(int column) const override;
};

class CResponseList : public CBaseList
{
    Q_OBJECT
public:
    explicit CResponseList(QWidget* parent = nullptr);

    virtual void InitList(IResponseListOwner* owner) = 0;
    // Command "Search all studies of this patient": the first selected row's Patient ID.
    void SearchPatientStudies();
    CResponseModel* ResponseModel() const { return m_responseModel; }
    const QueryEntry* FirstSelectedRow() const;
    std::vector<int> SelectedRows() const;
    void SelectRows(const std::vector<int>& rows);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void SetResponseModel(CResponseModel* model);
    void SetUpColumns(const std::vector<int>& widths);

    IResponseListOwner* m_owner = nullptr;

private:
    bool CanRun(int id) const;
    void Run(int id);

    CResponseModel* m_responseModel = nullptr;
};

class CResponseStudyList : public CResponseList
{
    Q_OBJECT
public:
    explicit CResponseStudyList(QWidget* parent = nullptr);
    void InitList(IResponseListOwner* owner) override;
    // Appends (filter applied) and sorts by the header's column, column 0 ascending when none.
    void AddRows(const std::vector<QueryEntry>& rows);
    void DeleteAllRows();
    CResponseStudyModel* Model() const { return m_model; }

private:
    CResponseStudyModel* m_model;
};

class CResponseSeriesList : public CResponseList
{
    Q_OBJECT
public:
    explicit CResponseSeriesList(QWidget* parent = nullptr);
    void InitList(IResponseListOwner* owner) override;
    void AddRows(const std::vector<QueryEntry>& rows);
    void DeleteAllRows();
    CResponseSeriesModel* Model() const { return m_model; }

private:
    CResponseSeriesModel* m_model;
};
