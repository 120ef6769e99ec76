#include "panes/DictionaryListCtrl.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dchashdi.h>

#include <algorithm>

CDictionaryListCtrl::CDictionaryListCtrl(QWidget* parent) : CDicomTagsListCtrl(parent) {}

const std::vector<std::pair<std::uint16_t, std::uint16_t>>& CDictionaryListCtrl::DictionaryTags()
{
    // Built on the UI thread at the first fill and kept for the process.
    static const std::vector<std::pair<std::uint16_t, std::uint16_t>> tags = [] {
        std::vector<std::pair<std::uint16_t, std::uint16_t>> keys;
        // The process's dictionary (the standard and private files the
        // toolkit loads); private tags need their creator and are left out.
        // The iterators are not const, the walk only reads.
        auto& dictionary = const_cast<DcmDataDictionary&>(dcmDataDict.rdlock());
        for (auto it = dictionary.normalBegin(); it != dictionary.normalEnd(); ++it) {
            const DcmDictEntry* entry = *it;
            if (!entry || entry->getPrivateCreator())
                continue;
            keys.emplace_back(entry->getGroup(), entry->getElement());
        }
        dcmDataDict.rdunlock();
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        return keys;
    }();
    return tags;
}

void CDictionaryListCtrl::FillList(const QString& filter)
{
    SetTopIndex(TopIndex());
    m_filterText = filter;
    std::vector<DicomTagNode> rows;
    const auto& tags = DictionaryTags();
    rows.reserve(tags.size());
    for (const auto& [group, element] : tags)
        rows.push_back(BareTagRow(group, element));
    setUpdatesEnabled(false);
    Model().SetRows(rows, filter);
    FitColumns();
    RestoreTopRow();
    setUpdatesEnabled(true);
}
