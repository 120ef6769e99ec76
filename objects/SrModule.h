#pragma once
// The seam between the structured reports and DCMTK's report library (dcmsr,
// with libxml2: about 4 ms of every viewer start when it was linked into the
// viewer). The code that calls it is the module "quorvantis-sr.so", opened
// by the first report read.
#include <QString>

#include <string>

class DcmItem;
class DSRDocument;

// Bumped whenever this table changes shape.
inline constexpr int kSrModuleVersion = 1;

struct SrModuleApi {
    int version;
    // The report in `dataset`, read leniently: faulty content items are
    // skipped instead of failing the whole report. Null when it is no report.
    DSRDocument* (*read)(DcmItem& dataset);
    // Frees a document `read` made.
    void (*destroy)(DSRDocument* document);
    // The report as XHTML 1.1 with its document type, children inline and no
    // generator tag, in the dataset's own character set; false when it
    // cannot be rendered.
    bool (*renderHtml)(DSRDocument& document, std::string& html);
};

// The module's table; null, with `error` saying why, when it cannot be
// loaded (said once on standard error as well). Safe from any thread.
const SrModuleApi* LoadSrModule(QString* error = nullptr);
