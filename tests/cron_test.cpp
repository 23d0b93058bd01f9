/*
 * Checks the crontab line model on text alone, without running a crontab program. A line goes
 * through parse_line into an Entry, and render, validate and describe work from that Entry;
 * from_recipe builds one from form values instead. Most tests walk a table of lines and name the
 * current one in the failure message. The tests of the wording share one I18n instance, so they
 * set their language first, and the German one switches back to English at its end.
 */
#include "cron.h"

#include <gtest/gtest.h>

#include "i18n.h"

namespace {

using Kind = cron::Entry::Kind;

// Kind and disabled are separate answers. The off marker counts at the very start of the line and
// with a blank after it; otherwise the line is a plain comment. What follows the marker is
// classified in its own right, so "# a note" behind it gives a disabled comment.
TEST(CronParse, KindOfLine) {
    struct Case {
        const char* line;
        Kind kind;
        bool disabled;
    } cases[] = {
        {"0 3 * * * /usr/bin/backup --all", Kind::Job, false},
        {"#ORCHARDSWEEPER-OFF# 0 3 * * * cmd", Kind::Job, true},
        {"#BRIGHTDUSTPANEL-OFF# 0 3 * * * cmd", Kind::Job, true},
        {"#ORCHARDSWEEPER-OFF#0 3 * * * cmd", Kind::Comment, false},
        {"  #ORCHARDSWEEPER-OFF# 0 3 * * * cmd", Kind::Comment, false},
        {"#ORCHARDSWEEPER-OFF# ", Kind::Unknown, true},
        {"#ORCHARDSWEEPER-OFF# # a note", Kind::Comment, true},
        {"# a comment", Kind::Comment, false},
        {"MAILTO=", Kind::Assignment, false},
        {"PATH=/usr/bin:/bin", Kind::Assignment, false},
        {"PATH = /usr/bin", Kind::Unknown, false},
        {"   \t ", Kind::Blank, false},
        {"", Kind::Blank, false},
        {"@reboot", Kind::Unknown, false},
        {"@reboot /usr/bin/start", Kind::Job, false},
        {"@every 5m", Kind::Job, false},
        {"0 3 * *", Kind::Unknown, false},
        {"0 3 * * * cmd\r", Kind::Job, false},
        {"echo hello", Kind::Unknown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        cron::Entry e = cron::parse_line(c.line);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.disabled, c.disabled);
        // raw keeps the complete input, including the marker, outer blanks and a trailing carriage
        // return.
        EXPECT_EQ(e.raw, c.line);
    }
}

TEST(CronParse, FieldsAndRendering) {
    // Tabs and runs of blanks between the fields shrink to one blank when rendered. Within the
    // command the double blank stays and the trailing ones go, so "cmd  arg  " becomes "cmd  arg".
    cron::Entry e = cron::parse_line("0\t3  * * *   cmd  arg  ");
    EXPECT_EQ(e.minute, "0");
    EXPECT_EQ(e.hour, "3");
    EXPECT_EQ(e.command, "cmd  arg");
    EXPECT_EQ(cron::render(e), "0 3 * * * cmd  arg");
    EXPECT_EQ(cron::render(cron::parse_line("0 3 * * * /usr/bin/backup --all")),
              "0 3 * * * /usr/bin/backup --all");
    // Both markers are understood on reading, but rendering writes the ORCHARDSWEEPER one.
    EXPECT_EQ(cron::render(cron::parse_line("#BRIGHTDUSTPANEL-OFF# 0 3 * * * cmd")),
              "#ORCHARDSWEEPER-OFF# 0 3 * * * cmd");
    cron::Entry s = cron::parse_line("@reboot   /usr/bin/start  now");
    EXPECT_EQ(s.special, "@reboot");
    EXPECT_EQ(s.command, "/usr/bin/start  now");
    // A job with an @ word keeps its schedule in special, and the five time fields stay empty.
    EXPECT_TRUE(s.minute.empty());
    EXPECT_EQ(cron::render(s), "@reboot /usr/bin/start  now");
}

// Every line the program does not edit goes back byte for byte; jobs keep their fields.
TEST(CronParse, RoundTripOfARealWorldCorpus) {
    // The last line is not valid UTF-8, so parsing and rendering have to work on bytes and not on
    // characters.
    const char* corpus[] = {
        "# m h  dom mon dow   command",
        "SHELL=/bin/bash",
        "MAILTO=\"admin@example.org\"",
        "  # indented comment\t",
        "",
        "\t",
        "*/5 * * * * /usr/local/bin/poll >/dev/null 2>&1",
        "0 9-17 * * 1-5 /usr/bin/notify-send 'Stand up'",
        "15,45 */2 1,15 * 0,6 tar czf /tmp/x.tgz \"$HOME/doc\"",
        "@weekly\t/usr/bin/apt-get -qq update",
        "#BRIGHTDUSTPANEL-OFF# 30 2 * * * /opt/old",
        "#ORCHARDSWEEPER-OFF# PATH=/bin",
        "0 0 * * * echo \\%Y",
        "garbage that cron would reject",
        "0 3 * * * crlf line\r",
        "\xff\xfe binary junk",
    };
    for (const char* line : corpus) {
        SCOPED_TRACE(line);
        cron::Entry e = cron::parse_line(line);
        std::string out = cron::render(e);
        if (e.kind != Kind::Job) {
            EXPECT_EQ(out, line);
            continue;
        }
        // A job's text may change on the way, for example the BRIGHTDUSTPANEL marker is replaced,
        // so the fields are compared after a second parse instead of the text.
        cron::Entry again = cron::parse_line(out);
        EXPECT_EQ(again.kind, Kind::Job);
        EXPECT_EQ(again.minute, e.minute);
        EXPECT_EQ(again.hour, e.hour);
        EXPECT_EQ(again.day_of_month, e.day_of_month);
        EXPECT_EQ(again.month, e.month);
        EXPECT_EQ(again.day_of_week, e.day_of_week);
        EXPECT_EQ(again.special, e.special);
        EXPECT_EQ(again.command, e.command);
        EXPECT_EQ(again.disabled, e.disabled);
    }
}

// The result is a message key, or null when the line is accepted. Text that starts like a schedule
// but stops early is refused ("* 3"), while "plain text line" passes. A disabled fragment passes
// too, yet a disabled job with a bare % is still refused. The date check refuses day 30 or 31 in
// February alone; 31 April and the month range 1-2 pass.
TEST(CronValidate, KeyOfTheFirstProblem) {
    struct Case {
        const char* line;
        const char* key;  // null: may be written
    } cases[] = {
        {"0 3 * * * /bin/true", nullptr},
        {"@reboot", "cron.err_incomplete_line"},
        {"@every 5m", "cron.err_bad_special"},
        {"@annually /bin/true", nullptr},
        {"@Daily /bin/true", "cron.err_bad_special"},
        {"0 3 * *", "cron.err_incomplete_line"},
        {"* 3", "cron.err_incomplete_line"},
        {"#ORCHARDSWEEPER-OFF# ", nullptr},
        {"#ORCHARDSWEEPER-OFF# 0 3", nullptr},
        {"PATH = /usr/bin", nullptr},
        {"plain text line", nullptr},
        {"60 * * * * x", "cron.err_bad_minute"},
        {"* 24 * * * x", "cron.err_bad_hour"},
        {"* * 0 * * x", "cron.err_bad_day"},
        {"* * * 13 * x", "cron.err_bad_month"},
        {"* * * * 8 x", "cron.err_bad_weekday"},
        {"* * * * 7 x", nullptr},
        {"1-5 * * * * x", nullptr},
        {"*/15 * * * * x", nullptr},
        {"*/90 * * * * x", nullptr},
        {"0-30/5 * * * * x", nullptr},
        {"5/10 * * * * x", nullptr},
        {"1,15,30 * * * * x", nullptr},
        {"5-1 * * * * x", "cron.err_bad_minute"},
        {"*/0 * * * * x", "cron.err_bad_minute"},
        {"1,,2 * * * * x", "cron.err_bad_minute"},
        {",1 * * * * x", "cron.err_bad_minute"},
        {"MON * * * * x", "cron.err_bad_minute"},
        {"1- * * * * x", "cron.err_bad_minute"},
        {"-1 * * * * x", "cron.err_bad_minute"},
        {"/5 * * * * x", "cron.err_bad_minute"},
        {"99999999999999999999 * * * * x", "cron.err_bad_minute"},
        {"007 * * * * x", nullptr},
        {"0 0 30 2 * x", "cron.err_impossible_date"},
        {"0 0 31 2 * x", "cron.err_impossible_date"},
        {"0 0 29 2 * x", nullptr},
        {"0 0 31 4 * x", nullptr},
        {"0 0 30 1-2 * x", nullptr},
        {"0 0 * * * date +%F", "cron.err_percent"},
        {"0 0 * * * date +\\%F", nullptr},
        {"#ORCHARDSWEEPER-OFF# 0 0 * * * date +%F", "cron.err_percent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const char* got = cron::validate(cron::parse_line(c.line));
        // A key is compared as text because equal literals need not share an address; acceptance
        // is a plain null pointer.
        if (c.key)
            EXPECT_STREQ(got, c.key);
        else
            EXPECT_EQ(got, nullptr) << got;
    }
}

// Cron turns an unescaped % in a command into a line feed, so it has to be written as \%. A real
// line feed would split the job into two crontab lines.
TEST(CronValidate, CommandChecks) {
    EXPECT_STREQ(cron::check_command("   "), "cron.err_empty_command");
    EXPECT_STREQ(cron::check_command("%"), "cron.err_percent");
    EXPECT_STREQ(cron::check_command("a\nb"), "cron.err_newline");
    EXPECT_EQ(cron::check_command("/bin/true \\%"), nullptr);
}

// An empty en means that describe is expected to offer no sentence for the line.
struct DescribeCase {
    const char* line;
    const char* en;
};
// Weekday 7 is read as Sunday. Schedules with ranges, or with both a day of the month and a
// weekday, get no sentence at all, not one that tells half of it.
constexpr DescribeCase kDescriptions[] = {
    {"*/1 * * * * x", "Every minute"},
    {"*/15 * * * * x", "Every 15 minutes"},
    {"5 * * * * x", "Every hour at :05"},
    {"30 7 * * * x", "Every day at 07:30"},
    {"0 9 * * 1 x", "Every Monday at 09:00"},
    {"0 9 * * 7 x", "Every Sunday at 09:00"},
    {"0 9 1 * * x", "On the 1st of each month at 09:00"},
    {"0 9 * 6 * x", ""},
    {"0 9-17 * * 1-5 x", ""},
    {"*/15 9 * * * x", ""},
    {"0 9 1 * 1 x", ""},
    {"@midnight x", "Every day at 00:00"},
    {"@reboot x", "At every start-up"},
    {"@every x", ""},
    {"# comment", ""},
};

TEST(CronDescribe, EnglishWording) {
    I18n::instance().set_language("en");
    for (const auto& c : kDescriptions)
        EXPECT_EQ(cron::describe(cron::parse_line(c.line)).description, c.en) << c.line;
}

TEST(CronDescribe, UsesTheLanguageTablesAndOrdinals) {
    I18n::instance().set_language("de");
    std::string monthly = cron::describe(cron::parse_line("0 9 22 * * x")).description;
    EXPECT_NE(monthly.find("22."), std::string::npos) << monthly;
    // The expected text is put together from the same language table, so rewording the German
    // translation does not break the test.
    EXPECT_EQ(cron::describe(cron::parse_line("0 9 * * 3 x")).description,
              I18n::instance().trf("cron.weekly_at", I18n::instance().tr("cron.wednesday"), "09:00"));
    // Later tests in this process use the same instance and may expect English.
    I18n::instance().set_language("en");
}

// Values out of range are pulled to the nearest limit, not refused. In the first case minute -3
// becomes 0, hour 25 becomes 23 and weekday 9 becomes 6; further down, a step of 0 becomes 1 and
// 90 becomes 59.
TEST(CronRecipe, BuildsClampedJobs) {
    struct Case {
        cron::Recipe recipe;
        const char* rendered;
        Kind kind;
    } cases[] = {
        {{cron::Frequency::Weekly, -3, 25, 9, 1, 15, "", "command"}, "0 23 * * 6 command", Kind::Job},
        {{cron::Frequency::EveryNMinutes, 0, 3, 1, 1, 0, "", "c"}, "*/1 * * * * c", Kind::Job},
        {{cron::Frequency::EveryNMinutes, 0, 3, 1, 1, 90, "", "c"}, "*/59 * * * * c", Kind::Job},
        {{cron::Frequency::Hourly, 7, 3, 1, 1, 15, "", "c"}, "7 * * * * c", Kind::Job},
        {{cron::Frequency::Daily, 5, 4, 1, 1, 15, "", "c"}, "5 4 * * * c", Kind::Job},
        {{cron::Frequency::Monthly, 0, 3, 1, 40, 15, "", "c"}, "0 3 31 * * c", Kind::Job},
        {{cron::Frequency::AtReboot, 0, 3, 1, 1, 15, "", "c"}, "@reboot c", Kind::Job},
        {{cron::Frequency::Custom, 0, 3, 1, 1, 15, "0 5 * * 1-5", "c"}, "0 5 * * 1-5 c", Kind::Job},
        {{cron::Frequency::Custom, 0, 3, 1, 1, 15, "0 5 * *", "c"}, "0 5 * * c", Kind::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rendered);
        cron::Entry e = cron::from_recipe(c.recipe);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(cron::render(e), c.rendered);
        // A built entry also carries its rendered line in raw, as a parsed one carries its source
        // line.
        EXPECT_EQ(e.raw, c.rendered);
        EXPECT_FALSE(e.disabled);
    }
    // The custom text has four fields, so the command slips into the fifth: "0 5 * * /bin/true"
    // has nothing left to run and counts as incomplete.
    cron::Recipe bad{cron::Frequency::Custom, 0, 3, 1, 1, 15, "0 5 * *", "/bin/true"};
    EXPECT_STREQ(cron::validate(cron::from_recipe(bad)), "cron.err_incomplete_line");
}

}  // namespace
