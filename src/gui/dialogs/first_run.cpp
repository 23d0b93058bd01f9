/*
 * Shows a modal notice about deleting until a flag in the settings says it was seen.
 * first_run_notice() checks the flag, builds the dialog around the texts from first_run_text(),
 * waits for it to end, and only then sets the flag and saves.
 */
#include "gui/dialogs/first_run.h"

#include <string>

#include "core/gobj.h"
#include "core/i18n.h"
#include "core/settings.h"
#include "gui/dialogs/parts.h"
#include "gui/labels.h"

namespace dialogs {

namespace {

constexpr int kNoticeIcon = 64;

// markup is parsed by Pango, so plain text must be escaped first. xalign places the block of text
// at the left, while justify aligns its wrapped lines with each other.
GtkWidget* paragraph(const std::string& markup, int margin_top) {
    GtkWidget* label = markup_label(markup);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 46);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_top(label, margin_top);
    return label;
}

GtkWidget* first_run_text() {
    GtkWidget* text = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    pack(text,
         paragraph("<span size=\"large\" weight=\"bold\">" + escape(tr("firstrun.heading")) + "</span>", 0));
    // The margin adds to the box spacing of 8: each point sits 8 + 2 = 10 pixels below the
    // previous text, the liability note 8 + 10 = 18.
    for (const char* key : {"firstrun.point_permanent", "firstrun.point_check", "firstrun.point_backup"})
        pack(text, paragraph("\u2022 " + escape(tr(key)), 2));
    GtkWidget* liability = paragraph(small(escape(tr("firstrun.liability"))), 10);
    add_class(liability, "dim-text");
    pack(text, liability);
    return text;
}

}  // namespace

void first_run_notice(GtkWidget* parent) {
    // A reference into the store, so the assignment at the end changes what save() writes.
    Settings& settings = SettingsStore::instance().mutable_get();
    if (settings.delete_notice_seen) return;
    GtkWidget* dialog = new_dialog(tr("firstrun.title"), parent, false);
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("firstrun.button"), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 18);
    labels::set_margins(row, 24, 20, 12);
    if (GObj<GdkPixbuf> icon(app_icon(kNoticeIcon)); icon) {
        GtkWidget* image = gtk_image_new_from_pixbuf(icon.get());
        // Keeps the icon at the top, beside the heading, instead of centred against the taller
        // text.
        gtk_widget_set_valign(image, GTK_ALIGN_START);
        pack(row, image);
    }
    gtk_box_pack_start(GTK_BOX(row), first_run_text(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);
    gtk_widget_show_all(dialog);
    focus_response(dialog, GTK_RESPONSE_ACCEPT);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Set after the dialog has ended, so a program stopped while it is open shows the notice
    // again. The response is not read: closing the window counts like pressing the button.
    settings.delete_notice_seen = true;
    SettingsStore::instance().save();
}

}  // namespace dialogs
