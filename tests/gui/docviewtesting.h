// What the tests of the document and the resource view share: data files and
// catalogues written into the test's working directory, the user's way to
// open a file, and the tree read back as a user sees it.
#pragma once

#include "support/appfixture.h"
#include "support/uihelpers.h"

#include "app/mainfrm.h"
#include "app/tagrove.h"
#include "docview/tagrovedoc.h"
#include "docview/tagroveview.h"
#include "framework/msgbox.h"
#include "res/resource.h"
#include "tools/datgen/datgen.h"

#include <QFile>
#include <string>
#include <utility>
#include <vector>

class DocViewFixture : public AppFixture {
protected:
    using TypeRows = std::vector<std::pair<std::string, std::string>>;

    // types.ini in the working directory, one "TAG description" line per row.
    void WriteTypes(const TypeRows& rows) {
        QFile file(WorkPath(QStringLiteral("types.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (const auto& [strTag, strDescription] : rows) {
            const std::string strLine = strTag + " " + strDescription + "\r\n";
            file.write(strLine.data(), static_cast<qint64>(strLine.size()));
        }
    }

    QString WriteDat(const QString& strName, const std::vector<datgen::Resource>& resources) {
        datgen::Layout layout;
        layout.resources = resources;
        return WriteDat(strName, layout);
    }

    QString WriteDat(const QString& strName, const datgen::Layout& layout) {
        const QString strPath = WorkPath(strName);
        datgen::Build(layout).image.Write(strPath.toStdString());
        return strPath;
    }

    // File > Open as a user does it, choosing strPath in the file dialog.
    void Open(const QString& strPath) {
        Seam().AnswerOpenFile(strPath);
        Frame()->ExecuteCommand(ID_FILE_OPEN);
    }

    CTagroveView* View() const { return static_cast<CTagroveView*>(Frame()->GetActiveView()); }
    CTagroveDoc* Doc() const { return static_cast<CTagroveDoc*>(Frame()->GetActiveDocument()); }

    // The tree as shown: "Text [image]" per top-level item, its children
    // under it as "  Text [image]".
    std::vector<std::string> Tree() const {
        std::vector<std::string> lines;
        const CTreeCtrl& tree = View()->GetTreeCtrl();
        for (CTreeNode* hBranch = tree.GetRootItem(); hBranch != nullptr;
             hBranch = tree.GetNextSiblingItem(hBranch)) {
            lines.push_back(Line(hBranch, ""));
            for (CTreeNode* hItem = tree.GetChildItem(hBranch); hItem != nullptr;
                 hItem = tree.GetNextSiblingItem(hItem)) {
                lines.push_back(Line(hItem, "  "));
            }
        }
        return lines;
    }

    // The top-level item with this text, or its child with szChild.
    CTreeNode* Item(const char* szBranch, const char* szChild = nullptr) const {
        const CTreeCtrl& tree = View()->GetTreeCtrl();
        for (CTreeNode* hBranch = tree.GetRootItem(); hBranch != nullptr;
             hBranch = tree.GetNextSiblingItem(hBranch)) {
            if (std::string(tree.GetItemText(hBranch)) != szBranch) {
                continue;
            }
            if (szChild == nullptr) {
                return hBranch;
            }
            for (CTreeNode* hItem = tree.GetChildItem(hBranch); hItem != nullptr;
                 hItem = tree.GetNextSiblingItem(hItem)) {
                if (std::string(tree.GetItemText(hItem)) == szChild) {
                    return hItem;
                }
            }
        }
        return nullptr;
    }

    static datgen::Resource Named(const char* szTag, const char* szName, std::uint32_t nSize = 0) {
        datgen::Resource resource;
        resource.strTag = szTag;
        resource.strName = szName;
        resource.nSize = nSize;
        return resource;
    }

    static datgen::Resource Unnamed() {
        datgen::Resource resource;
        resource.nFlags = 1;
        return resource;
    }

private:
    std::string Line(CTreeNode* hItem, const char* szIndent) const {
        const CTreeCtrl& tree = View()->GetTreeCtrl();
        std::string strLine = szIndent;
        strLine += tree.GetItemText(hItem);
        strLine += " [" + std::to_string(tree.GetItemImage(hItem));
        if (tree.GetItemSelectedImage(hItem) != tree.GetItemImage(hItem)) {
            strLine += "/" + std::to_string(tree.GetItemSelectedImage(hItem));
        }
        return strLine + "]";
    }
};
