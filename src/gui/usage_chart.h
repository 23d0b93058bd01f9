// The "Disk use" view: a ring chart of where a folder's space goes, drawn with
// cairo from a usage walk that runs on the measuring pool and fills the chart in
// while it proceeds. A click on a folder, Enter on the focused piece or a row of
// the side list descends; the back button, the breadcrumbs, a click in the
// middle and Backspace go up. Folders the clean-up can empty are drawn in their
// category's colour and the legend says how much of what is shown can be freed.
// The shown folders are also a list (name and size) that assistive technology
// reads. Ui thread only.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clean_model.h"
#include "core/ring_layout.h"
#include "core/usage_marks.h"
#include "core/usage_tree.h"
#include "gui/ui_thread.h"

class UsageChart {
  public:
    // A folder of a clean-up item was clicked: `path` is the item's display path.
    using SelectItem = std::function<void(const std::string& path)>;

    UsageChart();
    ~UsageChart();
    UsageChart(const UsageChart&) = delete;
    UsageChart& operator=(const UsageChart&) = delete;

    // The folders the chart may show, the first at the start (home; "/" as well for the
    // administrator). Takes effect at the next reload().
    void set_roots(std::vector<std::string> roots);
    void on_select_item(SelectItem fn) { m_select = std::move(fn); }

    // Builds the view's widgets (again after a language change) and returns the outermost.
    GtkWidget* build();
    void forget_widgets();

    // Walks the current root anew, keeping the shown folder where it still is.
    void reload();
    // Stops the walk; what it read stays shown.
    void cancel();
    // The clean-up scan's groups, for the marks and the legend.
    void set_groups(const std::vector<CleanGroup>& groups);

    // For tests and the benchmark.
    bool walk_finished() const;
    std::uint64_t redraws() const { return m_redraws; }
    // Whether the picture shows the walk's final tree (a finished walk is drawn at the next poll).
    bool shows_finished_walk() const { return m_seen_finished; }
    std::string shown_path() const;
    const ring_layout::Layout& layout() const { return m_layout; }
    const usage_tree::Snapshot& snapshot() const { return m_snapshot; }
    // The hover text at a point of the drawing area ("" where there is no piece).
    std::string text_at(double x, double y) const;
    // The centre of the rings in the drawing area's coordinates.
    void centre(double& x, double& y) const;
    GtkWidget* area() const { return m_area; }
    GtkWidget* list() const { return m_list; }
    GtkWidget* back_button() const { return m_back; }
    GtkWidget* crumbs() const { return m_crumbs; }
    GtkWidget* legend() const { return m_legend; }
    int focused_piece() const { return m_focus; }
    // Takes a snapshot now instead of at the next tick.
    void refresh() { poll(true); }

  private:
    struct Drawn;
    void start_walk();
    bool poll(bool force);
    void relayout();
    void show_node(usage_tree::NodeId id);
    void up();
    void descend_piece(std::size_t piece);
    std::string piece_text(std::size_t piece) const;
    std::string piece_name(std::size_t piece) const;
    void fill_crumbs();
    void fill_roots();
    void fill_list();
    void fill_legend();
    void fill_legend_rows(const std::string& head);
    void fill_status();
    void draw(cairo_t* cr);
    bool key(GdkEventKey* e);
    void set_focus_piece(int piece);
    int piece_at(double x, double y) const;
    std::string item_path_of(std::uint32_t item) const;

    std::vector<std::string> m_roots;
    std::size_t m_root = 0;
    std::shared_ptr<usage_tree::Walk> m_walk;
    std::shared_ptr<std::atomic<bool>> m_walk_cancel;
    usage_tree::NodeId m_shown = usage_tree::kRoot;
    std::string m_shown_relative;  // kept over a reload
    usage_tree::Snapshot m_snapshot;
    ring_layout::Layout m_layout;
    usage_marks::Marks m_marks;
    std::vector<usage_marks::Cleanable> m_cleanables;
    std::vector<std::string> m_category_titles;  // translation keys, by category index
    std::uint64_t m_seen_changes = ~0ull;
    bool m_seen_finished = false;
    bool m_fast = false;  // polling at the first picture's rate
    std::uint64_t m_redraws = 0;
    int m_hover = -1;
    int m_focus = -1;
    usage_tree::NodeId m_focus_node = usage_tree::kNoNode;
    std::vector<std::string> m_list_texts;
    std::string m_crumbs_for;
    std::string m_legend_for;
    SelectItem m_select;
    ui::Source m_timer;

    GtkWidget* m_outer = nullptr;
    GtkWidget* m_area = nullptr;
    GtkWidget* m_bar = nullptr;
    GtkWidget* m_back = nullptr;
    GtkWidget* m_crumbs = nullptr;
    GtkWidget* m_roots_combo = nullptr;
    GtkWidget* m_list = nullptr;
    GtkWidget* m_legend = nullptr;
    GtkWidget* m_status = nullptr;
};
