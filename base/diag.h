// Debug assertions and traces shared by every layer of the program.
//
// TG_ASSERT(expr) checks a precondition or an internal invariant. In builds
// without NDEBUG a failed check reports the expression's text, as written, to
// the current handler; the default handler writes it to standard error and
// goes on, so that a tester sees the report without losing the session.
// TG_TRACE(text) writes a debug trace the same way. Both vanish under NDEBUG.
#pragma once

#include <functional>
#include <string>

namespace diag {

using AssertHandler = std::function<void(const char* szExpr, const char* szFile, int nLine)>;
using TraceHandler = std::function<void(const char* szText)>;

// Installs a handler and returns the one it replaces; an empty handler
// restores the default. Tests use this to see which checks failed.
AssertHandler SetAssertHandler(AssertHandler handler);
TraceHandler SetTraceHandler(TraceHandler handler);

void ReportAssert(const char* szExpr, const char* szFile, int nLine);
void Trace(const char* szText);

} // namespace diag

#ifdef NDEBUG
#define TG_ASSERT(expr) ((void)0)
#define TG_TRACE(text) ((void)0)
#else
#define TG_ASSERT(expr) ((expr) ? (void)0 : ::diag::ReportAssert(#expr, __FILE__, __LINE__))
#define TG_TRACE(text) ::diag::Trace(text)
#endif
