#include "tools/cli/listrows.h"

namespace cli {

char* PutShown(char* p, Format format, std::string_view text) {
    switch (format) {
    case Format::kTsv:
        return PutEscaped(p, text);
    case Format::kCsv:
        return PutCsvField(p, text);
    case Format::kJson:
    case Format::kJsonl:
        break;
    }
    return PutJsonString(p, text);
}

std::string PathField(Format format, const std::string& path) {
    switch (format) {
    case Format::kTsv:
        return Concat({EscapedPath(path), "\t"});
    case Format::kCsv:
        return Concat({CsvPath(path), ","});
    case Format::kJson:
    case Format::kJsonl:
        break;
    }
    return Concat({"\"path\":", JsonPath(path), ","});
}

} // namespace cli
