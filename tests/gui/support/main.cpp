// The main of every GUI test program: one QApplication, offscreen unless the
// caller chose a platform, then the tests.
#include <QApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <stdlib.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Without a session's runtime folder Qt makes one of its own in the
    // temporary folder and leaves it there; the tests' own goes with them.
    std::optional<std::filesystem::path> runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tagrove-runtime-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            runtimeDir = pattern;
            qputenv("XDG_RUNTIME_DIR", pattern.c_str());
        }
    }
    int nStatus = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        nStatus = RUN_ALL_TESTS();
    }
    if (runtimeDir) {
        std::error_code error;
        std::filesystem::remove_all(*runtimeDir, error);
    }
    return nStatus;
}
