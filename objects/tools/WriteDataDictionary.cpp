// Writes DCMTK's default data dictionary as a C++ table, so that a process
// fills its dictionary from memory instead of parsing the dictionary files
// (about 7,800 lines through sscanf) on every start:
// qv_write_data_dictionary <output .cpp>
//
// The entries come from DCMTK's own parse of its default files, so the table
// holds exactly what DCMTK would load, field for field.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/oflog/oflog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A C++ string literal of `text`, or nullptr. Octal escapes: a hexadecimal one
// would swallow the digits that follow it.
std::string Literal(const char* text)
{
    if (!text)
        return "nullptr";
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c == '?') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + '"';
}

void WriteRow(std::FILE* out, const DcmDictEntry& e)
{
    std::fprintf(out, "    {0x%04x, 0x%04x, 0x%04x, 0x%04x, %d, %d, %d, %s, %s, %s, %d, %d},\n", e.getGroup(),
                 e.getElement(), e.getUpperGroup(), e.getUpperElement(), static_cast<int>(e.getEVR()), e.getVMMin(),
                 e.getVMMax(), Literal(e.getTagName()).c_str(), Literal(e.getStandardVersion()).c_str(),
                 Literal(e.getPrivateCreator()).c_str(), static_cast<int>(e.getGroupRangeRestriction()),
                 static_cast<int>(e.getElementRangeRestriction()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv_write_data_dictionary <output .cpp>\n");
        return 2;
    }
    // The table is DCMTK's default dictionary, whatever the building user's
    // environment names.
    ::unsetenv(DCM_DICT_ENVIRONMENT_VARIABLE);
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);

    DcmDataDictionary dictionary(OFFalse, OFTrue);
    if (!dictionary.isDictionaryLoaded() || dictionary.numberOfEntries() == 0) {
        std::fprintf(stderr, "qv_write_data_dictionary: DCMTK could not load %s\n", DCM_DICT_DEFAULT_PATH);
        return 1;
    }

    const std::string path = argv[1];
    const std::string partial = path + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (!out) {
        std::perror(partial.c_str());
        return 1;
    }
    std::fprintf(out,
                 "// Written at build time by qv_write_data_dictionary from DCMTK's default\n"
                 "// dictionaries (%s); do not edit.\n"
                 "#include \"objects/DataDictionaryRows.h\"\n\n"
                 "const DataDictionaryRow kDataDictionaryRows[] = {\n",
                 DCM_DICT_DEFAULT_PATH);
    // Normal entries first, then the repeating ones in the order DCMTK keeps
    // them: a lookup takes the first repeating range that holds a tag, and
    // adding them in this order rebuilds the same list.
    int rows = 0;
    for (auto it = dictionary.normalBegin(); it != dictionary.normalEnd(); ++it, ++rows)
        WriteRow(out, **it);
    for (auto it = dictionary.repeatingBegin(); it != dictionary.repeatingEnd(); ++it, ++rows)
        WriteRow(out, **it);
    std::fprintf(out, "};\n\nconst std::size_t kDataDictionaryRowCount = %d;\n", rows);
    const bool written = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}
