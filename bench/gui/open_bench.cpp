// Opening a data file in the whole program, offscreen: from the open of a
// generated file (10k, 100k and 1M resources over 60 tags, names shuffled)
// through the document's load and the view's rebuild to a tree that has
// painted once. The program runs as start-up makes it (application object,
// document template, main frame, resource view, the built-in catalogue), in a
// temporary working directory with a temporary settings store.
//
//   open/view   the whole open, as File > Open does it after the file dialog
//   open/load   LoadDataFile alone on the same file, for the share of the read
//
// Each starts from the empty window that start-up leaves (File > New, untimed,
// empties it between runs). peak_MB is the peak resident size of a fresh
// process (this program, started again with --peak=CASE:N) that starts the
// program and opens the file once: everything, Qt included.
//
// The baselines (a bare QTreeView over a minimal model, a QTreeWidget) are in
// tree_bench; run both programs to compare.
#include "app/tagrove.h"
#include "datlib/datlib.h"
#include "framework/framewnd.h"
#include "res/resource.h"
#include "tools/datgen/datgen.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kTags = 60;

// The place of the run: files, types.ini and settings; kept for the
// children that measure the peak, removed by the parent at the end.
QString g_strWorkDir;

QString DataPath(int nEntries) {
    return QDir(g_strWorkDir).filePath(QStringLiteral("open%1.dat").arg(nEntries));
}

void WriteDataFile(int nEntries) {
    const QString strPath = DataPath(nEntries);
    if (QFile::exists(strPath)) {
        return;
    }
    datgen::Layout layout;
    layout.resources = datgen::ManyResources(static_cast<std::size_t>(nEntries), kTags, 42);
    layout.bShuffleNames = true;
    datgen::Build(layout).image.Write(strPath.toStdString());
}

// The program as start-up leaves it, with no file; the preview notice is
// suppressed in the run's own settings store.
std::unique_ptr<CTagroveApp> StartProgram() {
    QDir::setCurrent(g_strWorkDir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, g_strWorkDir);
    {
        QSettings settings(QDir(g_strWorkDir).filePath(QStringLiteral("Tagrove/Tagrove.ini")),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("Special/SuppressPreviewWarning"), 1);
    }
    auto pApp = std::make_unique<CTagroveApp>();
    pApp->SetCommandLine({});
    if (!pApp->InitInstance()) {
        std::fprintf(stderr, "start-up failed\n");
        std::exit(1);
    }
    pApp->GetMainWnd()->resize(400, 600);
    QApplication::processEvents();
    return pApp;
}

void PaintOnce(QWidget& widget) {
    QApplication::processEvents();
    (void)widget.grab();
}

void OpenAndShow(CTagroveApp& app, int nEntries) {
    if (app.OpenDocumentFile(DataPath(nEntries)) == nullptr) {
        std::fprintf(stderr, "the file did not load\n");
        std::exit(1);
    }
    PaintOnce(*app.GetMainWnd());
}

// Peak memory ------------------------------------------------------------------
// VmHWM, not ru_maxrss: a child started from this (by then large) process
// would inherit the parent's ru_maxrss at exec.

long PeakKilobytesOfThisProcess() {
    FILE* pFile = std::fopen("/proc/self/status", "r");
    if (pFile == nullptr) {
        return -1;
    }
    char szLine[256];
    long nKilobytes = -1;
    while (std::fgets(szLine, sizeof szLine, pFile) != nullptr) {
        if (std::sscanf(szLine, "VmHWM: %ld kB", &nKilobytes) == 1) {
            break;
        }
    }
    std::fclose(pFile);
    return nKilobytes;
}

double PeakMegabytes(const std::string& strCase, int nEntries) {
    std::string strArg = "--peak=" + strCase + ":" + std::to_string(nEntries);
    std::string strDir = "--dir=" + g_strWorkDir.toStdString();
    char szExe[] = "/proc/self/exe";
    char* aArgv[] = {szExe, strArg.data(), strDir.data(), nullptr};
    int aPipe[2];
    if (pipe(aPipe) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, aPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, aPipe[0]);
    pid_t pid = 0;
    const int nSpawn = posix_spawn(&pid, szExe, &actions, nullptr, aArgv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(aPipe[1]);
    std::string strOut;
    char aBuffer[256];
    for (ssize_t n; (n = read(aPipe[0], aBuffer, sizeof aBuffer)) > 0;) {
        strOut.append(aBuffer, static_cast<std::size_t>(n));
    }
    close(aPipe[0]);
    int nStatus = 0;
    if (nSpawn != 0 || waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) ||
        WEXITSTATUS(nStatus) != 0) {
        return -1;
    }
    long nKilobytes = -1;
    const auto nAt = strOut.rfind("peak_kB=");
    if (nAt == std::string::npos ||
        std::sscanf(strOut.c_str() + nAt, "peak_kB=%ld", &nKilobytes) != 1) {
        return -1;
    }
    return static_cast<double>(nKilobytes) / 1024.0;
}

double PeakOnce(const std::string& strCase, int nEntries) {
    static std::map<std::pair<std::string, int>, double> peaks;
    const auto key = std::make_pair(strCase, nEntries);
    auto it = peaks.find(key);
    if (it == peaks.end()) {
        it = peaks.emplace(key, PeakMegabytes(strCase, nEntries)).first;
    }
    return it->second;
}

// The child's side: one open, then straight out.
int RunForPeak(const std::string& strSpec) {
    const auto nColon = strSpec.rfind(':');
    const std::string strCase = strSpec.substr(0, nColon);
    const int nEntries = std::atoi(strSpec.c_str() + nColon + 1);
    if (strCase == "view") {
        std::unique_ptr<CTagroveApp> pApp = StartProgram();
        OpenAndShow(*pApp, nEntries);
    } else if (strCase == "load") {
        std::vector<ResourceEntry> entries;
        LoadDataFile(DataPath(nEntries).toStdString().c_str(), entries);
    } else {
        return 2;
    }
    std::printf("peak_kB=%ld\n", PeakKilobytesOfThisProcess());
    std::fflush(nullptr);
    std::_Exit(0);
}

// Benchmarks -------------------------------------------------------------------

// The program the timed opens run in; made by main, before any case.
CTagroveApp* g_pProgram = nullptr;

void BM_OpenView(benchmark::State& state) {
    const int nEntries = static_cast<int>(state.range(0));
    WriteDataFile(nEntries);
    CTagroveApp& app = *g_pProgram;
    for (auto _ : state) {
        OpenAndShow(app, nEntries);

        state.PauseTiming();
        app.GetMainWnd()->ExecuteCommand(ID_FILE_NEW);
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * nEntries);
    state.counters["peak_MB"] = PeakOnce("view", nEntries);
}

void BM_Load(benchmark::State& state) {
    const int nEntries = static_cast<int>(state.range(0));
    WriteDataFile(nEntries);
    const std::string strPath = DataPath(nEntries).toStdString();
    for (auto _ : state) {
        std::vector<ResourceEntry> entries;
        if (!LoadDataFile(strPath.c_str(), entries)) {
            state.SkipWithError(GetErrorText());
            break;
        }
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed(state.iterations() * nEntries);
    state.counters["peak_MB"] = PeakOnce("load", nEntries);
}

double Fastest(const std::vector<double>& aTimes) {
    return *std::min_element(aTimes.begin(), aTimes.end());
}

void RegisterBenchmarks() {
    for (auto [szName, pfnRun] : {std::pair{"open/view", &BM_OpenView}, {"open/load", &BM_Load}}) {
        benchmark::RegisterBenchmark(szName, pfnRun)
            ->Arg(10'000)
            ->Arg(100'000)
            ->Arg(1'000'000)
            ->Repetitions(5)
            ->ComputeStatistics("min", Fastest)
            ->DisplayAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    if (argc == 3 && std::strncmp(argv[1], "--peak=", 7) == 0 &&
        std::strncmp(argv[2], "--dir=", 6) == 0) {
        g_strWorkDir = QString::fromLocal8Bit(argv[2] + 6);
        return RunForPeak(argv[1] + 7);
    }

    QTemporaryDir workDir;
    if (!workDir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    g_strWorkDir = workDir.path();
    std::unique_ptr<CTagroveApp> pProgram = StartProgram();
    g_pProgram = pProgram.get();
    RegisterBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pProgram = nullptr;
    return 0;
}
