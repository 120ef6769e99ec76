// The module "quorvantis-sr.so": every call into DCMTK's report library,
// behind the table of objects/SrModule.h.
#include "objects/SrModule.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmsr/dsrdoc.h>

#include <memory>
#include <sstream>

namespace {

DSRDocument* Read(DcmItem& dataset)
{
    auto document = std::make_unique<DSRDocument>();
    const size_t flags = DSRTypes::RF_acceptUnknownRelationshipType | DSRTypes::RF_ignoreRelationshipConstraints |
                         DSRTypes::RF_ignoreContentItemErrors | DSRTypes::RF_skipInvalidContentItems;
    // The caller owns the document only after a good read; otherwise the unique_ptr frees it and
    // null is returned.
    return document->read(dataset, flags).good() ? document.release() : nullptr;
}

void Destroy(DSRDocument* document)
{
    // Callers see DSRDocument only forward-declared, so the delete must stand here, where its
    // destructor is known.
    delete document;
}

bool RenderHtml(DSRDocument& document, std::string& html)
{
    std::ostringstream rendered;
    const size_t flags = DSRTypes::HF_alwaysExpandChildrenInline | DSRTypes::HF_XHTML11Compatibility |
                         DSRTypes::HF_addDocumentTypeReference | DSRTypes::HF_omitGeneratorMetaElement;
    if (document.renderHTML(rendered, flags, nullptr).bad())
        return false;
    // Assigned only after a good render, so a failure leaves the caller's string untouched.
    html = rendered.str();
    return true;
}

} // namespace

// The unmangled, exported name must match the symbol text in LoadSrModule.
extern "C" __attribute__((visibility("default"))) const SrModuleApi* QvSrModuleApi()
{
    // Values are positional and must follow the field order of SrModuleApi; static keeps the
    // returned pointer valid.
    static const SrModuleApi api{kSrModuleVersion, &Read, &Destroy, &RenderHtml};
    return &api;
}
