/*
 * Explains which permission the packaged program lacks and offers the command that grants it.
 * permission_notice() decides from the environment's capability whether to show anything, and
 * permission_body() then stacks two pictures, the explanations and a read-only command field. The
 * command can be copied in two ways: with the icon inside the field, handled by
 * command_field_copied(), or with the dialog's copy button, handled by widgets::run_copying().
 * Only the button's path is given the caller's copied function, while the icon reports to the
 * status label.
 */
#include "gui/dialogs/permissions.h"

#include <algorithm>
#include <string>

#include "core/build_info.h"
#include "core/environment.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "gui/dialogs/parts.h"
#include "gui/labels.h"
#include "gui/permission_images.h"
#include "gui/ui_thread.h"
#include "gui/widgets.h"

namespace dialogs {

namespace {

constexpr int kCommandMinChars = 52;
constexpr int kCommandMaxChars = 96;

// "icon-press" of the read-only command fields: the copy icon copies the text.
void command_field_copied(GtkEntry* entry, GtkEntryIconPosition position, GdkEvent*, gpointer) {
    // Only the icon at the end of the field copies, and an empty field leaves the clipboard alone.
    if (position != GTK_ENTRY_ICON_SECONDARY || !*gtk_entry_get_text(entry)) return;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gtk_entry_get_text(entry), -1);
    gtk_entry_set_icon_from_icon_name(entry, GTK_ENTRY_ICON_SECONDARY, "object-select-symbolic");
    // The copy icon comes back after a while; the timer goes with the field.
    ui::tie(G_OBJECT(entry), "orchard-copied-timer", ui::timeout_seconds(2, [entry] {
                gtk_entry_set_icon_from_icon_name(entry, GTK_ENTRY_ICON_SECONDARY, "edit-copy-symbolic");
                return false;
            }));
    // Absent when command_field() was given no status label; copying works all the same.
    auto* status = static_cast<GObject*>(g_object_get_data(G_OBJECT(entry), "status"));
    if (status && GTK_IS_LABEL(status)) gtk_label_set_text(GTK_LABEL(status), tr("status.copied"));
}

GtkWidget* picture(const permission_images::Png& png) {
    GObj<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    bool decoded = gdk_pixbuf_loader_write(loader.get(), png.data, png.size, nullptr);
    // close() stands before the && so that it runs even after a failed write: a loader must be
    // closed before it is released.
    decoded = gdk_pixbuf_loader_close(loader.get(), nullptr) && decoded;
    // The pixbuf belongs to the loader, and the image widget takes its own reference before the
    // loader goes. If decoding fails, an empty label fills the frame instead.
    GdkPixbuf* image = decoded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    return image ? gtk_image_new_from_pixbuf(image) : gtk_label_new("");
}

GtkWidget* picture_card(const permission_images::Png& png, const char* frame_class, const char* caption_key) {
    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* frame = gtk_frame_new(nullptr);
    add_class(frame, frame_class);
    gtk_container_add(GTK_CONTAINER(frame), picture(png));
    pack(card, frame);
    GtkWidget* caption = gtk_label_new(tr(caption_key));
    add_class(caption, "dim-text");
    pack(card, caption);
    return card;
}

GtkWidget* notice_text(const std::string& text, bool dim) {
    GtkWidget* label = labels::wrapping(text.c_str(), 62);
    if (dim) add_class(label, "dim-text");
    return label;
}

// Counts characters, not bytes, and adds 6 before limiting: 40 characters give 46, raised to 52;
// 70 give 76; 120 give 126, cut to 96. A longer command scrolls inside its field.
int command_width_chars(const std::string& command) {
    int chars = static_cast<int>(g_utf8_strlen(command.c_str(), -1)) + 6;
    return std::clamp(chars, kCommandMinChars, kCommandMaxChars);
}

GtkWidget* command_field(const std::string& command, GtkWidget* status) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), command.c_str());
    gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
    PangoAttrList* attrs = pango_attr_list_new();
    // The list takes over the attribute, and the entry keeps its own reference to the list, so
    // only the list is released here.
    pango_attr_list_insert(attrs, pango_attr_family_new(I18n::instance().mono_font_family()));
    gtk_entry_set_attributes(GTK_ENTRY(entry), attrs);
    pango_attr_list_unref(attrs);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), command_width_chars(command));
    gtk_entry_set_icon_from_icon_name(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY, "edit-copy-symbolic");
    gtk_entry_set_icon_tooltip_text(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY, tr("button.copy"));
    gtk_entry_set_icon_activatable(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY, TRUE);
    // Stored as a bare pointer without a reference, so the label must live at least as long as the
    // field, which ends with the dialog.
    if (status) g_object_set_data(G_OBJECT(entry), "status", status);
    g_signal_connect(entry, "icon-press", G_CALLBACK(command_field_copied), nullptr);
    gtk_widget_set_margin_top(entry, 6);
    gtk_widget_set_margin_bottom(entry, 6);
    return entry;
}

void snap_paragraph(GtkWidget* box) {
    pack(box, spaced_separator(4, 0));
    pack(box, notice_text(tr("permissions.snap_limited"), false));
    GtkWidget* download = markup_label(link(build_info::DOWNLOAD_URL, build_info::DOWNLOAD_URL));
    gtk_label_set_selectable(GTK_LABEL(download), TRUE);
    // Has to come after the label is made selectable, because that switches focusing on. Without
    // focus the address can still be selected with the mouse but is skipped by the Tab key.
    gtk_widget_set_can_focus(download, FALSE);
    gtk_label_set_xalign(GTK_LABEL(download), 0.0f);
    gtk_widget_set_halign(download, GTK_ALIGN_START);
    pack(box, download);
}

void permission_body(GtkWidget* box, const std::string& command, GtkWidget* status) {
    GtkWidget* cards = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_halign(cards, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_bottom(cards, 6);
    pack(cards, picture_card(permission_images::BEFORE, "card-plain", "permissions.card_now"));
    pack(cards, picture_card(permission_images::AFTER, "card-good", "permissions.card_after"));
    pack(box, cards);
    pack(box, notice_text(trf("permissions.intro", env::packaging_name()), false));
    pack(box, notice_text(tr("permissions.what_for"), true));
    pack(box, command_field(command, status));
    pack(box, notice_text(tr("permissions.after"), true));
    // Outside a Snap the command is the whole remedy, so the body ends above.
    if (env::packaging() == env::Packaging::Snap) snap_paragraph(box);
}

}  // namespace

void permission_notice(GtkWidget* parent, bool at_startup, GtkWidget* status,
                       const std::function<void()>& copied) {
    const env::Capability& cap = env::read_system();
    // No command means there is nothing to grant. At startup that passes silently; when the user
    // asked for the notice, a message says so.
    if (cap.fix_command.empty()) {
        if (!at_startup)
            widgets::message(parent, GTK_MESSAGE_INFO, tr("permissions.nothing_to_do"),
                             tr("permissions.native_build"));
        return;
    }
    // Once the permission is there, startup stays quiet, but a notice opened on request still
    // appears with its command.
    if (at_startup && cap.available) return;

    GtkWidget* dialog = new_dialog(tr("dialog.permissions"), parent, false);
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("button.copy"), GTK_RESPONSE_APPLY);
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("button.skip"), GTK_RESPONSE_CLOSE);
    permission_body(content_box(dialog, 10, 22, 16, 10), cap.fix_command, status);
    gtk_widget_show_all(dialog);
    focus_response(dialog, GTK_RESPONSE_APPLY);
    widgets::run_copying(GTK_DIALOG(dialog), cap.fix_command, copied);
    gtk_widget_destroy(dialog);
}

}  // namespace dialogs

#ifdef ORCHARD_TEST_HOOKS
namespace dialogs_testing {
// Reaches the handler in the unnamed namespace, which works only from within this file. The event
// and user data may be null because the handler reads neither.
void command_field_copied(GtkEntry* entry, GtkEntryIconPosition position) {
    dialogs::command_field_copied(entry, position, nullptr, nullptr);
}
}  // namespace dialogs_testing
#endif
