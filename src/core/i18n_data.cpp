// Translation tables. Each language's values live in lang/<code>.inc, one
// string per key in the order of KEYS below, each preceded by a comment naming its key.
#include "core/i18n_data.h"

#include <iterator>

namespace i18n_data {

// Position is the only link between a key and its texts: tr() finds the key here and reads the
// same position in the active language's values, so a key inserted in the middle has to go in at
// that spot in all 44 lists. The order is by byte, not by alphabet: '%' before digits, digits
// before capitals, and '_' before small letters, which puts limit.snap_read_only ahead of
// limit.snapd_not_running. KEY_COUNT must equal the number of entries, since a shorter list would
// be filled up with null pointers, which strcmp cannot take.
const char* const KEYS[KEY_COUNT] = {
    "%s d ago",
    "%s files",
    "%s h ago",
    "%s min ago",
    "%s mo ago",
    "%s w ago",
    "%s y ago",
    "1 file",
    "Another user's home directory",
    "Cancel",
    "Choose",
    "Choose folder",
    "Holds a path on the keep list",
    "No access from inside this app",
    "On the keep list",
    "Protected system location",
    "Read-only location",
    "The item could not be moved",
    "about.comment",
    "about.disclaimer",
    "about.disclaimer_delete",
    "about.disclaimer_title",
    "about.formats",
    "about.version",
    "autostart.add_title",
    "autostart.choose_title",
    "autostart.command_hint",
    "autostart.confirm_delete",
    "autostart.edit_title",
    "autostart.empty_text",
    "autostart.empty_title",
    "autostart.err_delete_failed",
    "autostart.err_empty_command",
    "autostart.err_newline",
    "autostart.err_outside_folders",
    "autostart.err_quotes",
    "autostart.err_relative",
    "autostart.err_script_no_switch",
    "autostart.err_system_entry",
    "autostart.field_command",
    "autostart.field_comment",
    "autostart.field_name",
    "autostart.footer",
    "autostart.footer_one",
    "autostart.intro",
    "autostart.limit_flatpak",
    "autostart.limit_no_home",
    "autostart.limit_snap",
    "autostart.loading",
    "autostart.origin_script",
    "autostart.origin_system",
    "autostart.origin_user",
    "autostart.restores_system",
    "autostart.warn_missing",
    "autostart.warn_not_executable",
    "button.autostart_add",
    "button.autostart_choose",
    "button.autostart_delete",
    "button.autostart_edit",
    "button.cancel",
    "button.check_updates",
    "button.clean",
    "button.clear_search",
    "button.copy",
    "button.cron_add",
    "button.cron_delete",
    "button.cron_delete_now",
    "button.cron_edit",
    "button.cron_raw",
    "button.cron_restore_this",
    "button.cron_undo",
    "button.cron_undo_now",
    "button.delete_now",
    "button.install_now",
    "button.install_updates",
    "button.reload",
    "button.remove_unneeded",
    "button.remove_unneeded_one",
    "button.save",
    "button.select_safe",
    "button.show_everything",
    "button.skip",
    "button.uninstall",
    "button.uninstall_now",
    "cat.apt_archives",
    "cat.apt_archives.sub",
    "cat.apt_lists",
    "cat.apt_lists.sub",
    "cat.crash_reports",
    "cat.crash_reports.sub",
    "cat.dnf_cache",
    "cat.dnf_cache.sub",
    "cat.flatpak_unused",
    "cat.flatpak_unused.sub",
    "cat.journal",
    "cat.journal.sub",
    "cat.leftover_config",
    "cat.leftover_config.sub",
    "cat.leftover_data",
    "cat.leftover_data.sub",
    "cat.leftover_flatpak",
    "cat.leftover_flatpak.sub",
    "cat.leftover_snap",
    "cat.leftover_snap.sub",
    "cat.pacman_cache",
    "cat.pacman_cache.sub",
    "cat.rotated_logs",
    "cat.rotated_logs.sub",
    "cat.snap_revisions",
    "cat.snap_revisions.sub",
    "cat.thumbnails",
    "cat.thumbnails.sub",
    "cat.trash",
    "cat.trash.sub",
    "cat.user_cache",
    "cat.user_cache.sub",
    "cat.zypp_cache",
    "cat.zypp_cache.sub",
    "clean.journal_kept",
    "clean.not_authorized",
    "clean.size_unknown",
    "clean.size_unknown.why",
    "cli.err_cannot_read",
    "cli.err_no_command",
    "cli.err_no_folder",
    "cli.err_no_ids",
    "cli.err_no_paths",
    "cli.err_not_folder",
    "cli.err_not_with",
    "cli.err_two_commands",
    "cli.err_unexpected",
    "cli.err_unknown_id",
    "cli.err_unknown_option",
    "cli.freed",
    "cli.help",
    "cli.items",
    "cli.items_one",
    "cli.kept",
    "cli.known_ids",
    "cli.left_out",
    "cli.needs_root",
    "cli.not_all",
    "cli.not_removed",
    "cli.runs",
    "cli.total",
    "cli.try_help",
    "cli.unkept",
    "cli.usage_other_mount",
    "cli.usage_stopped",
    "cli.usage_stopped_note",
    "cli.usage_total_partial",
    "cli.usage_try_sudo",
    "cli.usage_unfinished",
    "cli.usage_unreadable",
    "cli.usage_unreadable_inside",
    "col.active",
    "col.changed",
    "col.command",
    "col.expr",
    "col.installed",
    "col.item",
    "col.kind",
    "col.last_used",
    "col.new",
    "col.next_run",
    "col.origin",
    "col.package",
    "col.program",
    "col.safety",
    "col.size",
    "col.source",
    "col.version",
    "col.when",
    "confirm.also_removed",
    "confirm.also_removed_one",
    "confirm.body",
    "confirm.frees",
    "confirm.more",
    "confirm.more_one",
    "confirm.needed_by",
    "confirm.runtime_in_use",
    "confirm.runtime_users_unknown",
    "confirm.title",
    "confirm.title_one",
    "confirm.uninstall_title",
    "confirm.uninstall_title_deps",
    "confirm.uninstall_title_deps_one",
    "confirm.uninstall_title_one",
    "cron.add_title",
    "cron.at_reboot",
    "cron.at_time_on",
    "cron.autosave",
    "cron.backup_hint",
    "cron.backup_pick",
    "cron.backup_unreadable",
    "cron.backup_view",
    "cron.backup_was_empty",
    "cron.command_hint",
    "cron.confirm_delete",
    "cron.custom_schedule",
    "cron.daily_at",
    "cron.day_range",
    "cron.edit_title",
    "cron.empty_hint",
    "cron.empty_title",
    "cron.err_backup",
    "cron.err_bad_day",
    "cron.err_bad_hour",
    "cron.err_bad_minute",
    "cron.err_bad_month",
    "cron.err_bad_special",
    "cron.err_bad_weekday",
    "cron.err_custom_fields",
    "cron.err_editor_text",
    "cron.err_empty_command",
    "cron.err_impossible_date",
    "cron.err_incomplete_line",
    "cron.err_line",
    "cron.err_loading",
    "cron.err_newline",
    "cron.err_no_backup",
    "cron.err_percent",
    "cron.err_read",
    "cron.every_hour",
    "cron.every_n_minutes",
    "cron.every_n_minutes_one",
    "cron.field_command",
    "cron.field_custom",
    "cron.field_frequency",
    "cron.field_hour",
    "cron.field_interval",
    "cron.field_minute",
    "cron.field_monthday",
    "cron.field_time",
    "cron.field_weekday",
    "cron.filter",
    "cron.footer",
    "cron.footer_off",
    "cron.footer_off_one",
    "cron.footer_one",
    "cron.footer_system",
    "cron.footer_system_one",
    "cron.freq_custom",
    "cron.freq_daily",
    "cron.freq_every_n",
    "cron.freq_hourly",
    "cron.freq_monthly",
    "cron.freq_reboot",
    "cron.freq_weekly",
    "cron.friday",
    "cron.hourly_at",
    "cron.intro",
    "cron.legend",
    "cron.limit_flatpak",
    "cron.limit_no_crontab",
    "cron.limit_snap",
    "cron.loading",
    "cron.monday",
    "cron.monthly",
    "cron.monthly_at",
    "cron.next_startup",
    "cron.no_daemon",
    "cron.origin_system",
    "cron.origin_user",
    "cron.preset_button",
    "cron.preset_clean_safe",
    "cron.preset_clean_safe_when",
    "cron.preview",
    "cron.raw_hint",
    "cron.raw_tab_backups",
    "cron.raw_tab_mine",
    "cron.raw_tab_system",
    "cron.raw_template",
    "cron.raw_title",
    "cron.saturday",
    "cron.save_failed",
    "cron.saved",
    "cron.sunday",
    "cron.thursday",
    "cron.tuesday",
    "cron.undo_body",
    "cron.undo_done",
    "cron.undo_title",
    "cron.wednesday",
    "cron.weekly",
    "cron.weekly_at",
    "cron.yearly",
    "dialog.about",
    "dialog.close",
    "dialog.essential_body",
    "dialog.essential_title",
    "dialog.licenses",
    "dialog.limitations",
    "dialog.needs_terminal",
    "dialog.partly_failed",
    "dialog.permissions",
    "dialog.remove_cancelled",
    "dialog.remove_failed",
    "dialog.unneeded_body",
    "dialog.unneeded_body_one",
    "dialog.unneeded_title",
    "dialog.unneeded_title_one",
    "empty.no_match",
    "error.both_ways",
    "error.flatpak_remove_failed",
    "error.flatpak_runtime_needed",
    "error.mount_kept",
    "error.package_essential",
    "error.package_not_found",
    "error.remove_failed",
    "error.too_deep",
    "firstrun.button",
    "firstrun.heading",
    "firstrun.liability",
    "firstrun.point_backup",
    "firstrun.point_check",
    "firstrun.point_permanent",
    "firstrun.title",
    "footer.found",
    "footer.packages",
    "footer.packages_one",
    "footer.selected",
    "footer.selected_one",
    "group.apps",
    "group.leftovers",
    "group.logs",
    "group.package_cache",
    "group.user_caches",
    "guard.check_cancelled",
    "guard.checking",
    "guard.desktop_session",
    "guard.do_it_yourself",
    "guard.essential",
    "guard.impact_unknown",
    "guard.large_impact",
    "guard.large_impact_one",
    "guard.package_held",
    "guard.refused_title",
    "guard.running_kernel",
    "guard.system_critical",
    "guard.unknown_title",
    "header.by",
    "header.cleanable",
    "header.cleanable_sub",
    "header.cleanable_sub_one",
    "header.disk",
    "header.disk_sub",
    "header.no_usage",
    "header.packages",
    "header.packages_sub",
    "header.packages_sub_one",
    "header.unknown",
    "impact.unreadable",
    "just now",
    "keep.add",
    "keep.choose",
    "keep.choose_button",
    "keep.empty",
    "keep.err_write",
    "keep.intro",
    "keep.list_name",
    "keep.menu_item",
    "keep.remove",
    "keep.title",
    "language.auto",
    "leftover.not_readable",
    "leftover.reason.flatpak",
    "leftover.reason.snap",
    "leftover.reason.unmatched",
    "licenses.body",
    "licenses.bundled",
    "licenses.invoked",
    "licenses.others",
    "limit.flatpak_no_flatpak",
    "limit.flatpak_no_host",
    "limit.flatpak_read_only",
    "limit.generic",
    "limit.header",
    "limit.no_flatpak",
    "limit.no_packagekit",
    "limit.no_pkexec",
    "limit.no_read_access",
    "limit.no_snapd",
    "limit.snap_no_flatpak",
    "limit.snap_no_hostfs",
    "limit.snap_no_packagekit",
    "limit.snap_no_snapd",
    "limit.snap_read_only",
    "limit.snapd_not_running",
    "limit.what.delete_system",
    "limit.what.list_packages",
    "limit.what.manage_flatpaks",
    "limit.what.manage_snaps",
    "limit.what.read_system",
    "limit.what.remove_packages",
    "list.autostart",
    "list.clean",
    "list.cron",
    "list.packages",
    "list.updates",
    "menu.about",
    "menu.collapse_all",
    "menu.expand_all",
    "menu.file",
    "menu.help",
    "menu.keep_list",
    "menu.language",
    "menu.limitations",
    "menu.permissions",
    "menu.quit",
    "menu.rescan",
    "menu.restart_as_root",
    "menu.shortcuts",
    "menu.theme",
    "menu.view",
    "packages.empty_hidden",
    "packages.empty_hidden_one",
    "packages.held",
    "packages.hidden_kind",
    "packages.hidden_manual",
    "packages.inst_system",
    "packages.inst_user",
    "packages.loading",
    "packages.no_atime",
    "packages.not_readable",
    "packages.only_manual",
    "packages.only_manual.tip",
    "packages.search_hint",
    "packages.show_all",
    "packages.show_apps",
    "packages.show_label",
    "packages.show_system",
    "page.autostart",
    "page.clean",
    "page.cron",
    "page.packages",
    "page.updates",
    "permissions.after",
    "permissions.card_after",
    "permissions.card_now",
    "permissions.dont_show_again",
    "permissions.intro",
    "permissions.native_build",
    "permissions.nothing_to_do",
    "permissions.snap_limited",
    "permissions.what_for",
    "progress.checking_unneeded",
    "progress.freed",
    "progress.stopping",
    "progress.system_files",
    "progress.title",
    "root.no_display",
    "root.not_granted",
    "root.running_as_root",
    "root.running_hint",
    "s",
    "safety.caution",
    "safety.caution.why",
    "safety.risky",
    "safety.risky.why",
    "safety.safe",
    "safety.safe.why",
    "shortcuts.delete",
    "shortcuts.general",
    "shortcuts.help",
    "shortcuts.lists",
    "shortcuts.reload",
    "shortcuts.search",
    "shortcuts.search_button",
    "shortcuts.switch_page",
    "source.flatpak",
    "source.snap",
    "source.system",
    "status.copied",
    "status.scanning",
    "theme.auto",
    "theme.dark",
    "theme.light",
    "updates.check_cancelled",
    "updates.check_failed",
    "updates.checking",
    "updates.confirm_title",
    "updates.confirm_title_one",
    "updates.err_cancelled",
    "updates.err_check_failed",
    "updates.err_install_failed",
    "updates.err_not_authorized",
    "updates.footer",
    "updates.footer_one",
    "updates.group_security",
    "updates.group_security_one",
    "updates.installing",
    "updates.intro",
    "updates.limit_flatpak",
    "updates.limit_snap",
    "updates.no_source",
    "updates.none",
    "updates.not_checked",
    "updates.phase_auth",
    "updates.phase_download",
    "updates.phase_wait_lock",
    "updates.sev_important",
    "updates.sev_normal",
    "updates.sev_security",
    "usage.chart",
    "usage.cleanable",
    "usage.crumbs",
    "usage.files_here",
    "usage.folders",
    "usage.incomplete",
    "usage.nothing_cleanable",
    "usage.piece_cleanable",
    "usage.reading",
    "usage.root",
    "usage.smaller",
    "usage.unreadable",
    "usage.up",
    "usage.view_chart",
    "usage.view_list",
    "usage.walk_failed",
};

namespace {

// The array takes its length from the included file and not from KEY_COUNT, because a fixed length
// would pad a short list with nulls and leave the check below nothing to find. Texts that go
// through trf or trf_n are printf formats, so each translation has to take the same arguments, in
// type and order, as the callers of its key supply, and a literal percent sign in them is written
// %%. Texts fetched with plain tr() are not formatted, and there the sign stays single.
constexpr const char* VALUES_ar[] = {
#include "lang/ar.inc"
};
// Stops the build when a text is missing or surplus. It also catches a forgotten comma, because
// the compiler joins two neighbouring string literals into one and the count drops from 520 to
// 519. It cannot see two texts in swapped places; for that the order has to be compared with KEYS.
static_assert(std::size(VALUES_ar) == KEY_COUNT, "ar needs one value per key");

// Being constexpr, the tables are filled at build time, so the I18n constructor can rely on them
// no matter how early in the program it runs.
constexpr const char* VALUES_bg[] = {
#include "lang/bg.inc"
};
// When a key is added, KEY_COUNT goes from 520 to 521 and each list still lacking the text fails
// its own check, so the messages name the languages left to do.
static_assert(std::size(VALUES_bg) == KEY_COUNT, "bg needs one value per key");

// bn_BD and bn_IN both end up here, because detection cuts off the region when no row carries the
// full name.
constexpr const char* VALUES_bn[] = {
#include "lang/bn.inc"
};
static_assert(std::size(VALUES_bn) == KEY_COUNT, "bn needs one value per key");

// ca_ES@valencia leads here too: the part from '@' on is dropped first, then the region.
constexpr const char* VALUES_ca[] = {
#include "lang/ca.inc"
};
static_assert(std::size(VALUES_ca) == KEY_COUNT, "ca needs one value per key");

// Czech has one form for 2 to 4 and another from 5 on, but trf_n knows two keys only, so the
// general text must read well with 0, 2 and 5 alike.
constexpr const char* VALUES_cs[] = {
#include "lang/cs.inc"
};
static_assert(std::size(VALUES_cs) == KEY_COUNT, "cs needs one value per key");

constexpr const char* VALUES_da[] = {
#include "lang/da.inc"
};
static_assert(std::size(VALUES_da) == KEY_COUNT, "da needs one value per key");

// de_AT and de_CH have no row of their own, so Austrian and Swiss users share this list and also
// the de number format.
constexpr const char* VALUES_de[] = {
#include "lang/de.inc"
};
static_assert(std::size(VALUES_de) == KEY_COUNT, "de needs one value per key");

constexpr const char* VALUES_el[] = {
#include "lang/el.inc"
};
static_assert(std::size(VALUES_el) == KEY_COUNT, "el needs one value per key");

// The fallback list: set_language looks up "en" when a code has no row, so this table and its row
// in LANGS must stay even if others go. Without them the row would be -1 and tr() would read
// before the start of LANGS.
constexpr const char* VALUES_en[] = {
#include "lang/en.inc"
};
// Keys that read as English, such as "1 file" or "just now", need their entry here as well; tr()
// hands back the key itself only when it is not in KEYS.
static_assert(std::size(VALUES_en) == KEY_COUNT, "en needs one value per key");

// es_MX and es_ES share this list, and with it the decimal comma of the es format row, since the
// formats are looked up by the short code.
constexpr const char* VALUES_es[] = {
#include "lang/es.inc"
};
static_assert(std::size(VALUES_es) == KEY_COUNT, "es needs one value per key");

// A right-to-left language needs no different kind of list; its direction is carried by the rtl
// flag in LANGS, which is set for ar, fa, he and ur.
constexpr const char* VALUES_fa[] = {
#include "lang/fa.inc"
};
static_assert(std::size(VALUES_fa) == KEY_COUNT, "fa needs one value per key");

constexpr const char* VALUES_fi[] = {
#include "lang/fi.inc"
};
// std::size is worked out by the compiler, so these checks cost nothing when the program runs.
static_assert(std::size(VALUES_fi) == KEY_COUNT, "fi needs one value per key");

// French treats 0 as singular, yet trf_n keeps the singular for n == 1 alone, so the general text
// is the one shown with 0.
constexpr const char* VALUES_fr[] = {
#include "lang/fr.inc"
};
static_assert(std::size(VALUES_fr) == KEY_COUNT, "fr needs one value per key");

constexpr const char* VALUES_he[] = {
#include "lang/he.inc"
};
static_assert(std::size(VALUES_he) == KEY_COUNT, "he needs one value per key");

// hi_IN.UTF-8 shows the order of the cuts: the charset goes first and leaves hi_IN, then the
// region goes and leaves hi.
constexpr const char* VALUES_hi[] = {
#include "lang/hi.inc"
};
static_assert(std::size(VALUES_hi) == KEY_COUNT, "hi needs one value per key");

constexpr const char* VALUES_hr[] = {
#include "lang/hr.inc"
};
static_assert(std::size(VALUES_hr) == KEY_COUNT, "hr needs one value per key");

// Hungarian keeps the noun in the singular after a number, so a pair of one and many texts may be
// equal, but both have to be listed because each key has its own position.
constexpr const char* VALUES_hu[] = {
#include "lang/hu.inc"
};
static_assert(std::size(VALUES_hu) == KEY_COUNT, "hu needs one value per key");

// The code stands in the table's name, in the file name and in LANGS, and the three are matched by
// hand. A wrong pairing would pass the count check and show another language's texts.
constexpr const char* VALUES_id[] = {
#include "lang/id.inc"
};
static_assert(std::size(VALUES_id) == KEY_COUNT, "id needs one value per key");

constexpr const char* VALUES_it[] = {
#include "lang/it.inc"
};
static_assert(std::size(VALUES_it) == KEY_COUNT, "it needs one value per key");

// A language without plural forms still fills both keys of a pair, since trf_n asks for whichever
// fits n.
constexpr const char* VALUES_ja[] = {
#include "lang/ja.inc"
};
static_assert(std::size(VALUES_ja) == KEY_COUNT, "ja needs one value per key");

// Where word order differs from the order of the arguments, POSIX numbered conversions can swap
// them: %2$s may stand before %1$s, provided that all conversions in the text are numbered.
constexpr const char* VALUES_ko[] = {
#include "lang/ko.inc"
};
static_assert(std::size(VALUES_ko) == KEY_COUNT, "ko needs one value per key");

// Its format row is the only one with a four-digit year, so a date takes 10 characters here and 8
// or 9 in the other languages.
constexpr const char* VALUES_lt[] = {
#include "lang/lt.inc"
};
static_assert(std::size(VALUES_lt) == KEY_COUNT, "lt needs one value per key");

// Latvian has a form of its own for zero; here 0 takes the general text like any number other than
// 1.
constexpr const char* VALUES_lv[] = {
#include "lang/lv.inc"
};
static_assert(std::size(VALUES_lv) == KEY_COUNT, "lv needs one value per key");

// Malay and Indonesian are close, but neither list stands in for the other: a language without a
// row gets English, not a relative.
constexpr const char* VALUES_ms[] = {
#include "lang/ms.inc"
};
static_assert(std::size(VALUES_ms) == KEY_COUNT, "ms needs one value per key");

// Codes are compared whole, so this list answers to nb and nb_NO and to no other name for
// Norwegian.
constexpr const char* VALUES_nb[] = {
#include "lang/nb.inc"
};
static_assert(std::size(VALUES_nb) == KEY_COUNT, "nb needs one value per key");

constexpr const char* VALUES_ne[] = {
#include "lang/ne.inc"
};
static_assert(std::size(VALUES_ne) == KEY_COUNT, "ne needs one value per key");

constexpr const char* VALUES_nl[] = {
#include "lang/nl.inc"
};
static_assert(std::size(VALUES_nl) == KEY_COUNT, "nl needs one value per key");

// Polish writes "2 pliki" but "5 plików". A wording with the number set apart, as in "Pliki: 5",
// fits each count with the single general text that trf_n offers.
constexpr const char* VALUES_pl[] = {
#include "lang/pl.inc"
};
static_assert(std::size(VALUES_pl) == KEY_COUNT, "pl needs one value per key");

// pt_BR and pt_PT both come down to pt, so one wording has to serve both countries.
constexpr const char* VALUES_pt[] = {
#include "lang/pt.inc"
};
static_assert(std::size(VALUES_pt) == KEY_COUNT, "pt needs one value per key");

constexpr const char* VALUES_ro[] = {
#include "lang/ro.inc"
};
static_assert(std::size(VALUES_ro) == KEY_COUNT, "ro needs one value per key");

// Russian grammar puts 21 in the singular, but trf_n tests for n == 1 and not for the last digit,
// so 21 is shown with the general text.
constexpr const char* VALUES_ru[] = {
#include "lang/ru.inc"
};
static_assert(std::size(VALUES_ru) == KEY_COUNT, "ru needs one value per key");

constexpr const char* VALUES_sk[] = {
#include "lang/sk.inc"
};
static_assert(std::size(VALUES_sk) == KEY_COUNT, "sk needs one value per key");

// Slovene has a dual, and 2 gets the general text as well, so that text has to suit 2 and 5.
constexpr const char* VALUES_sl[] = {
#include "lang/sl.inc"
};
static_assert(std::size(VALUES_sl) == KEY_COUNT, "sl needs one value per key");

// sr_RS@latin loses its '@' part before the codes are compared, so users of the Latin script get
// this same list.
constexpr const char* VALUES_sr[] = {
#include "lang/sr.inc"
};
static_assert(std::size(VALUES_sr) == KEY_COUNT, "sr needs one value per key");

// Detection walks the user's whole list of preferences: with LANGUAGE=se:sv the first name has no
// row and is passed over, and Swedish is taken instead of English.
constexpr const char* VALUES_sv[] = {
#include "lang/sv.inc"
};
static_assert(std::size(VALUES_sv) == KEY_COUNT, "sv needs one value per key");

// sw_KE and sw_TZ share this list.
constexpr const char* VALUES_sw[] = {
#include "lang/sw.inc"
};
static_assert(std::size(VALUES_sw) == KEY_COUNT, "sw needs one value per key");

constexpr const char* VALUES_th[] = {
#include "lang/th.inc"
};
static_assert(std::size(VALUES_th) == KEY_COUNT, "th needs one value per key");

// The name offered to users is Filipino, but the code to match is tl, as in the locale tl_PH.
constexpr const char* VALUES_tl[] = {
#include "lang/tl.inc"
};
static_assert(std::size(VALUES_tl) == KEY_COUNT, "tl needs one value per key");

// The VALUES_ prefix keeps this name apart from the global function tr().
constexpr const char* VALUES_tr[] = {
#include "lang/tr.inc"
};
static_assert(std::size(VALUES_tr) == KEY_COUNT, "tr needs one value per key");

// uk is the language code of Ukrainian, not a country: en_GB leads to the English list.
constexpr const char* VALUES_uk[] = {
#include "lang/uk.inc"
};
static_assert(std::size(VALUES_uk) == KEY_COUNT, "uk needs one value per key");

constexpr const char* VALUES_ur[] = {
#include "lang/ur.inc"
};
static_assert(std::size(VALUES_ur) == KEY_COUNT, "ur needs one value per key");

constexpr const char* VALUES_vi[] = {
#include "lang/vi.inc"
};
static_assert(std::size(VALUES_vi) == KEY_COUNT, "vi needs one value per key");

// The only code with a region. Detection compares zh_TW in full before it cuts at the underscore;
// the other way round zh would match first and this list would never be chosen automatically.
constexpr const char* VALUES_zh_TW[] = {
#include "lang/zh_TW.inc"
};
static_assert(std::size(VALUES_zh_TW) == KEY_COUNT, "zh_TW needs one value per key");

// Serves the Chinese locales other than zh_TW: zh_CN, zh_SG and zh_HK have no row of their own and
// are cut to zh.
constexpr const char* VALUES_zh[] = {
#include "lang/zh.inc"
};
// With all 44 checks passed, tr() can index a list without a bounds test: a position found in KEYS
// is below KEY_COUNT, and each list is exactly that long.
static_assert(std::size(VALUES_zh) == KEY_COUNT, "zh needs one value per key");

}  // namespace

// I18n keeps the row number as the current language, so it holds for one build only; the code is
// the name to store. Codes are compared whole, so row order does not affect matching and zh_TW may
// stand before zh, but available() lists the languages in this order. A new language takes a
// values file, its table and check above, a row here, a higher LANG_COUNT and a row in kFormats.
// With LANG_COUNT too high, the last rows would have a null code, which cannot be compared with a
// string.
const LangEntry LANGS[LANG_COUNT] = {
    {"ar", "العربية", true, VALUES_ar},
    {"bg", "Български", false, VALUES_bg},
    {"bn", "বাংলা", false, VALUES_bn},
    {"ca", "Català", false, VALUES_ca},
    {"cs", "Čeština", false, VALUES_cs},
    {"da", "Dansk", false, VALUES_da},
    {"de", "Deutsch", false, VALUES_de},
    {"el", "Ελληνικά", false, VALUES_el},
    {"en", "English", false, VALUES_en},
    {"es", "Español", false, VALUES_es},
    {"fa", "فارسی", true, VALUES_fa},
    {"fi", "Suomi", false, VALUES_fi},
    {"fr", "Français", false, VALUES_fr},
    {"he", "עברית", true, VALUES_he},
    {"hi", "हिन्दी", false, VALUES_hi},
    {"hr", "Hrvatski", false, VALUES_hr},
    {"hu", "Magyar", false, VALUES_hu},
    {"id", "Bahasa Indonesia", false, VALUES_id},
    {"it", "Italiano", false, VALUES_it},
    {"ja", "日本語", false, VALUES_ja},
    {"ko", "한국어", false, VALUES_ko},
    {"lt", "Lietuvių", false, VALUES_lt},
    {"lv", "Latviešu", false, VALUES_lv},
    {"ms", "Bahasa Melayu", false, VALUES_ms},
    {"nb", "Norsk bokmål", false, VALUES_nb},
    {"ne", "नेपाली", false, VALUES_ne},
    {"nl", "Nederlands", false, VALUES_nl},
    {"pl", "Polski", false, VALUES_pl},
    {"pt", "Português", false, VALUES_pt},
    {"ro", "Română", false, VALUES_ro},
    {"ru", "Русский", false, VALUES_ru},
    {"sk", "Slovenčina", false, VALUES_sk},
    {"sl", "Slovenščina", false, VALUES_sl},
    {"sr", "Српски", false, VALUES_sr},
    {"sv", "Svenska", false, VALUES_sv},
    {"sw", "Kiswahili", false, VALUES_sw},
    {"th", "ไทย", false, VALUES_th},
    {"tl", "Filipino", false, VALUES_tl},
    {"tr", "Türkçe", false, VALUES_tr},
    {"uk", "Українська", false, VALUES_uk},
    {"ur", "اردو", true, VALUES_ur},
    {"vi", "Tiếng Việt", false, VALUES_vi},
    {"zh_TW", "正體中文", false, VALUES_zh_TW},
    {"zh", "中文", false, VALUES_zh},
};

}  // namespace i18n_data
