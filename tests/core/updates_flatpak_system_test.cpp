// Flatpak updates with the real flatpak tool: a second build of the test
// application in a local repository is found and installed for a temporary user.
#include "core/environment.h"
#include "core/packages/updates.h"
#include "flatpak_repo.h"

namespace {

// Gives each test a local repository with a runtime and the first build of an application, both
// installed for the temporary user. A test then builds again and looks for the difference through
// updates::check and updates::install.
class FlatpakUpdates : public flatpaktest::LocalRepo {
  protected:
    void SetUp() override {
        if (!testing_support::have_program("flatpak")) GTEST_SKIP() << "flatpak is not installed";
        env_testing::set_packagekit_answer(false);  // the system part is not under test here
        env_testing::reset_cache();
        ASSERT_TRUE(export_runtime("org.test.Platform"));
        ASSERT_TRUE(add_remote());
        ASSERT_TRUE(flatpak({"install", "--user", "-y", "--noninteractive", "local", "org.test.Platform"}));
        ASSERT_TRUE(build_app("first"));
        // The first build has to be installed before a test exports the second, otherwise there
        // would be nothing older to update.
        ASSERT_TRUE(flatpak({"install", "--user", "-y", "--noninteractive", "local", "org.test.App"}));
    }
    void TearDown() override {
        env_testing::set_packagekit_answer(std::nullopt);
        env_testing::reset_cache();
    }
    // Reads through flatpak's "active" link, so the text comes from the build that is deployed
    // now. A file that cannot be read gives an empty string.
    std::string installed_script() {
        return testing_support::read_file(home.home() + "/.local/share/flatpak/app/org.test.App/" +
                                          flatpaktest::arch() + "/stable/active/files/bin/hello")
            .value_or("");
    }
    // The check may also list updates from other sources on the machine, so only Flatpak entries
    // are compared.
    static std::vector<updates::Update> flatpaks(const updates::Result& r) {
        std::vector<updates::Update> out;
        for (const auto& u : r.items)
            if (u.source == PkgSource::Flatpak) out.push_back(u);
        return out;
    }
};

TEST_F(FlatpakUpdates, NewBuildIsListedAndInstalled) {
    updates::Result none = updates::check(nullptr);
    EXPECT_TRUE(none.any_source_answered);
    // The message with [0] is evaluated only when the expectation fails, that is when the list has
    // an element.
    EXPECT_TRUE(flatpaks(none).empty()) << flatpaks(none)[0].id;

    ASSERT_TRUE(build_app("second"));
    updates::Result r = updates::check(nullptr);
    EXPECT_EQ(r.error, "");
    auto found = flatpaks(r);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "org.test.App");
    // Matched as a part of the id because a ref may carry a leading "app/".
    EXPECT_NE(found[0].id.find("org.test.App/" + flatpaktest::arch() + "/stable"), std::string::npos)
        << found[0].id;
    EXPECT_EQ(found[0].severity, updates::Severity::Normal);

    std::string error;
    EXPECT_TRUE(updates::install(found, error, nullptr)) << error;
    EXPECT_NE(installed_script().find("echo second"), std::string::npos) << installed_script();
    EXPECT_TRUE(flatpaks(updates::check(nullptr)).empty());
}

}  // namespace
