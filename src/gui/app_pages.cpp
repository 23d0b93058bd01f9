// The window's list of pages. The packages page is still part of App; a small adapter gives it
// the page interface until it has a class of its own.
#include <memory>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/paths.h"
#include "gui/app.h"
#include "gui/columns.h"
#include "gui/header.h"
#include "gui/pages/autostart_page.h"
#include "gui/pages/clean_page.h"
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
    // The header shows what the clean-up scan found.
    m_pages.push_back(std::make_unique<pages::CleanPage>(*this, [this](const pages::CleanPage::Figures& f) {
        m_stats.cleanable = f.cleanable;
        m_stats.scan_done = true;
        m_stats.categories = f.categories;
        header_read_disk(real_home(), m_stats);
        header_refresh(m_header);
    }));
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
