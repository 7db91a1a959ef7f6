// The rows of list and find, which grep and diff show their resources with:
// the formats (TSV, CSV, JSON, JSON lines), the escaping of the file's texts and paths in
// each, and the writer of an entry's row.
#pragma once

#include "catalogue/typetable.h"
#include "datlib/datlib.h"
#include "rules/entryjson.h"
#include "rules/resourcerules.h"
#include "tools/cli/command.h"
#include "tools/cli/output.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum class Format { kTsv, kCsv, kJson, kJsonl };

// JSON lines are JSON's objects, each alone on its line, with no array around
// them: a row is written the moment it is made, and a reader takes one line
// at a time.
constexpr bool IsJson(Format format) {
    return format == Format::kJson || format == Format::kJsonl;
}

// A text of the file in the format's form: escaped (TSV), a CSV field, or a
// JSON string. p has ShownRoom(text.size()) bytes; returns the end.
char* PutShown(char* p, Format format, std::string_view text);

// The path column that starts a row of a file among several, its separator
// or JSON key included: "PATH\t", "PATH," or "\"path\":\"PATH\",".
std::string PathField(Format format, const std::string& path);

// The --format of list, find and grep, in the order of Format.
inline constexpr Choice kFormats[] = {
    {.szName = "tsv",
     .szHelp = "(the default) a header line, then one tab-separated line per resource"},
    {.szName = "csv",
     .szHelp = "a header line, then one comma-separated line per resource; a field holding "
               "a comma or a double quote is put in double quotes, its own double quotes "
               "doubled"},
    {.szName = "json", .szHelp = "an array of objects keyed by the column names"},
    {.szName = "jsonl",
     .szHelp = "the objects of json, one a line, written as they are made (no array held to "
               "the end)"},
};

// Rows of index, code, tag, type, name, size, data_pos, data_pos_hex; with
// several files, each row starts with a path column (TSV and CSV) or key
// (JSON, the object's first), the path escaped as the file's texts are.
//
// Each file's rows are written by a writer of their own (on the thread that
// read the file); the header, the JSON array's brackets and the comma between
// two files' rows are the command's.
class CListWriter {
public:
    CListWriter(COutput& output, Format format, const TypeTable& table,
                const std::vector<ResourceEntry>& entries, const std::string* pPath)
        : m_output(output), m_format(format), m_lookup(table), m_entries(entries) {
        // Each type's text is made once, in the form the format needs.
        for (int i = 0; i < table.m_nTypeCount; ++i) {
            const TypeInfo& row = table.m_aTypes[i];
            m_aTypeTexts.push_back(
                ShownField(TextUpToNul(row.szDescription, sizeof row.szDescription - 1)));
        }
        m_noTypeText = IsJson(format) ? "null" : "";
        if (pPath != nullptr) {
            m_pathField = PathField(format, *pPath);
        }
    }

    // bHeader: TSV and CSV start with the columns' names (not with
    // --no-header).
    static void Begin(COutput& output, Format format, bool bShowPaths, bool bHeader) {
        switch (format) {
        case Format::kTsv:
            if (bHeader) {
                output.Append(bShowPaths ? "path\t" : "");
                output.Append("index\tcode\ttag\ttype\tname\tsize\tdata_pos\tdata_pos_hex\n");
            }
            break;
        case Format::kCsv:
            if (bHeader) {
                output.Append(bShowPaths ? "path," : "");
                output.Append("index,code,tag,type,name,size,data_pos,data_pos_hex\n");
            }
            break;
        case Format::kJson:
            output.Append("[");
            break;
        case Format::kJsonl:
            break;
        }
    }

    // Between the rows of two files: JSON's rows are separated by commas.
    static void Between(COutput& output, Format format) {
        if (format == Format::kJson) {
            output.Append(",");
        }
    }

    static void End(COutput& output, Format format, std::size_t nRows) {
        if (format == Format::kJson) {
            output.Append(nRows == 0 ? "]\n" : "\n]\n");
        }
    }

    // The row's JSON object alone, for a command that puts it inside objects
    // of its own (diff's "old" and "new"). JSON writers only.
    void JsonObject(std::size_t nIndex) {
        const ResourceEntry& entry = m_entries[nIndex];
        const std::string& type = TypeText(entry);
        char* p = m_output.Room(kRowRoom + type.size() + m_pathField.size());
        *p++ = '{';
        p = PutText(p, m_pathField);
        m_output.Written(PutRow<Format::kJson>(p, nIndex, entry, type));
    }

    void Row(std::size_t nIndex) {
        const ResourceEntry& entry = m_entries[nIndex];
        const std::string& type = TypeText(entry);
        char* p = m_output.Room(kRowRoom + type.size() + m_pathField.size());
        switch (m_format) {
        case Format::kTsv:
            p = PutText(p, m_pathField);
            p = PutRow<Format::kTsv>(p, nIndex, entry, type);
            break;
        case Format::kCsv:
            p = PutText(p, m_pathField);
            p = PutRow<Format::kCsv>(p, nIndex, entry, type);
            break;
        case Format::kJson:
            p = PutText(p, m_nRows == 0 ? "\n  {" : ",\n  {");
            p = PutText(p, m_pathField);
            p = PutRow<Format::kJson>(p, nIndex, entry, type);
            break;
        case Format::kJsonl:
            *p++ = '{';
            p = PutText(p, m_pathField);
            p = PutRow<Format::kJson>(p, nIndex, entry, type);
            *p++ = '\n';
            break;
        }
        m_output.Written(p);
        ++m_nRows;
    }

    std::size_t Rows() const { return m_nRows; }

private:
    // Everything of a row but its type: the texts of code, tag and name, four
    // numbers and the keys of a JSON object.
    static constexpr std::size_t kRowRoom =
        ShownRoom(sizeof ResourceEntry::szCode + sizeof ResourceEntry::szTag +
                  sizeof ResourceEntry::szName) +
        4 * kNumberRoom + 128;

    // A text field of the entry up to its NUL, in the format's form (JSON's
    // is the entry's JSON, entryjson.h). All its bytes are copied at once, and
    // only a text that holds a byte of special meaning is written again.
    template <Format format, std::size_t nMax> static char* PutField(char* p, const char* sz) {
        if constexpr (format == Format::kJson) {
            return PutJsonField<nMax>(p, sz);
        }
        const CopiedField field =
            CopyField<nMax>(p, sz, format == Format::kTsv ? kPlainEscaped : kPlainCsv);
        if (!field.bPlain) {
            const std::string_view text(sz, field.nLength);
            return format == Format::kTsv ? PutEscaped(p, text) : PutCsvField(p, text);
        }
        return p + field.nLength;
    }

    template <Format format>
    static char* PutRow(char* p, std::size_t nIndex, const ResourceEntry& entry,
                        std::string_view type) {
        constexpr std::size_t nCode = 4;
        constexpr std::size_t nTag = 4;
        constexpr std::size_t nName = sizeof entry.szName - 1;
        if constexpr (format == Format::kJson) {
            p = PutEntryMembers(p, nIndex, entry, type);
            p = PutText(p, ",\"data_pos_hex\":\"");
            p = PutHex32(p, entry.nDataPos);
            return PutText(p, "\"}");
        } else {
            constexpr char chSeparator = format == Format::kTsv ? '\t' : ',';
            p = PutNumber(p, nIndex);
            *p++ = chSeparator;
            p = PutField<format, nCode>(p, entry.szCode);
            *p++ = chSeparator;
            p = PutField<format, nTag>(p, entry.szTag);
            *p++ = chSeparator;
            p = PutText(p, type);
            *p++ = chSeparator;
            p = PutField<format, nName>(p, entry.szName);
            *p++ = chSeparator;
            p = PutNumber(p, entry.nSize);
            *p++ = chSeparator;
            p = PutNumber(p, entry.nDataPos);
            *p++ = chSeparator;
            p = PutHex32(p, entry.nDataPos);
            *p++ = '\n';
            return p;
        }
    }

    // The entry's type column in the format's form.
    const std::string& TypeText(const ResourceEntry& entry) {
        const int nType = m_lookup.Find(entry);
        return nType >= 0 ? m_aTypeTexts[static_cast<std::size_t>(nType)] : m_noTypeText;
    }

    std::string ShownField(std::string_view text) const {
        std::string shown(ShownRoom(text.size()), '\0');
        shown.resize(
            static_cast<std::size_t>(PutShown(shown.data(), m_format, text) - shown.data()));
        return shown;
    }

    COutput& m_output;
    Format m_format;
    CTypeLookup m_lookup;
    const std::vector<ResourceEntry>& m_entries;
    std::vector<std::string> m_aTypeTexts;
    std::string m_noTypeText;
    std::string m_pathField;
    std::size_t m_nRows = 0;
};

} // namespace cli
