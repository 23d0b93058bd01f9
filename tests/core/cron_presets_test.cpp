// The scheduled clean-up the job form offers: recognised by whatever path the program
// was installed under, described in words, and its own command escaped for cron.
#include "core/cron_presets.h"

#include <gtest/gtest.h>

#include "core/i18n.h"

namespace {

TEST(CronPresets, RecognisesTheScheduledCleanUp) {
    struct Case {
        const char* command;
        bool is_clean_up;
    };
    // The program path may be bare, quoted or hold spaces inside quotes, and the two flags may
    // come in either order. A category name in place of --safe, anything after the flags such as
    // "; rm -rf ~", no flags, another program's name or an unclosed quote must all give false.
    constexpr Case kCases[] = {
        {"'/usr/bin/orchardsweeper' --clean --safe", true},
        {"/usr/local/bin/orchardsweeper --clean --safe", true},
        {"orchardsweeper --safe --clean", true},
        {"'/home/u/Apps/OrchardSweeper-x86_64.AppImage' --clean --safe", true},
        {"'/opt/my apps/orchardsweeper' --clean --safe", true},
        {"/usr/bin/orchardsweeper --clean user.cache", false},
        {"/usr/bin/orchardsweeper --clean --safe; rm -rf ~", false},
        {"/usr/bin/orchardsweeper", false},
        {"/usr/bin/rsync --clean --safe", false},
        {"'unbalanced --clean --safe", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(cron_presets::is_clean_safe(c.command), c.is_clean_up);
    }
}

TEST(CronPresets, DescribesOnlyTheCleanUp) {
    I18n::instance().set_language("en");
    EXPECT_EQ(cron_presets::describe("/usr/bin/orchardsweeper --clean --safe", "Every Sunday at 03:00"),
              "Clean up the safe categories — Every Sunday at 03:00");
    EXPECT_EQ(cron_presets::describe("/usr/bin/true", "Every Sunday at 03:00"), "");
}

TEST(CronPresets, TheReadyCommandNamesThisProgramByItsAbsolutePath) {
    std::string cmd = cron_presets::clean_safe_command();
    // front() on an empty string is undefined, so the test stops here if no command came back.
    ASSERT_FALSE(cmd.empty());
    EXPECT_EQ(cmd.front(), '\'');
    // The path must start with a slash right after the opening quote, because cron runs jobs with
    // its own short PATH and might not find a bare name.
    EXPECT_EQ(cmd.substr(1, 1), "/");
    EXPECT_TRUE(cmd.ends_with("' --clean --safe")) << cmd;
}

}  // namespace
