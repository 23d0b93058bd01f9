// The window's list of pages. The clean-up and packages pages are still part of App; a small
// adapter each gives them the page interface until they have classes of their own.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/environment.h"
#include "gui/app.h"
#include "gui/columns.h"
#include "gui/pages/autostart_page.h"
#include "gui/pages/cron_page.h"
#include "gui/pages/updates_page.h"
#include "gui/widgets.h"

namespace {

void fit(GtkWidget* view) {
    if (view) columns::fit_to_content(GTK_TREE_VIEW(view), widgets::kFitWidth);
}

std::string entry_text(GtkWidget* entry) {
    return entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
}

class CleanPage final : public pages::Page {
  public:
    explicit CleanPage(App& app) : m_app(app) {}
    const char* name() const override { return "clean"; }
    const char* title_key() const override { return "page.clean"; }
    GtkWidget* build() override { return m_app.build_clean_page(); }
    void forget_widgets() override {
        m_app.m_clean_view = m_app.m_clean_footer = m_app.m_clean_button = m_app.m_clean_progress = nullptr;
        m_app.m_clean_notice = m_app.m_clean_notice_label = nullptr;
        m_app.m_clean_check_col = m_app.m_clean_entry_col = nullptr;
        m_app.m_clean_store = nullptr;
    }
    void start() override { m_app.start_scan(); }
    void reload() override { m_app.start_scan(); }
    void fit_columns() override { fit(m_app.m_clean_view); }
    void keep_place() override {
        // A fill under way completes in the old tree, so its rows can be found again.
        m_app.finish_clean_fill();
        m_selected = pages::selected_keys(m_app.m_clean_view, key());
        m_open.clear();
        if (!m_app.m_clean_view) return;
        gtk_tree_view_map_expanded_rows(
            GTK_TREE_VIEW(m_app.m_clean_view),
            +[](GtkTreeView* view, GtkTreePath* path, gpointer data) {
                auto* self = static_cast<CleanPage*>(data);
                GtkTreeModel* model = gtk_tree_view_get_model(view);
                GtkTreeIter iter;
                if (gtk_tree_model_get_iter(model, &iter, path))
                    self->m_open.push_back(self->m_app.clean_row_key(model, &iter));
            },
            this);
    }
    void rebuilt() override {
        m_app.refill_clean_view();
        m_app.update_clean_footer();
        if (m_app.m_clean_view) {
            GtkTreeView* view = GTK_TREE_VIEW(m_app.m_clean_view);
            GtkTreeModel* model = gtk_tree_view_get_model(view);
            GtkTreeIter iter;
            for (bool ok = gtk_tree_model_get_iter_first(model, &iter); ok;
                 ok = gtk_tree_model_iter_next(model, &iter)) {
                const std::string row = m_app.clean_row_key(model, &iter);
                if (std::find(m_open.begin(), m_open.end(), row) == m_open.end()) continue;
                GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
                gtk_tree_view_expand_row(view, path, FALSE);
                gtk_tree_path_free(path);
            }
        }
        pages::select_keys(m_app.m_clean_view, m_selected, key());
        m_selected.clear();
        m_open.clear();
    }
    void cancel() override { m_app.cancel_scan(); }
    bool busy() const override { return m_app.scan_running(); }

  private:
    pages::RowKey key() {
        return [this](GtkTreeModel* model, GtkTreeIter* iter) { return m_app.clean_row_key(model, iter); };
    }
    App& m_app;
    std::vector<std::string> m_selected, m_open;
};

class PackagesPage final : public pages::Page {
  public:
    explicit PackagesPage(App& app) : m_app(app) {}
    const char* name() const override { return "packages"; }
    const char* title_key() const override { return "page.packages"; }
    GtkWidget* build() override { return m_app.build_packages_page(); }
    void forget_widgets() override {
        m_app.m_pkg_view = m_app.m_pkg_search = m_app.m_pkg_footer = m_app.m_pkg_button = nullptr;
        m_app.m_pkg_only_manual = m_app.m_pkg_show = m_app.m_pkg_area = nullptr;
        m_app.m_pkg_store = nullptr;
        m_app.m_pkg_filter = m_app.m_pkg_sorted = nullptr;
        m_app.m_pkg_name_col = nullptr;
    }
    void start() override { m_app.start_package_scan(); }
    void reload() override { m_app.start_package_scan(); }
    void fit_columns() override { fit(m_app.m_pkg_view); }
    void keep_place() override {
        m_search = entry_text(m_app.m_pkg_search);
        m_show = m_app.m_pkg_show ? gtk_combo_box_get_active(GTK_COMBO_BOX(m_app.m_pkg_show)) : -1;
        m_only_manual = !m_app.m_pkg_only_manual ||
                        gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(m_app.m_pkg_only_manual));
        m_selected = pages::selected_keys(m_app.m_pkg_view, key());
    }
    void rebuilt() override {
        // The filters first, so the refill shows the rows they let through.
        if (m_app.m_pkg_show && m_show >= 0)
            gtk_combo_box_set_active(GTK_COMBO_BOX(m_app.m_pkg_show), m_show);
        if (m_app.m_pkg_only_manual)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_app.m_pkg_only_manual), m_only_manual);
        if (m_app.m_pkg_search) gtk_entry_set_text(GTK_ENTRY(m_app.m_pkg_search), m_search.c_str());
        m_app.refill_package_view();
        m_app.update_package_footer();
        pages::select_keys(m_app.m_pkg_view, m_selected, key());
        m_selected.clear();
    }
    // A stopped scan's list may be partial: it never stands for the newest.
    void cancel() override { m_app.m_pkg_jobs.drop(); }
    bool busy() const override { return m_app.m_pkg_jobs.running() > 0; }

  private:
    pages::RowKey key() {
        return [this](GtkTreeModel* model, GtkTreeIter* iter) { return m_app.package_row_key(model, iter); };
    }
    App& m_app;
    std::string m_search;
    int m_show = -1;
    bool m_only_manual = true;
    std::vector<std::string> m_selected;
};

}  // namespace

void App::make_pages() {
    m_pages.push_back(std::make_unique<CleanPage>(*this));
    m_pages.push_back(std::make_unique<PackagesPage>(*this));
    m_pages.push_back(std::make_unique<pages::CronPage>(*this));
    m_pages.push_back(std::make_unique<pages::AutostartPage>(*this));
    m_pages.push_back(std::make_unique<pages::UpdatesPage>(*this, m_packages));
}

pages::Page* App::page_named(const std::string& name) const {
    for (const auto& p : m_pages)
        if (name == p->name()) return p.get();
    return nullptr;
}
