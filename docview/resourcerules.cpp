#include "docview/resourcerules.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "framework/textorder.h"

namespace {

// A name holds at most 32 characters; the search prepares it in a buffer with
// room for those and a NUL.
constexpr std::size_t kNameBufferSize = 33;

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Stable, like the control's own sort, so that equal texts keep the order in
// which they were inserted.
template <typename T, typename TextOf> void SortByItemText(std::vector<T>& items, TextOf textOf) {
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
        return CompareItemText(textOf(a), textOf(b)) < 0;
    });
}

// The first nMax bytes of sz up to its NUL.
std::string TextUpToNul(const char* sz, std::size_t nMax) {
    const void* pNul = std::memchr(sz, '\0', nMax);
    const std::size_t nLength =
        pNul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(pNul) - sz) : nMax;
    return std::string(sz, nLength);
}

} // namespace

int ChooseEntryImage(const char* szTag, bool bMatched) {
    if (std::strcmp(szTag, "BINA") == 0) {
        return kImageBinary;
    }
    return bMatched ? kImageMatched : kImageUnmatched;
}

std::vector<ResourceBranch> GroupResources(const std::vector<ResourceEntry>& entries,
                                           const TypeTable& table) {
    std::vector<ResourceBranch> aBranches;
    if (entries.empty()) {
        return aBranches;
    }

    // Branches in the order the tree makes them: the unmatched one first, then
    // one per type row as its first entry comes along.
    aBranches.push_back({kUnmatchedBranchText, -1, {}});
    std::vector<int> aBranchOfType(static_cast<std::size_t>(kMaxTypeCount), -1);
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const int nType = FindTypeIndex(table, entries[j].szTag);
        std::size_t nBranch = 0;
        if (nType >= 0) {
            int& nSlot = aBranchOfType[static_cast<std::size_t>(nType)];
            if (nSlot < 0) {
                nSlot = static_cast<int>(aBranches.size());
                aBranches.push_back({table.m_aTypes[nType].szDescription, nType, {}});
            }
            nBranch = static_cast<std::size_t>(nSlot);
        }
        aBranches[nBranch].aEntries.push_back(j);
    }

    SortByItemText(aBranches, [](const ResourceBranch& b) { return b.strText.c_str(); });
    for (ResourceBranch& branch : aBranches) {
        SortByItemText(branch.aEntries, [&](std::size_t j) { return entries[j].szName; });
    }
    return aBranches;
}

void LowerCaseText(std::string& strText) {
    for (char& c : strText) {
        c = FoldCase(c);
    }
}

bool NameMatches(const char* szName, std::string_view strFindText, bool bMatchCase) {
    char szPrepared[kNameBufferSize];
    std::size_t nLength = 0;
    while (nLength < kNameBufferSize - 1 && szName[nLength] != '\0') {
        szPrepared[nLength] = bMatchCase ? szName[nLength] : FoldCase(szName[nLength]);
        ++nLength;
    }
    szPrepared[nLength] = '\0';
    return std::string_view(szPrepared, nLength).find(strFindText) != std::string_view::npos;
}

ResourceProperties DescribeResource(const ResourceEntry& entry) {
    ResourceProperties props;
    props.strName = TextUpToNul(entry.szName, sizeof entry.szName);
    props.strCode = TextUpToNul(entry.szCode, 4);
    props.strType = TextUpToNul(entry.szTag, sizeof entry.szTag);
    props.strSize = FormatNumber(entry.nSize) + " bytes";
    props.strDataPos = FormatNumber(entry.nDataPos);
    return props;
}

std::string FormatNumber(std::uint64_t nValue) {
    char szBuffer[24];
    const auto result = std::to_chars(szBuffer, szBuffer + sizeof szBuffer, nValue);
    return std::string(szBuffer, result.ptr);
}

std::string LoadedStatusText(std::size_t nCount) {
    return "Loaded " + FormatNumber(nCount) + " names";
}
