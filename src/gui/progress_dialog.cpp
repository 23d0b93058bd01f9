/*
 * Shows a modal progress dialog whose job runs on a thread of its own while gtk_dialog_run keeps
 * the ui alive. Each step the job reports is copied and posted to the ui thread, where apply
 * stores its figures and on_draw paints them as a ring, so the worker touches no widget itself.
 * The cancel flag goes the other way, from the dialog to the job. run comes first, since it marks
 * the ring as done; show_result then reuses the same dialog for the outcome.
 */
#include "gui/progress_dialog.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "core/gobj.h"
#include "core/i18n.h"
#include "gui/labels.h"
#include "gui/ui_thread.h"

namespace {

constexpr int kRingSize = 168;
constexpr int kLinesHeight = 140;
constexpr double kTwoPi = 2 * M_PI;

void set_rgb(cairo_t* cr, double r, double g, double b) {
    cairo_set_source_rgb(cr, r, g, b);
}

}  // namespace

void ProgressDialog::apply(const Step& step) {
    m_fraction = step.fraction;
    m_freed = step.freed;
    gtk_label_set_text(GTK_LABEL(m_label), step.label.c_str());
    set_spinning(step.fraction < 0);
    gtk_widget_queue_draw(m_ring);
}

ProgressDialog::ProgressDialog(GtkWindow* parent, const std::string& title) {
    m_dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(m_dialog), title.c_str());
    gtk_window_set_modal(GTK_WINDOW(m_dialog), TRUE);
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(m_dialog), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(m_dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(m_dialog), FALSE);
    gtk_window_set_deletable(GTK_WINDOW(m_dialog), FALSE);
    // Keep our own reference so destroying the parent first cannot leave us dangling.
    g_object_ref_sink(m_dialog);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_widget_set_margin_start(box, 40);
    gtk_widget_set_margin_end(box, 40);
    gtk_widget_set_margin_top(box, 26);
    gtk_widget_set_margin_bottom(box, 16);
    m_ring = gtk_drawing_area_new();
    gtk_widget_set_size_request(m_ring, kRingSize, kRingSize);
    gtk_widget_set_halign(m_ring, GTK_ALIGN_CENTER);
    g_signal_connect(m_ring, "draw", G_CALLBACK(ProgressDialog::on_draw), this);
    gtk_box_pack_start(GTK_BOX(box), m_ring, FALSE, FALSE, 0);

    m_label = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(m_label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(m_label), 46);
    gtk_widget_set_size_request(m_label, 380, -1);
    gtk_style_context_add_class(gtk_widget_get_style_context(m_label), "dim-text");
    gtk_box_pack_start(GTK_BOX(box), m_label, FALSE, FALSE, 0);

    m_summary = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(m_summary), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(m_summary), 46);
    gtk_label_set_justify(GTK_LABEL(m_summary), GTK_JUSTIFY_CENTER);
    gtk_widget_set_no_show_all(m_summary, TRUE);
    gtk_box_pack_start(GTK_BOX(box), m_summary, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(m_dialog))), box);

    m_cancel = gtk_dialog_add_button(GTK_DIALOG(m_dialog), tr("button.cancel"), GTK_RESPONSE_CANCEL);
    m_close = gtk_dialog_add_button(GTK_DIALOG(m_dialog), tr("dialog.close"), GTK_RESPONSE_CLOSE);
    gtk_widget_set_no_show_all(m_close, TRUE);
}

// The timer goes first, as its tick draws on m_ring. Destroying takes the window apart, and the
// unref then gives back the reference taken in the constructor.
ProgressDialog::~ProgressDialog() {
    set_spinning(false);
    gtk_widget_destroy(m_dialog);
    g_object_unref(m_dialog);
}

void ProgressDialog::set_spinning(bool on) {
    if (on == m_spinning) return;
    m_spinning = on;
    if (!on) {
        m_spin_timer.reset();
        return;
    }
    m_spin_timer = ui::timeout(50, [this] {
        // 0.16 radians every 50 ms makes a full turn in about 39 ticks, or 2 seconds; fmod keeps
        // the angle below one turn.
        m_spin_angle = std::fmod(m_spin_angle + 0.16, kTwoPi);
        gtk_widget_queue_draw(m_ring);
        return true;
    });
}

std::int64_t ProgressDialog::run(const Job& job) {
    gtk_widget_show_all(m_dialog);
    // gtk_dialog_add_button has already shown Close, and no_show_all only keeps show_all away from
    // it, so it has to be hidden by hand until the job is over.
    gtk_widget_hide(m_close);
    std::atomic<bool> finished{false};
    ui::Job steps = m_steps.next();
    // The step is captured by value: the worker may have left or changed its own by the time the
    // ui thread gets to it.
    Report report = [this, steps](const Step& step) { steps.to_ui([this, step] { apply(step); }); };
    // Joined below: the job may reach the caller's locals.
    std::thread worker([&] {
        job(report, m_cancelled);
        finished = true;
        // Posted after the job's own steps and at the same priority, so it ends gtk_dialog_run
        // only once those have been applied.
        steps.to_ui([this] { gtk_dialog_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_APPLY); });
    });
    for (;;) {
        int response = gtk_dialog_run(GTK_DIALOG(m_dialog));
        if (response == GTK_RESPONSE_APPLY) break;
        if (response == GTK_RESPONSE_CANCEL && !m_cancelled) {
            // Cancel only asks: the flag is for the job to poll, and the dialog stays up until the
            // worker has come to its end.
            m_cancelled = true;
            gtk_widget_set_sensitive(m_cancel, FALSE);
            gtk_label_set_text(GTK_LABEL(m_label), tr("progress.stopping"));
            continue;
        }
        // Other responses, such as the delete event that Escape causes, go round again while the
        // job runs.
        if (finished) break;
    }
    // After the join nothing more is posted, so the loop below empties the queue for good. That
    // also uses up an end response still waiting, which would otherwise close the result view as
    // soon as it opened.
    worker.join();
    // Steps still queued behind the end are applied before the result shows.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    m_done = true;
    set_spinning(false);
    m_fraction = 1;
    gtk_widget_queue_draw(m_ring);
    gtk_widget_hide(m_cancel);
    gtk_widget_show(m_close);
    return m_freed;
}

// Joins the lines into one read-only text, one row for each, and puts it in a scroller of fixed
// height, so a long list scrolls instead of making the dialog taller.
void ProgressDialog::add_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 6);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 6);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    gtk_widget_set_size_request(scroller, 380, kLinesHeight);
    gtk_container_add(GTK_CONTAINER(scroller), view);
    GtkWidget* box = gtk_widget_get_parent(m_summary);
    gtk_box_pack_start(GTK_BOX(box), scroller, FALSE, FALSE, 0);
    gtk_widget_show_all(scroller);
}

// Called after run, which has swapped Cancel for Close. Blocks in gtk_dialog_run; anything but the
// action button, closing the window included, gives false.
bool ProgressDialog::show_result(const std::string& headline, const std::string& detail, bool failed,
                                 const std::vector<std::string>& lines, const std::string& action) {
    m_failed = failed;
    m_headline = headline;
    // The label parses this as Pango markup, so an & or < in the texts must be escaped or the
    // parsing would fail.
    std::string markup = "<span size=\"large\" weight=\"bold\">" + escape(headline) + "</span>";
    if (!detail.empty()) markup += "\n<span size=\"small\">" + escape(detail) + "</span>";
    gtk_label_set_markup(GTK_LABEL(m_summary), markup.c_str());
    gtk_widget_show(m_summary);
    if (!lines.empty()) add_lines(lines);
    gtk_label_set_text(GTK_LABEL(m_label), "");
    gtk_window_set_deletable(GTK_WINDOW(m_dialog), TRUE);
    gtk_widget_queue_draw(m_ring);
    if (!action.empty()) {
        GtkWidget* b = gtk_dialog_add_button(GTK_DIALOG(m_dialog), action.c_str(), GTK_RESPONSE_ACCEPT);
        gtk_widget_show(b);
        gtk_widget_grab_focus(m_close);
    }
    return gtk_dialog_run(GTK_DIALOG(m_dialog)) == GTK_RESPONSE_ACCEPT;
}

gboolean ProgressDialog::on_draw(GtkWidget* widget, cairo_t* cr, ProgressDialog* d) {
    double cx = gtk_widget_get_allocated_width(widget) / 2.0;
    double cy = gtk_widget_get_allocated_height(widget) / 2.0;
    // Leaves room for the stroke: at 168 pixels r is 84 - 9 = 75, and the 14 wide line reaches 75
    // + 7 = 82, inside the edge at 84.
    double r = std::min(cx, cy) - 9;
    GdkRGBA fg;
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), gtk_widget_get_state_flags(widget),
                                &fg);

    cairo_set_line_width(cr, 14);
    cairo_set_source_rgba(cr, fg.red, fg.green, fg.blue, 0.13);
    cairo_arc(cr, cx, cy, r, 0, kTwoPi);
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (d->m_spinning) {
        set_rgb(cr, 0.21, 0.47, 0.97);
        cairo_arc(cr, cx, cy, r, d->m_spin_angle, d->m_spin_angle + M_PI / 2);
        cairo_stroke(cr);
        return FALSE;
    }
    if (d->m_fraction >= 0) {
        // Angle 0 is at three o'clock, so the arc begins at -pi/2, the top, and runs clockwise: a
        // fraction of 0.25 sweeps pi/2 and ends at the right.
        double sweep = std::min(d->m_fraction, 1.0) * kTwoPi;
        if (!d->m_done)
            set_rgb(cr, 0.21, 0.47, 0.97);
        else if (d->m_failed)
            set_rgb(cr, 0.75, 0.16, 0.16);
        else
            set_rgb(cr, 0.18, 0.49, 0.20);
        // With round caps even an arc of no length would leave a dot.
        if (sweep >= 0.0001) {
            cairo_arc(cr, cx, cy, r, -M_PI / 2, -M_PI / 2 + sweep);
            cairo_stroke(cr);
        }
    }
    if (d->m_done) {
        double f = 0.34 * r;
        cairo_set_line_width(cr, 11);
        if (d->m_failed) {
            set_rgb(cr, 0.75, 0.16, 0.16);
            cairo_move_to(cr, cx - f, cy - f);
            cairo_line_to(cr, cx + f, cy + f);
            cairo_move_to(cr, cx + f, cy - f);
            cairo_line_to(cr, cx - f, cy + f);
        } else {
            set_rgb(cr, 0.18, 0.49, 0.20);
            cairo_move_to(cr, cx - f, cy);
            cairo_line_to(cr, cx - 0.08 * r, cy + 0.26 * r);
            cairo_line_to(cr, cx + 0.36 * r, cy - 0.26 * r);
        }
        cairo_stroke(cr);
        return FALSE;
    }
    GChars text(g_strdup_printf("%ld %%", std::lround(100 * std::max(d->m_fraction, 0.0))));
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.get());
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, I18n::instance().ui_font_family());
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_font_description_set_size(font, 22 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    cairo_set_source_rgba(cr, fg.red, fg.green, fg.blue, fg.alpha);
    cairo_move_to(cr, cx - w / 2.0, cy - h / 2.0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    return FALSE;
}
