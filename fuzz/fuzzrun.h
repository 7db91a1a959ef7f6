// What the fuzz targets that run tagrove-cli in this process share: one
// command line run with its streams caught, and a type catalogue of their
// own, so that no types.ini where the fuzzer runs changes what is read.
#pragma once

#include "fuzz/fuzzfile.h"
#include "tools/cli/cli.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct Outcome {
    int nStatus = -1;
    std::string out;
    std::string err;
};

// Runs one command line, what it writes to each stream kept.
inline Outcome RunInProcess(const std::vector<std::string>& args) {
    char* pOutText = nullptr;
    std::size_t nOutSize = 0;
    char* pErrText = nullptr;
    std::size_t nErrSize = 0;
    std::FILE* pOut = ::open_memstream(&pOutText, &nOutSize);
    std::FILE* pErr = ::open_memstream(&pErrText, &nErrSize);
    Check(pOut != nullptr && pErr != nullptr);
    Outcome outcome;
    outcome.nStatus = cli::RunCommandLine(args, pOut, pErr);
    std::fclose(pErr);
    std::fclose(pOut);
    outcome.out.assign(pOutText, nOutSize);
    outcome.err.assign(pErrText, nErrSize);
    std::free(pOutText);
    std::free(pErrText);
    return outcome;
}

// The path of a catalogue of two rows, TXMP and SNDD, written once a run.
inline const std::string& FuzzTypesPath() {
    static const CMemoryFile types("fuzz-types");
    static const bool bWritten = [] {
        static const char kRows[] = "TXMP Texture Maps\nSNDD Sounds\n";
        types.Fill(kRows, sizeof kRows - 1);
        return true;
    }();
    Check(bWritten);
    return types.Path();
}
