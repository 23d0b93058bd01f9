// Reads this machine's real dpkg database and compares it with dpkg-query and apt-mark.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>

#include "core/packages/packages_internal.h"
#include "core/paths.h"
#include "system_bus.h"
#include "test_support.h"

namespace {

using testing_support::have_program;
using testing_support::run;

// What dpkg-query reports for one package. A kib of -1 means that no Installed-Size was printed,
// and the size check below then expects -1 instead of multiplying.
struct Expected {
    std::string version, arch;
    long long kib = -1;
    bool essential = false;
};

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, sep)) parts.push_back(part);
    // getline yields nothing after a trailing separator, so the empty last field is added by hand:
    // "a;b;" split at the semicolon gives three parts, while an empty string gives none.
    if (!s.empty() && s.back() == sep) parts.push_back("");
    return parts;
}

TEST(DpkgRealDatabase, AgreesWithDpkgQueryAndAptMark) {
    sysbus::hold_machine_lock();  // no fixtures of another run come or go meanwhile
    struct stat st {};
    if (stat("/var/lib/dpkg/status", &st) != 0 || !have_program("dpkg-query"))
        GTEST_SKIP() << "no dpkg database on this machine";
    paths_testing::set_system_root("");
    auto q = run({"dpkg-query", "-W", "-f",
                  "${Package}\t${Version}\t${Architecture}\t${Installed-Size}\t${Essential}\t${Priority}\t${"
                  "Status}\n"});
    ASSERT_EQ(q.exit_status, 0) << q.err;
    std::map<std::string, Expected> want;
    for (const auto& line : split(q.out, '\n')) {
        auto f = split(line, '\t');
        // The empty piece after the final newline has no fields and drops out before f[6] is read;
        // rfind with position 0 serves as a prefix test.
        if (f.size() < 7 || f[6].rfind("install ok installed", 0) != 0) continue;
        Expected e{f[1], f[2], f[3].empty() ? -1 : std::stoll(f[3]), f[4] == "yes" || f[5] == "required"};
        // One name can be installed for two architectures at once, so the key carries both; a
        // plain name would let the second entry overwrite the first.
        want[f[0] + ":" + f[2]] = e;
    }
    std::set<std::string> autos;
    if (have_program("apt-mark")) {
        auto a = run({"apt-mark", "showauto"});
        for (const auto& line : split(a.out, '\n'))
            if (!line.empty()) autos.insert(line.substr(0, line.find(':')));
    }
    auto list = pkg_dpkg::list(nullptr);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.size(), want.size());
    for (const auto& p : list) {
        SCOPED_TRACE(p.name);
        std::string arch = p.id.substr(0, p.id.rfind(';'));
        // The state was cut off one line earlier, which leaves the architecture last:
        // "bash;5.2;amd64;installed" becomes "bash;5.2;amd64" and then "amd64".
        arch = arch.substr(arch.rfind(';') + 1);
        auto it = want.find(p.name + ":" + arch);
        ASSERT_NE(it, want.end());
        EXPECT_EQ(p.version, it->second.version);
        EXPECT_EQ(p.id, p.name + ";" + it->second.version + ";" + it->second.arch + ";installed");
        EXPECT_EQ(p.size, it->second.kib < 0 ? -1 : it->second.kib * 1024);
        EXPECT_EQ(p.essential, it->second.essential);
        EXPECT_TRUE(p.user_installed_known);
        EXPECT_EQ(p.user_installed, autos.count(p.name) == 0);
    }
}

}  // namespace
