#include "docview/resourcerules.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "framework/textorder.h"

namespace {

// A name holds at most 32 characters; the search prepares it in a buffer with
// room for those and a NUL.
constexpr std::size_t kNameBufferSize = 33;

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// An item of the tree control's own sort, so that the window and the
// command-line tool cannot come to differ on the order.
ItemTextSortItem SortItem(const char* szText, std::size_t nIndex) {
    return {ItemTextSortKey(szText), szText, nIndex};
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
    // one per type row as its first entry comes along. Each entry's sort item
    // is taken here, while the list is read in order anyway: gathering the
    // names later, branch by branch, would go over all of it once per branch.
    aBranches.push_back({kUnmatchedBranchText, -1, {}});
    std::vector<std::vector<ItemTextSortItem>> aNamesOf(1);
    std::vector<int> aBranchOfType(static_cast<std::size_t>(kMaxTypeCount), -1);
    // The rows' tags as numbers, taken once: the first row whose number is the
    // entry's is the row FindTypeIndex gives, without a string call per row
    // and entry (on a million entries those calls were half the grouping).
    std::vector<std::uint32_t> aRowTagKeys;
    for (int k = 0; k < std::clamp(table.m_nTypeCount, 0, kMaxTypeCount); ++k) {
        aRowTagKeys.push_back(TypeTagKey(table.m_aTypes[k].szTag));
    }
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const auto itRow =
            std::find(aRowTagKeys.begin(), aRowTagKeys.end(), TypeTagKey(entries[j].szTag));
        const int nType =
            itRow != aRowTagKeys.end() ? static_cast<int>(itRow - aRowTagKeys.begin()) : -1;
        std::size_t nBranch = 0;
        if (nType >= 0) {
            int& nSlot = aBranchOfType[static_cast<std::size_t>(nType)];
            if (nSlot < 0) {
                nSlot = static_cast<int>(aBranches.size());
                aBranches.push_back({table.m_aTypes[nType].szDescription, nType, {}});
                aNamesOf.emplace_back();
            }
            nBranch = static_cast<std::size_t>(nSlot);
        }
        aNamesOf[nBranch].push_back(SortItem(entries[j].szName, j));
    }

    std::vector<ItemTextSortItem> aTexts;
    for (std::size_t b = 0; b < aBranches.size(); ++b) {
        SortByItemText(aNamesOf[b]);
        std::vector<std::size_t>& aEntries = aBranches[b].aEntries;
        aEntries.reserve(aNamesOf[b].size());
        for (const ItemTextSortItem& item : aNamesOf[b]) {
            aEntries.push_back(item.nIndex);
        }
        std::vector<ItemTextSortItem>().swap(aNamesOf[b]);
        aTexts.push_back(SortItem(aBranches[b].strText.c_str(), b));
    }
    SortByItemText(aTexts);
    std::vector<ResourceBranch> aSorted;
    aSorted.reserve(aBranches.size());
    for (const ItemTextSortItem& item : aTexts) {
        aSorted.push_back(std::move(aBranches[item.nIndex]));
    }
    return aSorted;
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
