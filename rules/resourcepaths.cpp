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

// FileNameOf text, after out's text.
void AppendFileName(std::string& out, std::string_view text) {
    if (text.empty()) {
        out.append("%00");
        return;
    }
    const std::size_t nStart = out.size();
    out.resize(nStart + text.size() * 3);
    char* p = out.data() + nStart;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (Kept(c, i == 0, i + 1 == text.size())) {
            *p++ = static_cast<char>(c);
        } else {
            *p++ = '%';
            p = PutHexByte(p, c);
        }
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

} // namespace

std::string FileNameOf(std::string_view text) {
    std::string name;
    AppendFileName(name, text);
    return name;
}

std::string ResourcePath::Joined() const {
    return Concat({folder, "/", file});
}

ResourcePath MapResourcePath(std::string_view tag, std::string_view name,
                             std::optional<std::size_t> nCollision) {
    ResourcePath path{FileNameOf(tag), {}};
    PutResourceFile(path.file, name, nCollision);
    return path;
}

void PutResourceFile(std::string& out, std::string_view name,
                     std::optional<std::size_t> nCollision) {
    out.clear();
    AppendFileName(out, name);
    if (nCollision) {
        out.push_back('~');
        out.append(NumberText(*nCollision));
    }
}
