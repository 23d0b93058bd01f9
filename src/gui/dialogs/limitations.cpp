/*
 * Lists in a modal dialog what the environment reports as not possible here. limitations() fetches
 * the list once, writes a header with the packaging's name and lets limitation_entry() add one
 * block per item, in the order received. With an empty list only the header and the close button
 * remain.
 */
#include "gui/dialogs/limitations.h"

#include <string>
#include <vector>

#include "core/environment.h"
#include "core/i18n.h"
#include "gui/dialogs/parts.h"
#include "gui/labels.h"

namespace dialogs {

namespace {

// The what and reason fields are translation keys, whereas fix_command is shown as it stands. The
// entry's margin of 6 adds to the outer box's spacing of 10, so entries are 16 pixels apart while
// their own lines are 2 apart.
void limitation_entry(GtkWidget* box, const env::Limitation& limit) {
    GtkWidget* entry = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_margin_top(entry, 6);
    GtkWidget* what = markup_label("<b>" + escape(tr(limit.what_key)) + "</b>");
    gtk_label_set_xalign(GTK_LABEL(what), 0.0f);
    gtk_widget_set_halign(what, GTK_ALIGN_START);
    pack(entry, what);
    GtkWidget* reason = labels::wrapping(tr(limit.reason_key), 64);
    add_class(reason, "dim-text");
    pack(entry, reason);
    // An empty command means there is none to offer, and the entry ends with its reason.
    if (!limit.fix_command.empty()) {
        GtkWidget* command = markup_label("<tt>" + escape(limit.fix_command) + "</tt>");
        gtk_label_set_selectable(GTK_LABEL(command), TRUE);
        gtk_label_set_line_wrap(GTK_LABEL(command), TRUE);
        // Commands can contain long paths or options without a space; this mode may break inside
        // such a word where word wrapping alone could not.
        gtk_label_set_line_wrap_mode(GTK_LABEL(command), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_xalign(GTK_LABEL(command), 0.0f);
        gtk_widget_set_halign(command, GTK_ALIGN_START);
        pack(entry, command);
    }
    pack(box, entry);
}

}  // namespace

void limitations(GtkWidget* parent) {
    std::vector<env::Limitation> limits = env::limitations();
    GtkWidget* dialog = new_dialog(tr("dialog.limitations"), parent, false);
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("dialog.close"), GTK_RESPONSE_CLOSE);
    GtkWidget* box = content_box(dialog, 10, 22, 16, 10);
    GtkWidget* header = markup_label("<b>" + escape(trf("limit.header", env::packaging_name())) + "</b>");
    gtk_label_set_xalign(GTK_LABEL(header), 0.0f);
    gtk_widget_set_halign(header, GTK_ALIGN_START);
    pack(box, header);
    for (const env::Limitation& limit : limits) limitation_entry(box, limit);
    gtk_widget_show_all(dialog);
    focus_response(dialog, GTK_RESPONSE_CLOSE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace dialogs
