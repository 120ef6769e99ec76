// Writes DCMTK's default data dictionary as a C++ table, so that a process
// fills its dictionary from memory instead of parsing the dictionary files
// (about 7,800 lines through sscanf) on every start:
// qv_write_data_dictionary <output .cpp>
//
// The entries come from DCMTK's own parse of its default files, so the table
// holds exactly what DCMTK would load, field for field.
#include "objects/DataDictionaryRows.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/oflog/oflog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The strings of the rows, each once, as offsets into one array.
class Strings
{
public:
    std::uint32_t Offset(const char* text)
    {
        if (!text)
            return kNoDataDictionaryString;
        const auto [it, added] = m_offsets.try_emplace(text, static_cast<std::uint32_t>(m_size));
        if (added) {
            m_order.push_back(text);
            m_size += std::strlen(text) + 1;
        }
        return it->second;
    }

    // One literal per string, its zero written out: escapes end with their
    // literal, so the next string's first character is never read as part
    // of one. Octal escapes, as a hexadecimal one would take any number of
    // digits.
    void Write(std::FILE* out) const
    {
        std::fprintf(out, "const char kDataDictionaryStrings[] =\n");
        for (const std::string& text : m_order) {
            std::string literal;
            for (const char ch : text) {
                const auto c = static_cast<unsigned char>(ch);
                if (c == '"' || c == '\\' || c == '?') {
                    literal += '\\';
                    literal += static_cast<char>(c);
                } else if (c < 0x20 || c >= 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\%03o", c);
                    literal += escaped;
                } else {
                    literal += static_cast<char>(c);
                }
            }
            std::fprintf(out, "    \"%s\\0\"\n", literal.c_str());
        }
        std::fprintf(out, "    \"\";\n");
    }

    bool Fits() const { return m_size < kNoDataDictionaryString; }

private:
    std::map<std::string, std::uint32_t> m_offsets;
    std::vector<std::string> m_order;
    std::size_t m_size = 0;
};

// False when a field does not fit the row's types.
bool WriteRow(std::FILE* out, const DcmDictEntry& e, Strings& strings)
{
    const int vr = static_cast<int>(e.getEVR());
    if (vr < 0 || vr > UINT8_MAX || e.getVMMin() < INT16_MIN || e.getVMMin() > INT16_MAX || e.getVMMax() < INT16_MIN ||
        e.getVMMax() > INT16_MAX)
        return false;
    const std::uint32_t name = strings.Offset(e.getTagName());
    const std::uint32_t version = strings.Offset(e.getStandardVersion());
    const std::uint32_t creator = strings.Offset(e.getPrivateCreator());
    std::fprintf(out, "    {0x%04x, 0x%04x, 0x%04x, 0x%04x, %uu, %uu, %uu, %d, %d, %d, %d, %d},\n", e.getGroup(),
                 e.getElement(), e.getUpperGroup(), e.getUpperElement(), name, version, creator, e.getVMMin(),
                 e.getVMMax(), vr, static_cast<int>(e.getGroupRangeRestriction()),
                 static_cast<int>(e.getElementRangeRestriction()));
    return true;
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
    Strings strings;
    int rows = 0;
    bool fits = true;
    for (auto it = dictionary.normalBegin(); it != dictionary.normalEnd(); ++it, ++rows)
        fits = WriteRow(out, **it, strings) && fits;
    for (auto it = dictionary.repeatingBegin(); it != dictionary.repeatingEnd(); ++it, ++rows)
        fits = WriteRow(out, **it, strings) && fits;
    std::fprintf(out, "};\n\nconst std::size_t kDataDictionaryRowCount = %d;\n\n", rows);
    strings.Write(out);
    if (!fits || !strings.Fits()) {
        std::fprintf(stderr, "qv_write_data_dictionary: an entry does not fit the table's types\n");
        std::fclose(out);
        std::remove(partial.c_str());
        return 1;
    }
    const bool written = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}
