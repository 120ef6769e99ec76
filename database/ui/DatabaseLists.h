#pragma once
// The study, series and image lists of the database view. Each row keeps
// only its database id; commands read the database again by the ids of the
// selected rows. A fill keeps the rows that are still there (with their
// selection, focus and scroll position) and rewrites only changed cells.
#include "database/QVDatabase.h"
#include "foundation/ui/BaseList.h"

#include <QAbstractTableModel>
#include <QColor>

#include <functional>
#include <map>
#include <utility>
#include <vector>

class CDatabaseView;

// How a column's cells compare when the list sorts by it.
enum class CellOrder { Text, Date, Integer, Time, Size, Number, DateTime };

class CDatabaseRowModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Row {
        int64_t id = -1;
        // The shown texts. With a cell formatter set they are made one cell
        // at a time when first needed (painted, sorted by, read), so a fill
        // of thousands of rows formats only what is seen.
        QStringList cells;
        QColor background; // invalid: the list's own
        uint32_t made = 0; // cells already made, one bit a column
        // Columns that sort by a stored number rather than by their shown
        // text (which may round neighbouring values to one text).
        std::vector<std::pair<int, double>> sortNumbers;
    };
    // The text of one cell of the row with this id.
    using CellFormatter = std::function<QString(int64_t id, int column)>;

    explicit CDatabaseRowModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void SetColumns(const QStringList& titles, const std::vector<CellOrder>& orders);
    void SetCellFormatter(CellFormatter formatter) { m_formatter = std::move(formatter); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    // The row with every cell made.
    const Row& RowAt(int row) const;
    const QString& CellAt(int row, int column) const;
    int64_t IdAt(int row) const { return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].id : -1; }
    int RowOf(int64_t id) const;
    void AppendRow(Row row);
    // One insertion for all of them, after the last row.
    void AppendRows(std::vector<Row> rows);
    void RemoveRowAt(int row);
    // Removes the rows whose id `drop` picks, one removal per run of
    // neighbouring rows, from the bottom up.
    void RemoveRowsIf(const std::function<bool(int64_t id)>& drop);
    void Clear();
    // Writes the cells that differ other than by letter case; answers whether any did.
    bool UpdateRow(int row, const QStringList& cells, const QColor& background);
    // The row's source changed: its cells are made again when next needed.
    void RemakeRow(int row, const QColor& background);
    void SetCell(int row, int column, const QString& text);
    void SetSortNumbers(int row, std::vector<std::pair<int, double>> numbers);

    // The comparison of two cell texts of a column: negative, 0 or positive.
    static int CompareCells(const QString& a, const QString& b, CellOrder order);

private:
    std::vector<Row> m_rows;
    QStringList m_titles;
    std::vector<CellOrder> m_orders;
    CellFormatter m_formatter;
};

// The actions on the files of a selection, shared by the three lists.
class CBaseDatabaseList : public CBaseList
{
    Q_OBJECT
public:
    explicit CBaseDatabaseList(QWidget* parent = nullptr);

    CDatabaseRowModel* RowModel() const { return m_model; }
    // Ids of the selected rows in row order.
    std::vector<int64_t> SelectedIds() const;
    int FirstSelectedRow() const;
    void SelectOnly(int row);
    // The view that holds the list, or null.
    CDatabaseView* View() const;

    // Rows in line with the records: rows still there are rewritten in
    // place, the others removed, new ones appended; then the list sorts.
    void FillRows(const std::vector<CDatabaseRowModel::Row>& rows);
    // Sorts by the list's sort column, the first one when none was chosen.
    void SortRows();

    // Opens the files of the selected rows (0 in the active window, 1 in a
    // new one, 2 into the active window's document) and stamps them opened.
    void OpenSelection(int mode);
    // Asks, then deletes the selected rows with their storage copies; true
    // when the user confirmed.
    bool DeleteSelection();
    // The list's context menu resource.
    virtual int MenuId() const = 0;

    // Replace and Add import the anonymized copies in the background;
    // `replaced` tells that Replace was chosen, and `deleteOriginals` runs
    // once every copy was committed to the database.
    void DoAnonymize(const std::vector<QString>& paths, bool& replaced, std::function<void()> deleteOriginals);
    void DoCopyToFolder(const std::vector<QString>& paths);
    void DoSendToPacs(const std::vector<QString>& paths, int commandId);
    void DoExportToImage(const std::vector<QString>& paths);
    void DoExportToMovie(const std::vector<QString>& paths);
    void DoExportToDICOM(const std::vector<QString>& paths);
    void DoExportToText(const std::vector<QString>& paths);

    // The context menu, at a point of the viewport (keyboard: the origin moved by 5, 5).
    void ShowContextMenu(const QPoint& globalPoint);

protected:
    void InitList(const QStringList& titles, const std::vector<CellOrder>& orders, const std::vector<int>& widths,
                  int sortColumn);
    std::vector<QString> SelectedPaths() const;
    // What differs between the lists: the files of rows, their open stamp
    // and the deletion question (title, message).
    virtual std::vector<QString> PathsOf(const CQVDatabase& database, const std::vector<int64_t>& ids) const = 0;
    virtual void StampOpened(CQVDatabase& database, const std::vector<int64_t>& ids) const = 0;
    virtual std::pair<QString, QString> DeletionQuestion() const = 0;
    // After a replacing anonymization or a deletion of the selected rows.
    virtual void DeleteRows(const std::vector<int64_t>& ids) = 0;
    virtual void AfterDeletion() = 0;
    void OpenPaths(const std::vector<QString>& paths, int mode);
    void RunOnSelectedFiles(const std::function<void(const std::vector<QString>&)>& action);
    // Maps the commands every database list carries; `openIds` are its open
    // and open-in-new-window ids, `copyLinkedId` and `deleteId` its own.
    void MapListCommands(int openId, int openNewId, int copyLinkedId, int deleteId);
    virtual void CopyLinkedFiles() = 0;
    // What the menu adds before it shows (the study list's statuses).
    virtual void PrepareMenu(QMenu*) {}

    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

    CDatabaseRowModel* m_model = nullptr;
};

class CResponseStudyListDatabase : public CBaseDatabaseList
{
    Q_OBJECT
public:
    explicit CResponseStudyListDatabase(QWidget* parent = nullptr);

    void InitColumns();
    void FillList(const std::vector<CQVDatabase::StudyRecord>& studies, const QString& search);
    void SetTotals(int row, int64_t images, int64_t size, const QString& modality);
    void SetDateOpened(int row, int64_t time);
    int MenuId() const override;

    void OnSetStatus(int id);
    void OnClearStatus();
    void OnManageStatuses();
    void OnReindexFiles();
    const std::vector<CQVDatabase::StatusType>& StatusTypes() const { return m_statusTypes; }
    // The colour a study's row is painted on; invalid for none.
    QColor StatusColour(int64_t studyId) const;

    static QStringList StudyCells(const CQVDatabase::StudyRecord& study,
                                  const std::vector<CQVDatabase::StatusType>& types);
    // One cell of a study's row; `status` is the name of its status type.
    static QString StudyCell(const CQVDatabase::StudyRecord& study, int column, const QString& status);

protected:
    std::vector<QString> PathsOf(const CQVDatabase& database, const std::vector<int64_t>& ids) const override;
    void StampOpened(CQVDatabase& database, const std::vector<int64_t>& ids) const override;
    std::pair<QString, QString> DeletionQuestion() const override;
    void DeleteRows(const std::vector<int64_t>& ids) override;
    void AfterDeletion() override;
    void CopyLinkedFiles() override;
    void PrepareMenu(QMenu* menu) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A study of the last fill, shown or not: a new search or a refill that
    // finds its record unchanged reuses it without reading or formatting.
    struct HeldStudy {
        CQVDatabase::StudyRecord record;
        QString status;
        QColor background;
        // Its searched texts, each letter upper-cased, joined by a NUL; made
        // at the first search that looks at the study.
        QString searchKey;
        bool shown = false;
        bool changed = false;
    };
    void LoadStatusTypes();
    // The held study with this id, or null.
    const HeldStudy* Held(int64_t id) const;
    HeldStudy* Held(int64_t id) { return const_cast<HeldStudy*>(std::as_const(*this).Held(id)); }
    // Whether the search shows the study; `upperSearch` is the search with
    // each letter upper-cased.
    static bool Wanted(HeldStudy& study, const QString& search, const QString& upperSearch);

    std::vector<CQVDatabase::StatusType> m_statusTypes;
    // Ordered by id.
    std::vector<HeldStudy> m_held;
};

class CResponseSeriesListDatabase : public CBaseDatabaseList
{
    Q_OBJECT
public:
    explicit CResponseSeriesListDatabase(QWidget* parent = nullptr);

    void InitColumns();
    void FillList(const std::vector<CQVDatabase::SeriesRecord>& series);
    void SetDateOpened(int row, int64_t time);
    int MenuId() const override;

protected:
    std::vector<QString> PathsOf(const CQVDatabase& database, const std::vector<int64_t>& ids) const override;
    void StampOpened(CQVDatabase& database, const std::vector<int64_t>& ids) const override;
    std::pair<QString, QString> DeletionQuestion() const override;
    void DeleteRows(const std::vector<int64_t>& ids) override;
    void AfterDeletion() override;
    void CopyLinkedFiles() override;
};

class CResponseImageListDatabase : public CBaseDatabaseList
{
    Q_OBJECT
public:
    explicit CResponseImageListDatabase(QWidget* parent = nullptr);

    void InitColumns();
    void FillList(const std::vector<CQVDatabase::ImageRecord>& images);
    int MenuId() const override;

protected:
    std::vector<QString> PathsOf(const CQVDatabase& database, const std::vector<int64_t>& ids) const override;
    void StampOpened(CQVDatabase& database, const std::vector<int64_t>& ids) const override;
    std::pair<QString, QString> DeletionQuestion() const override;
    void DeleteRows(const std::vector<int64_t>& ids) override;
    void AfterDeletion() override;
    void CopyLinkedFiles() override;
};
