#include <clocale>
#include <cstdlib>

#include "core/cli.h"
#include "core/crash_handler.h"
#include "core/logger.h"
#include "gui/app.h"

int main(int argc, char** argv) {
    Log::name_this_thread("ui");
    Log::instance();  // its first use writes the start line
    CrashHandler::install();
#ifdef ORCHARD_TEST_HOOKS
    crash_handler_testing::crash_if_asked();
#endif
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    if (cli::wanted(argc, argv)) return cli::main(argc, argv);
    App app;
    int result = app.run(argc, argv);
    // Detached scan threads may still read the app's cancel flag, so the app is
    // not destroyed: the process ends here with it.
    std::exit(result);
}
