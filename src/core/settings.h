// The user's choices, kept in "settings.json" in the configuration directory.
#pragma once

#include <string>

// The initial values apply until load() finds a file; they needn't match its fallbacks for missing
// keys, as with the theme.
struct Settings {
    std::string language = "auto";
    std::string theme = "auto";
    std::string projects_root;
    std::string file_manager_command;
    bool show_permission_notice = true;
    bool delete_notice_seen = false;
    int cron_last_frequency = 1;  // cron::Frequency::Daily
};

namespace settings_util {
bool valid_file_manager_command(const std::string& cmd);
}

class SettingsStore {
  public:
    static SettingsStore& instance();
    const Settings& get() const { return m_settings; }
    // Changes made through this reference stay in memory until save() is called.
    Settings& mutable_get() { return m_settings; }
    std::string path() const;
    void load();
    bool save() const;

#ifdef ORCHARD_TEST_HOOKS
    // Resets memory only; the file is left as it is.
    void reset_for_testing() {
        m_settings = Settings{};
    }
#endif

  private:
    SettingsStore() = default;
    Settings m_settings;
};
