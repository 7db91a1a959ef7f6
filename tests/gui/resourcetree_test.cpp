// The document's load and its report, and the resource tree built from it:
// grouping under the catalogue's types, images, the two-level sort, and what
// the tree, the title and the recent-file list show after each failure.
#include "docviewtesting.h"

#include "datlib/datlib.h"
#include "framework/recentfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdlib>
#include <new>
#include <set>

// Memory that runs out on demand, for this test program: every allocation
// through operator new on a thread is counted, and the one numbered
// t_nFailAt on that thread throws std::bad_alloc, as the heap does when
// memory is gone (0: none fails). Other threads are never made to fail.
thread_local long t_nAllocations = 0;
thread_local long t_nFailAt = 0;

void* operator new(std::size_t nSize) {
    if (++t_nAllocations == t_nFailAt) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(nSize != 0 ? nSize : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

// The other forms go through the one above, so that every allocation counts
// and every one is freed as it was made (AddressSanitizer checks that).
void* operator new[](std::size_t nSize) {
    return operator new(nSize);
}

void* operator new(std::size_t nSize, const std::nothrow_t& /*tag*/) noexcept {
    try {
        return operator new(nSize);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t nSize, const std::nothrow_t& tag) noexcept {
    return operator new(nSize, tag);
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t /*nSize*/) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t /*nSize*/) noexcept {
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept {
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t& /*tag*/) noexcept {
    std::free(p);
}

namespace {

using Lines = std::vector<std::string>;

class ResourceTree : public DocViewFixture {
protected:
    // Every entry has an item of its own, and the item leads back to it.
    void ExpectEveryEntryLinked() {
        const std::vector<ResourceEntry>& entries = Doc()->m_entries;
        std::set<CTreeNode*> items;
        for (std::size_t j = 0; j < entries.size(); ++j) {
            ASSERT_NE(entries[j].hTreeItem, nullptr) << j;
            items.insert(entries[j].hTreeItem);
            ASSERT_EQ(View()->FindEntryByItem(entries[j].hTreeItem), static_cast<int>(j));
        }
        EXPECT_EQ(items.size(), entries.size());
    }

    bool InRecentList(const QString& strPath) const {
        const CRecentFileList* pList = App()->GetRecentFileList();
        for (int i = 0; i < pList->GetCount(); ++i) {
            if ((*pList)[i] == strPath) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(ResourceTree, StartsWithAnEmptyTreeAndNothingToFind) {
    ASSERT_TRUE(StartApp());
    EXPECT_EQ(Tree(), Lines{});
    EXPECT_EQ(Frame()->windowTitle(), "Untitled - Tagrove");
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_FIND));
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_FIND_NEXT));
}

TEST_F(ResourceTree, FileOnTheCommandLineIsGroupedByType) {
    WriteTypes({{"TXMP", "Textures"}});
    const QString strPath = WriteDat(
        "level.dat", {Named("ZZZZ", "odd"), Named("TXMP", "wall"), Named("TXMP", "Floor")});
    ASSERT_TRUE(StartApp({strPath}));
    EXPECT_EQ(Tree(), (Lines{"Textures [0]", "  Floor [1]", "  wall [1]", "Unknown Data Types [0]",
                             "  odd [2]"}));
    EXPECT_EQ(Frame()->windowTitle(), "level.dat - Tagrove");
    EXPECT_EQ(PaneText(Frame()), "Loaded 3 names");
    EXPECT_EQ(View()->GetImageCount(), 4);
    EXPECT_TRUE(Seam().m_messageBoxes.empty());
}

TEST_F(ResourceTree, GroupsUnderTheFirstRowWithTheExactTag) {
    WriteTypes({{"BINA", "Raw Binary Data"},
                {"TXMP", "Textures"},
                {"TXMP", "More Textures"},
                {"SNDD", "Sounds"},
                {"SNDV", "Sounds"},
                {"????", "Unnamed Resources"},
                {std::string("AB\0\0", 4), "Short Tag"}});
    datgen::Resource shortTag = Named("", "short");
    shortTag.strTag = std::string("AB\0X", 4);
    struct Case {
        const char* szWhy;
        std::vector<datgen::Resource> resources;
        Lines tree;
    };
    const Case aCases[] = {
        {"a tag listed twice goes under its first row",
         {Named("TXMP", "b"), Named("TXMP", "a")},
         {"Textures [0]", "  a [1]", "  b [1]", "Unknown Data Types [0]"}},
        {"two rows with one description give two branches, in the order they were made",
         {Named("SNDV", "from_v"), Named("SNDD", "from_d"), Named("SNDV", "again_v")},
         {"Sounds [0]", "  again_v [1]", "  from_v [1]", "Sounds [0]", "  from_d [1]",
          "Unknown Data Types [0]"}},
        {"\"bina\" is not \"BINA\"",
         {Named("bina", "lower"), Named("BINA", "upper")},
         {"Raw Binary Data [0]", "  upper [3]", "Unknown Data Types [0]", "  lower [2]"}},
        {"unnamed resources under \"????\"",
         {Unnamed(), Named("TXMP", "wall"), Unnamed()},
         {"Textures [0]", "  wall [1]", "Unknown Data Types [0]", "Unnamed Resources [0]",
          "  ??? [1]", "  ??? [1]"}},
        {"a tag cut short by a zero byte matches by its text",
         {shortTag, Named("ABX", "longer")},
         {"Short Tag [0]", "  short [1]", "Unknown Data Types [0]", "  longer [2]"}},
        {"names sort without case, capitals first on a tie, at both levels",
         {Named("XXXX", "beta"), Named("XXXX", "Alpha"), Named("XXXX", "alpha"),
          Named("XXXX", "_x"), Named("TXMP", "t")},
         {"Textures [0]", "  t [1]", "Unknown Data Types [0]", "  _x [2]", "  Alpha [2]",
          "  alpha [2]", "  beta [2]"}},
    };
    ASSERT_TRUE(StartApp());
    int nFile = 0;
    for (const Case& c : aCases) {
        Open(WriteDat(QStringLiteral("case%1.dat").arg(++nFile), c.resources));
        EXPECT_EQ(Tree(), c.tree) << c.szWhy;
        ExpectEveryEntryLinked();
    }
    EXPECT_TRUE(Seam().m_messageBoxes.empty());
}

TEST_F(ResourceTree, WithoutAMatchingRowEverythingIsUnknown) {
    // No catalogue can load empty (the built-in rows stand in); one that
    // matches no tag is the same walk through the rows.
    WriteTypes({{"ZZZZ", "Nothing Here"}});
    ASSERT_TRUE(StartApp({WriteDat("a.dat", {Named("TXMP", "wall"), Named("BINA", "blob"),
                                             Unnamed(), Named("bina", "Blob2")})}));
    EXPECT_EQ(Tree(), (Lines{"Unknown Data Types [0]", "  ??? [2]", "  blob [3]", "  Blob2 [2]",
                             "  wall [2]"}));
}

TEST_F(ResourceTree, BuiltInCatalogueNamesUnnamedResources) {
    ASSERT_FALSE(QFile::exists(WorkPath("types.ini")));
    ASSERT_TRUE(
        StartApp({WriteDat("a.dat", {Unnamed(), Named("BINA", "blob"), Named("QQQQ", "odd")})}));
    EXPECT_EQ(Tree(), (Lines{"Raw Binary Data [0]", "  blob [3]", "Unknown Data Types [0]",
                             "  odd [2]", "Unnamed Resources [0]", "  ??? [1]"}));
}

TEST_F(ResourceTree, EachFailureShowsTheLibrarysTextAndWhatWasRead) {
    const std::string strLong(33, 'n');
    std::vector<datgen::Resource> overLong = {Named("TXMP", "first"), Named("BINA", "second"),
                                              Named("TXMP", strLong.c_str()),
                                              Named("TXMP", "never")};
    datgen::Layout cut;
    cut.resources = {Named("TXMP", "first"), Named("TXMP", "second")};
    datgen::Built built = datgen::Build(cut);
    built.image.Truncate(*built.aNamePos[1] + 2);
    const QString strCut = WorkPath("cut.dat");
    built.image.Write(strCut.toStdString());
    ASSERT_TRUE(QDir(WorkDir()).mkdir("folder.dat"));

    struct Case {
        QString strPath;
        const char* szText;
        Lines tree;
    };
    const Case aCases[] = {
        {WorkPath("missing.dat"), "Unable to open file.", {}},
        {WorkPath("folder.dat"), "Unable to open file.", {}},
        {WriteDat("long.dat", overLong),
         "File Format Error: TAG NAME string exceded maximum length of 32.",
         {"Raw Binary Data [0]", "  second [3]", "Textures [0]", "  first [1]",
          "Unknown Data Types [0]"}},
        {strCut,
         "File Format Error: unexpected end of file.",
         {"Textures [0]", "  first [1]", "Unknown Data Types [0]"}},
    };

    WriteTypes({{"BINA", "Raw Binary Data"}, {"TXMP", "Textures"}});
    const QString strGood = WriteDat("good.dat", {Named("TXMP", "a"), Named("TXMP", "b")});
    ASSERT_TRUE(StartApp());
    for (const Case& c : aCases) {
        Open(strGood);
        ASSERT_EQ(PaneText(Frame()), "Loaded 2 names");
        Seam().m_messageBoxes.clear();

        Open(c.strPath);
        const std::string strWhy = c.strPath.toStdString();
        ASSERT_EQ(Seam().m_messageBoxes.size(), 1u) << strWhy;
        EXPECT_EQ(Seam().m_messageBoxes[0].strText, c.szText) << strWhy;
        EXPECT_EQ(Seam().m_messageBoxes[0].strCaption, "Tagrove") << strWhy;
        EXPECT_EQ(Seam().m_messageBoxes[0].nType, MB_OK) << strWhy; // no icon
        EXPECT_EQ(Tree(), c.tree) << strWhy;
        EXPECT_EQ(Frame()->windowTitle(), "Untitled - Tagrove") << strWhy;
        EXPECT_FALSE(InRecentList(c.strPath)) << strWhy;
        EXPECT_TRUE(InRecentList(strGood)) << strWhy;
        EXPECT_EQ(PaneText(Frame()), "Loaded 2 names") << strWhy; // untouched
        EXPECT_EQ(Frame()->IsCommandEnabled(ID_EDIT_FIND), !c.tree.empty()) << strWhy;
        EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_FIND_NEXT)) << strWhy;
    }
}

TEST_F(ResourceTree, RunningOutOfMemoryInTheTreeEmptiesDocumentAndTree) {
    WriteTypes({{"BINA", "Raw Binary Data"}, {"TXMP", "Textures"}});
    // Three branches of names out of order, enough for lists that grow.
    constexpr int kCount = 900;
    std::vector<datgen::Resource> resources;
    const char* aTags[] = {"TXMP", "BINA", "QQQQ"};
    for (int i = 0; i < kCount; ++i) {
        resources.push_back(
            Named(aTags[i % 3], ("name" + std::to_string(i * 7919 % kCount)).c_str()));
    }
    const QString strBig = WriteDat("big.dat", resources);
    ASSERT_TRUE(StartApp());

    // Memory runs out at allocation nFailAt counted from the moment the
    // rebuild has emptied the tree: in the grouping or in the tree itself.
    bool bWatching = false;
    long nFailAt = 0; // 0: only count
    long nAtReset = 0;
    QObject::connect(View()->model(), &QAbstractItemModel::modelReset, View(), [&] {
        if (bWatching) {
            bWatching = false;
            nAtReset = t_nAllocations;
            t_nFailAt = nFailAt > 0 ? t_nAllocations + nFailAt : 0;
        }
    });
    // The framework's update after an open, delivered by the event loop, as
    // a menu command is.
    // Only the rebuild's own allocations may fail. Returns how many it made.
    auto RebuildFromTheEventLoop = [&](long nFailAtAllocation) {
        nFailAt = nFailAtAllocation;
        bWatching = true;
        long nMade = 0;
        QMetaObject::invokeMethod(
            View(),
            [&] {
                View()->OnInitialUpdate();
                t_nFailAt = 0;
                nMade = t_nAllocations - nAtReset;
            },
            Qt::QueuedConnection);
        QCoreApplication::processEvents();
        return nMade;
    };

    Open(strBig);
    const Lines shown = Tree();
    ASSERT_EQ(shown.size(), kCount + 3u);
    const long nAllocations = RebuildFromTheEventLoop(0);
    ASSERT_GT(nAllocations, 10);
    ASSERT_EQ(Tree(), shown);

    // Whichever allocation fails, the tree is whole (a sort that can do
    // without its buffer does) or it is gone with the document, and the user
    // is told; nothing half-built stays, and nothing is thrown at the loop.
    long nEmptied = 0;
    long nFirstEmptying = 0;
    for (long n = 1; n <= nAllocations; ++n) {
        Open(strBig);
        Seam().m_messageBoxes.clear();
        RebuildFromTheEventLoop(n);
        const std::string strWhy = "allocation " + std::to_string(n);
        if (Seam().m_messageBoxes.empty()) {
            EXPECT_EQ(Tree(), shown) << strWhy;
            EXPECT_EQ(Frame()->windowTitle(), "big.dat - Tagrove") << strWhy;
            continue;
        }
        ++nEmptied;
        nFirstEmptying = nFirstEmptying != 0 ? nFirstEmptying : n;
        ASSERT_EQ(Seam().m_messageBoxes.size(), 1u) << strWhy;
        EXPECT_EQ(Seam().m_messageBoxes[0].strText, "Not enough memory to read the file.")
            << strWhy;
        EXPECT_EQ(Seam().m_messageBoxes[0].nType, MB_OK) << strWhy;
        EXPECT_EQ(Tree(), Lines{}) << strWhy;
        EXPECT_TRUE(Doc()->m_entries.empty()) << strWhy;
        EXPECT_EQ(Frame()->windowTitle(), "Untitled - Tagrove") << strWhy;
        EXPECT_EQ(PaneText(Frame()), "Ready") << strWhy;
        EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_FIND)) << strWhy;
        EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_PROPERTIES)) << strWhy;
    }
    EXPECT_GT(nEmptied, 0); // the failures reached the rebuild

    // An open whose tree runs out of memory is no open: the file stays off
    // the recent list.
    const QString strOther = WriteDat("other.dat", resources);
    Seam().m_messageBoxes.clear();
    nFailAt = nFirstEmptying;
    bWatching = true;
    Open(strOther);
    t_nFailAt = 0;
    ASSERT_EQ(Seam().m_messageBoxes.size(), 1u);
    EXPECT_EQ(Frame()->windowTitle(), "Untitled - Tagrove");
    EXPECT_FALSE(InRecentList(strOther));

    // With memory back, the same file shows as before.
    Seam().m_messageBoxes.clear();
    Open(strBig);
    EXPECT_EQ(Tree(), shown);
    EXPECT_TRUE(Seam().m_messageBoxes.empty());
}

TEST_F(ResourceTree, NewAfterAFileEmptiesEverything) {
    ASSERT_TRUE(StartApp({WriteDat("a.dat", {Named("TXMP", "wall"), Named("BINA", "blob")})}));
    ASSERT_FALSE(Tree().empty());
    Seam().AnswerDialog(IDD_FIND, IDOK, [](CDialog& dlg) {
        dlg.SetDlgItemText(IDC_FIND_TEXT, QStringLiteral("wall"));
    });
    Frame()->ExecuteCommand(ID_EDIT_FIND);
    ASSERT_TRUE(Frame()->IsCommandEnabled(ID_EDIT_FIND_NEXT));

    ASSERT_TRUE(Frame()->ExecuteCommand(ID_FILE_NEW));
    EXPECT_TRUE(Doc()->m_entries.empty());
    EXPECT_EQ(Tree(), Lines{});
    EXPECT_EQ(View()->GetTreeCtrl().GetSelectedItem(), nullptr);
    EXPECT_EQ(Frame()->windowTitle(), "Untitled - Tagrove");
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_FIND));
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_FIND_NEXT));
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_PROPERTIES));
}

TEST_F(ResourceTree, FileWithoutResourcesClearsTheTree) {
    ASSERT_TRUE(StartApp({WriteDat("a.dat", {Named("TXMP", "wall")})}));
    Open(WriteDat("empty.dat", std::vector<datgen::Resource>{}));
    EXPECT_TRUE(Seam().m_messageBoxes.empty());
    EXPECT_EQ(Tree(), Lines{});
    EXPECT_EQ(PaneText(Frame()), "Loaded 0 names");
    EXPECT_EQ(Frame()->windowTitle(), "empty.dat - Tagrove");
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_FIND));
}

TEST_F(ResourceTree, OneResourceStillReportsNames) {
    ASSERT_TRUE(StartApp({WriteDat("one.dat", {Named("TXMP", "wall")})}));
    EXPECT_EQ(PaneText(Frame()), "Loaded 1 names");
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_EDIT_FIND));
}

} // namespace
