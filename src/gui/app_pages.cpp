// The window's list of pages.
#include <memory>
#include <string>
#include <vector>

#include "core/paths.h"
#include "gui/app.h"
#include "gui/header.h"
#include "gui/pages/autostart_page.h"
#include "gui/pages/clean_page.h"
#include "gui/pages/cron_page.h"
#include "gui/pages/packages_page.h"
#include "gui/pages/updates_page.h"

void App::make_pages() {
    // The header shows what the clean-up scan found.
    m_pages.push_back(std::make_unique<pages::CleanPage>(*this, [this](const pages::CleanPage::Figures& f) {
        m_stats.cleanable = f.cleanable;
        m_stats.scan_done = true;
        m_stats.categories = f.categories;
        // Reads the disk figures again for each report, before the refresh, so the header shows
        // them together with the new scan.
        header_read_disk(real_home(), m_stats);
        header_refresh(m_header);
    }));
    // And what the package list holds; the updates page reads the list itself.
    auto packages =
        std::make_unique<pages::PackagesPage>(*this, [this](const pages::PackagesPage::Figures& f) {
            m_stats.packages_done = true;
            m_stats.packages = f.packages;
            m_stats.packages_readable = f.readable;
            // A negative count leaves the earlier figure standing: 12 followed by -1 still shows
            // 12.
            if (f.unused >= 0) m_stats.unused = f.unused;
            header_refresh(m_header);
        });
    // Taken before the move, which leaves `packages` null. The reference stays good when m_pages
    // grows, because the vector moves the pointers and not the page objects.
    const std::vector<PackageInfo>& package_list = packages->packages();
    m_pages.push_back(std::move(packages));
    m_pages.push_back(std::make_unique<pages::CronPage>(*this));
    m_pages.push_back(std::make_unique<pages::AutostartPage>(*this));
    m_pages.push_back(std::make_unique<pages::UpdatesPage>(*this, package_list));
}

pages::Page* App::page_named(const std::string& name) const {
    // The first match wins, so page names have to be distinct.
    for (const auto& p : m_pages)
        if (name == p->name()) return p.get();
    return nullptr;
}
