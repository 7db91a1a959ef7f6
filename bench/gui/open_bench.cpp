// Opening a data file in the whole program, offscreen: from the open of a
// generated file (10k, 100k and 1M resources over 60 tags, names shuffled)
// through the document's load and the view's rebuild to a tree that has
// painted once. The program runs as start-up makes it (application object,
// document template, main frame, resource view, the built-in catalogue), in a
// temporary working directory with a temporary settings store.
//
//   open/view   the whole open, as File > Open does it after the file dialog
//   open/first  the same open as the first of a fresh process
//   open/load   LoadDataFile alone on the same file, for the share of the read
//
// open/view starts each run from the empty window that start-up leaves (File
// > New, untimed, empties it between runs), in one process: from the second
// run on, the heap hands back the pages of the last open and a small file's
// entries, items and texts are still in the processor's cache, which a large
// file's cannot be. open/first is the open a user meets first, with neither:
// each run is a fresh process (this program, started again with
// --peak=view:N) that starts the program, untimed, and times its one open.
// peak_MB is the peak resident size of such a process: everything, Qt
// included.
//
// The baselines (a bare QTreeView over a minimal model, a QTreeWidget) are in
// tree_bench; run both programs to compare.
#include "app/tagrove.h"
#include "bench/support/benchsupport.h"
#include "datlib/datlib.h"
#include "framework/framewnd.h"
#include "res/resource.h"
#include "tools/datgen/datgen.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(g_strWorkDir));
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

// Fresh processes ---------------------------------------------------------------

// The peak, in MB, that this program started again with --peak=CASE:N reports.
double PeakOnce(const std::string& strCase, int nEntries) {
    const long nKilobytes =
        benchsupport::PeakOnce({"--peak=" + strCase + ":" + std::to_string(nEntries),
                                "--dir=" + g_strWorkDir.toStdString()});
    return nKilobytes < 0 ? -1 : static_cast<double>(nKilobytes) / 1024.0;
}

// The child's side: one open (timed) or one load, then straight out.
int RunForPeak(const std::string& strSpec) {
    const auto nColon = strSpec.rfind(':');
    const std::string strCase = strSpec.substr(0, nColon);
    const int nEntries = std::atoi(strSpec.c_str() + nColon + 1);
    if (strCase == "view") {
        std::unique_ptr<CTagroveApp> pApp = StartProgram();
        const auto start = std::chrono::steady_clock::now();
        OpenAndShow(*pApp, nEntries);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        benchsupport::ReportToParent(
            "open_us", static_cast<long>(
                           std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
    } else if (strCase == "load") {
        std::vector<ResourceEntry> entries;
        LoadDataFile(DataPath(nEntries).toStdString().c_str(), entries);
    } else {
        return 2;
    }
    benchsupport::ReportPeakAndExit();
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

void BM_OpenFirst(benchmark::State& state) {
    const int nEntries = static_cast<int>(state.range(0));
    WriteDataFile(nEntries);
    for (auto _ : state) {
        const std::map<std::string, long> values = benchsupport::RunChild(
            {"--peak=view:" + std::to_string(nEntries), "--dir=" + g_strWorkDir.toStdString()});
        const auto open = values.find("open_us");
        if (open == values.end()) {
            state.SkipWithError("the fresh process did not open the file");
            break;
        }
        state.SetIterationTime(static_cast<double>(open->second) / 1e6);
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

void RegisterBenchmarks() {
    benchsupport::Repeated(benchmark::RegisterBenchmark("open/view", BM_OpenView)
                               ->Arg(10'000)
                               ->Arg(100'000)
                               ->Arg(1'000'000));
    // A process takes a while to start: a few of them make a case.
    benchmark::RegisterBenchmark("open/first", BM_OpenFirst)
        ->Arg(10'000)
        ->Arg(100'000)
        ->Arg(1'000'000)
        ->Iterations(3)
        ->Repetitions(5)
        ->ComputeStatistics("min", benchsupport::Fastest)
        ->DisplayAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchsupport::Repeated(benchmark::RegisterBenchmark("open/load", BM_Load)
                               ->Arg(10'000)
                               ->Arg(100'000)
                               ->Arg(1'000'000));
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
    if (!benchsupport::Initialize(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pProgram = nullptr;
    return 0;
}
