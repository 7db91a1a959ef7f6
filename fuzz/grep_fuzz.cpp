// Runs grep on a data file and one to three patterns made from the input,
// and checks its rows against a slow reference: a matcher over sets of
// positions for a small regular grammar (bytes, any byte but a line feed,
// classes with ranges and negation, groups, alternation, the repetitions, ^
// and $), and a plain search for -F, each match kept with -w only between
// word edges. The matches grep reports are the leftmost of any pattern, then
// the longest from there (the first pattern's of those as long), then the
// same again from its end; the reference finds them by that rule from every
// match there is. The same matcher that grep runs is also asked directly,
// so that the ends are checked too.
//
// Input: an options byte (bit 0 -F, bit 1 -i, bits 2-3 rows of matches,
// -c, -l, matches; bit 4 --tag, bit 5 which tag; bit 6 -j 2; bit 7 the data
// laid out in reverse table order), the patterns, each a byte (bits 0-5 its
// length, bit 6 of the first -w, bit 7 another pattern follows) and that
// many pattern bytes, then resources, each a byte (bits 0-5 its size, bit 6 its tag, bit
// 7 its data more than a block's gap from the one before) and its data.
// Every byte of pattern text or data stands for one of 16 bytes, so that
// matches are common.
#include "base/text.h"
#include "fuzz/fuzzrun.h"
#include "tools/cli/grepmatch.h"
#include "tools/datgen/datgen.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr unsigned char kAlphabet[16] = {'a', 'b', 'c', 'A', 'B', 'C',  '\n', '\0',
                                         ' ', '.', '-', 'z', 'Z', 0xE9, 0xC9, 0xFF};
// Data of at most this many bytes, so that a set of positions is one word.
constexpr std::size_t kMaxData = 63;
constexpr std::size_t kMaxResources = 8;
// Farther than the largest gap read through, so that a new block starts.
constexpr std::uint32_t kFar = 70000;

using Positions = std::uint64_t; // bit p: position p of the data

bool IsAsciiLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
unsigned char OtherCase(unsigned char c) {
    return IsAsciiLetter(c) ? c ^ 0x20 : c;
}

bool SameByte(unsigned char a, unsigned char b, bool bCaseless) {
    return a == b || (bCaseless && IsAsciiLetter(a) && OtherCase(a) == b);
}

struct Node {
    enum class Kind { kByte, kAny, kClass, kStart, kEnd, kConcat, kAlternation, kRepeat, kGroup };
    Kind kind = Kind::kByte;
    unsigned char nByte = 'a';
    // A class: the bytes it names and its ranges, or all the others.
    std::vector<unsigned char> members;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
    bool bNegated = false;
    // A repetition: from nMin to nMax (-1: no bound) times its one child,
    // written in the form nForm.
    int nMin = 0;
    int nMax = -1;
    int nForm = 0;
    std::vector<std::unique_ptr<Node>> children;
};

// Reads the input a byte at a time; past its end, zeros.
class CReader {
public:
    CReader(const std::uint8_t* pData, std::size_t nSize) : m_pData(pData), m_nSize(nSize) {}
    bool AtEnd() const { return m_nPos >= m_nSize; }
    std::uint8_t Next() { return AtEnd() ? 0 : m_pData[m_nPos++]; }
    // The next n bytes (fewer at the end) as a reader of their own.
    CReader Take(std::size_t n) {
        n = std::min(n, m_nSize - std::min(m_nPos, m_nSize));
        CReader part(m_pData + m_nPos, n);
        m_nPos += n;
        return part;
    }

private:
    const std::uint8_t* m_pData;
    std::size_t m_nSize;
    std::size_t m_nPos = 0;
};

// A pattern tree from the reader: each node a byte, its kind in the low
// four bits and a parameter in the high four, some followed by more.
std::unique_ptr<Node> MakeNode(CReader& in, int nDepth) {
    auto node = std::make_unique<Node>();
    if (in.AtEnd() || nDepth > 4) {
        node->nByte = kAlphabet[in.Next() & 15];
        return node;
    }
    const std::uint8_t nCode = in.Next();
    const unsigned nParam = nCode >> 4;
    switch (nCode & 15) {
    case 4:
        node->kind = Node::Kind::kAny;
        break;
    case 5: {
        node->kind = Node::Kind::kClass;
        node->bNegated = (nParam & 1) != 0;
        const unsigned nMask = in.Next() | unsigned{in.Next()} << 8;
        for (unsigned i = 0; i < 16; ++i) {
            if ((nMask >> i & 1) != 0) {
                node->members.push_back(kAlphabet[i]);
            }
        }
        if ((nParam & 2) != 0 || node->members.empty()) {
            const std::uint8_t nEnds = in.Next();
            unsigned char lo = kAlphabet[nEnds & 15];
            unsigned char hi = kAlphabet[nEnds >> 4];
            node->ranges.emplace_back(std::min(lo, hi), std::max(lo, hi));
        }
        break;
    }
    case 6:
        node->kind = Node::Kind::kStart;
        break;
    case 7:
        node->kind = Node::Kind::kEnd;
        break;
    case 8:
    case 9: {
        node->kind = (nCode & 15) == 8 ? Node::Kind::kConcat : Node::Kind::kAlternation;
        const unsigned nCount = 2 + nParam % 3;
        for (unsigned i = 0; i < nCount; ++i) {
            node->children.push_back(MakeNode(in, nDepth + 1));
        }
        break;
    }
    case 10: {
        node->kind = Node::Kind::kRepeat;
        const std::uint8_t nBounds = in.Next();
        const int a = nBounds & 3;
        const int b = (nBounds >> 2) & 3;
        // *, +, ?, {a}, {a,}, {a,b}.
        node->nForm = static_cast<int>(nParam % 6);
        const int aMins[] = {0, 1, 0, a, a, std::min(a, b)};
        const int aMaxes[] = {-1, -1, 1, a, -1, std::max(a, b)};
        node->nMin = aMins[node->nForm];
        node->nMax = aMaxes[node->nForm];
        node->children.push_back(MakeNode(in, nDepth + 1));
        break;
    }
    case 11:
        node->kind = Node::Kind::kGroup;
        node->children.push_back(MakeNode(in, nDepth + 1));
        break;
    default:
        node->nByte = kAlphabet[nParam];
        break;
    }
    return node;
}

std::string ByteText(unsigned char c) {
    if ((c >= '0' && c <= '9') || IsAsciiLetter(c)) {
        return std::string(1, static_cast<char>(c));
    }
    static const char kHex[] = "0123456789ABCDEF";
    return {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
}

// How tightly a node's text binds: an alternation least, then a sequence,
// then a repetition, then a single item.
int Binding(const Node& node) {
    switch (node.kind) {
    case Node::Kind::kAlternation:
        return 0;
    case Node::Kind::kConcat:
        return 1;
    case Node::Kind::kRepeat:
        return 2;
    default:
        return 3;
    }
}

std::string PatternText(const Node& node);

// A child's text where it must bind at least as tightly as nNeeded.
std::string ChildText(const Node& child, int nNeeded) {
    const std::string text = PatternText(child);
    return Binding(child) >= nNeeded ? text : Concat({"(?:", text, ")"});
}

std::string PatternText(const Node& node) {
    std::string text;
    switch (node.kind) {
    case Node::Kind::kByte:
        return ByteText(node.nByte);
    case Node::Kind::kAny:
        return ".";
    case Node::Kind::kClass:
        text = node.bNegated ? "[^" : "[";
        for (const unsigned char c : node.members) {
            text += ByteText(c);
        }
        for (const auto& [lo, hi] : node.ranges) {
            text += Concat({ByteText(lo), "-", ByteText(hi)});
        }
        return Concat({text, "]"});
    case Node::Kind::kStart:
        return "^";
    case Node::Kind::kEnd:
        return "$";
    case Node::Kind::kConcat:
        for (const auto& child : node.children) {
            text += ChildText(*child, 1);
        }
        return text;
    case Node::Kind::kAlternation:
        for (const auto& child : node.children) {
            if (!text.empty()) {
                text.push_back('|');
            }
            text += ChildText(*child, 0);
        }
        return text;
    case Node::Kind::kRepeat:
        // A repetition of a repetition would read as a lazy or possessive one.
        text = ChildText(*node.children[0], 3);
        switch (node.nForm) {
        case 0:
            return Concat({text, "*"});
        case 1:
            return Concat({text, "+"});
        case 2:
            return Concat({text, "?"});
        case 3:
            return Concat({text, "{", std::to_string(node.nMin), "}"});
        case 4:
            return Concat({text, "{", std::to_string(node.nMin), ",}"});
        default:
            return Concat(
                {text, "{", std::to_string(node.nMin), ",", std::to_string(node.nMax), "}"});
        }
    case Node::Kind::kGroup:
        return Concat({"(", PatternText(*node.children[0]), ")"});
    }
    return text;
}

bool InClass(const Node& node, unsigned char c) {
    if (std::find(node.members.begin(), node.members.end(), c) != node.members.end()) {
        return true;
    }
    for (const auto& [lo, hi] : node.ranges) {
        if (lo <= c && c <= hi) {
            return true;
        }
    }
    return false;
}

// The reference: from the positions in starts, where the node's matches can
// end in data.
Positions Ends(const Node& node, Positions starts, std::string_view data, bool bCaseless) {
    const std::size_t n = data.size();
    // Where one byte that passes the test can end, after each start.
    auto step = [&](auto&& test) {
        Positions ends = 0;
        for (std::size_t p = 0; p < n; ++p) {
            if ((starts >> p & 1) != 0 && test(static_cast<unsigned char>(data[p]))) {
                ends |= Positions{1} << (p + 1);
            }
        }
        return ends;
    };
    switch (node.kind) {
    case Node::Kind::kByte:
        return step([&](unsigned char c) { return SameByte(node.nByte, c, bCaseless); });
    case Node::Kind::kAny:
        return step([](unsigned char c) { return c != '\n'; });
    case Node::Kind::kClass:
        return step([&](unsigned char c) {
            const bool bIn = InClass(node, c) || (bCaseless && InClass(node, OtherCase(c)));
            return bIn != node.bNegated;
        });
    case Node::Kind::kStart:
        return starts & 1;
    case Node::Kind::kEnd: {
        // At the end of the data, or before a line feed that ends it.
        Positions at = Positions{1} << n;
        if (n > 0 && data[n - 1] == '\n') {
            at |= Positions{1} << (n - 1);
        }
        return starts & at;
    }
    case Node::Kind::kConcat:
        for (const auto& child : node.children) {
            starts = Ends(*child, starts, data, bCaseless);
        }
        return starts;
    case Node::Kind::kAlternation: {
        Positions ends = 0;
        for (const auto& child : node.children) {
            ends |= Ends(*child, starts, data, bCaseless);
        }
        return ends;
    }
    case Node::Kind::kRepeat: {
        const Node& child = *node.children[0];
        Positions at = starts;
        for (int i = 0; i < node.nMin; ++i) {
            at = Ends(child, at, data, bCaseless);
        }
        Positions ends = at;
        for (int i = node.nMin; node.nMax < 0 || i < node.nMax; ++i) {
            at = Ends(child, at, data, bCaseless);
            if ((at & ~ends) == 0) {
                break; // nothing new: no more repetitions add any
            }
            ends |= at;
        }
        return ends;
    }
    case Node::Kind::kGroup:
        return Ends(*node.children[0], starts, data, bCaseless);
    }
    return 0;
}

// A match: start, end and the index of its pattern.
struct Match {
    std::size_t nStart;
    std::size_t nEnd;
    unsigned nPattern;
    bool operator==(const Match&) const = default;
};
using Matches = std::vector<Match>;

// Where one pattern's matches from each start end: bit e of ends[s].
using MatchSet = std::vector<Positions>;

// A pattern of the small grammar, or a plain run of bytes.
struct Pattern {
    std::string text;
    std::unique_ptr<Node> root; // none for a plain run of bytes
};

bool IsWordByte(std::string_view data, std::size_t p) {
    if (p >= data.size()) {
        return false;
    }
    const auto c = static_cast<unsigned char>(data[p]);
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_';
}

// Every match of a pattern; with bWords only those between word edges.
MatchSet AllMatches(const Pattern& pattern, std::string_view data, bool bCaseless, bool bWords) {
    const std::size_t n = data.size();
    MatchSet ends(n);
    auto edge = [&](std::size_t p) {
        return (p > 0 && IsWordByte(data, p - 1)) != IsWordByte(data, p);
    };
    Positions edges = 0;
    for (std::size_t p = 0; p <= n; ++p) {
        edges |= edge(p) ? Positions{1} << p : 0;
    }
    for (std::size_t s = 0; s < n; ++s) {
        if (pattern.root) {
            ends[s] = Ends(*pattern.root, Positions{1} << s, data, bCaseless);
        } else {
            const std::string_view literal = pattern.text;
            bool bSame = !literal.empty() && s + literal.size() <= n;
            for (std::size_t k = 0; bSame && k < literal.size(); ++k) {
                bSame = SameByte(static_cast<unsigned char>(literal[k]),
                                 static_cast<unsigned char>(data[s + k]), bCaseless);
            }
            ends[s] = bSame ? Positions{1} << (s + literal.size()) : 0;
        }
        ends[s] = ends[s] >> (s + 1) << (s + 1); // never empty
        if (bWords) {
            ends[s] = edge(s) ? ends[s] & edges : 0;
        }
    }
    return ends;
}

// grep's rule over every match there is: the leftmost match of any pattern,
// the longest of those that start there (the first pattern's of those as
// long), then the same again from its end.
Matches TakenMatches(const std::vector<MatchSet>& sets, std::size_t n) {
    Matches taken;
    for (std::size_t s = 0; s < n; ++s) {
        std::size_t nBest = 0;
        unsigned nWhich = 0;
        for (unsigned k = 0; k < sets.size(); ++k) {
            if (sets[k][s] != 0) {
                const auto e = static_cast<std::size_t>(63 - __builtin_clzll(sets[k][s]));
                if (e > nBest) {
                    nBest = e;
                    nWhich = k;
                }
            }
        }
        if (nBest > 0) {
            taken.push_back({s, nBest, nWhich});
            s = nBest - 1;
        }
    }
    return taken;
}

std::string MatchesText(const Matches& matches) {
    std::string text;
    for (const Match& match : matches) {
        text += Concat({" ", std::to_string(match.nStart), "-", std::to_string(match.nEnd), "#",
                        std::to_string(match.nPattern)});
    }
    return text;
}

struct Resource {
    std::string tag;
    std::string data;
    bool bFar = false;
    std::uint64_t nPos = 0; // where its data lies in the file
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    static const CMemoryFile file("grep-fuzz");

    CReader in(pData, nSize);
    const std::uint8_t nOptions = in.Next();
    const bool bFixed = (nOptions & 1) != 0;
    const bool bCaseless = (nOptions & 2) != 0;
    const unsigned nShown = (nOptions >> 2) & 3; // 1: -c, 2: -l, else matches
    const bool bTag = (nOptions & 16) != 0;
    const std::string wantedTag = (nOptions & 32) != 0 ? "SNDD" : "TXMP";
    const bool bTwoJobs = (nOptions & 64) != 0;
    const bool bReversed = (nOptions & 128) != 0;

    // Each pattern: a byte, its length in bits 0-5, -w in bit 6 of the
    // first, another pattern after it in bit 7 (then given by -e).
    std::vector<Pattern> patterns;
    bool bWords = false;
    for (bool bMore = true; bMore && patterns.size() < 3;) {
        const std::uint8_t nHead = in.Next();
        bWords |= patterns.empty() && (nHead & 64) != 0;
        bMore = (nHead & 128) != 0;
        CReader patternBytes = in.Take(nHead & 63);
        Pattern pattern;
        if (bFixed) {
            // A command line holds no NUL (kAlphabet[7]): a space stands in.
            while (!patternBytes.AtEnd()) {
                const unsigned nSymbol = patternBytes.Next() & 15;
                pattern.text.push_back(static_cast<char>(kAlphabet[nSymbol == 7 ? 8 : nSymbol]));
            }
        } else {
            pattern.root = MakeNode(patternBytes, 0);
            pattern.text = PatternText(*pattern.root);
        }
        patterns.push_back(std::move(pattern));
    }
    const bool bMany = patterns.size() > 1;
    std::vector<std::string> texts;
    for (const Pattern& pattern : patterns) {
        texts.push_back(pattern.text);
    }

    std::vector<Resource> resources;
    while (!in.AtEnd() && resources.size() < kMaxResources) {
        const std::uint8_t nHead = in.Next();
        Resource resource;
        resource.tag = (nHead & 64) != 0 ? "SNDD" : "TXMP";
        resource.bFar = (nHead & 128) != 0;
        CReader bytes = in.Take(std::min<std::size_t>(nHead & 63, kMaxData));
        while (!bytes.AtEnd()) {
            resource.data.push_back(static_cast<char>(kAlphabet[bytes.Next() & 15]));
        }
        resources.push_back(std::move(resource));
    }

    // The data one after another, in table order or the reverse, a far one
    // beyond the largest gap read through.
    datgen::Layout layout;
    std::uint32_t nOffset = 0;
    std::vector<std::size_t> dataOrder(resources.size());
    for (std::size_t i = 0; i < resources.size(); ++i) {
        dataOrder[i] = bReversed ? resources.size() - 1 - i : i;
    }
    layout.resources.resize(resources.size());
    for (const std::size_t i : dataOrder) {
        nOffset += resources[i].bFar ? kFar : 0;
        layout.resources[i] = {.strTag = resources[i].tag,
                               .strName = Concat({"r", std::to_string(i)}),
                               .nSize = static_cast<std::uint32_t>(resources[i].data.size()),
                               .nDataOffset = nOffset};
        nOffset += static_cast<std::uint32_t>(resources[i].data.size());
    }
    layout.nGap = nOffset;
    datgen::Built built = datgen::Build(layout);
    for (std::size_t i = 0; i < resources.size(); ++i) {
        resources[i].nPos = built.nDataAreaPos + *layout.resources[i].nDataOffset;
        built.image.Put(resources[i].nPos, resources[i].data);
    }
    const std::string image = built.image.Bytes();
    file.Fill(image.data(), image.size());

    std::vector<std::string> args = {"grep", "--types", FuzzTypesPath(), "-j",
                                     bTwoJobs ? "2" : "1"};
    if (bFixed) {
        args.push_back("-F");
    }
    if (bCaseless) {
        args.push_back("-i");
    }
    if (bWords) {
        args.push_back("-w");
    }
    if (nShown == 1) {
        args.push_back("-c");
    } else if (nShown == 2) {
        args.push_back("-l");
    }
    if (bTag) {
        args.insert(args.end(), {"--tag", wantedTag});
    }
    if (bMany) {
        for (const std::string& text : texts) {
            args.push_back(Concat({"--regexp=", text}));
        }
        args.insert(args.end(), {"--", file.Path()});
    } else {
        args.insert(args.end(), {"--", texts[0], file.Path()});
    }
    const Outcome outcome = RunInProcess(args);
    // What a finding needs to be understood: the command, what it did and,
    // where it got that far, what the reference says instead.
    std::string expected;
    auto broken = [&](const std::string& what) {
        std::string command;
        for (const std::string& arg : args) {
            command += Concat({" '", Escaped(arg), "'"});
        }
        std::fprintf(stderr,
                     "grep fuzz: %s\ncommand:%s\nstatus %d\nout: %s\nerr: %s\nexpected: %s\n",
                     what.c_str(), command.c_str(), outcome.nStatus, Escaped(outcome.out).c_str(),
                     Escaped(outcome.err).c_str(), Escaped(expected).c_str());
        std::abort();
    };

    // A pattern that is refused, by grep or by the engine, is refused by
    // the matcher too; one that matches the empty text always is.
    cli::CGrepMatcher matcher;
    const std::optional<std::string> problem = matcher.Compile(texts, bFixed, bCaseless, bWords);
    bool bMatchesEmpty = false;
    for (const Pattern& pattern : patterns) {
        bMatchesEmpty |= pattern.root
                             ? (Ends(*pattern.root, 1, std::string_view(), bCaseless) & 1) != 0
                             : pattern.text.empty();
    }
    if (problem || bMatchesEmpty) {
        if (!problem) {
            broken("a pattern that matches the empty text compiled");
        }
        const std::string said = Concat({"tagrove-cli grep: ", *problem, "\n"});
        if (outcome.nStatus != 2 || !outcome.out.empty() ||
            !(outcome.err == said || outcome.err.starts_with(Concat({said, "Usage: "})))) {
            broken(Concat({"grep did not refuse the pattern as the matcher did: ", *problem}));
        }
        // Whichever way the engine words a pattern that matches the empty
        // text, grep says it in its own.
        if (problem->find("empty buffer") != std::string::npos) {
            broken(Concat(
                {"the engine's words for a pattern that matches the empty text: ", *problem}));
        }
        return 0;
    }

    expected = nShown == 1   ? "index\ttag\tname\tcount\n"
               : nShown == 2 ? "index\ttag\tname\n"
               : bMany       ? "index\ttag\tname\toffset\tfile_offset\tlength\tmatch\tpattern\n"
                             : "index\ttag\tname\toffset\tfile_offset\tlength\tmatch\n";
    bool bAnyRow = false;
    cli::CGrepMatcher::Scratch scratch;
    for (const std::size_t i : dataOrder) {
        const Resource& resource = resources[i];
        std::vector<MatchSet> sets;
        for (const Pattern& pattern : patterns) {
            sets.push_back(AllMatches(pattern, resource.data, bCaseless, bWords));
        }
        const Matches reference = TakenMatches(sets, resource.data.size());
        // The matcher itself, ends and all.
        Matches scanned;
        const std::optional<std::string> failed =
            matcher.Scan(scratch, resource.data,
                         [&](std::uint64_t nStart, std::uint64_t nEnd, unsigned nPattern) {
                             scanned.push_back({static_cast<std::size_t>(nStart),
                                                static_cast<std::size_t>(nEnd), nPattern});
                             return true;
                         });
        if (failed) {
            broken(Concat({"the matcher failed: ", *failed}));
        }
        if (scanned != reference) {
            broken(Concat({"the matcher over '", Escaped(resource.data), "' took",
                           MatchesText(scanned), ", the reference", MatchesText(reference)}));
        }

        if ((bTag && resource.tag != wantedTag) || reference.empty()) {
            continue;
        }
        bAnyRow = true;
        const std::string head =
            Concat({std::to_string(i), "\t", resource.tag, "\tr", std::to_string(i)});
        if (nShown == 1) {
            expected += Concat({head, "\t", std::to_string(reference.size()), "\n"});
        } else if (nShown == 2) {
            expected += Concat({head, "\n"});
        } else {
            for (const auto& [nStart, nEnd, nPattern] : reference) {
                expected += Concat(
                    {head, "\t", std::to_string(nStart), "\t",
                     std::to_string(resource.nPos + nStart), "\t", std::to_string(nEnd - nStart),
                     "\t", Escaped(std::string_view(resource.data).substr(nStart, nEnd - nStart)),
                     bMany ? Concat({"\t", Escaped(texts[nPattern])}) : std::string(), "\n"});
            }
        }
    }
    if (!outcome.err.empty() || outcome.nStatus != (bAnyRow ? 0 : 1) || outcome.out != expected) {
        broken("grep's rows are not the reference's");
    }
    return 0;
}
