// Tagrove: the program's entry point.
//
// TAGROVE_SCREENSHOT=<path.png> makes an unattended run: once the main window
// is on screen the program saves a picture of it to that path, prints the
// window's title and closes the window as the user would (scripts/run uses it
// where there is no display).
#include "app/tagrove.h"
#include "framework/app.h"
#include "framework/framewnd.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace {

// --help and --version answer on standard output before anything else is
// made: they need no display (a packaging script may run them where there is
// none) and touch neither the settings nor types.ini. A failed write, to a full
// disk say, is an error.
int PrintAndExit(const char* szText) {
    return std::fputs(szText, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

// Time for the window manager and the first paint before the picture.
constexpr int kScreenshotDelayMs = 1500;

void ScheduleScreenshot(const QString& strPath) {
    QTimer::singleShot(kScreenshotDelayMs, [strPath] {
        int nExitCode = 1;
        if (CApp* pApp = GetApp(); pApp && pApp->GetMainWnd()) {
            QWidget* pWindow = pApp->GetMainWnd();
            // The window as the display server shows it, frame content and all.
            QPixmap picture = pWindow->screen()->grabWindow(pWindow->winId());
            if (picture.isNull()) {
                picture = pWindow->grab();
            }
            if (picture.save(strPath, "PNG")) {
                std::printf("%s\n", pWindow->windowTitle().toLocal8Bit().constData());
                nExitCode = 0;
            }
            pWindow->close();
        }
        std::fflush(stdout);
        QCoreApplication::exit(nExitCode);
    });
}

} // namespace

int main(int argc, char** argv) {
    CCommandLineInfo cmdInfo;
    ParseCommandLine(CommandLineArguments(argc, argv), cmdInfo);
    if (cmdInfo.m_nShellCommand == CCommandLineInfo::AppHelp) {
        return PrintAndExit(kUsageText);
    }
    if (cmdInfo.m_nShellCommand == CCommandLineInfo::AppVersion) {
        return PrintAndExit(kVersionText);
    }

    QApplication application(argc, argv);
    // Lets Wayland compositors and docks match the window to its desktop
    // entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tagrove.Tagrove"));
    CTagroveApp app;
    // What Qt left of the line once it took out its own options (-style ...).
    app.SetCommandLine(CommandLineArguments(argc, argv));
    if (!app.InitInstance()) {
        return 0;
    }
    const QString strScreenshot = qEnvironmentVariable("TAGROVE_SCREENSHOT");
    if (!strScreenshot.isEmpty()) {
        ScheduleScreenshot(strScreenshot);
    }
    return app.Run();
}
