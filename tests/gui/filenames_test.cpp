// File names as the system gives them: bytes that need not be UTF-8. The
// window opens such a file on every road a path comes by, and shows its name
// as the system's text tools do.
#include "docviewtesting.h"

#include "framework/app.h"
#include "framework/filenames.h"

#include <QFile>
#include <QUrl>
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Bytes(const QByteArray& bytes) {
    return bytes.toStdString();
}

TEST(FileNames, EveryByteStringComesBackAsItWentInAndShowsAsQtDecodesIt) {
    const QByteArray aNames[] = {
        "plain.dat",
        "caf\xC3\xA9.dat",                     // UTF-8
        "lat\xE9.dat",                         // Latin-1
        "\xEF\xBB\xBF"                         // a byte-order mark first,
        "bom.dat",                             // which QFile::decodeName drops
        "\xC0\xAF.dat",                        // an overlong '/'
        "\xED\xA0\x80.dat",                    // a surrogate written as UTF-8
        "\xF4\x90\x80\x80.dat",                // above U+10FFFF
        "cut\xE2\x82",                         // a sequence cut short at the end
        "\xF0\x9F\x98\x80\xE9\xF0\x9F\x98\x80" // a stray byte between two pairs
    };
    for (const QByteArray& name : aNames) {
        SCOPED_TRACE(Bytes(name));
        const QString strName = DecodeFileName(name);
        EXPECT_EQ(Bytes(EncodeFileName(strName)), Bytes(name));
        EXPECT_EQ(DisplayFileName(strName).toStdString(), QFile::decodeName(name).toStdString());
    }
    EXPECT_EQ(DecodeFileName("caf\xC3\xA9.dat"), QString::fromUtf8("caf\xC3\xA9.dat"));
}

TEST(FileNames, AFileUrlKeepsTheBytesOfItsPath) {
    struct Case {
        const char* szUrl;
        QByteArray path; // empty: not a local file
    };
    const Case aCases[] = {
        {"file:///tmp/lat%E9.dat", "/tmp/lat\xE9.dat"},
        {"file:///tmp/a%20b%C3%A9.dat", "/tmp/a b\xC3\xA9.dat"},
        {"file://localhost/tmp/a.dat", "/tmp/a.dat"},
        {"file://elsewhere/tmp/a.dat", ""},
        {"https://example.org/a.dat", ""},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szUrl);
        EXPECT_EQ(Bytes(EncodeFileName(FileNameFromUrl(QUrl::fromEncoded(c.szUrl)))),
                  Bytes(c.path));
    }
}

// The file "lat\xE9.dat", written and named by its bytes alone.
class NonUtf8Name : public DocViewFixture {
protected:
    void SetUp() override {
        DocViewFixture::SetUp();
        WriteTypes({{"WALL", "Walls"}, {"DOOR", "Doors"}});
        WriteFileAt(QFile::encodeName(WorkDir()));
    }

    void WriteFileAt(const QByteArray& folder) {
        m_path = folder + "/lat\xE9.dat";
        datgen::Layout layout;
        layout.resources = {Named("WALL", "wall1"), Named("DOOR", "door1")};
        datgen::Build(layout).image.Write(m_path.toStdString());
    }

    // The program started as a shell starts it, with these bytes as its
    // one argument.
    bool StartWithArgument(const QByteArray& argument) {
        const char* const argv[] = {"tagrove", argument.constData()};
        return StartApp(CommandLineArguments(2, argv));
    }

    // The file's URL as a desktop's file dialog or file manager gives it.
    QUrl FileUrl() const {
        return QUrl::fromEncoded(QUrl::fromLocalFile(WorkDir()).toEncoded() + "/lat%E9.dat");
    }

    // The file is open: its entries, its name shown as the system's tools
    // show it, no message, and the recent list holds the file's own bytes.
    void ExpectOpened() {
        EXPECT_TRUE(Seam().m_messageBoxes.empty());
        EXPECT_EQ(Doc()->m_entries.size(), 2u);
        EXPECT_EQ(Frame()->windowTitle(), QString::fromUtf8("lat\xEF\xBF\xBD.dat - Tagrove"));
        EXPECT_EQ(Bytes(ReadSetting("Recent File List/File1").toByteArray()), Bytes(m_path));
        const std::vector<ShownMenuItem> items = ReadMenu(Frame(), {"&File"});
        const QString strEntry = "&1 " + QFile::decodeName(m_path);
        EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const ShownMenuItem& item) {
            return item.strText == strEntry;
        }));
    }

    QByteArray m_path;
};

TEST_F(NonUtf8Name, OpensFromTheCommandLine) {
    ASSERT_TRUE(StartWithArgument(m_path));
    ExpectOpened();
}

TEST_F(NonUtf8Name, OpensFromTheOpenDialog) {
    ASSERT_TRUE(StartApp());
    Open(FileNameFromUrl(FileUrl()));
    ExpectOpened();
}

TEST_F(NonUtf8Name, OpensFromTheRecentListAfterARestart) {
    ASSERT_TRUE(StartWithArgument(m_path));
    CloseApp();
    ASSERT_TRUE(StartApp());
    ASSERT_TRUE(Frame()->ExecuteCommand(ID_FILE_MRU_FILE1));
    ExpectOpened();
}

TEST_F(NonUtf8Name, OpensWhenDropped) {
    ASSERT_TRUE(StartApp());
    ASSERT_TRUE(DropUrls(Frame(), {QString::fromLatin1(FileUrl().toEncoded())}));
    ExpectOpened();
}

TEST_F(NonUtf8Name, OpensByARelativePathInAFolderWhoseNameIsNotUtf8Either) {
    const QByteArray folder = QFile::encodeName(WorkDir()) + "/d\xFC";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    WriteFileAt(folder);
    ASSERT_EQ(::chdir(folder.constData()), 0);
    ASSERT_TRUE(StartWithArgument("lat\xE9.dat"));
    ExpectOpened();
}

} // namespace
