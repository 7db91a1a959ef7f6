#include "tools/cli/cli.h"

#include "app/typetable.h"
#include "datlib/datastream.h"
#include "datlib/datlib.h"
#include "docview/resourcerules.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>

#ifndef TAGROVE_VERSION
#define TAGROVE_VERSION "(unknown version)"
#endif

namespace cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgram = "tagrove-cli";

// ---------------------------------------------------------------------------
// Writing

// Results are gathered in a block and written when it fills: the listing of a
// big file is millions of short pieces. A writer asks for room for the most a
// piece can take, writes through a plain pointer and says where it ended.
class COutput {
public:
    explicit COutput(std::FILE* pFile) : m_pFile(pFile), m_buffer(kBlock) {}
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;
    ~COutput() { Flush(); }

    char* Room(std::size_t nBytes) {
        if (m_buffer.size() - m_nUsed < nBytes) {
            Flush();
            if (m_buffer.size() < nBytes) {
                m_buffer.resize(nBytes);
            }
        }
        return m_buffer.data() + m_nUsed;
    }
    void Written(const char* pEnd) { m_nUsed = static_cast<std::size_t>(pEnd - m_buffer.data()); }
    void Append(std::string_view text) {
        char* p = Room(text.size());
        std::memcpy(p, text.data(), text.size());
        Written(p + text.size());
    }

    // False when any write so far has failed.
    bool Flush() {
        if (m_nUsed > 0 && std::fwrite(m_buffer.data(), 1, m_nUsed, m_pFile) != m_nUsed) {
            m_bFailed = true;
        }
        m_nUsed = 0;
        if (std::fflush(m_pFile) != 0) {
            m_bFailed = true;
        }
        return !m_bFailed;
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 17;
    std::FILE* m_pFile;
    std::vector<char> m_buffer;
    std::size_t m_nUsed = 0;
    bool m_bFailed = false;
};

// The most room a text of nBytes bytes takes in any form below: six
// characters a byte (\u00NN) and two quotes.
constexpr std::size_t ShownRoom(std::size_t nBytes) {
    return nBytes * 6 + 2;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsPrintable(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

char* PutHexByte(char* p, unsigned char c) {
    *p++ = kHexDigits[c >> 4];
    *p++ = kHexDigits[c & 0xF];
    return p;
}

char* PutText(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

// The bytes a form shows as they are: printable ASCII but its special ones.
// Nearly every text of a real file is all such bytes and is copied whole.
struct ByteSet {
    bool aHas[256] = {};
};

constexpr ByteSet PlainBytes(std::string_view special) {
    ByteSet set;
    for (int c = 0x20; c < 0x7F; ++c) {
        set.aHas[c] = special.find(static_cast<char>(c)) == std::string_view::npos;
    }
    return set;
}

constexpr ByteSet kPlainEscaped = PlainBytes("\\");
constexpr ByteSet kPlainCsv = PlainBytes("\\,\"");
constexpr ByteSet kPlainJson = PlainBytes("\\\"");

bool AllPlain(const ByteSet& plain, std::string_view text) {
    bool bPlain = true;
    for (const char ch : text) {
        bPlain &= plain.aHas[static_cast<unsigned char>(ch)];
    }
    return bPlain;
}

// Texts from the file are single-byte characters of no known code page. They
// are shown so that nothing is lost: printable ASCII as it is, a backslash
// doubled, every other byte as \xNN. A tab or a line end is never shown raw,
// so it can separate fields and rows. With bDoubleQuotes, as inside a quoted
// CSV field, a double quote is doubled too.
char* PutEscaped(char* p, std::string_view text, bool bDoubleQuotes = false) {
    if (!bDoubleQuotes && AllPlain(kPlainEscaped, text)) {
        return PutText(p, text);
    }
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || (bDoubleQuotes && c == '"')) {
            *p++ = ch;
            *p++ = ch;
        } else if (IsPrintable(c)) {
            *p++ = ch;
        } else {
            *p++ = '\\';
            *p++ = 'x';
            p = PutHexByte(p, c);
        }
    }
    return p;
}

// A CSV field: the escaped text, put in double quotes (its own doubled) when
// it holds a comma or a double quote. Escaping adds neither.
char* PutCsvField(char* p, std::string_view text) {
    if (AllPlain(kPlainCsv, text)) {
        return PutText(p, text);
    }
    if (text.find_first_of(",\"") == std::string_view::npos) {
        return PutEscaped(p, text);
    }
    *p++ = '"';
    p = PutEscaped(p, text, true);
    *p++ = '"';
    return p;
}

// A JSON string in plain ASCII: every byte outside printable ASCII becomes
// \u00NN, so each character's code point is the byte it stands for.
char* PutJsonString(char* p, std::string_view text) {
    *p++ = '"';
    if (AllPlain(kPlainJson, text)) {
        p = PutText(p, text);
        *p++ = '"';
        return p;
    }
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            *p++ = '\\';
            *p++ = ch;
        } else if (IsPrintable(c)) {
            *p++ = ch;
        } else {
            p = PutText(p, "\\u00");
            p = PutHexByte(p, c);
        }
    }
    *p++ = '"';
    return p;
}

// Room for any 64-bit number.
constexpr std::size_t kNumberRoom = 20;

char* PutNumber(char* p, std::uint64_t nValue) {
    return std::to_chars(p, p + kNumberRoom, nValue).ptr;
}

// "0x" and eight hex digits, so that positions line up and sort as text.
char* PutHex32(char* p, std::uint32_t nValue) {
    *p++ = '0';
    *p++ = 'x';
    for (int nShift = 24; nShift >= 0; nShift -= 8) {
        p = PutHexByte(p, static_cast<unsigned char>(nValue >> nShift));
    }
    return p;
}

std::string Escaped(std::string_view text) {
    std::string out(ShownRoom(text.size()), '\0');
    out.resize(static_cast<std::size_t>(PutEscaped(out.data(), text) - out.data()));
    return out;
}

void AppendNumber(std::string& out, std::uint64_t nValue) {
    char szBuffer[kNumberRoom];
    out.append(szBuffer, PutNumber(szBuffer, nValue));
}

void WriteMessage(std::FILE* pErr, std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::fputs(line.c_str(), pErr);
}

// ---------------------------------------------------------------------------
// Entries and the catalogue

// A fixed-size text field up to its first NUL, as the window shows it.
std::string_view FieldText(const char* sz, std::size_t nMax) {
    std::size_t nLength = 0;
    while (nLength < nMax && sz[nLength] != '\0') {
        ++nLength;
    }
    return {sz, nLength};
}

std::string_view NameText(const ResourceEntry& entry) {
    return FieldText(entry.szName, sizeof entry.szName - 1);
}

// FindTypeIndex, remembered per tag: a file has a few dozen tags and may have
// millions of entries.
class CTypeLookup {
public:
    explicit CTypeLookup(const TypeTable& table) : m_table(table) {}

    int Find(const ResourceEntry& entry) {
        const std::uint32_t nKey = TypeTagKey(entry.szTag);
        Slot& slot = m_aSlots[(nKey * 0x9E3779B1u) >> (32 - kSlotBits)];
        if (!slot.bUsed || slot.nKey != nKey) {
            // A slot holds one tag; another tag that falls on it is looked up
            // afresh and takes it over.
            slot = {true, nKey, FindTypeIndex(m_table, entry.szTag)};
        }
        return slot.nType;
    }

private:
    static constexpr int kSlotBits = 10;
    struct Slot {
        bool bUsed = false;
        std::uint32_t nKey = 0;
        int nType = -1;
    };
    const TypeTable& m_table;
    std::vector<Slot> m_aSlots = std::vector<Slot>(std::size_t{1} << kSlotBits);
};

// ---------------------------------------------------------------------------
// The command line

enum Option : unsigned {
    kOptTypes = 1u << 0,
    kOptFormat = 1u << 1,
    kOptPartial = 1u << 2,
    kOptMatchCase = 1u << 3,
    kOptName = 1u << 4,
    kOptOutput = 1u << 5,
    kOptForce = 1u << 6,
};

struct OptionSpec {
    std::string_view name;
    Option nOption;
    bool bTakesValue;
};

constexpr OptionSpec kOptionSpecs[] = {
    {"--types", kOptTypes, true},      {"--format", kOptFormat, true},
    {"--partial", kOptPartial, false}, {"--match-case", kOptMatchCase, false},
    {"--name", kOptName, true},        {"-o", kOptOutput, true},
    {"--output", kOptOutput, true},    {"--force", kOptForce, false},
};

enum class Format { kTsv, kCsv, kJson };

struct Invocation {
    std::vector<std::string> positionals;
    std::optional<std::string> types;
    std::optional<std::string> format;
    std::optional<std::string> name;
    std::optional<std::string> output;
    bool bPartial = false;
    bool bMatchCase = false;
    bool bForce = false;
};

struct Streams {
    std::FILE* pOut;
    std::FILE* pErr;
};

struct CommandSpec;
using CommandFunction = int (*)(const CommandSpec&, const Invocation&, const Streams&);

struct CommandSpec {
    std::string_view name;
    unsigned nOptions;
    const char* szUsage;
    const char* szHelp;
    CommandFunction pRun;
};

constexpr char kCommonHelp[] =
    "  --types PATH   the type catalogue to use; without it, types.ini in the\n"
    "                 working directory when there is one, else the 42 built-in\n"
    "                 types. A catalogue file is never created or written.\n"
    "  --help         this help\n";

constexpr char kEscapesHelp[] =
    "Texts are the file's single-byte characters. In TSV and CSV a backslash is\n"
    "shown as \\\\ and every byte outside printable ASCII as \\xNN (two upper-case\n"
    "hex digits). JSON is plain ASCII: such a byte is \\u00NN, so the code point\n"
    "of every character is the byte it stands for.\n";

std::string Prefix(const CommandSpec& cmd) {
    return std::string(kProgram) + " " + std::string(cmd.name) + ": ";
}

int UsageError(const CommandSpec& cmd, const Streams& streams, std::string_view problem) {
    WriteMessage(streams.pErr, Prefix(cmd) + std::string(problem));
    WriteMessage(streams.pErr, std::string("Usage: ") + cmd.szUsage);
    return kExitUsage;
}

int Failure(const CommandSpec& cmd, const Streams& streams, std::string_view problem) {
    WriteMessage(streams.pErr, Prefix(cmd) + std::string(problem));
    return kExitFailure;
}

std::string Quoted(std::string_view text) {
    return "'" + Escaped(text) + "'";
}

// Options go anywhere after the command, as "--name value" or "--name=value";
// "--" ends them, so a TEXT or a FILE may begin with a dash.
std::optional<std::string> ParseArguments(const CommandSpec& cmd,
                                          const std::vector<std::string>& args,
                                          Invocation& invocation) {
    bool bOptionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (bOptionsEnded || arg.size() < 2 || arg[0] != '-') {
            invocation.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            bOptionsEnded = true;
            continue;
        }
        const std::size_t nEquals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
        const std::string_view name = std::string_view(arg).substr(0, nEquals);
        const OptionSpec* pSpec = nullptr;
        for (const OptionSpec& candidate : kOptionSpecs) {
            if (candidate.name == name && (cmd.nOptions & candidate.nOption) != 0) {
                pSpec = &candidate;
            }
        }
        if (pSpec == nullptr) {
            return "unknown option " + Quoted(name);
        }
        std::string value;
        if (pSpec->bTakesValue) {
            if (nEquals != std::string::npos) {
                value = arg.substr(nEquals + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return "option " + Quoted(name) + " needs a value";
            }
        } else if (nEquals != std::string::npos) {
            return "option " + Quoted(name) + " takes no value";
        }
        switch (pSpec->nOption) {
        case kOptTypes:
            invocation.types = value;
            break;
        case kOptFormat:
            invocation.format = value;
            break;
        case kOptName:
            invocation.name = value;
            break;
        case kOptOutput:
            invocation.output = value;
            break;
        case kOptPartial:
            invocation.bPartial = true;
            break;
        case kOptMatchCase:
            invocation.bMatchCase = true;
            break;
        case kOptForce:
            invocation.bForce = true;
            break;
        }
    }
    return std::nullopt;
}

bool AsksForHelp(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            return true;
        }
    }
    return false;
}

std::optional<Format> ParseFormat(const std::optional<std::string>& format) {
    if (!format || *format == "tsv") {
        return Format::kTsv;
    }
    if (*format == "csv") {
        return Format::kCsv;
    }
    if (*format == "json") {
        return Format::kJson;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// What every command does first

// The catalogue: the named file, else types.ini here, else the built-in rows.
// A named file that cannot be read is a usage error: the user meant that file.
bool LoadCatalogue(const CommandSpec& cmd, const Invocation& invocation, const Streams& streams,
                   TypeTable& table) {
    if (invocation.types) {
        if (!ReadTypeTable(table, invocation.types->c_str())) {
            WriteMessage(streams.pErr, Prefix(cmd) + "cannot read the type catalogue " +
                                           Quoted(*invocation.types));
            return false;
        }
        return true;
    }
    if (!ReadTypeTable(table, "types.ini")) {
        LoadBuiltInTypes(table);
    }
    return true;
}

// The library's own text on failure, nothing added: it is what the window
// shows in its message box.
bool LoadEntries(const std::string& path, const Streams& streams,
                 std::vector<ResourceEntry>& entries) {
    if (LoadDataFile(path.c_str(), entries)) {
        return true;
    }
    WriteMessage(streams.pErr, GetErrorText());
    return false;
}

int FinishOutput(const CommandSpec& cmd, const Streams& streams, COutput& output, int nStatus) {
    if (!output.Flush()) {
        return Failure(cmd, streams, "cannot write the output");
    }
    return nStatus;
}

// ---------------------------------------------------------------------------
// list and find

// Rows of index, code, tag, type, name, size, data_pos, data_pos_hex.
class CListWriter {
public:
    CListWriter(COutput& output, Format format, const TypeTable& table,
                const std::vector<ResourceEntry>& entries)
        : m_output(output), m_format(format), m_lookup(table), m_entries(entries) {
        // Each type's text is made once, in the form the format needs.
        for (int i = 0; i < table.m_nTypeCount; ++i) {
            const TypeInfo& row = table.m_aTypes[i];
            m_aTypeTexts.push_back(
                ShownField(FieldText(row.szDescription, sizeof row.szDescription - 1)));
        }
        m_noTypeText = format == Format::kJson ? "null" : "";
    }

    void Begin() {
        switch (m_format) {
        case Format::kTsv:
            m_output.Append("index\tcode\ttag\ttype\tname\tsize\tdata_pos\tdata_pos_hex\n");
            break;
        case Format::kCsv:
            m_output.Append("index,code,tag,type,name,size,data_pos,data_pos_hex\n");
            break;
        case Format::kJson:
            m_output.Append("[");
            break;
        }
    }

    void Row(std::size_t nIndex) {
        const ResourceEntry& entry = m_entries[nIndex];
        const int nType = m_lookup.Find(entry);
        const std::string& type =
            nType >= 0 ? m_aTypeTexts[static_cast<std::size_t>(nType)] : m_noTypeText;
        char* p = m_output.Room(kRowRoom + type.size());
        switch (m_format) {
        case Format::kTsv:
            p = PutRow<Format::kTsv>(p, nIndex, entry, type);
            break;
        case Format::kCsv:
            p = PutRow<Format::kCsv>(p, nIndex, entry, type);
            break;
        case Format::kJson:
            p = PutText(p, m_nRows == 0 ? "\n" : ",\n");
            p = PutRow<Format::kJson>(p, nIndex, entry, type);
            break;
        }
        m_output.Written(p);
        ++m_nRows;
    }

    void End() {
        if (m_format == Format::kJson) {
            m_output.Append(m_nRows == 0 ? "]\n" : "\n]\n");
        }
    }

private:
    // Everything of a row but its type: the texts of code, tag and name, four
    // numbers and the keys of a JSON object.
    static constexpr std::size_t kRowRoom =
        ShownRoom(sizeof ResourceEntry::szCode + sizeof ResourceEntry::szTag +
                  sizeof ResourceEntry::szName) +
        4 * kNumberRoom + 128;

    // A text field of the entry up to its NUL, in the format's form. All its
    // bytes are copied at once, and only a text that holds a byte of special
    // meaning is written again, byte by byte.
    template <Format format, std::size_t nMax> static char* PutField(char* p, const char* sz) {
        const ByteSet& plain = format == Format::kTsv   ? kPlainEscaped
                               : format == Format::kCsv ? kPlainCsv
                                                        : kPlainJson;
        char* pText = format == Format::kJson ? p + 1 : p;
        std::memcpy(pText, sz, nMax);
        std::size_t nLength = 0;
        bool bPlain = true;
        while (nLength < nMax && sz[nLength] != '\0') {
            bPlain &= plain.aHas[static_cast<unsigned char>(sz[nLength])];
            ++nLength;
        }
        if (!bPlain) {
            const std::string_view text(sz, nLength);
            return format == Format::kTsv   ? PutEscaped(p, text)
                   : format == Format::kCsv ? PutCsvField(p, text)
                                            : PutJsonString(p, text);
        }
        if constexpr (format == Format::kJson) {
            *p = '"';
            pText[nLength] = '"';
            return pText + nLength + 1;
        }
        return pText + nLength;
    }

    template <Format format>
    static char* PutRow(char* p, std::size_t nIndex, const ResourceEntry& entry,
                        std::string_view type) {
        constexpr std::size_t nCode = 4;
        constexpr std::size_t nTag = 4;
        constexpr std::size_t nName = sizeof entry.szName - 1;
        if constexpr (format == Format::kJson) {
            p = PutText(p, "  {\"index\":");
            p = PutNumber(p, nIndex);
            p = PutText(p, ",\"code\":");
            p = PutField<format, nCode>(p, entry.szCode);
            p = PutText(p, ",\"tag\":");
            p = PutField<format, nTag>(p, entry.szTag);
            p = PutText(p, ",\"type\":");
            p = PutText(p, type);
            p = PutText(p, ",\"name\":");
            p = PutField<format, nName>(p, entry.szName);
            p = PutText(p, ",\"size\":");
            p = PutNumber(p, entry.nSize);
            p = PutText(p, ",\"data_pos\":");
            p = PutNumber(p, entry.nDataPos);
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

    std::string ShownField(std::string_view text) const {
        std::string shown(ShownRoom(text.size()), '\0');
        char* p = shown.data();
        switch (m_format) {
        case Format::kTsv:
            p = PutEscaped(p, text);
            break;
        case Format::kCsv:
            p = PutCsvField(p, text);
            break;
        case Format::kJson:
            p = PutJsonString(p, text);
            break;
        }
        shown.resize(static_cast<std::size_t>(p - shown.data()));
        return shown;
    }

    COutput& m_output;
    Format m_format;
    CTypeLookup m_lookup;
    const std::vector<ResourceEntry>& m_entries;
    std::vector<std::string> m_aTypeTexts;
    std::string m_noTypeText;
    std::size_t m_nRows = 0;
};

// The first of the named arguments that is missing, or the first one too
// many; nothing when there are exactly as many as names.
std::optional<std::string> PositionalsProblem(const Invocation& invocation,
                                              std::initializer_list<const char*> names) {
    const std::vector<std::string>& given = invocation.positionals;
    if (given.size() < names.size()) {
        return std::string("missing ") + names.begin()[given.size()];
    }
    if (given.size() > names.size()) {
        return "unexpected argument " + Quoted(given[names.size()]);
    }
    return std::nullopt;
}

// The --format of list and find; a format nobody knows is a usage error.
std::optional<Format> FormatOption(const CommandSpec& cmd, const Invocation& invocation,
                                   const Streams& streams) {
    const std::optional<Format> format = ParseFormat(invocation.format);
    if (!format) {
        UsageError(cmd, streams,
                   "unknown format " + Quoted(*invocation.format) + " (tsv, csv or json)");
    }
    return format;
}

int RunList(const CommandSpec& cmd, const Invocation& invocation, const Streams& streams) {
    if (const auto problem = PositionalsProblem(invocation, {"FILE"})) {
        return UsageError(cmd, streams, *problem);
    }
    const std::optional<Format> format = FormatOption(cmd, invocation, streams);
    if (!format) {
        return kExitUsage;
    }
    TypeTable table;
    if (!LoadCatalogue(cmd, invocation, streams, table)) {
        return kExitUsage;
    }
    std::vector<ResourceEntry> entries;
    const bool bLoaded = LoadEntries(invocation.positionals[0], streams, entries);
    if (!bLoaded && !invocation.bPartial) {
        return kExitFailure;
    }
    COutput output(streams.pOut);
    CListWriter writer(output, *format, table, entries);
    writer.Begin();
    for (std::size_t j = 0; j < entries.size(); ++j) {
        writer.Row(j);
    }
    writer.End();
    return FinishOutput(cmd, streams, output, bLoaded ? kExitSuccess : kExitFailure);
}

int RunFind(const CommandSpec& cmd, const Invocation& invocation, const Streams& streams) {
    if (const auto problem = PositionalsProblem(invocation, {"FILE", "TEXT"})) {
        return UsageError(cmd, streams, *problem);
    }
    const std::optional<Format> format = FormatOption(cmd, invocation, streams);
    if (!format) {
        return kExitUsage;
    }
    TypeTable table;
    if (!LoadCatalogue(cmd, invocation, streams, table)) {
        return kExitUsage;
    }
    std::vector<ResourceEntry> entries;
    if (!LoadEntries(invocation.positionals[0], streams, entries)) {
        return kExitFailure;
    }
    // The window keeps its find text lower-cased when Match case is off, and
    // folds only the names.
    std::string text = invocation.positionals[1];
    if (!invocation.bMatchCase) {
        LowerCaseText(text);
    }
    COutput output(streams.pOut);
    CListWriter writer(output, *format, table, entries);
    writer.Begin();
    for (std::size_t j = 0; j < entries.size(); ++j) {
        if (NameMatches(entries[j].szName, text, invocation.bMatchCase)) {
            writer.Row(j);
        }
    }
    writer.End();
    return FinishOutput(cmd, streams, output, kExitSuccess);
}

// ---------------------------------------------------------------------------
// tree

// A branch: its text, a tab and its count; under it one line per resource: a
// tab, its index, a tab and its name. Texts never hold a raw tab.
int RunTree(const CommandSpec& cmd, const Invocation& invocation, const Streams& streams) {
    if (const auto problem = PositionalsProblem(invocation, {"FILE"})) {
        return UsageError(cmd, streams, *problem);
    }
    TypeTable table;
    if (!LoadCatalogue(cmd, invocation, streams, table)) {
        return kExitUsage;
    }
    std::vector<ResourceEntry> entries;
    const bool bLoaded = LoadEntries(invocation.positionals[0], streams, entries);
    if (!bLoaded && !invocation.bPartial) {
        return kExitFailure;
    }
    COutput output(streams.pOut);
    for (const ResourceBranch& branch : GroupResources(entries, table)) {
        char* p = output.Room(ShownRoom(branch.strText.size()) + kNumberRoom + 2);
        p = PutEscaped(p, branch.strText);
        *p++ = '\t';
        p = PutNumber(p, branch.aEntries.size());
        *p++ = '\n';
        output.Written(p);
        for (const std::size_t j : branch.aEntries) {
            p = output.Room(ShownRoom(sizeof entries[j].szName) + kNumberRoom + 3);
            *p++ = '\t';
            p = PutNumber(p, j);
            *p++ = '\t';
            p = PutEscaped(p, NameText(entries[j]));
            *p++ = '\n';
            output.Written(p);
        }
    }
    return FinishOutput(cmd, streams, output, bLoaded ? kExitSuccess : kExitFailure);
}

// ---------------------------------------------------------------------------
// info and extract: one resource

// INDEX or --name NAME, checked before anything is read.
std::optional<std::string> CheckResourceArguments(const Invocation& invocation) {
    const std::size_t nCount = invocation.positionals.size();
    if (nCount == 0) {
        return "missing FILE";
    }
    if (invocation.name) {
        if (nCount > 1) {
            return "give INDEX or --name, not both";
        }
        return std::nullopt;
    }
    if (nCount == 1) {
        return "missing INDEX or --name NAME";
    }
    if (nCount > 2) {
        return "unexpected argument " + Quoted(invocation.positionals[2]);
    }
    const std::string& index = invocation.positionals[1];
    if (index.find_first_not_of("0123456789") != std::string::npos) {
        return "INDEX must be a number, not " + Quoted(index);
    }
    return std::nullopt;
}

// The index of the resource the user named; on failure the message is written.
// A name that several resources carry is refused rather than guessed at:
// names repeat across types, and extracting the wrong one would go unseen.
std::optional<std::size_t> ResolveResource(const CommandSpec& cmd, const Invocation& invocation,
                                           const Streams& streams,
                                           const std::vector<ResourceEntry>& entries) {
    if (!invocation.name) {
        const std::string& text = invocation.positionals[1];
        std::uint64_t nIndex = 0;
        const auto [p, error] = std::from_chars(text.data(), text.data() + text.size(), nIndex);
        if (error == std::errc() && nIndex < entries.size()) {
            return static_cast<std::size_t>(nIndex);
        }
        std::string problem = "no resource has index " + text;
        if (entries.empty()) {
            problem += ": the file holds none";
        } else {
            problem += ": the indices run from 0 to ";
            AppendNumber(problem, entries.size() - 1);
        }
        Failure(cmd, streams, problem);
        return std::nullopt;
    }

    std::vector<std::size_t> aFound;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        if (NameText(entries[j]) == *invocation.name) {
            aFound.push_back(j);
        }
    }
    if (aFound.size() == 1) {
        return aFound.front();
    }
    if (aFound.empty()) {
        Failure(cmd, streams, "no resource is named " + Quoted(*invocation.name));
        return std::nullopt;
    }
    constexpr std::size_t kShownIndices = 10;
    std::string problem;
    AppendNumber(problem, aFound.size());
    problem += " resources are named " + Quoted(*invocation.name) + " (indices ";
    for (std::size_t i = 0; i < aFound.size() && i < kShownIndices; ++i) {
        if (i > 0) {
            problem += ", ";
        }
        AppendNumber(problem, aFound[i]);
    }
    problem += aFound.size() > kShownIndices ? ", ...)" : ")";
    problem += ": give an index";
    Failure(cmd, streams, problem);
    return std::nullopt;
}

// The labels and texts of the window's properties dialog.
int RunInfo(const CommandSpec& cmd, const Invocation& invocation, const Streams& streams) {
    if (const std::optional<std::string> problem = CheckResourceArguments(invocation)) {
        return UsageError(cmd, streams, *problem);
    }
    TypeTable table;
    if (!LoadCatalogue(cmd, invocation, streams, table)) {
        return kExitUsage;
    }
    std::vector<ResourceEntry> entries;
    if (!LoadEntries(invocation.positionals[0], streams, entries)) {
        return kExitFailure;
    }
    const std::optional<std::size_t> nIndex = ResolveResource(cmd, invocation, streams, entries);
    if (!nIndex) {
        return kExitFailure;
    }
    const ResourceProperties props = DescribeResource(entries[*nIndex]);
    COutput output(streams.pOut);
    const std::pair<const char*, const std::string*> aFields[] = {
        {"Name", &props.strName}, {"Code", &props.strCode},        {"Type", &props.strType},
        {"Size", &props.strSize}, {"Data Pos", &props.strDataPos},
    };
    for (const auto& [szLabel, pText] : aFields) {
        output.Append(std::string(szLabel) + ": " + Escaped(*pText) + "\n");
    }
    return FinishOutput(cmd, streams, output, kExitSuccess);
}

// A new file beside target, made exclusively so that nothing is replaced.
std::FILE* CreateTemporaryBeside(const fs::path& target, fs::path& temporary,
                                 std::error_code& error) {
    std::random_device device;
    std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device());
    for (int nAttempt = 0; nAttempt < 16; ++nAttempt) {
        std::string name = "." + target.filename().string() + ".tagrove-";
        std::uint64_t nValue = random();
        char szHex[16];
        for (int i = 0; i < 8; ++i, nValue >>= 8) {
            PutHexByte(szHex + 2 * i, static_cast<unsigned char>(nValue));
        }
        name.append(szHex, sizeof szHex);
        name += ".part";
        temporary = target.parent_path() / name;
        errno = 0;
        if (std::FILE* pFile = std::fopen(temporary.c_str(), "wbx")) {
            return pFile;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    return nullptr;
}

// Copies nSize bytes from the stream's position. False when a write fails, or
// when the data file gives fewer bytes or changed while it was read.
bool WriteAll(std::FILE* pFile, CDataStream& stream, std::uint64_t nSize) {
    unsigned char aChunk[1 << 16];
    bool bWritten = true;
    for (std::uint64_t nLeft = nSize; bWritten && nLeft > 0;) {
        const auto nPart = static_cast<std::size_t>(std::min<std::uint64_t>(nLeft, sizeof aChunk));
        if (stream.Read(aChunk, nPart) != nPart) {
            errno = EIO;
            bWritten = false;
            break;
        }
        bWritten = std::fwrite(aChunk, 1, nPart, pFile) == nPart;
        nLeft -= nPart;
    }
    if (bWritten && stream.Changed()) {
        errno = EIO;
        bWritten = false;
    }
    bWritten = bWritten && std::fflush(pFile) == 0;
    return std::fclose(pFile) == 0 && bWritten;
}

enum class Commit { kDone, kExists, kFailed };

// Puts the finished temporary file in place of target. Without bReplace, a
// hard link gives the name only if nothing holds it yet, even a file that
// appeared after the checks; where links are not to be had, a check and a
// rename stand in.
Commit CommitFile(const fs::path& temporary, const fs::path& target, bool bReplace,
                  std::error_code& error) {
    if (bReplace) {
        fs::rename(temporary, target, error);
        return error ? Commit::kFailed : Commit::kDone;
    }
    fs::create_hard_link(temporary, target, error);
    if (!error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return Commit::kDone;
    }
    if (error == std::errc::file_exists) {
        return Commit::kExists;
    }
    std::error_code status;
    if (fs::exists(fs::symlink_status(target, status))) {
        return Commit::kExists;
    }
    error.clear();
    fs::rename(temporary, target, error);
    return error ? Commit::kFailed : Commit::kDone;
}

int RunExtract(const CommandSpec& cmd, const Invocation& invocation, const Streams& streams) {
    if (const std::optional<std::string> problem = CheckResourceArguments(invocation)) {
        return UsageError(cmd, streams, *problem);
    }
    if (!invocation.output) {
        return UsageError(cmd, streams, "missing -o OUT");
    }
    TypeTable table;
    if (!LoadCatalogue(cmd, invocation, streams, table)) {
        return kExitUsage;
    }
    const std::string& dataPath = invocation.positionals[0];
    std::vector<ResourceEntry> entries;
    if (!LoadEntries(dataPath, streams, entries)) {
        return kExitFailure;
    }
    const std::optional<std::size_t> nIndex = ResolveResource(cmd, invocation, streams, entries);
    if (!nIndex) {
        return kExitFailure;
    }
    const ResourceEntry& entry = entries[*nIndex];

    CDataStream stream;
    if (!stream.Open(dataPath.c_str())) {
        return Failure(cmd, streams, "cannot read " + Quoted(dataPath));
    }
    if (std::uint64_t{entry.nDataPos} + entry.nSize > stream.Size()) {
        std::string problem = "the data of resource ";
        AppendNumber(problem, *nIndex);
        problem += " lies outside the file: ";
        AppendNumber(problem, entry.nSize);
        problem += " bytes at ";
        AppendNumber(problem, entry.nDataPos);
        problem += ", and the file holds ";
        AppendNumber(problem, stream.Size());
        return Failure(cmd, streams, problem);
    }

    const fs::path target = *invocation.output;
    const std::string shownTarget = Quoted(*invocation.output);
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) {
        if (fs::equivalent(target, dataPath, error)) {
            return Failure(cmd, streams, shownTarget + " is the data file itself");
        }
        if (!invocation.bForce) {
            return Failure(cmd, streams, shownTarget + " exists: use --force to replace it");
        }
        if (fs::is_directory(fs::status(target, error))) {
            return Failure(cmd, streams, shownTarget + " is a directory");
        }
    }

    fs::path temporary;
    std::FILE* pFile = CreateTemporaryBeside(target, temporary, error);
    if (pFile == nullptr) {
        return Failure(cmd, streams, "cannot write " + shownTarget + ": " + error.message());
    }
    stream.Seek(entry.nDataPos);
    Commit commit = Commit::kFailed;
    if (WriteAll(pFile, stream, entry.nSize)) {
        commit = CommitFile(temporary, target, invocation.bForce, error);
    } else {
        error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    }
    if (commit != Commit::kDone) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    switch (commit) {
    case Commit::kDone:
        return kExitSuccess;
    case Commit::kExists:
        return Failure(cmd, streams, shownTarget + " exists: use --force to replace it");
    case Commit::kFailed:
        break;
    }
    return Failure(cmd, streams, "cannot write " + shownTarget + ": " + error.message());
}

// ---------------------------------------------------------------------------
// The commands

constexpr CommandSpec kCommands[] = {
    {"list", kOptTypes | kOptFormat | kOptPartial,
     "tagrove-cli list FILE [--format tsv|csv|json] [--partial] [--types PATH]",
     "One row per resource, in the order of the file's descriptor table, with the\n"
     "columns index, code, tag, type, name, size, data_pos, data_pos_hex. type is\n"
     "the tag's description in the type catalogue, empty (null in JSON) when the\n"
     "catalogue has no row for the tag; size and data_pos are decimal bytes,\n"
     "data_pos_hex is 0x and eight hex digits.\n"
     "\n"
     "  --format tsv   (the default) a header line, then one tab-separated line\n"
     "                 per resource\n"
     "  --format csv   a header line, then one comma-separated line per resource;\n"
     "                 a field holding a comma or a double quote is put in double\n"
     "                 quotes, its own double quotes doubled\n"
     "  --format json  an array of objects keyed by the column names\n"
     "  --partial      when the file fails to load, still list the resources read\n"
     "                 before the failure (the exit status stays 1)\n",
     RunList},
    {"tree", kOptTypes | kOptPartial, "tagrove-cli tree FILE [--partial] [--types PATH]",
     "The grouping the window's tree shows: one line per branch, in the window's\n"
     "order, with the branch's text, a tab and its number of resources; below it\n"
     "one line per resource, in the window's order: a tab, the index, a tab and\n"
     "the name. \"Unknown Data Types\" holds the resources whose tag has no row in\n"
     "the type catalogue.\n"
     "\n"
     "  --partial      when the file fails to load, still show the resources read\n"
     "                 before the failure (the exit status stays 1)\n",
     RunTree},
    {"find", kOptTypes | kOptFormat | kOptMatchCase,
     "tagrove-cli find FILE TEXT [--match-case] [--format tsv|csv|json] [--types PATH]",
     "The resources whose names contain TEXT, in list order and in the columns\n"
     "of list. As in the window's Find: a name matches when TEXT occurs in it as\n"
     "a run of bytes; without --match-case only A to Z are folded to a to z; an\n"
     "empty TEXT matches every name; a TEXT of more than 32 characters matches\n"
     "none. Put -- before a TEXT that begins with a dash.\n"
     "\n"
     "  --match-case   tell capital letters from small ones\n"
     "  --format F     tsv (the default), csv or json, as for list\n",
     RunFind},
    {"info", kOptTypes | kOptName, "tagrove-cli info FILE (INDEX | --name NAME) [--types PATH]",
     "The properties of one resource as the window's properties dialog shows\n"
     "them: Name, Code, Type, Size and Data Pos, one \"Label: text\" line each.\n"
     "INDEX is the resource's index in list; --name NAME takes the resource of\n"
     "exactly that name (case matters), and is refused when several carry it.\n",
     RunInfo},
    {"extract", kOptTypes | kOptName | kOptOutput | kOptForce,
     "tagrove-cli extract FILE (INDEX | --name NAME) -o OUT [--force] [--types PATH]",
     "Writes the resource's data, its size in bytes from its data position, to\n"
     "OUT, through a temporary file beside it that is renamed when complete, so\n"
     "that a failure leaves nothing half-written. Refused when the data lies\n"
     "outside the file, when OUT exists (unless --force), and when OUT is the\n"
     "data file itself. INDEX and --name as for info.\n"
     "\n"
     "  -o, --output OUT  the file to write\n"
     "  --force           replace OUT when it exists\n",
     RunExtract},
};

constexpr char kGeneralHelp[] =
    "Usage: tagrove-cli COMMAND FILE [ARGUMENTS] [OPTIONS]\n"
    "       tagrove-cli --help | --version\n"
    "\n"
    "Shows a Veskar data file (.dat) as Tagrove's window does.\n"
    "\n"
    "Commands:\n"
    "  list FILE [--format tsv|csv|json] [--partial]\n"
    "        every resource, in the file's order\n"
    "  tree FILE [--partial]\n"
    "        the resources grouped by type, as in the window's tree\n"
    "  find FILE TEXT [--match-case] [--format tsv|csv|json]\n"
    "        the resources whose names contain TEXT\n"
    "  info FILE (INDEX | --name NAME)\n"
    "        the properties of one resource\n"
    "  extract FILE (INDEX | --name NAME) -o OUT [--force]\n"
    "        writes one resource's data to OUT\n"
    "\n"
    "Every command takes --types PATH, the type catalogue to use (without it,\n"
    "types.ini in the working directory when there is one, else the 42 built-in\n"
    "types), and --help. 'tagrove-cli COMMAND --help' tells more.\n"
    "\n"
    "Exit status: 0 done, 1 the data file failed to load, no such resource or an\n"
    "extraction refused, 2 a usage error.\n";

void WriteCommandHelp(const CommandSpec& cmd, std::FILE* pOut) {
    std::string text = std::string("Usage: ") + cmd.szUsage + "\n\n" + cmd.szHelp;
    text += kCommonHelp;
    // Every command but extract shows texts from the file.
    if (cmd.pRun != RunExtract) {
        text += "\n";
        text += kEscapesHelp;
    }
    std::fputs(text.c_str(), pOut);
}

} // namespace

int RunCommandLine(const std::vector<std::string>& args, std::FILE* pOut, std::FILE* pErr) {
    const Streams streams{pOut, pErr};
    if (args.empty()) {
        WriteMessage(pErr, std::string(kProgram) + ": no command given");
        WriteMessage(pErr, "Try 'tagrove-cli --help'.");
        return kExitUsage;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        std::fputs(kGeneralHelp, pOut);
        return kExitSuccess;
    }
    if (command == "--version") {
        std::fputs("tagrove-cli " TAGROVE_VERSION "\n", pOut);
        return kExitSuccess;
    }
    for (const CommandSpec& cmd : kCommands) {
        if (cmd.name != command) {
            continue;
        }
        if (AsksForHelp(args)) {
            WriteCommandHelp(cmd, pOut);
            return kExitSuccess;
        }
        Invocation invocation;
        if (const std::optional<std::string> problem = ParseArguments(cmd, args, invocation)) {
            return UsageError(cmd, streams, *problem);
        }
        return cmd.pRun(cmd, invocation, streams);
    }
    WriteMessage(pErr, std::string(kProgram) + ": unknown command " + Quoted(command));
    WriteMessage(pErr, "Try 'tagrove-cli --help'.");
    return kExitUsage;
}

} // namespace cli
