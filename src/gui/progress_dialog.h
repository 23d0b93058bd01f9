// Runs one long job on a worker thread behind a modal dialog with a progress
// ring, the current step and Cancel, then shows the result with a tick or cross.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/ui_thread.h"

class ProgressDialog {
  public:
    struct Step {
        double fraction = 0;  // 0..1; negative: not known, the spinner runs
        std::string label;
        std::int64_t freed = 0;  // running total of bytes freed
    };
    using Report = std::function<void(const Step&)>;
    using Job = std::function<void(const Report&, std::atomic<bool>& cancelled)>;

    ProgressDialog(GtkWindow* parent, const std::string& title);
    ~ProgressDialog();
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    // Shows the dialog, runs the job on its own thread and returns the freed
    // figure of the last step that reached the dialog.
    std::int64_t run(const Job& job);
    // Turns the dialog into the result view and waits until it is closed;
    // `lines` (all of them, scrollable) follow the detail when there are any. A
    // non-empty `action` adds a button of that label beside Close: true when it was pressed.
    bool show_result(const std::string& headline, const std::string& detail, bool failed,
                     const std::vector<std::string>& lines = {}, const std::string& action = {});
    void set_spinning(bool on);
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, ProgressDialog* dialog);

    GtkWidget* dialog() const { return m_dialog; }

  private:
    void apply(const Step& step);
    void add_lines(const std::vector<std::string>& lines);
    bool m_failed = false;
    bool m_spinning = false;
    ui::Source m_spin_timer;
    ui::Jobs m_steps;  // the steps on their way from the job's thread
    double m_spin_angle = 0;
    GtkWidget* m_dialog = nullptr;
    GtkWidget* m_ring = nullptr;
    GtkWidget* m_label = nullptr;
    GtkWidget* m_summary = nullptr;
    GtkWidget* m_cancel = nullptr;
    GtkWidget* m_close = nullptr;
    double m_fraction = 0;
    bool m_done = false;
    std::string m_headline;
    std::atomic<bool> m_cancelled{false};
    std::int64_t m_freed = 0;
};
