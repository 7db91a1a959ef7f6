#include "base/diag.h"

#include <cstdio>
#include <utility>

namespace diag {
namespace {

AssertHandler& CurrentAssertHandler() {
    static AssertHandler handler;
    return handler;
}

TraceHandler& CurrentTraceHandler() {
    static TraceHandler handler;
    return handler;
}

} // namespace

AssertHandler SetAssertHandler(AssertHandler handler) {
    return std::exchange(CurrentAssertHandler(), std::move(handler));
}

TraceHandler SetTraceHandler(TraceHandler handler) {
    return std::exchange(CurrentTraceHandler(), std::move(handler));
}

void ReportAssert(const char* szExpr, const char* szFile, int nLine) {
    if (const AssertHandler& handler = CurrentAssertHandler()) {
        handler(szExpr, szFile, nLine);
        return;
    }
    std::fprintf(stderr, "%s(%d): Assertion failed: %s\n", szFile, nLine, szExpr);
}

void Trace(const char* szText) {
    if (const TraceHandler& handler = CurrentTraceHandler()) {
        handler(szText);
        return;
    }
    std::fputs(szText, stderr);
}

} // namespace diag
