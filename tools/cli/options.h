// The options that several commands take, each declared once: its names,
// its value's name and how it is read (the type of the field it is bound
// to). A command binds one to a field of its own options and gives the help
// that says what it does there:
//
//     JobsOption<&ExtractOptions::jobs>("write up to N files at once ...")
#pragma once

#include "tools/cli/command.h"

#include <span>

namespace cli {

// -r: a bool.
template <auto Member>
constexpr OptionSpec RecursiveOption(const char* szHelp, UsageForm usage = UsageForm::kOwn) {
    return {.szNames = "-r,--recursive", .szHelp = szHelp, .usage = usage, .field = Field<Member>};
}

// -j N: a std::optional<unsigned>, N a number of 1 or more; without it, one
// per core.
template <auto Member> constexpr OptionSpec JobsOption(const char* szHelp) {
    return {.szNames = "-j,--jobs", .szValue = "N", .szHelp = szHelp, .field = Field<Member>};
}

// --format F: an enum, in the order of the formats; without a help of its
// own, each format has its help row.
template <auto Member>
constexpr OptionSpec FormatOption(std::span<const Choice> formats, const char* szHelp = nullptr) {
    return {.szNames = "--format",
            .szValue = "F",
            .szHelp = szHelp,
            .choices = formats,
            .field = Field<Member>};
}

// --partial: a bool, what was read of a file that fails to load is still used.
template <auto Member> constexpr OptionSpec PartialOption(const char* szHelp) {
    return {.szNames = "--partial", .szHelp = szHelp, .field = Field<Member>};
}

// --match-case: a bool, capital letters are told from small ones.
template <auto Member> constexpr OptionSpec MatchCaseOption(const char* szHelp) {
    return {.szNames = "--match-case", .szHelp = szHelp, .field = Field<Member>};
}

// --no-header: a bool, the rows without the line of their columns' names, so
// that a pipeline reads rows only (and nothing when there are none).
template <auto Member> constexpr OptionSpec NoHeaderOption(const char* szHelp) {
    return {.szNames = "--no-header", .szHelp = szHelp, .field = Field<Member>};
}

// --tag TAG, as often as wanted: a std::vector<std::string>.
template <auto Member>
constexpr OptionSpec TagOption(const char* szHelp, UsageForm usage = UsageForm::kOwn) {
    return {.szNames = "--tag",
            .szValue = "TAG",
            .szHelp = szHelp,
            .usage = usage,
            .field = Field<Member>};
}

} // namespace cli
