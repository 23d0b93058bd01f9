// Feeds arbitrary lines to the crontab line model: nothing may crash, every line
// that is not a job renders back byte for byte, and a job keeps its fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cron.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

void check_line(const std::string& line) {
    cron::Entry e = cron::parse_line(line);
    std::string out = cron::render(e);
    (void)cron::validate(e);
    (void)cron::describe(e);
    if (e.kind != cron::Entry::Kind::Job) {
        require(out == line);
        return;
    }
    cron::Entry again = cron::parse_line(out);
    require(again.kind == cron::Entry::Kind::Job);
    require(again.minute == e.minute && again.hour == e.hour && again.day_of_month == e.day_of_month);
    require(again.month == e.month && again.day_of_week == e.day_of_week);
    require(again.special == e.special && again.command == e.command && again.disabled == e.disabled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // A crontab never hands the model a line feed inside a line.
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        check_line(text.substr(start, nl - start));
    check_line(text.substr(start));

    cron::Recipe r;
    r.frequency = cron::Frequency::Custom;
    r.custom = text.substr(0, text.find('\n'));
    r.command = "/bin/true";
    cron::Entry built = cron::from_recipe(r);
    (void)cron::validate(built);
    require(built.raw == cron::render(built) || built.kind == cron::Entry::Kind::Unknown);

    // The first line's next run, and the form's reading of it, which must make a valid schedule.
    cron::Entry first = cron::parse_line(text.substr(0, text.find('\n')));
    if (auto next = cron::next_run(first, 1700000000)) require(*next > 1700000000);
    if (auto recipe = cron::recipe_of(first))
        require(cron::schedule_problem(cron::from_recipe(*recipe)) == nullptr);

    // The text editor gives every line back with its own bytes when nothing was typed.
    std::vector<cron::Entry> entries = cron::parse_text(text);
    cron::EditorText shown = cron::editor_text(entries);
    cron::EditorResult back = cron::from_editor(shown.text, shown);
    require(back.entries.size() == entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        require(cron::render(back.entries[i]) == cron::render(entries[i]));
    return 0;
}
