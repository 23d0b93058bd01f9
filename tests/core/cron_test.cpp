/*
 * Checks how single crontab lines are understood, without running a crontab program. A line is
 * parsed into an entry, and that entry is then rendered, validated, put into words, given a next
 * run time or turned back into the form's recipe. Tables of cases drive these checks, with the
 * line or case name in the failure message. The editor tests go the other way round as well: text
 * shown to the user comes back and has to be matched with the original bytes. Language and time
 * zone are shared by the whole process, so tests that switch to another one put it back.
 */
#include "core/cron.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "test_support.h"

namespace {

using Kind = cron::Entry::Kind;
using namespace std::string_literals;

TEST(CronParse, KindOfLine) {
    // The off marker counts only at the very start of the line and with a space after it; indented
    // or glued to the schedule it is an ordinary comment. What follows it is classified like a
    // line of its own, so a marked note is a disabled Comment and a marker with nothing behind it
    // a disabled Unknown. Parsing looks at shape alone: "@every 5m" is a Job here, and it is
    // validate() that refuses it.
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
        // raw keeps the whole line, including the marker, outer blanks and a carriage return.
        EXPECT_EQ(e.raw, c.line);
    }
}

TEST(CronParse, FieldsAndRendering) {
    // Tabs and runs of spaces separate the fields, and blanks after the command are dropped, but
    // the two spaces inside the command may matter to it and stay.
    cron::Entry e = cron::parse_line("0\t3  * * *   cmd  arg  ");
    EXPECT_EQ(e.minute, "0");
    EXPECT_EQ(e.hour, "3");
    EXPECT_EQ(e.command, "cmd  arg");
    EXPECT_EQ(cron::render(e), "0 3 * * * cmd  arg");
    EXPECT_EQ(cron::render(cron::parse_line("0 3 * * * /usr/bin/backup --all")),
              "0 3 * * * /usr/bin/backup --all");
    // Both marker names are read, but only one is written, so a rendered line changes its marker.
    EXPECT_EQ(cron::render(cron::parse_line("#BRIGHTDUSTPANEL-OFF# 0 3 * * * cmd")),
              "#ORCHARDSWEEPER-OFF# 0 3 * * * cmd");
    cron::Entry s = cron::parse_line("@reboot   /usr/bin/start  now");
    EXPECT_EQ(s.special, "@reboot");
    EXPECT_EQ(s.command, "/usr/bin/start  now");
    // An @ word stands in for the five time fields, which stay empty.
    EXPECT_TRUE(s.minute.empty());
    EXPECT_EQ(cron::render(s), "@reboot /usr/bin/start  now");
}

// Every line the program does not edit goes back byte for byte; jobs keep their fields.
TEST(CronParse, RoundTripOfARealWorldCorpus) {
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
        // Anything that is not a job must come out unchanged, even bytes that are not UTF-8. A job
        // is rebuilt from its fields, so its spacing may differ: the tab after "@weekly" becomes a
        // space. For jobs the output is therefore parsed again and compared field by field.
        if (e.kind != Kind::Job) {
            EXPECT_EQ(out, line);
            continue;
        }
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
        {"5/10 * * * * x", "cron.err_bad_minute"},  // cron allows no step after a single value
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
        {"0 0 30 feb * x", "cron.err_impossible_date"},
        // cron's own syntax, as the system's crontab takes it
        {"0 0 * * * date +%F", nullptr},
        {"0 0 * * * date +\\%F", nullptr},
        {"#ORCHARDSWEEPER-OFF# 0 0 * * * mail -s hi root%body%", nullptr},
        {"0 9 * * mon x", nullptr},
        {"0 9 * * MON-fri x", nullptr},
        {"0 9 * * mon,wed,Fri x", nullptr},
        {"0 9 * * sun-sat/2 x", nullptr},
        {"0 9 * * 1-mon x", nullptr},
        {"0 9 * * 5-7 x", nullptr},
        {"0 9 * * 0-7 x", nullptr},
        {"0 9 * jan-mar/2 * x", nullptr},
        {"0 9 * JAN,feb * x", nullptr},
        {"0 9 * Dec * x", nullptr},
        {"0 9 * * mon/2 x", "cron.err_bad_weekday"},
        {"0 9 * * monday x", "cron.err_bad_weekday"},
        {"0 9 * * jan x", "cron.err_bad_weekday"},
        {"0 9 * mon * x", "cron.err_bad_month"},
        {"0 9 mon * * x", "cron.err_bad_day"},
        {"@daily x", nullptr},
        {"@DAILY x", "cron.err_bad_special"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Parsing accepts any text, so each case reaches validate() as an entry, however broken
        // the line is.
        const char* got = cron::validate(cron::parse_line(c.line));
        if (c.key)
            EXPECT_STREQ(got, c.key);
        else
            EXPECT_EQ(got, nullptr) << got;
    }
}

TEST(CronValidate, CommandChecks) {
    EXPECT_STREQ(cron::check_command("   "), "cron.err_empty_command");
    // cron turns an unescaped percent sign into a line feed for the command's input, which is
    // legal, so neither form is refused.
    EXPECT_EQ(cron::check_command("%"), nullptr);
    // A line feed would end the crontab line early and make the rest of the command a line of its
    // own.
    EXPECT_STREQ(cron::check_command("a\nb"), "cron.err_newline");
    EXPECT_EQ(cron::check_command("/bin/true \\%"), nullptr);
}

struct DescribeCase {
    const char* line;
    // Empty where describe() offers no wording, either because cron would refuse the line or
    // because the schedule has no ready phrase, such as a month limit, an hour range or a weekday
    // step.
    const char* en;
};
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
    {"* * * * * x", "Every minute"},
    {"30 8 * * 1-5 x", "At 08:30, Monday to Friday"},
    {"0 9 * * mon x", "Every Monday at 09:00"},
    {"0 9 * * SUN x", "Every Sunday at 09:00"},
    {"0 9 * * mon,wed,fri x", "At 09:00, Monday, Wednesday, Friday"},
    {"15 18 * * 1-5,0 x", "At 18:15, Monday to Friday, Sunday"},
    {"0 9 * * 6-7 x", "At 09:00, Saturday to Sunday"},
    {"0 9 * * */2 x", ""},
    // what cron would refuse is never put into words
    {"61 * * * * x", ""},
    {"0 25 * * * x", ""},
    {"0 9 * * 8 x", ""},
    {"*/0 * * * * x", ""},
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
    // German writes the ordinal as a number with a full stop, so an English "22nd" would fail
    // here.
    EXPECT_NE(monthly.find("22."), std::string::npos) << monthly;
    // The expected text is built from the same table entries, so the test holds when a translation
    // is reworded.
    EXPECT_EQ(cron::describe(cron::parse_line("0 9 * * 3 x")).description,
              I18n::instance().trf("cron.weekly_at", I18n::instance().tr("cron.wednesday"), "09:00"));
    // The language belongs to the one shared I18n object, so leaving it on German would affect
    // later tests.
    I18n::instance().set_language("en");
}

TEST(CronRecipe, BuildsClampedJobs) {
    struct Case {
        // The values stand for frequency, minute, hour, weekday, day of the month, minute
        // interval, custom expression and command. Those out of range are pulled to the nearest
        // limit: in the first case minute -3 becomes 0, hour 25 becomes 23 and weekday 9 becomes
        // 6. The interval is kept within 1 to 59 and the day of the month is capped at 31.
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
        // A new entry has no source line, so its raw text must be the rendered one.
        EXPECT_EQ(e.raw, c.rendered);
        EXPECT_FALSE(e.disabled);
    }
    // With only four time fields the command slides into the fifth place and no command is left.
    // The entry must then be reported as incomplete instead of being written as a job.
    cron::Recipe bad{cron::Frequency::Custom, 0, 3, 1, 1, 15, "0 5 * *", "/bin/true"};
    EXPECT_STREQ(cron::validate(cron::from_recipe(bad)), "cron.err_incomplete_line");
}

TEST(CronNextRun, FromTheExpressionInLocalTime) {
    struct Case {
        const char* tz;
        const char* line;
        // Seconds since the epoch in UTC, whatever zone the case uses.
        std::int64_t want;  // 0: none
    } cases[] = {
        // after Friday 2024-03-01 10:15:00 UTC
        {"UTC", "30 8 * * 1-5 x", 1709541000},  // Monday 2024-03-04 08:30
        {"UTC", "*/15 * * * * x", 1709289000},  // 10:30 the same day
        {"UTC", "15 10 * * * x", 1709374500},   // not the very minute given: the next day
        {"UTC", "0 9 * * 7 x", 1709456400},     // Sunday 2024-03-03 09:00
        {"UTC", "0 9 * * sun x", 1709456400},
        {"UTC", "0 0 29 2 * x", 1835395200},   // 2028-02-29
        {"UTC", "0 9 1 * mon x", 1709542800},  // either day field: Monday 03-04 before April 1st
        {"UTC", "0 9 1 * * x", 1711962000},    // 2024-04-01 09:00
        {"UTC", "@yearly x", 1735689600},      // 2025-01-01
        {"UTC", "@weekly x", 1709424000},      // Sunday 2024-03-03 00:00
        {"UTC", "0 0 31 4 * x", 0},            // April has no 31st
        {"UTC", "@reboot x", 0},
        {"UTC", "61 * * * * x", 0},
        {"Asia/Tokyo", "0 9 * * * x", 1709337600},  // 09:00 in Tokyo, 00:00 UTC the next day
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.line);
        testing_support::EnvGuard tz("TZ", std::string(c.tz));
        // The C library may keep the previous zone until tzset() reads the changed TZ.
        tzset();
        // The starting point is 10:15:00 exactly, and the result must lie strictly after it: "15
        // 10 * * *" gives the same time a day later, 86400 seconds on. The search also has to
        // reach far enough for 29 February, which is almost four years away.
        auto next = cron::next_run(cron::parse_line(c.line), 1709288100);
        // The value is read for the message only when the check fails, and in that case there is
        // one.
        if (c.want == 0)
            EXPECT_FALSE(next.has_value()) << *next;
        else
            EXPECT_EQ(next.value_or(0), c.want);
    }
    // The guard has restored TZ by now, and this makes the C library follow.
    tzset();
}

TEST(CronRecipe, ReopensWhatTheFormCanExpress) {
    struct Case {
        const char* line;
        // The line after a trip through the form, in one fixed spelling: Mon becomes 1, 7 becomes
        // 0, and @daily becomes "0 0 * * *", while @reboot stays. Null stands for what the form
        // has no field for, such as a month, a list of hours, a range of weekdays or an interval
        // above 59.
        const char* made;  // null: not something the form makes
    } cases[] = {
        {"* * * * * c", "*/1 * * * * c"},
        {"*/1 * * * * c", "*/1 * * * * c"},
        {"*/20 * * * * c", "*/20 * * * * c"},
        {"7 * * * * c", "7 * * * * c"},
        {"30 4 * * * c", "30 4 * * * c"},
        {"0 9 * * 3 c", "0 9 * * 3 c"},
        {"0 9 * * Mon c", "0 9 * * 1 c"},
        {"0 9 * * 7 c", "0 9 * * 0 c"},
        {"0 9 15 * * c", "0 9 15 * * c"},
        {"@reboot c", "@reboot c"},
        {"@hourly c", "0 * * * * c"},
        {"@daily c", "0 0 * * * c"},
        {"@midnight c", "0 0 * * * c"},
        {"@weekly c", "0 0 * * 0 c"},
        {"@monthly c", "0 0 1 * * c"},
        {"@yearly c", nullptr},
        {"0 9 * * 1-5 c", nullptr},
        {"0 9 * 6 * c", nullptr},
        {"5 9,10 * * * c", nullptr},
        {"*/90 * * * * c", nullptr},
        {"0 9 1 * 1 c", nullptr},
        {"61 * * * * c", nullptr},
        {"# comment", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto recipe = cron::recipe_of(cron::parse_line(c.line));
        // A missing recipe is a valid answer, so its presence is compared first and the rendering
        // only checked when there is one.
        ASSERT_EQ(recipe.has_value(), c.made != nullptr);
        if (recipe) {
            EXPECT_EQ(cron::render(cron::from_recipe(*recipe)), c.made);
        }
    }
}

// Lines GTK would refuse (overlong forms, a surrogate, a code point above U+10FFFF, a NUL) and two
// lines that look alike once repaired.
const std::vector<std::string> kOddLines = {"0 1 * * * /bin/a\xC0\x80", "0 1 * * * /bin/a\xC0\xAF",
                                            "# \xED\xA0\x80 note",      "0 2 * * * /bin/\xF4\x90\x80\x80",
                                            "0 3 * * * printf 'a\0b'"s, "0 4 * * * /bin/plain"};

std::vector<cron::Entry> entries_of(const std::vector<std::string>& lines) {
    std::vector<cron::Entry> out;
    for (const auto& l : lines) out.push_back(cron::parse_line(l));
    return out;
}

std::vector<std::string> rendered(const std::vector<cron::Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(cron::render(e));
    return out;
}

TEST(CronEditor, ShowsValidTextAndPutsBackEveryLinesOwnBytes) {
    cron::EditorText shown = cron::editor_text(entries_of(kOddLines));
    EXPECT_TRUE(g_utf8_validate(shown.text.data(), static_cast<gssize>(shown.text.size()), nullptr));
    // The two broken endings are repaired to the same visible text, so only their position can
    // tell these lines apart.
    EXPECT_EQ(shown.shown[0], shown.shown[1]);
    std::string inserted = "# new first line\n" + shown.text;
    // Removing either lookalike would leave the same text, so from_editor() cannot know which one
    // went. The expected result gives the remaining line the bytes of the first.
    std::string second_dropped = shown.text;
    // The second line begins one past the length of the first, because of the line feed, and its
    // own line feed is removed with it.
    second_dropped.erase(shown.shown[0].size() + 1, shown.shown[1].size() + 1);
    std::string plain_edited = shown.text;
    // 10 is the length of "/bin/plain".
    plain_edited.replace(plain_edited.find("/bin/plain"), 10, "/bin/other");
    struct Case {
        const char* name;
        std::string typed;
        std::vector<std::string> want;
        // True where a line matched nothing that was shown and so counts as the user's own text. A
        // line that got its old bytes back is false, even if its place has shifted.
        std::vector<bool> typed_lines;
    } cases[] = {
        {"unchanged", shown.text, kOddLines, {false, false, false, false, false, false}},
        {"without the last line feed",
         shown.text.substr(0, shown.text.size() - 1),
         kOddLines,
         {false, false, false, false, false, false}},
        {"a line added on top",
         inserted,
         {"# new first line", kOddLines[0], kOddLines[1], kOddLines[2], kOddLines[3], kOddLines[4],
          kOddLines[5]},
         {true, false, false, false, false, false, false}},
        {"one of the lookalikes removed",
         second_dropped,
         {kOddLines[0], kOddLines[2], kOddLines[3], kOddLines[4], kOddLines[5]},
         {false, false, false, false, false}},
        {"the last line edited",
         plain_edited,
         {kOddLines[0], kOddLines[1], kOddLines[2], kOddLines[3], kOddLines[4], "0 4 * * * /bin/other"},
         {false, false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The shown text is passed along with the typed one, since the original bytes can only be
        // found by comparing the two.
        cron::EditorResult back = cron::from_editor(c.typed, shown);
        EXPECT_EQ(rendered(back.entries), c.want);
        EXPECT_EQ(back.typed, c.typed_lines);
    }
}

TEST(CronEditor, AMovedLookalikeIsTakenAsTyped) {
    cron::EditorText shown = cron::editor_text(entries_of({"# top", "a\xC0\x80", "a\xC0\xAF", "# end"}));
    // Both lookalikes moved below "# end": no way to tell them apart, so neither gets old bytes.
    std::string typed = "# top\n# end\n" + shown.shown[1] + "\n" + shown.shown[2] + "\n";
    cron::EditorResult back = cron::from_editor(typed, shown);
    ASSERT_EQ(back.entries.size(), 4u);
    // The line keeps the repaired text as typed instead of the original bytes, which might belong
    // to the other lookalike.
    EXPECT_EQ(back.entries[3].raw, shown.shown[2]);
    EXPECT_TRUE(back.typed[3]);
}

}  // namespace
