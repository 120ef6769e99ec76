#pragma once
// Every settings section, listed once: X(Section) for each, in the order
// "settings.xml" holds them, which is also the order they are created, read
// and written (and, reversed, destroyed). CustomOverlay has no element of
// its own: it comes from "overlay.xml".

#define QV_SETTINGS_SECTIONS(X)                                                                                        \
    X(Application)                                                                                                     \
    X(CustomWindowLevels)                                                                                              \
    X(CustomOverlay)                                                                                                   \
    X(Animation)                                                                                                       \
    X(ExportImage)                                                                                                     \
    X(ExportVideo)                                                                                                     \
    X(ExportDicom)                                                                                                     \
    X(Annotation)                                                                                                      \
    X(Overlay)                                                                                                         \
    X(Print)                                                                                                           \
    X(FavoriteTags)                                                                                                    \
    X(CopyToFolder)                                                                                                    \
    X(ExportText)                                                                                                      \
    X(DicomServers)                                                                                                    \
    X(DicomBrowser)                                                                                                    \
    X(View)                                                                                                            \
    X(CommonExport)                                                                                                    \
    X(CommonBatch)                                                                                                     \
    X(Database)                                                                                                        \
    X(Anonymize)

namespace settings {

#define QV_DECLARE_SECTION(Section) class Section;
QV_SETTINGS_SECTIONS(QV_DECLARE_SECTION)
#undef QV_DECLARE_SECTION

// The section types as a pack, in the list's order.
template <class... Sections> struct SectionTypes {
};
#define QV_SECTION_TYPE(Section) Section,
namespace detail {
template <class... Sections> struct DropLast;
template <class... Sections> struct DropLast<SectionTypes<Sections...>, void> {
    using Type = SectionTypes<Sections...>;
};
template <class... Done, class Next, class... Rest> struct DropLast<SectionTypes<Done...>, Next, Rest...> {
    using Type = typename DropLast<SectionTypes<Done..., Next>, Rest...>::Type;
};
} // namespace detail
using AllSections = detail::DropLast<SectionTypes<>, QV_SETTINGS_SECTIONS(QV_SECTION_TYPE) void>::Type;
#undef QV_SECTION_TYPE

// Calls f with a null pointer of every section type, in the list's order.
template <class F> void ForEachSectionType(F&& f)
{
    [&]<class... Sections>(SectionTypes<Sections...>) { (f(static_cast<Sections*>(nullptr)), ...); }(AllSections{});
}

} // namespace settings
