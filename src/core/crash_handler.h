// Writes a short report with a backtrace when the program dies of a fatal signal,
// then offers the user, in a separate process, to mail it to the support address.
#pragma once

#include <string>

class CrashHandler {
  public:
    // Installs the handler for SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL and SIGTRAP.
    // Everything the handler needs is prepared here, so the handler itself neither
    // allocates nor uses buffered I/O nor takes a lock.
    static void install();
};

namespace crash_handler {
// "SIGSEGV (Segmentation fault)" and so on; "Unknown signal" for any other.
const char* signal_description(int signal);
// Letters, digits and "-./_~" stay; every other byte becomes %XX.
std::string percent_encode(const std::string& text);
// The text in single quotes, each single quote written as '\''.
std::string shell_quote(const std::string& text);
}  // namespace crash_handler

#ifdef ORCHARD_TEST_HOOKS
namespace crash_handler_testing {
// Test builds only: when ORCHARD_TEST_CRASH is "segv", "abort" or "trap", crash that way now.
void crash_if_asked();
}  // namespace crash_handler_testing
#endif
