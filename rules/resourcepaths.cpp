#include "rules/resourcepaths.h"

#include "rules/text.h"

#include "rules/resourcerules.h"

#include <algorithm>
#include <unordered_set>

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

std::vector<char> Collisions(const std::vector<ResourceEntry>& entries) {
    std::vector<char> aCollides(entries.size(), 0);
    std::unordered_set<std::string> seen;
    seen.reserve(entries.size());
    std::string key;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        // A tag text holds no NUL, so the pair is told apart at it.
        key = TextUpToNul(entries[j].szTag, 4);
        key.push_back('\0');
        key.append(NameText(entries[j]));
        aCollides[j] = seen.insert(key).second ? 0 : 1;
    }
    return aCollides;
}

ResourcePath ResourcePathOf(const std::vector<ResourceEntry>& entries, std::size_t nIndex,
                            const std::vector<char>& aCollides) {
    const ResourceEntry& entry = entries[nIndex];
    return MapResourcePath(TextUpToNul(entry.szTag, 4), NameText(entry),
                           aCollides[nIndex] != 0 ? std::optional<std::size_t>(nIndex)
                                                  : std::nullopt);
}

void SortByDataPosition(std::vector<std::size_t>& aIndices,
                        const std::vector<ResourceEntry>& entries) {
    std::stable_sort(aIndices.begin(), aIndices.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].nDataPos < entries[b].nDataPos;
    });
}
