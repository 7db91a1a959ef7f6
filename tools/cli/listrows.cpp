#include "tools/cli/listrows.h"

namespace cli {

std::optional<Format> ParseFormat(const Context& ctx, const std::optional<std::string>& format) {
    if (!format || *format == "tsv") {
        return Format::kTsv;
    }
    if (*format == "csv") {
        return Format::kCsv;
    }
    if (*format == "json") {
        return Format::kJson;
    }
    UsageError(ctx, Concat({"unknown format ", Quoted(*format), " (tsv, csv or json)"}));
    return std::nullopt;
}

char* PutShown(char* p, Format format, std::string_view text) {
    switch (format) {
    case Format::kTsv:
        return PutEscaped(p, text);
    case Format::kCsv:
        return PutCsvField(p, text);
    case Format::kJson:
        break;
    }
    return PutJsonString(p, text);
}

} // namespace cli
