/*
 * Builds three modal dialogs on CQVDialog templates: one shows figures about the current database,
 * the other two ask what to do with files. InfoText gathers the figures from the study, series and
 * image records and from file sizes on disk, and OnInitDialog puts that text in the message label.
 * The choice dialogs close with the id of the pressed button, so the caller reads the answer from
 * the value DoModal returns. No state is kept here between calls.
 */
#include "database/ui/DatabaseDialogs.h"

#include "database/QVDatabase.h"
#include "database/ui/DatabaseUiHost.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/ResourceText.h"
#include "foundation/Units.h"
#include "foundation/ui/AppIcon.h"
#include "resources/ResourceIds.h"

#include <QLabel>

namespace {

void ShowAppIcon(CTemplateDialog& dialog)
{
    if (auto* icon = dialog.Item<QLabel>(IDC_MSG_ICON))
        icon->setPixmap(AppIcon().pixmap(48, 48));
}

// A negative size is shown as 0; cast to unsigned as it stands, -1 would become
// 18446744073709551615.
QString Size(int64_t bytes)
{
    return FormatFileSize(uint64_t(std::max<int64_t>(bytes, 0)));
}

} // namespace

CDatabaseInfoDlg::CDatabaseInfoDlg(QWidget* parent) : CQVDialog(IDD_DATABASE_INFO, parent) {}

QString CDatabaseInfoDlg::InfoText(const CQVDatabase& database)
{
    const std::vector<CQVDatabase::StudyRecord> studies = database.GetStudies(QString(), 0, 0);
    std::vector<int64_t> ids;
    int64_t series = 0, images = 0, total = 0;
    for (const CQVDatabase::StudyRecord& study : studies) {
        ids.push_back(study.id);
        // The series are counted by fetching them, one query per study, so the time taken grows
        // with the number of studies.
        series += int64_t(database.GetSeries(study.id).size());
        images += study.images;
        total += study.size;
    }
    const std::vector<CQVDatabase::ImageRecord> files = database.GetStudiesImages(ids);
    int64_t folder = 0;
    for (const CQVDatabase::ImageRecord& file : files) {
        // The stored path is resolved first, since both the folder test and the size use the
        // resolved one. Files outside the storage folder are counted in the number of files but
        // add nothing to the folder size, and a negative size counts as 0.
        const QString path = database.ResolveStoredPath(file.path);
        if (database.IsInStorageFolder(path))
            folder += std::max<int64_t>(GetFileSize64(path), 0);
    }
    return QStringLiteral("Database name: %1\r\n\r\n").arg(GetFileTitlePart(database.GetPath())) +
           QStringLiteral("Database path: %1\r\n\r\n").arg(database.GetPath()) +
           QStringLiteral("Number of studies:  %1\r\n").arg(studies.size()) +
           QStringLiteral("Number of series:  %1\r\n").arg(series) +
           QStringLiteral("Number of images(with frames):  %1\r\n").arg(images) +
           QStringLiteral("Number of files:  %1\r\n\r\n").arg(files.size()) +
           QStringLiteral("Database folder size:  %1\r\n").arg(Size(folder)) +
           QStringLiteral("Database index file size:  %1\r\n").arg(Size(GetFileSize64(database.GetPath()))) +
           QStringLiteral("Total file size (linked and copied):  %1\r\n").arg(Size(total));
}

bool CDatabaseInfoDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    setWindowTitle(LoadResString(IDS_APP_TITLE));
    if (auto* heading = Item<QLabel>(IDC_MSG_TITLE)) {
        QFont bold = heading->font();
        bold.setBold(true);
        bold.setPixelSize(18);
        heading->setFont(bold);
        heading->setText(QStringLiteral("Database information"));
    }
    if (auto* message = Item<QLabel>(IDC_MSG_TEXT)) {
        message->setWordWrap(true);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
        // The carriage returns are taken out, as the label breaks lines at a plain newline; with
        // no current database it stays empty.
        message->setText(database ? InfoText(*database).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                  : QString());
    }
    ShowAppIcon(*this);
    return true;
}

CQVSelectImportDatabase::CQVSelectImportDatabase(QWidget* parent) : CQVDialog(IDD_SELECT_IMPORT_DATABASE, parent) {}

bool CQVSelectImportDatabase::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    for (QLabel* label : findChildren<QLabel*>())
        label->setWordWrap(true);
    ShowAppIcon(*this);
    return true;
}

bool CQVSelectImportDatabase::OnCommand(int id)
{
    // Only this button needs handling here: its own id becomes the result of DoModal, and other
    // commands go to the base class.
    if (id == IDC_ADD_LINKS) {
        EndDialog(IDC_ADD_LINKS);
        return true;
    }
    return CQVDialog::OnCommand(id);
}

CQVRemoveFileDlg::CQVRemoveFileDlg(QWidget* parent) : CQVDialog(IDD_REMOVE_FILE, parent) {}

bool CQVRemoveFileDlg::OnCommand(int id)
{
    if (id == IDC_DELETE_FILES) {
        EndDialog(IDC_DELETE_FILES);
        return true;
    }
    return CQVDialog::OnCommand(id);
}

int AskImportChoice(QWidget* owner)
{
    CQVSelectImportDatabase dialog(owner);
    return dialog.DoModal();
}
