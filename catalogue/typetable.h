// The type catalogue: a readable description for each four-character resource
// type tag, loaded once per run from the text file types.ini.
//
// This part knows nothing of the GUI. The application object holds one
// TypeTable and fills it with LoadTypeTable at the end of start-up; the tree
// and the command-line tool look tags up through CTypeLookup
// (rules/resourcerules.h), which remembers FindTypeIndex per tag.
//
// types.ini holds one row per line: four characters of tag, one separator
// character (written as a space, never examined on reading), and the
// description up to the end of the line. Reading rules:
//   - a line ends at a line feed; a carriage return directly before the line
//     feed belongs to the line end, any other carriage return to the line;
//   - the last line counts even when no line end follows it;
//   - a line of 5 characters or fewer is passed over;
//   - only the first 511 characters of a line are looked at, the rest of that
//     line is passed over;
//   - a description longer than 47 characters is cut to 47;
//   - nothing is trimmed or folded, duplicate tags stay, rows keep file order;
//   - reading ends at the end of the file, at a read error (the rows taken so
//     far stand) or after 128 rows.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// One row of the catalogue. Both strings are always NUL-terminated; every byte
// after the NUL is zero.
struct TypeInfo {
    char szTag[5];          // four characters of tag and a NUL
    char szDescription[48]; // at most 47 characters and a NUL
};

inline constexpr int kMaxTypeCount = 128;

// The catalogue. Rows 0 to m_nTypeCount - 1 are valid, in file order. A
// default-constructed table is empty with every byte of its rows zero.
struct TypeTable {
    int m_nTypeCount = 0;
    TypeInfo m_aTypes[kMaxTypeCount] = {};
};

// Fills the table from the file at szPath, by default types.ini in the
// working directory. When no file of that name exists, the 42 built-in rows
// are first written to a new one (lines ended by CR LF on every platform) and
// read back. The new file is written under a temporary name beside it and
// appears under its own name only whole, so a program starting at the same
// time finds no file or all of it. An existing file is never written,
// replaced or truncated. When
// the file exists but gives no usable row or cannot be read, or is missing and
// cannot be created, the table takes the 42 built-in rows in memory; the
// failed creation is also reported through the assertion "!out.fail()". The
// rows are written in place from row 0 and m_nTypeCount is set last.
// The catalogue's file in the working directory, where the window and the
// tool look without being told another.
inline constexpr char kTypeFileName[] = "types.ini";

void LoadTypeTable(TypeTable& table, const char* szPath = kTypeFileName);

// The 42 built-in rows, in memory only.
void LoadBuiltInTypes(TypeTable& table);

// Reads an existing catalogue file and never writes one: false, with the table
// unchanged, when szPath is not a readable regular file; then *pError, when
// given, is the system's error number (EISDIR for a directory), or 0 for
// something else that is not a regular file. A file that gives no usable row
// gives the built-in rows, as LoadTypeTable does.
bool ReadTypeTable(TypeTable& table, const char* szPath, int* pError = nullptr);
// Why ReadTypeTable refused a file, from the error number it gave: the
// system's reason, or "not a regular file" for 0. The tool says it; the
// module says it where no OSError subclass stands for the number.
std::string TypeTableProblem(int nError);

// The catalogue a front end takes when it is named none: types.ini in the
// working directory when there is one (read, never written), else the
// built-in rows. True when the file was read.
bool ReadDefaultTypeTable(TypeTable& table);

// The reading rules alone, over a text or a stream: fills aRows from row 0 and
// returns how many rows were taken (0 to 128). Rows from the count on are left
// as they were. A stream that goes bad (a read error) ends the reading; the
// line it interrupted is not taken.
int ReadTypeRows(std::string_view text, TypeInfo (&aRows)[kMaxTypeCount]);
int ReadTypeRows(std::istream& in, TypeInfo (&aRows)[kMaxTypeCount]);

// A tag of up to four characters as one number: two tags give equal numbers
// exactly when their NUL-terminated texts are equal (bytes behind an early NUL
// do not count), so matching millions of entries costs no string calls.
std::uint32_t TypeTagKey(const char* szTag);

// The index of the first valid row whose tag equals szTag exactly (case
// matters, the comparison ends at the NUL), or -1 when there is none.
int FindTypeIndex(const TypeTable& table, const char* szTag);
