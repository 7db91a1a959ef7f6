// Feeds arbitrary tag and name bytes to extract's file-name mapping and
// checks what keeps extract inside its folder: a relative path of exactly
// two components, neither empty, "." nor "..", of plain printable ASCII
// without '/', the same on every call; and that each component gives the
// text's bytes back, so that two texts never share a name.
//
// Input: the first byte's low bits give the tag's length (0 to 7), then the
// tag's bytes, the rest is the name; the byte after that says whether the
// resource collides (then the name gets its index).
#include "rules/resourcepaths.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void Check(bool bHolds) {
    if (!bHolds) {
        std::abort();
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The bytes a component stands for; every '%' must start an escape.
std::string Decoded(std::string_view component) {
    std::string bytes;
    for (std::size_t i = 0; i < component.size(); ++i) {
        if (component[i] != '%') {
            bytes.push_back(component[i]);
            continue;
        }
        Check(i + 2 < component.size());
        const int nHigh = HexValue(component[i + 1]);
        const int nLow = HexValue(component[i + 2]);
        Check(nHigh >= 0 && nLow >= 0);
        bytes.push_back(static_cast<char>(nHigh * 16 + nLow));
        i += 2;
    }
    return bytes;
}

void CheckComponent(std::string_view component) {
    Check(!component.empty() && component != "." && component != "..");
    for (const char c : component) {
        Check(c >= 0x20 && c < 0x7F && c != '/' && c != '\\');
    }
    Check(component.front() != '.' && component.front() != '-' && component.front() != ' ');
    Check(component.back() != '.' && component.back() != ' ');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    if (nSize == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(pData), nSize);
    const std::size_t nTag = std::min<std::size_t>(input[0] & 7, input.size() - 1);
    const std::string_view tag = input.substr(1, nTag);
    std::string_view name = input.substr(1 + nTag);
    std::optional<std::size_t> nCollision;
    if (!name.empty() && (name.back() & 1) != 0) {
        nCollision = static_cast<std::size_t>(static_cast<unsigned char>(name.back())) * 1000003u;
        name.remove_suffix(1);
    }

    const ResourcePath path = MapResourcePath(tag, name, nCollision);
    CheckComponent(path.folder);
    CheckComponent(path.file);
    const std::string joined = path.Joined();
    Check(joined == path.folder + "/" + path.file && joined.front() != '/');

    const ResourcePath again = MapResourcePath(tag, name, nCollision);
    Check(again.folder == path.folder && again.file == path.file);

    // The components give the texts back (an empty text is one zero byte),
    // and the collision mark is the only '~'.
    Check(Decoded(path.folder) == (tag.empty() ? std::string(1, '\0') : std::string(tag)));
    std::string_view file = path.file;
    const std::size_t nMark = file.find('~');
    Check(nMark == std::string_view::npos
              ? !nCollision
              : nCollision && file.substr(nMark + 1) == std::to_string(*nCollision));
    file = file.substr(0, nMark);
    Check(Decoded(file) == (name.empty() ? std::string(1, '\0') : std::string(name)));
    return 0;
}
