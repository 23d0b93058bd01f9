// Installs the built tree with `cmake --install` below a DESTDIR and checks what lands
// where: the program, the desktop entry, the AppStream file, the icons, the licence and
// the documentation, all below the chosen prefix, and valid for the desktop tools.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/build_info.h"
#include "core/gobj.h"
#include "test_paths.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::have_program;
using testing_support::read_file;
using testing_support::run;
using testing_support::TempDir;

// Drives both the list of expected files and the check of the pixel sizes, so a size added to the
// install rules has to be added here as well.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 96, 128};
// Relative to the prefix and without a leading slash, as expected_files() compares it and at()
// joins it.
constexpr const char* kDesktop = "share/applications/orchardsweeper.desktop";
constexpr const char* kMetainfo = "share/metainfo/org.example.orchardsweeper.metainfo.xml";

// Takes the folder of the built program as the build tree, which holds as long as the program is
// built at the top of that tree, where cmake --install finds its install script.
std::string build_dir() {
    return std::filesystem::path(test_paths::BINARY).parent_path().string();
}

// Size 48 gives "share/icons/hicolor/48x48/apps/orchardsweeper.png".
std::string icon_path(int size) {
    std::string dim = std::to_string(size) + "x" + std::to_string(size);
    return "share/icons/hicolor/" + dim + "/apps/orchardsweeper.png";
}

// The complete list, compared for equality: a newly installed file fails the test until it is
// named here.
std::set<std::string> expected_files() {
    std::set<std::string> files = {"bin/orchardsweeper",
                                   kDesktop,
                                   kMetainfo,
                                   "share/licenses/orchardsweeper/LICENSE",
                                   "share/doc/orchardsweeper/copyright",
                                   "share/doc/orchardsweeper/changelog.gz",
                                   "share/man/man1/orchardsweeper.1.gz",
                                   "share/bash-completion/completions/orchardsweeper"};
    for (int size : kIconSizes) files.insert(icon_path(size));
    return files;
}

// Every regular file below root, relative to it.
std::set<std::string> files_below(const std::string& root) {
    std::set<std::string> found;
    // Whatever is not a directory counts. The iterator throws when root does not exist, so callers
    // make sure of the folder first.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (!e.is_directory()) found.insert(std::filesystem::relative(e.path(), root).string());
    return found;
}

// Width and height from a PNG's IHDR chunk; {0, 0} when it is not a PNG.
std::pair<int, int> png_size(const std::string& path) {
    auto data = read_file(path);
    // 24 bytes cover the 8-byte signature, the chunk's length and type, the width at 16 and the
    // height at 20. The letters "PNG" stand at bytes 1 to 3 of the signature.
    if (!data || data->size() < 24 || data->compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        int v = 0;
        // PNG stores numbers with the highest byte first: 00 00 00 30 in hex gives 48. Without the
        // cast, a byte above 0x7F could be sign-extended and overwrite the bits gathered so far.
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>((*data)[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

// Installs anew for each test and prefix into a DESTDIR of its own, so no test sees files from
// another. The parameter is the absolute prefix.
class InstallRules : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (!have_program("cmake")) GTEST_SKIP() << "cmake is not on PATH";
        // The guard lives until the end of SetUp, so DESTDIR is set for the install run and not
        // for the validators that the tests start later.
        EnvGuard destdir("DESTDIR", m_dest.path());
        auto r = run({"cmake", "--install", build_dir(), "--prefix", GetParam()});
        // A fatal failure in SetUp keeps the test body from running on a partial install.
        ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
        // CMake puts DESTDIR in front of the prefix: /tmp/x and /usr give /tmp/x/usr.
        m_root = m_dest.path() + GetParam();
    }
    std::string at(const std::string& rel) const { return m_root + "/" + rel; }

    TempDir m_dest;
    std::string m_root;
};

TEST_P(InstallRules, PutsExactlyTheProgramsFilesBelowThePrefix) {
    ASSERT_TRUE(std::filesystem::is_directory(m_root)) << "nothing installed below " << GetParam();
    // Equality fails both for a file that is missing and for one too many.
    EXPECT_EQ(files_below(m_dest.path() + GetParam()), expected_files());
    // Nothing may land outside the prefix inside DESTDIR either.
    for (const auto& f : files_below(m_dest.path()))
        EXPECT_EQ(f.rfind(std::string(GetParam()).substr(1) + "/", 0), 0u) << f << " is outside the prefix";

    struct stat st {};
    ASSERT_EQ(stat(at("bin/orchardsweeper").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXOTH) << "the program is not executable for everyone";
    auto license = read_file(at("share/licenses/orchardsweeper/LICENSE"));
    ASSERT_TRUE(license);
    EXPECT_NE(license->find("GNU GENERAL PUBLIC LICENSE"), std::string::npos);
}

TEST_P(InstallRules, IconsHaveTheSizeOfTheirThemeFolder) {
    for (int size : kIconSizes) {
        SCOPED_TRACE(size);
        // An unreadable icon or one that is not a PNG yields {0, 0}, which matches none of the
        // sizes.
        EXPECT_EQ(png_size(at(icon_path(size))), std::make_pair(size, size));
    }
}

TEST_P(InstallRules, DesktopEntryStartsTheInstalledProgramWithItsIcon) {
    GKeyFilePtr kf(g_key_file_new());
    GErrorSlot error;
    ASSERT_TRUE(g_key_file_load_from_file(kf.get(), at(kDesktop).c_str(), G_KEY_FILE_NONE, error.out()))
        << error.message();
    // No error slot is passed here: a missing key gives a null string, and the assertion below
    // catches it.
    GChars exec(g_key_file_get_string(kf.get(), "Desktop Entry", "Exec", nullptr));
    GChars icon(g_key_file_get_string(kf.get(), "Desktop Entry", "Icon", nullptr));
    GChars wmclass(g_key_file_get_string(kf.get(), "Desktop Entry", "StartupWMClass", nullptr));
    ASSERT_TRUE(exec && icon && wmclass);
    // The whole Exec value is appended to "bin/", so it has to be the bare program name, without
    // arguments or field codes such as %U.
    EXPECT_TRUE(std::filesystem::exists(at(std::string("bin/") + exec.get()))) << exec.get();
    // The entry names the icon without folder or extension. Any size would do here, as the stem is
    // the same for all.
    EXPECT_EQ(std::filesystem::path(icon_path(48)).stem().string(), icon.get());
    // GTK names the window class after the program's file name.
    EXPECT_STREQ(wmclass.get(), "orchardsweeper");

    // The checks above do not need the tool, so they stand first and still count where it is
    // missing.
    if (!have_program("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is missing";
    auto r = run({"desktop-file-validate", at(kDesktop)});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    // Hints and warnings can come with exit status 0, so the output has to be empty as well.
    EXPECT_EQ(r.out + r.err, "") << "warnings or hints";
}

TEST_P(InstallRules, MetainfoIsValidAndNamesThisRelease) {
    auto xml = read_file(at(kMetainfo));
    ASSERT_TRUE(xml);
    // The closing quotation mark is part of the search, so version 1.2 does not match 1.20; the
    // tag is left open because further attributes may follow.
    EXPECT_NE(xml->find(std::string("<release version=\"") + build_info::VERSION + "\""), std::string::npos);
    EXPECT_NE(xml->find("<launchable type=\"desktop-id\">orchardsweeper.desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(xml->find("<screenshot type=\"default\">"), std::string::npos);
    // Applies to the whole file, so any other use of the character, such as a mail address, fails
    // too.
    EXPECT_EQ(xml->find('@'), std::string::npos) << "a placeholder was not filled in";

    if (!have_program("appstreamcli")) GTEST_SKIP() << "appstreamcli is missing";
    // --no-net keeps the result independent of whether the linked pages can be reached.
    auto r = run({"appstreamcli", "validate", "--no-net", "--pedantic", at(kMetainfo)});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    // The tree check finds the desktop entry and the icons the metainfo refers to.
    r = run({"appstreamcli", "validate-tree", "--no-net", m_root});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
}

// Test names may hold only letters and digits, so the paths get short names. Names must also be
// unique: a third prefix needs a name of its own in this lambda.
INSTANTIATE_TEST_SUITE_P(Prefixes, InstallRules, ::testing::Values("/usr", "/opt/orchardsweeper"),
                         [](const auto& info) { return info.index == 0 ? "Usr" : "Opt"; });

}  // namespace
