#pragma once
// Every tag of the DICOM data dictionary, in tag order, for the dictionary
// dialog: tag text and description, filtered like the other tags lists.
#include "panes/DicomTagsListCtrl.h"

class CDictionaryListCtrl : public CDicomTagsListCtrl
{
    Q_OBJECT
public:
    explicit CDictionaryListCtrl(QWidget* parent = nullptr);

    void FillList(const QString& filter) override;

    // The dictionary's standard tags sorted by group, then element; read
    // once per process.
    static const std::vector<std::pair<std::uint16_t, std::uint16_t>>& DictionaryTags();
};
