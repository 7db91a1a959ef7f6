// The resource tree at scale, offscreen: from nothing to a built, sorted tree
// that has painted once, for the tree control and for two baselines fed the
// same texts:
//   - rebuild:    what the resource view's rebuild does, on entries and a
//                 catalogue that give these texts: GroupResources, then the
//                 sorted branches inserted into the control (InsertResourceTree);
//   - treectrl:   the control filled in file order and sorted by its own
//                 SortChildren, two levels;
//   - bare:       a QTreeView over the smallest model that does the job (one
//                 reset around the fill, std::stable_sort by CompareItemText);
//   - treewidget: a QTreeWidget filled item by item and sorted by sortItems.
// Then opening and closing every branch of the largest tree, and emptying it.
//
// Each case also reports its process's peak memory (peak_MB): the case runs
// once more in a fresh process of its own (this program, started again with
// --peak=CASE:N) and the peak is that child's high-water resident size, all
// of it: Qt, the generated texts and the tree. The "texts" case is the floor: Qt and the
// texts without any tree.
//
// To add a case (the whole open of a data file through the view, say), add
// an entry to OpenCases(): Make() builds the empty, shown window untimed,
// Open() is what gets timed.
#include "bench/support/benchsupport.h"
#include "docview/tagroveview.h"
#include "framework/treectrl.h"
#include "rules/resourcerules.h"
#include "rules/textorder.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTreeView>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Texts ------------------------------------------------------------------------

// What a rebuild inserts, in its order: "Unknown Data Types" first, then a
// branch for a type the first time one of its entries comes along, each entry
// under its branch in file order (types interleaved).
struct TreeTexts {
    std::vector<std::string> aBranches; // branch texts in insertion order
    std::string strNames;               // every name, each with its NUL
    std::vector<std::uint32_t> aNameAt; // where entry j's name starts
    std::vector<std::uint16_t> aBranchOf;
    std::vector<std::uint8_t> aImage;
    std::vector<std::uint8_t> aTypeOf; // 0..kTypes-1 have a catalogue row

    const char* Name(std::size_t j) const { return strNames.data() + aNameAt[j]; }
    std::size_t Count() const { return aNameAt.size(); }
};

constexpr int kTypes = 60;

TreeTexts MakeTexts(int nEntries) {
    static const char* const aWords[] = {"door",  "Wall",   "floor", "LIGHT", "sound",
                                         "Music", "script", "tex",   "Model", "anim",
                                         "level", "Sprite", "font",  "bina",  "Map"};
    std::mt19937 rng(1234);
    TreeTexts t;
    t.aBranches.emplace_back("Unknown Data Types");
    // Types 0..kTypes-1 have rows; two more tags have none and go under Unknown.
    std::vector<int> aBranchOfType(kTypes + 2, -1);
    t.aNameAt.reserve(static_cast<std::size_t>(nEntries));
    t.aBranchOf.reserve(static_cast<std::size_t>(nEntries));
    t.aImage.reserve(static_cast<std::size_t>(nEntries));
    std::uniform_int_distribution<int> type(0, kTypes + 1);
    std::uniform_int_distribution<int> word(0, std::size(aWords) - 1);
    std::uniform_int_distribution<int> number(0, 999999);
    for (int j = 0; j < nEntries; ++j) {
        const int nType = type(rng);
        int nBranch = 0;
        if (nType < kTypes) {
            if (aBranchOfType[nType] < 0) {
                aBranchOfType[nType] = static_cast<int>(t.aBranches.size());
                t.aBranches.push_back("Type description " + std::to_string(nType));
            }
            nBranch = aBranchOfType[nType];
        }
        std::string strName = aWords[word(rng)];
        strName += '_';
        strName += aWords[word(rng)];
        strName += std::to_string(number(rng));
        t.aNameAt.push_back(static_cast<std::uint32_t>(t.strNames.size()));
        t.strNames.append(strName.c_str(), strName.size() + 1);
        t.aBranchOf.push_back(static_cast<std::uint16_t>(nBranch));
        t.aImage.push_back(static_cast<std::uint8_t>(nBranch == 0 ? 2 : 1));
        t.aTypeOf.push_back(static_cast<std::uint8_t>(nType));
    }
    return t;
}

const TreeTexts& Texts(int nEntries) {
    static std::map<int, TreeTexts> cache;
    auto it = cache.find(nEntries);
    if (it == cache.end()) {
        it = cache.emplace(nEntries, MakeTexts(nEntries)).first;
    }
    return it->second;
}

// Four 16x16 pictures, as the view's image list has them.
QImage MakeStrip() {
    QImage strip(64, 16, QImage::Format_RGB32);
    QPainter painter(&strip);
    const QColor aColours[] = {Qt::yellow, Qt::white, Qt::gray, Qt::cyan};
    for (int k = 0; k < 4; ++k) {
        painter.fillRect(16 * k, 0, 16, 16, aColours[k]);
        painter.drawRect(16 * k + 2, 1, 11, 13);
    }
    return strip;
}

std::vector<QIcon> MakeIcons() {
    const QImage strip = MakeStrip();
    std::vector<QIcon> aIcons;
    for (int k = 0; k < 4; ++k) {
        aIcons.emplace_back(QPixmap::fromImage(strip.copy(16 * k, 0, 16, 16)));
    }
    return aIcons;
}

void PaintOnce(QWidget& widget) {
    QApplication::processEvents();
    (void)widget.grab();
}

std::unique_ptr<QWidget> Shown(std::unique_ptr<QWidget> pWidget) {
    pWidget->resize(400, 600);
    pWidget->show();
    QApplication::processEvents();
    return pWidget;
}

// The tree control --------------------------------------------------------------

void OpenTreeCtrl(CTreeCtrl& tree, const TreeTexts& t) {
    tree.DeleteAllItems();
    tree.SetImageList(MakeStrip(), 16, qRgb(255, 0, 255));
    std::vector<CTreeNode*> aBranch;
    aBranch.push_back(tree.InsertItem(t.aBranches[0].c_str(), 0, 0, nullptr));
    for (std::size_t j = 0; j < t.Count(); ++j) {
        const std::size_t nBranch = t.aBranchOf[j];
        if (nBranch == aBranch.size()) { // first entry of its type
            aBranch.push_back(tree.InsertItem(t.aBranches[nBranch].c_str(), nullptr));
        }
        tree.InsertItem(t.Name(j), t.aImage[j], t.aImage[j], aBranch[nBranch]);
    }
    tree.SortChildren(nullptr);
    for (CTreeNode* h = tree.GetRootItem(); h != nullptr; h = tree.GetNextSiblingItem(h)) {
        tree.SortChildren(h);
    }
}

// The same texts as a file's entries and a catalogue: type k has the tag
// "Tkkk" and the description of its branch.
struct TreeResources {
    std::vector<ResourceEntry> entries;
    TypeTable types;
};

TreeResources MakeResources(const TreeTexts& t) {
    // Appended, not "T" + ...: GCC 12 at -O3 reports a false -Wrestrict for
    // a literal + a string (GCC bug 105329).
    auto TagOf = [](int nType) {
        std::string strTag(1, 'T');
        return strTag.append(std::to_string(1000 + nType), 1);
    };
    TreeResources r;
    for (int k = 0; k < kTypes; ++k) {
        TypeInfo& row = r.types.m_aTypes[k];
        std::memcpy(row.szTag, TagOf(k).c_str(), 4);
        const std::string strDescription =
            std::string("Type description ").append(std::to_string(k));
        std::memcpy(row.szDescription, strDescription.c_str(), strDescription.size());
    }
    r.types.m_nTypeCount = kTypes;
    r.entries.resize(t.Count());
    for (std::size_t j = 0; j < t.Count(); ++j) {
        std::memcpy(r.entries[j].szTag, TagOf(t.aTypeOf[j]).c_str(), 4);
        std::strncpy(r.entries[j].szName, t.Name(j), sizeof r.entries[j].szName - 1);
    }
    return r;
}

// Made once per size and kept, like the texts (untimed).
TreeResources& Resources(const TreeTexts& t) {
    static std::map<const TreeTexts*, TreeResources> cache;
    auto it = cache.find(&t);
    if (it == cache.end()) {
        it = cache.emplace(&t, MakeResources(t)).first;
    }
    return it->second;
}

void RebuildTreeCtrl(CTreeCtrl& tree, TreeResources& r) {
    tree.DeleteAllItems();
    tree.SetImageList(MakeStrip(), 16, qRgb(255, 0, 255));
    InsertResourceTree(tree, GroupResources(r.entries, r.types), r.entries);
}

// The bare baseline: a QTreeView over the least model that shows the tree.
class CBareModel : public QAbstractItemModel {
public:
    struct Leaf {
        std::string strText;
        int nImage;
    };
    struct Branch {
        std::string strText;
        std::vector<Leaf> aLeaves;
    };

    void Open(const TreeTexts& t) {
        beginResetModel();
        m_aBranches.clear();
        for (const std::string& str : t.aBranches) {
            m_aBranches.push_back(std::make_unique<Branch>(Branch{str, {}}));
        }
        for (std::size_t j = 0; j < t.Count(); ++j) {
            m_aBranches[t.aBranchOf[j]]->aLeaves.push_back({t.Name(j), t.aImage[j]});
        }
        std::stable_sort(m_aBranches.begin(), m_aBranches.end(), [](const auto& a, const auto& b) {
            return CompareItemText(a->strText.c_str(), b->strText.c_str()) < 0;
        });
        for (auto& pBranch : m_aBranches) {
            std::stable_sort(pBranch->aLeaves.begin(), pBranch->aLeaves.end(),
                             [](const Leaf& a, const Leaf& b) {
                                 return CompareItemText(a.strText.c_str(), b.strText.c_str()) < 0;
                             });
        }
        endResetModel();
    }

    // A top-level index carries no pointer; a leaf's carries its branch.
    QModelIndex index(int nRow, int nColumn, const QModelIndex& parent) const override {
        if (!hasIndex(nRow, nColumn, parent)) {
            return {};
        }
        if (!parent.isValid()) {
            return createIndex(nRow, nColumn, nullptr);
        }
        return createIndex(nRow, nColumn,
                           m_aBranches[static_cast<std::size_t>(parent.row())].get());
    }
    QModelIndex parent(const QModelIndex& child) const override {
        const auto* pBranch = static_cast<const Branch*>(child.internalPointer());
        if (pBranch == nullptr) {
            return {};
        }
        const auto it = std::find_if(m_aBranches.begin(), m_aBranches.end(),
                                     [&](const auto& p) { return p.get() == pBranch; });
        return createIndex(static_cast<int>(it - m_aBranches.begin()), 0, nullptr);
    }
    int rowCount(const QModelIndex& parent) const override {
        if (!parent.isValid()) {
            return static_cast<int>(m_aBranches.size());
        }
        if (parent.internalPointer() != nullptr) {
            return 0;
        }
        return static_cast<int>(
            m_aBranches[static_cast<std::size_t>(parent.row())]->aLeaves.size());
    }
    int columnCount(const QModelIndex&) const override { return 1; }
    QVariant data(const QModelIndex& index, int nRole) const override {
        const auto* pBranch = static_cast<const Branch*>(index.internalPointer());
        const auto nRow = static_cast<std::size_t>(index.row());
        if (nRole == Qt::DisplayRole) {
            return QString::fromLatin1(pBranch == nullptr ? m_aBranches[nRow]->strText.c_str()
                                                          : pBranch->aLeaves[nRow].strText.c_str());
        }
        if (nRole == Qt::DecorationRole) {
            return m_aIcons[pBranch == nullptr
                                ? 0
                                : static_cast<std::size_t>(pBranch->aLeaves[nRow].nImage)];
        }
        return {};
    }

private:
    std::vector<std::unique_ptr<Branch>> m_aBranches;
    std::vector<QIcon> m_aIcons = MakeIcons();
};

class CBareTree : public QTreeView {
public:
    CBareTree() {
        setHeaderHidden(true);
        setUniformRowHeights(true);
        setModel(&m_model);
    }
    ~CBareTree() override { setModel(nullptr); }
    CBareModel m_model;
};

void OpenTreeWidget(QTreeWidget& tree, const TreeTexts& t) {
    static const std::vector<QIcon> aIcons = MakeIcons();
    tree.clear();
    std::vector<QTreeWidgetItem*> aBranch;
    auto* pUnknown =
        new QTreeWidgetItem(&tree, QStringList(QString::fromStdString(t.aBranches[0])));
    pUnknown->setIcon(0, aIcons[0]);
    aBranch.push_back(pUnknown);
    for (std::size_t j = 0; j < t.Count(); ++j) {
        const std::size_t nBranch = t.aBranchOf[j];
        if (nBranch == aBranch.size()) {
            auto* pItem = new QTreeWidgetItem(
                &tree, QStringList(QString::fromStdString(t.aBranches[nBranch])));
            pItem->setIcon(0, aIcons[0]);
            aBranch.push_back(pItem);
        }
        auto* pItem =
            new QTreeWidgetItem(aBranch[nBranch], QStringList(QString::fromLatin1(t.Name(j))));
        pItem->setIcon(0, aIcons[t.aImage[j]]);
    }
    tree.sortItems(0, Qt::AscendingOrder);
}

// Cases ------------------------------------------------------------------------

struct OpenCase {
    const char* szName;
    std::function<std::unique_ptr<QWidget>()> Make;       // untimed
    std::function<void(QWidget&, const TreeTexts&)> Open; // timed, then one paint
    // Untimed, before Make: what the case needs besides the texts (its peak
    // counts it).
    std::function<void(const TreeTexts&)> Prepare = {};
};

const std::vector<OpenCase>& OpenCases() {
    static const std::vector<OpenCase> aCases = {
        {"rebuild", [] { return Shown(std::make_unique<CTreeCtrl>()); },
         [](QWidget& w, const TreeTexts& t) {
             RebuildTreeCtrl(static_cast<CTreeCtrl&>(w), Resources(t));
         },
         [](const TreeTexts& t) { Resources(t); }},
        {"treectrl", [] { return Shown(std::make_unique<CTreeCtrl>()); },
         [](QWidget& w, const TreeTexts& t) { OpenTreeCtrl(static_cast<CTreeCtrl&>(w), t); }},
        {"bare", [] { return Shown(std::make_unique<CBareTree>()); },
         [](QWidget& w, const TreeTexts& t) { static_cast<CBareTree&>(w).m_model.Open(t); }},
        {"treewidget",
         [] {
             auto pTree = std::make_unique<QTreeWidget>();
             pTree->setHeaderHidden(true);
             pTree->setUniformRowHeights(true);
             return Shown(std::move(pTree));
         },
         [](QWidget& w, const TreeTexts& t) { OpenTreeWidget(static_cast<QTreeWidget&>(w), t); }},
    };
    return aCases;
}

const OpenCase* FindOpenCase(const std::string& strName) {
    for (const OpenCase& c : OpenCases()) {
        if (strName == c.szName) {
            return &c;
        }
    }
    return nullptr;
}

// Opening and closing every branch, through the control's own Expand.
void ExpandCollapseEach(CTreeCtrl& tree) {
    for (CTreeNode* h = tree.GetRootItem(); h != nullptr; h = tree.GetNextSiblingItem(h)) {
        tree.Expand(h, true);
    }
    PaintOnce(tree);
    for (CTreeNode* h = tree.GetRootItem(); h != nullptr; h = tree.GetNextSiblingItem(h)) {
        tree.Expand(h, false);
    }
    PaintOnce(tree);
}

void ExpandCollapseAll(CTreeCtrl& tree) {
    tree.expandAll();
    PaintOnce(tree);
    tree.collapseAll();
    PaintOnce(tree);
}

// Peak memory ------------------------------------------------------------------

// The peak, in MB, that this program started again with --peak=CASE:N reports.
double PeakOnce(const std::string& strCase, int nEntries) {
    const long nKilobytes =
        benchsupport::PeakOnce({"--peak=" + strCase + ":" + std::to_string(nEntries)});
    return nKilobytes < 0 ? -1 : static_cast<double>(nKilobytes) / 1024.0;
}

// The child's side: one run of the case, then straight out (tearing down a
// million QTreeWidgetItems would only cost time).
int RunForPeak(const std::string& strSpec) {
    const auto nColon = strSpec.rfind(':');
    const std::string strCase = strSpec.substr(0, nColon);
    const int nEntries = std::atoi(strSpec.c_str() + nColon + 1);
    const TreeTexts& t = Texts(nEntries);
    if (strCase == "texts") {
        benchsupport::ReportPeakAndExit();
    }
    const bool bExpand = strCase == "treectrl-expand";
    const OpenCase* pCase = FindOpenCase(bExpand ? "treectrl" : strCase);
    if (pCase == nullptr) {
        return 2;
    }
    if (pCase->Prepare) {
        pCase->Prepare(t);
    }
    std::unique_ptr<QWidget> pWidget = pCase->Make();
    pCase->Open(*pWidget, t);
    PaintOnce(*pWidget);
    if (bExpand) {
        ExpandCollapseAll(static_cast<CTreeCtrl&>(*pWidget));
    }
    benchsupport::ReportPeakAndExit();
}

// Benchmarks -------------------------------------------------------------------

void BM_Open(benchmark::State& state, const OpenCase* pCase) {
    const int nEntries = static_cast<int>(state.range(0));
    const TreeTexts& t = Texts(nEntries);
    if (pCase->Prepare) {
        pCase->Prepare(t);
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<QWidget> pWidget = pCase->Make();
        state.ResumeTiming();

        pCase->Open(*pWidget, t);
        PaintOnce(*pWidget);

        state.PauseTiming();
        pWidget.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * nEntries);
    state.counters["peak_MB"] = PeakOnce(pCase->szName, nEntries);
}

void BM_Texts(benchmark::State& state) {
    const int nEntries = static_cast<int>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Texts(nEntries).Count());
    }
    state.counters["peak_MB"] = PeakOnce("texts", nEntries);
}

void BM_ExpandCollapse(benchmark::State& state, void (*pfnRun)(CTreeCtrl&), bool bPeak) {
    const int nEntries = static_cast<int>(state.range(0));
    CTreeCtrl tree;
    tree.resize(400, 600);
    tree.show();
    OpenTreeCtrl(tree, Texts(nEntries));
    PaintOnce(tree);
    for (auto _ : state) {
        pfnRun(tree);
    }
    if (bPeak) {
        state.counters["peak_MB"] = PeakOnce("treectrl-expand", nEntries);
    }
}

void BM_DeleteAll(benchmark::State& state, const OpenCase* pCase) {
    const int nEntries = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<QWidget> pWidget = pCase->Make();
        pCase->Open(*pWidget, Texts(nEntries));
        PaintOnce(*pWidget);
        state.ResumeTiming();

        if (auto* pTree = dynamic_cast<CTreeCtrl*>(pWidget.get())) {
            pTree->DeleteAllItems();
        } else if (auto* pWidgetTree = dynamic_cast<QTreeWidget*>(pWidget.get())) {
            pWidgetTree->clear();
        }
        PaintOnce(*pWidget);

        state.PauseTiming();
        pWidget.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void RegisterBenchmarks() {
    const std::vector<int64_t> aSizes = {10'000, 100'000, 1'000'000};
    for (const int64_t n : aSizes) {
        benchmark::RegisterBenchmark("texts", BM_Texts)->Arg(n)->Iterations(1)->Repetitions(1);
    }
    for (const OpenCase& c : OpenCases()) {
        auto* pBench =
            benchmark::RegisterBenchmark((std::string("open/") + c.szName).c_str(), BM_Open, &c);
        for (const int64_t n : aSizes) {
            pBench->Arg(n);
        }
        benchsupport::Repeated(pBench);
    }
    benchsupport::Repeated(benchmark::RegisterBenchmark("expand_collapse_each/treectrl",
                                                        BM_ExpandCollapse, &ExpandCollapseEach,
                                                        false)
                               ->Arg(1'000'000));
    benchsupport::Repeated(benchmark::RegisterBenchmark("expand_collapse_all/treectrl",
                                                        BM_ExpandCollapse, &ExpandCollapseAll, true)
                               ->Arg(1'000'000));
    for (const char* szCase : {"treectrl", "treewidget"}) {
        benchsupport::Repeated(
            benchmark::RegisterBenchmark((std::string("delete_all/") + szCase).c_str(),
                                         BM_DeleteAll, FindOpenCase(szCase))
                ->Arg(1'000'000));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (argc == 2 && std::strncmp(argv[1], "--peak=", 7) == 0) {
        return RunForPeak(argv[1] + 7);
    }
    RegisterBenchmarks();
    if (!benchsupport::Initialize(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
