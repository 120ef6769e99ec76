/*
 * Looks the favourite tags up in the current object's loaded file and lists what it finds.
 * FillList gathers rows under the dataset lock, releases it, and only then lets the model filter
 * them. The remove command changes the settings and refills through the same method.
 */
#include "panes/FavoriteTagsListCtrl.h"

#include "document/QuorvantisDoc.h"
#include "model/DicomObject.h"
#include "model/SpecificCharacterSet.h"
#include "objects/DicomTagTree.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcstack.h>

CFavoriteTagsListCtrl::CFavoriteTagsListCtrl(QWidget* parent) : CDicomTagsListCtrl(parent)
{
    MapCommand(ID_TAGS_REMOVE_FROM_FAVORITE, [this] { OnRemoveFromFavorite(); });
}

int CFavoriteTagsListCtrl::ContextMenuId() const
{
    return IDR_POPUP_FAVORITE_TAGS;
}

void CFavoriteTagsListCtrl::FillList(const QString& filter)
{
    SetTopIndex(TopIndex());
    m_filterText = filter;
    std::vector<DicomTagNode> rows;
    const settings::FavoriteTags* favorites = settings::GetSettingsManager().GetFavoriteTags();
    CDicomObject* object = m_document ? m_document->GetCurrentDicomObject() : nullptr;
    // Declared out here so that the lock outlives the block below: the file and its elements are
    // read until the rows are built.
    std::unique_lock<std::recursive_mutex> lock;
    DcmFileFormat* file = nullptr;
    if (object) {
        lock = object->LockLoadedDataset();
        file = object->GetLoadedFile();
    }
    const std::vector<int> codePages = file ? GetCharsetCodePages(file->getDataset()) : std::vector<int>();
    for (const settings::TagKey& favorite : favorites ? favorites->tags : std::vector<settings::TagKey>()) {
        const DcmTagKey key(favorite.group, favorite.element);
        DcmItem* where = nullptr;
        // Group 0002 lives in the file's meta header: (0002,0010) is searched there, (0010,0010)
        // in the dataset.
        if (file)
            where = key.getGroup() == 0x0002 ? static_cast<DcmItem*>(file->getMetaInfo()) : file->getDataset();
        DcmStack found;
        if (!where || where->findAndGetElements(key, found).bad() || found.empty()) {
            rows.push_back(BareTagRow(key.getGroup(), key.getElement()));
            continue;
        }
        // The stack's top is the last occurrence in the file: it comes first.
        while (!found.empty()) {
            DcmObject* element = found.pop();
            // A hit whose parent is not the searched item sits inside a sequence and gets indent
            // 2, however deep it is.
            const bool nested = element->getParent() && element->getParent() != where;
            AppendElementTagRow(element, nested ? 2 : 0, codePages, rows);
        }
    }
    // Unlocks here instead of at the end of the method, so filtering and column fitting do not
    // hold the dataset.
    lock = {};
    setUpdatesEnabled(false);
    Model().SetRows(rows, filter);
    FitColumns();
    RestoreTopRow();
    RestoreSelection();
    setUpdatesEnabled(true);
}

void CFavoriteTagsListCtrl::OnRemoveFromFavorite()
{
    settings::FavoriteTags* favorites = settings::GetSettingsManager().GetFavoriteTags();
    if (!favorites)
        return;
    for (const auto& [group, element] : SelectedTags())
        favorites->Remove(group, element);
    FillList(QString());
}
