#include "rules/resourcepaths.h"

#include "base/text.h"

namespace {

constexpr ByteSet kKeptBytes = PlainBytes("/\\%~\"*:<>?|");

bool Kept(unsigned char c, bool bFirst, bool bLast) {
    if (bFirst && (c == '.' || c == '-' || c == ' ')) {
        return false;
    }
    if (bLast && (c == '.' || c == ' ')) {
        return false;
    }
    return kKeptBytes.aHas[c];
}

} // namespace

std::string FileNameOf(std::string_view text) {
    if (text.empty()) {
        return "%00";
    }
    std::string name(text.size() * 3, '\0');
    char* p = name.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (Kept(c, i == 0, i + 1 == text.size())) {
            *p++ = static_cast<char>(c);
        } else {
            *p++ = '%';
            p = PutHexByte(p, c);
        }
    }
    name.resize(static_cast<std::size_t>(p - name.data()));
    return name;
}

std::string ResourcePath::Joined() const {
    return Concat({folder, "/", file});
}

ResourcePath MapResourcePath(std::string_view tag, std::string_view name,
                             std::optional<std::size_t> nCollision) {
    ResourcePath path{FileNameOf(tag), FileNameOf(name)};
    if (nCollision) {
        path.file.push_back('~');
        path.file.append(NumberText(*nCollision));
    }
    return path;
}
