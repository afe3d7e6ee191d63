/*
 * Checks the plug-in loader against fixture libraries copied into a fresh directory for each test.
 * oxlo_load_plugins scans that directory; the tests expect it to return the number accepted when
 * nothing is refused, and minus the number refused otherwise (four refused gives -4 even with one
 * accepted). Accepted libraries stay mapped but are not initialised until oxlo_plugins_init runs.
 * oxlo_plugins_close unloads them and resets plugin_count. Whether a library is still mapped is
 * probed with dlopen and RTLD_NOLOAD, and each fixture's init counter is read through its exported
 * symbol.
 */
#include "oxlo_private.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

/* A bare module is enough for the loader: it only uses the plug-in table. */
struct bare_module {
    // Value-initialised, so plugin_count starts at zero; the destructor body runs before the
    // unique_ptr member is destroyed, so plug-ins are closed while the module still exists.
    std::unique_ptr<oxlo_module> m{new oxlo_module{}};
    ~bare_module() { oxlo_plugins_close(m.get()); }
};

class plugins : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // The pid and test name keep tests and parallel processes apart; remove_all clears
        // whatever an earlier interrupted run left behind.
        dir = fs::temp_directory_path() / ("oxlo_plugins_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        /* Whatever the umask: only the owner may write, or nothing loads. */
        fs::permissions(dir, fs::perms(0755));
    }
    void TearDown() override { fs::remove_all(dir); }
    // copy_file with default options throws if the target exists, so each name is added once per
    // test; the default mode lets only the owner write, which the loader requires.
    void add(const char *fixture, const std::string &as, fs::perms mode = fs::perms(0755))
    {
        fs::copy_file(fs::path(OXLO_PLUGIN_FIXTURE_DIR) / (std::string(fixture) + ".so"), dir / as);
        fs::permissions(dir / as, mode);
    }
    std::string path(const std::string &name) const { return (dir / name).string(); }
};

// RTLD_NOLOAD returns a handle only if the library is already mapped, and that handle adds a
// reference, so the dlclose here undoes it without unloading.
bool still_loaded(const std::string &path)
{
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return false;
    dlclose(h);
    return true;
}

// Returns -1 when the library is not mapped; the fixture must export fixture_init_calls, since the
// dlsym result is dereferenced.
int init_calls(const std::string &path)
{
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return -1;
    int calls = *static_cast<int *>(dlsym(h, "fixture_init_calls"));
    dlclose(h);
    return calls;
}

} // namespace

TEST_F(plugins, good_ones_load_and_init_in_order_others_are_ignored)
{
    add("good_one", "a.so");
    add("good_two", "b.so");
    // Hidden files, names not ending in .so and the README are skipped without counting as
    // refusals, so only a.so and b.so make up the 2.
    add("good_one", ".hidden.so");
    add("good_one", "c.so.disabled");
    std::ofstream(dir / "README") << "not a plug-in\n";
    bare_module b;
    testing::internal::CaptureStdout();
    EXPECT_EQ(oxlo_load_plugins(b.m.get(), dir.c_str()), 2);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(b.m->plugin_count, 2u);
    // Loading alone never runs init; the counter moves only after oxlo_plugins_init.
    EXPECT_EQ(init_calls(path("a.so")), 0);
    EXPECT_EQ(oxlo_plugins_init(b.m.get()), 0);
    EXPECT_EQ(init_calls(path("a.so")), 1);
    EXPECT_EQ(init_calls(path("b.so")), 1);
    oxlo_plugins_close(b.m.get());
    EXPECT_EQ(b.m->plugin_count, 0u);
    EXPECT_FALSE(still_loaded(path("a.so")));
}

TEST_F(plugins, each_flaw_is_rejected_counted_and_the_library_closed)
{
    add("good_one", "good.so");
    add("bad_magic", "bad_magic.so");
    add("no_entry", "no_entry.so");
    add("null_init", "null_init.so");
    std::ofstream(dir / "garbage.so") << "not an ELF file\n";
    bare_module b;
    testing::internal::CaptureStdout();
    // garbage, bad_magic, no_entry and null_init are the four refusals, while good.so is still
    // accepted.
    EXPECT_EQ(oxlo_load_plugins(b.m.get(), dir.c_str()), -4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(b.m->plugin_count, 1u);
    EXPECT_NE(out.find("bad magic"), std::string::npos);
    EXPECT_NE(out.find("no PluginEntryFctn"), std::string::npos);
    EXPECT_NE(out.find("no init function"), std::string::npos);
    for (const char *name : {"bad_magic.so", "no_entry.so", "null_init.so"})
        EXPECT_FALSE(still_loaded(path(name))) << name;
    /* The accepted one is still usable: a NULL init never reaches the call. */
    EXPECT_EQ(oxlo_plugins_init(b.m.get()), 0);
    EXPECT_EQ(init_calls(path("good.so")), 1);
}

/* Only files that no other user can have written are run: the file and its
 * directory owned by root or this process's user, neither group- nor
 * world-writable; the others are refused, each named with why. */
TEST_F(plugins, a_plugin_others_could_write_is_refused_and_named_with_why)
{
    fs::create_directories(dir / "open");
    fs::permissions(dir / "open", fs::perms(0777));
    fs::copy_file(fs::path(OXLO_PLUGIN_FIXTURE_DIR) / "good_one.so", dir / "open" / "real.so");
    fs::permissions(dir / "open" / "real.so", fs::perms(0755));
    // The link lies in the private directory but leads into the 0777 one, so it is refused for its
    // target's directory.
    fs::create_symlink(dir / "open" / "real.so", dir / "linked.so");
    add("good_one", "private.so");
    add("good_two", "group_writable.so", fs::perms(0775));
    add("good_two", "world_writable.so", fs::perms(0757));
    const bool root = geteuid() == 0;
    if (root) {
        add("good_two", "someone_elses.so");
        // Only root can chown, so this case exists only then, which shifts every expected total by
        // one.
        ASSERT_EQ(chown(path("someone_elses.so").c_str(), 65534, 65534), 0);
    }
    bare_module b;
    testing::internal::CaptureStdout();
    // As non-root, group_writable, world_writable and linked are refused (-3); root adds
    // someone_elses (-4).
    EXPECT_EQ(oxlo_load_plugins(b.m.get(), dir.c_str()), root ? -4 : -3);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(b.m->plugin_count, 1u);
    EXPECT_TRUE(still_loaded(path("private.so")));
    const struct {
        std::string name, why;
    } refused[] = {
        {"group_writable.so", "the file is writable by group or others"},
        {"world_writable.so", "the file is writable by group or others"},
        /* A link is judged by the file it leads to and that file's directory. */
        {"linked.so", "its directory " + (dir / "open").string() + " is writable by group or others"},
        {"someone_elses.so", "the file is owned by user 65534, neither root nor this process's user"},
    };
    for (const auto &r : refused) {
        if (!root && r.name == "someone_elses.so")
            continue;
        EXPECT_NE(out.find("[OXLO] Plugin " + path(r.name) + " rejected: " + r.why), std::string::npos)
            << r.name << "\n" << out;
        EXPECT_FALSE(still_loaded(path(r.name))) << r.name;
    }
    EXPECT_EQ(init_calls(path("private.so")), 0);

    /* A directory others may write refuses everything in it. */
    oxlo_plugins_close(b.m.get());
    // With the top directory 0777, private.so and the three earlier refusals are all refused
    // (four); root adds someone_elses (five).
    fs::permissions(dir, fs::perms(0777));
    testing::internal::CaptureStdout();
    EXPECT_EQ(oxlo_load_plugins(b.m.get(), dir.c_str()), root ? -5 : -4);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(b.m->plugin_count, 0u);
    EXPECT_NE(out.find("[OXLO] Plugin " + path("private.so") + " rejected: its directory " + dir.string() +
                       " is writable by group or others"),
              std::string::npos)
        << out;
}

TEST_F(plugins, at_most_31_are_accepted)
{
    // Forty valid copies: 31 are accepted and the other 9 are refused as too many, which gives -9.
    for (int i = 0; i < 40; i++)
        add("good_one", "p" + std::to_string(100 + i) + ".so");
    bare_module b;
    testing::internal::CaptureStdout();
    EXPECT_EQ(oxlo_load_plugins(b.m.get(), dir.c_str()), -9);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(b.m->plugin_count, 31u);
    EXPECT_NE(out.find("too many plugins"), std::string::npos);
}

TEST_F(plugins, bad_arguments)
{
    bare_module b;
    EXPECT_EQ(oxlo_load_plugins(nullptr, dir.c_str()), -1);
    EXPECT_EQ(oxlo_load_plugins(b.m.get(), nullptr), -1);
    // A missing directory is treated as a bad argument, not as a refusal count; an existing empty
    // directory gives 0.
    EXPECT_EQ(oxlo_load_plugins(b.m.get(), (dir / "missing").c_str()), -1);
    EXPECT_EQ(oxlo_load_plugins(b.m.get(), dir.c_str()), 0);
}
