// Preloaded into the fault workload: makes the Nth call of one kind on a path below a root
// directory fail, so that the engine and the index library meet an I/O error exactly where
// a host's disk would give one. Settings come from the environment:
//
//   QFAULT_ROOT    directory whose files and entries are subject to faults (required)
//   QFAULT_KIND    write | fsync | open | openread | rename | mkdir | unlink
//   QFAULT_N       1-based number of the matching call that fails; 0 only counts
//   QFAULT_ERRNO   EIO (default) or ENOSPC
//   QFAULT_STICKY  1: the Nth call and every later one fail (a full or broken disk)
//   QFAULT_LOG     file (outside the root) that receives "fault <kind> <n> <path>" with a
//                  backtrace when the fault fires and "count <kind> <n>" at exit
//
// write covers write, pwrite, writev and pwritev; fsync covers fsync and fdatasync; open
// covers opens that create, truncate or may write; openread the read-only ones; rename
// covers rename, renameat, renameat2, link and linkat; unlink covers unlink, unlinkat and
// rmdir.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum Kind { K_WRITE, K_FSYNC, K_OPEN, K_OPENREAD, K_RENAME, K_MKDIR, K_UNLINK, K_NONE };
static const char* const kKindNames[] = {"write", "fsync", "open", "openread", "rename", "mkdir", "unlink"};

// The root as given and as resolved: the engine builds its paths from the former, the
// kernel reports open descriptors by the latter.
static char g_root[PATH_MAX];
static char g_realRoot[PATH_MAX];
static int g_kind = K_NONE;
static long g_target;
static int g_errno = EIO;
static int g_sticky;
static char g_log[PATH_MAX];
static long g_seen;
static int g_reported;
static __thread int t_busy;  // set while the shim itself does I/O

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static ssize_t (*real_write)(int, const void*, size_t);
static int (*real_open)(const char*, int, ...);

static void appendLog(const char* line, int trace) {
    if (!g_log[0] || !real_open) return;
    int fd = real_open(g_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (real_write(fd, line, strlen(line)) < 0) { /* the log is best effort */ }
    if (trace) {
        void* frames[48];
        backtrace_symbols_fd(frames, backtrace(frames, 48), fd);
    }
    close(fd);
}

__attribute__((constructor)) static void shimStart(void) {
    real_write = NEXT(write);
    real_open = NEXT(open);
    const char* root = getenv("QFAULT_ROOT");
    const char* kind = getenv("QFAULT_KIND");
    if (!root || !*root || !kind) return;
    snprintf(g_root, sizeof g_root, "%s", root);
    if (!realpath(root, g_realRoot)) snprintf(g_realRoot, sizeof g_realRoot, "%s", root);
    for (int i = 0; i < K_NONE; ++i)
        if (strcmp(kind, kKindNames[i]) == 0) g_kind = i;
    const char* n = getenv("QFAULT_N");
    g_target = n ? atol(n) : 0;
    const char* e = getenv("QFAULT_ERRNO");
    g_errno = e && strcmp(e, "ENOSPC") == 0 ? ENOSPC : EIO;
    const char* sticky = getenv("QFAULT_STICKY");
    g_sticky = sticky && atoi(sticky) != 0;
    const char* log = getenv("QFAULT_LOG");
    if (log) snprintf(g_log, sizeof g_log, "%s", log);
    // The first backtrace loads the unwinder; done here so that it never runs into a fault.
    void* frame[1];
    backtrace(frame, 1);
}

__attribute__((destructor)) static void shimStop(void) {
    if (g_kind == K_NONE) return;
    char line[96];
    snprintf(line, sizeof line, "count %s %ld\n", kKindNames[g_kind], __atomic_load_n(&g_seen, __ATOMIC_SEQ_CST));
    appendLog(line, 0);
}

static int below(const char* root, const char* path) {
    size_t len = strlen(root);
    return len > 0 && strncmp(path, root, len) == 0 && (path[len] == '/' || path[len] == '\0');
}

static int belowRoot(const char* path) { return below(g_root, path) || below(g_realRoot, path); }

// Writes the absolute form of path (relative to dirfd) into out; 0 when it cannot be told.
static int absolutePath(int dirfd, const char* path, char* out, size_t size) {
    if (!path) return 0;
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return 1;
    }
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) return 0;
    } else {
        char link[48];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        ssize_t len = readlink(link, base, sizeof base - 1);
        if (len < 0) return 0;
        base[len] = '\0';
    }
    snprintf(out, size, "%s/%s", base, path);
    return 1;
}

// Counts one call of kind on path and tells whether it fails (errno is set then).
static int countCall(int kind, const char* path) {
    long n = __atomic_add_fetch(&g_seen, 1, __ATOMIC_SEQ_CST);
    int fail = g_target > 0 && (n == g_target || (g_sticky && n > g_target));
    if (!fail) return 0;
    if (!__atomic_exchange_n(&g_reported, 1, __ATOMIC_SEQ_CST)) {
        char line[PATH_MAX + 128];
        snprintf(line, sizeof line, "fault %s %ld %s errno=%s tid=%ld\n", kKindNames[kind], n, path,
                 g_errno == ENOSPC ? "ENOSPC" : "EIO", (long)syscall(SYS_gettid));
        t_busy = 1;
        appendLog(line, 1);
        t_busy = 0;
    }
    errno = g_errno;
    return 1;
}

static int onPath(int kind, int dirfd, const char* path) {
    if (t_busy || kind != g_kind) return 0;
    char full[PATH_MAX * 2];
    if (!absolutePath(dirfd, path, full, sizeof full) || !belowRoot(full)) return 0;
    return countCall(kind, full);
}

static int onFd(int kind, int fd) {
    if (t_busy || kind != g_kind) return 0;
    char link[48], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, target, sizeof target - 1);
    if (len < 0) return 0;
    target[len] = '\0';
    if (!belowRoot(target)) return 0;
    return countCall(kind, target);
}

static int openKind(int flags) {
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) ? K_OPEN : K_OPENREAD;
}

static int fopenKind(const char* mode) { return strpbrk(mode, "wa+") ? K_OPEN : K_OPENREAD; }

// The mode argument exists only when the flags create a file.
#define OPEN_MODE(flags, last, mode)                 \
    mode_t mode = 0;                                 \
    if ((flags) & (O_CREAT | __O_TMPFILE)) {         \
        va_list args;                                \
        va_start(args, last);                        \
        mode = (mode_t)va_arg(args, int);            \
        va_end(args);                                \
    }

ssize_t write(int fd, const void* buf, size_t count) {
    if (!real_write) real_write = NEXT(write);
    if (onFd(K_WRITE, fd)) return -1;
    return real_write(fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    static __typeof__(&pwrite) next;
    if (!next) next = NEXT(pwrite);
    if (onFd(K_WRITE, fd)) return -1;
    return next(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
    static __typeof__(&pwrite64) next;
    if (!next) next = NEXT(pwrite64);
    if (onFd(K_WRITE, fd)) return -1;
    return next(fd, buf, count, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    static __typeof__(&writev) next;
    if (!next) next = NEXT(writev);
    if (onFd(K_WRITE, fd)) return -1;
    return next(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    static __typeof__(&pwritev) next;
    if (!next) next = NEXT(pwritev);
    if (onFd(K_WRITE, fd)) return -1;
    return next(fd, iov, count, offset);
}

int fsync(int fd) {
    static __typeof__(&fsync) next;
    if (!next) next = NEXT(fsync);
    if (onFd(K_FSYNC, fd)) return -1;
    return next(fd);
}

int fdatasync(int fd) {
    static __typeof__(&fdatasync) next;
    if (!next) next = NEXT(fdatasync);
    if (onFd(K_FSYNC, fd)) return -1;
    return next(fd);
}

int open(const char* path, int flags, ...) {
    if (!real_open) real_open = NEXT(open);
    OPEN_MODE(flags, flags, mode);
    if (onPath(openKind(flags), AT_FDCWD, path)) return -1;
    return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static int (*next)(const char*, int, ...);
    if (!next) next = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open64");
    OPEN_MODE(flags, flags, mode);
    if (onPath(openKind(flags), AT_FDCWD, path)) return -1;
    return next(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    static int (*next)(int, const char*, int, ...);
    if (!next) next = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    OPEN_MODE(flags, flags, mode);
    if (onPath(openKind(flags), dirfd, path)) return -1;
    return next(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    static int (*next)(int, const char*, int, ...);
    if (!next) next = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat64");
    OPEN_MODE(flags, flags, mode);
    if (onPath(openKind(flags), dirfd, path)) return -1;
    return next(dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
    static int (*next)(const char*, int);
    if (!next) next = (int (*)(const char*, int))dlsym(RTLD_NEXT, "__open_2");
    if (onPath(openKind(flags), AT_FDCWD, path)) return -1;
    return next(path, flags);
}

int __open64_2(const char* path, int flags) {
    static int (*next)(const char*, int);
    if (!next) next = (int (*)(const char*, int))dlsym(RTLD_NEXT, "__open64_2");
    if (onPath(openKind(flags), AT_FDCWD, path)) return -1;
    return next(path, flags);
}

int creat(const char* path, mode_t mode) {
    static __typeof__(&creat) next;
    if (!next) next = NEXT(creat);
    if (onPath(K_OPEN, AT_FDCWD, path)) return -1;
    return next(path, mode);
}

FILE* fopen(const char* path, const char* mode) {
    static __typeof__(&fopen) next;
    if (!next) next = NEXT(fopen);
    if (onPath(fopenKind(mode), AT_FDCWD, path)) return NULL;
    return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    static __typeof__(&fopen64) next;
    if (!next) next = NEXT(fopen64);
    if (onPath(fopenKind(mode), AT_FDCWD, path)) return NULL;
    return next(path, mode);
}

int rename(const char* from, const char* to) {
    static __typeof__(&rename) next;
    if (!next) next = NEXT(rename);
    if (onPath(K_RENAME, AT_FDCWD, to)) return -1;
    return next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static __typeof__(&renameat) next;
    if (!next) next = NEXT(renameat);
    if (onPath(K_RENAME, toDir, to)) return -1;
    return next(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    static __typeof__(&renameat2) next;
    if (!next) next = NEXT(renameat2);
    if (onPath(K_RENAME, toDir, to)) return -1;
    return next(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
    static __typeof__(&link) next;
    if (!next) next = NEXT(link);
    if (onPath(K_RENAME, AT_FDCWD, to)) return -1;
    return next(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    static __typeof__(&linkat) next;
    if (!next) next = NEXT(linkat);
    if (onPath(K_RENAME, toDir, to)) return -1;
    return next(fromDir, from, toDir, to, flags);
}

int mkdir(const char* path, mode_t mode) {
    static __typeof__(&mkdir) next;
    if (!next) next = NEXT(mkdir);
    if (onPath(K_MKDIR, AT_FDCWD, path)) return -1;
    return next(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    static __typeof__(&mkdirat) next;
    if (!next) next = NEXT(mkdirat);
    if (onPath(K_MKDIR, dirfd, path)) return -1;
    return next(dirfd, path, mode);
}

int unlink(const char* path) {
    static __typeof__(&unlink) next;
    if (!next) next = NEXT(unlink);
    if (onPath(K_UNLINK, AT_FDCWD, path)) return -1;
    return next(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    static __typeof__(&unlinkat) next;
    if (!next) next = NEXT(unlinkat);
    if (onPath(K_UNLINK, dirfd, path)) return -1;
    return next(dirfd, path, flags);
}

int rmdir(const char* path) {
    static __typeof__(&rmdir) next;
    if (!next) next = NEXT(rmdir);
    if (onPath(K_UNLINK, AT_FDCWD, path)) return -1;
    return next(path);
}
