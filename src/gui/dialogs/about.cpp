/*
 * Builds two modal dialogs, one about the program and one with its licences. about() fills a
 * single vertical box from top to bottom through three helpers, whose order is the order on
 * screen, and then runs until it is answered with something other than its licences button. Most
 * texts become centred lines through about_line(), which takes markup, so plain text is escaped
 * before any tags go around it. licenses() instead shows one plain string in a scrolled text view,
 * and can be opened over the about dialog or on its own.
 */
#include "gui/dialogs/about.h"

#include <string>

#include "core/build_info.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "gui/dialogs/parts.h"
#include "gui/labels.h"
#include "gui/licenses_data.h"

namespace dialogs {

namespace {

constexpr int kAboutIcon = 96;

// One centred line of the about dialog.
void about_line(GtkWidget* box, const std::string& markup, bool dim) {
    // The string is parsed as Pango markup, so callers must escape plain text themselves.
    GtkWidget* label = markup_label(markup);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    if (dim) add_class(label, "dim-text");
    pack(box, label);
}

// "Snap 1.0.1 (Revision 12)", or empty outside a Snap.
std::string snap_line() {
    const char* version = g_getenv("SNAP_VERSION");
    if (!version) return "";
    std::string line = std::string("Snap ") + version;
    const char* revision = g_getenv("SNAP_REVISION");
    if (revision && *revision) line += std::string(" (Revision ") + revision + ")";
    return line;
}

void about_identity(GtkWidget* box) {
    // Without an icon the dialog simply starts with the product name. The image widget takes its
    // own reference to the pixbuf, so icon may let go at the end of this block.
    if (GObj<GdkPixbuf> icon(app_icon(kAboutIcon)); icon) {
        GtkWidget* image = gtk_image_new_from_pixbuf(icon.get());
        labels::set_accessible_name(image, build_info::PRODUCT);
        gtk_widget_set_margin_bottom(image, 8);
        pack(box, image);
    }
    about_line(box, "<span size=\"x-large\" weight=\"bold\">" + escape(build_info::PRODUCT) + "</span>",
               false);
    about_line(box, small(escape(trf("about.version", build_info::VERSION, build_info::BUILD))), true);
    if (std::string snap = snap_line(); !snap.empty()) about_line(box, small(escape(snap)), true);
    pack(box, spaced_separator(10, 8));
    about_line(box, small(escape(tr("about.comment"))), true);
}

// Ends with the title of the disclaimer, whose text about_disclaimer() adds, so that call has to
// follow directly.
void about_maker(GtkWidget* box) {
    pack(box, spaced_separator(10, 8));
    about_line(box, escape(build_info::AUTHOR), false);
    about_line(box, small(escape(build_info::MAKER)), true);
    std::string rights = std::string("\u00A9 ") + build_info::YEAR + " " + build_info::MAKER;
    about_line(box, small(escape(rights)), true);
    about_line(box,
               small(escape(std::string(build_info::PRODUCT) + " \u2014 " + licenses_data::PROGRAM_LICENSE)),
               true);
    about_line(box, link(build_info::WEBSITE, build_info::WEBSITE), false);
    std::string mail = build_info::SUPPORT_EMAIL;
    // link() escapes both of its arguments, so the address is passed unescaped, unlike the texts
    // given to small() above.
    about_line(box, small(link("mailto:" + mail, mail)), false);
    pack(box, spaced_separator(10, 8));
    about_line(box, small(escape(tr("about.formats"))), true);
    about_line(box, small(link(build_info::DOWNLOAD_URL, build_info::DOWNLOAD_URL)), false);
    pack(box, spaced_separator(12, 8));
    about_line(box, small("<b>" + escape(tr("about.disclaimer_title")) + "</b>"), true);
}

// The limit of 52 characters makes the label wrap: without it, a long paragraph would ask for the
// width of its whole text and stretch the dialog.
GtkWidget* disclaimer_label(const std::string& markup) {
    GtkWidget* label = markup_label(markup);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 52);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    return label;
}

void about_disclaimer(GtkWidget* box) {
    GtkWidget* warranty =
        disclaimer_label("<span size=\"x-small\">" + escape(tr("about.disclaimer")) + "</span>");
    add_class(warranty, "dim-text");
    pack(box, warranty);
    GtkWidget* deletes = disclaimer_label(small(escape(tr("about.disclaimer_delete"))));
    gtk_widget_set_margin_top(deletes, 10);
    pack(box, deletes);
}

// Plain text for a text buffer, so nothing is escaped here, unlike in the about dialog's labels.
std::string licenses_text() {
    std::string text =
        std::string(build_info::PRODUCT) + " \u2014 " + licenses_data::PROGRAM_LICENSE + "\n\n";
    text += tr("licenses.body");
    text += std::string("\n\n") + tr("licenses.bundled") + "\n";
    bool invoked_heading = false;
    for (const licenses_data::Component& c : licenses_data::COMPONENTS) {
        // The second heading is written once, before the first component that is not bundled.
        // COMPONENTS therefore has to list the bundled ones first, or a later bundled one would
        // appear under the wrong heading. With no such component the heading is left out.
        if (!c.bundled && !invoked_heading) {
            text += std::string("\n") + tr("licenses.invoked") + "\n";
            invoked_heading = true;
        }
        text += std::string("  \u2022 ") + c.name + " \u2014 " + c.license + "\n";
    }
    text += "\n" + trf("licenses.others", licenses_data::FURTHER_COMPONENTS);
    return text;
}

}  // namespace

// The licences button answers with GTK_RESPONSE_APPLY, which opens licenses() on top and then runs
// this same dialog again. Any other response, including closing the window, ends the loop and
// destroys the dialog.
void about(GtkWidget* parent) {
    GtkWidget* dialog = new_dialog(tr("dialog.about"), parent, false);
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("dialog.licenses"), GTK_RESPONSE_APPLY);
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("dialog.close"), GTK_RESPONSE_CLOSE);
    GtkWidget* box = content_box(dialog, 6, 28, 20, 12);
    about_identity(box);
    about_maker(box);
    about_disclaimer(box);
    gtk_widget_show_all(dialog);
    focus_response(dialog, GTK_RESPONSE_CLOSE);
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_APPLY) licenses(dialog);
    gtk_widget_destroy(dialog);
}

void licenses(GtkWidget* parent) {
    GtkWidget* dialog = new_dialog(tr("dialog.licenses"), parent, true);
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("dialog.close"), GTK_RESPONSE_CLOSE);
    // Takes effect as a starting size the user can change, since this dialog is created resizable;
    // the text scrolls within it.
    gtk_window_set_default_size(GTK_WINDOW(dialog), 640, 480);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 12);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 12);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 10);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), 10);
    labels::set_accessible_name(view, tr("dialog.licenses"));
    std::string text = licenses_text();
    // The buffer copies the text, so the local string need not outlive this call.
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroller), view);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scroller, TRUE, TRUE, 0);
    gtk_widget_show_all(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace dialogs
