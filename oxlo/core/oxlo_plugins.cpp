/* Plug-in loader: shared objects in a directory extend a module with their
 * own dissectors. Each exports "PluginEntryFctn", which hands back a
 * descriptor starting with the engine's magic; its init function runs when
 * the module is finalized.
 *
 * A plug-in runs as code of the process, which is often root: a file is
 * loaded only when it and the directory that holds it are owned by root or
 * by the process's user and neither is writable by group or others, so
 * that no other user can put code there or change it. */
#include "oxlo_private.h"
#include "oxlo_log.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <dirent.h>
#include <dlfcn.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(offsetof(oxlo_plugin_descriptor, init) == 40, "plug-in init must sit at byte 40");

namespace {

bool is_candidate(const char *name)
{
    size_t n = strlen(name);
    return name[0] != '.' && n >= 3 && strcmp(name + n - 3, ".so") == 0;
}

/* Why a file or directory, as stat gave it, must not be trusted with code;
 * NULL when it may. */
const char *untrusted(const struct stat &st, char *why, size_t size, const char *what)
{
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        snprintf(why, size, "%s is owned by user %u, neither root nor this process's user", what,
                 (unsigned)st.st_uid);
        return why;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        snprintf(why, size, "%s is writable by group or others", what);
        return why;
    }
    return nullptr;
}

/* Resolves a candidate's links into real (PATH_MAX bytes) and checks the
 * file it names and that file's directory; NULL when both may be trusted. */
const char *unsafe_candidate(const char *path, char *real, char *why, size_t size)
{
    struct stat st;
    if (!realpath(path, real) || stat(real, &st) != 0) {
        snprintf(why, size, "%s", strerror(errno));
        return why;
    }
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (untrusted(st, why, size, "the file"))
        return why;
    char dir[PATH_MAX];
    snprintf(dir, sizeof(dir), "%s", real);
    const char *parent = dirname(dir);
    if (stat(parent, &st) != 0) {
        snprintf(why, size, "its directory %s: %s", parent, strerror(errno));
        return why;
    }
    char what[PATH_MAX + 32];
    snprintf(what, sizeof(what), "its directory %s", parent);
    return untrusted(st, why, size, what);
}

/* Checks and opens one candidate; on success stores it in the module. A
 * rejected library is closed again so that its code does not stay mapped. */
bool load_one(oxlo_module *m, const char *path, const char *unsafe_dir)
{
    if (m->plugin_count >= OXLO_MAX_PLUGINS) {
        oxlo_log(m, OXLO_LOG_WARNING, "[OXLO] Plugin %s rejected: too many plugins (max %d)\n", path, OXLO_MAX_PLUGINS);
        return false;
    }
    if (unsafe_dir) {
        oxlo_log(m, OXLO_LOG_WARNING, "[OXLO] Plugin %s rejected: %s\n", path, unsafe_dir);
        return false;
    }
    char real[PATH_MAX], reason[PATH_MAX + 128];
    if (const char *unsafe = unsafe_candidate(path, real, reason, sizeof(reason))) {
        oxlo_log(m, OXLO_LOG_WARNING, "[OXLO] Plugin %s rejected: %s\n", path, unsafe);
        return false;
    }
    /* The file checked, not whatever the name may lead to by now. */
    void *handle = dlopen(real, RTLD_NOW);
    if (!handle) {
        oxlo_log(m, OXLO_LOG_WARNING, "[OXLO] Plugin %s rejected: %s\n", path, dlerror());
        return false;
    }
    auto entry = reinterpret_cast<oxlo_plugin_entry_fn>(dlsym(handle, "PluginEntryFctn"));
    const oxlo_plugin_descriptor *d = entry ? entry() : nullptr;
    const char *why = !entry                          ? "no PluginEntryFctn"
                      : !d                            ? "no descriptor"
                      : d->magic != OXLO_PLUGIN_MAGIC ? "bad magic"
                      : !d->init                      ? "no init function"
                                                      : nullptr;
    if (why) {
        oxlo_log(m, OXLO_LOG_WARNING, "[OXLO] Plugin %s rejected: %s\n", path, why);
        dlclose(handle);
        return false;
    }
    m->plugins[m->plugin_count].handle = handle;
    m->plugins[m->plugin_count].descriptor = d;
    m->plugin_count++;
    return true;
}

} // namespace

extern "C" {

int oxlo_load_plugins(oxlo_module *m, const char *dir)
{
    if (!m || !dir)
        return -1;
    struct dirent **entries = nullptr;
    /* Sorted, so that the load order (and so the dissector order) does not
     * depend on the file system. */
    int n = scandir(dir, &entries, nullptr, alphasort);
    if (n < 0)
        return -1;
    /* The directory named, which holds the names (a link among them may
     * lead to a file elsewhere, whose directory is checked with it). */
    struct stat st;
    char dir_reason[PATH_MAX + 128], what[PATH_MAX + 32];
    snprintf(what, sizeof(what), "its directory %s", dir);
    const char *unsafe_dir = stat(dir, &st) != 0 ? strerror(errno)
                                                 : untrusted(st, dir_reason, sizeof(dir_reason), what);
    int accepted = 0, rejected = 0;
    for (int i = 0; i < n; i++) {
        const char *name = entries[i]->d_name;
        if (is_candidate(name)) {
            char path[1024];
            int len = snprintf(path, sizeof(path), "%s/%s", dir, name);
            if (len < 0 || (size_t)len >= sizeof(path)) {
                oxlo_log(m, OXLO_LOG_WARNING, "[OXLO] Plugin path too long: %s/%s\n", dir, name);
                rejected++;
            } else if (load_one(m, path, unsafe_dir)) {
                accepted++;
            } else {
                rejected++;
            }
        }
        free(entries[i]);
    }
    free(entries);
    return rejected ? -rejected : accepted;
}

int oxlo_plugins_init(oxlo_module *m)
{
    if (!m)
        return 0;
    for (uint32_t i = 0; i < m->plugin_count; i++) {
        auto d = static_cast<const oxlo_plugin_descriptor *>(m->plugins[i].descriptor);
        d->init(m);
    }
    return 0;
}

void oxlo_plugins_close(oxlo_module *m)
{
    if (!m)
        return;
    for (uint32_t i = 0; i < m->plugin_count; i++) {
        dlclose(m->plugins[i].handle);
        m->plugins[i] = oxlo_plugin_slot{};
    }
    m->plugin_count = 0;
}

} // extern "C"
