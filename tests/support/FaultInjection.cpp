// The C library's file-changing entry points, counted and failed on plan for
// paths inside one watched folder (see FaultInjection.h). Each one finds the
// next definition of its name (the C library's, or whatever stands between)
// once, and hands every call it does not fail to it unchanged.
#include "support/FaultInjection.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

namespace orvanti_test {
namespace faults {
namespace {

// The one plan and its record, shared by every thread of the process. The lock guards all fields
// but the two atomics, which let calls pass cheaply while nothing is watched and no stream of ours
// is open.
struct State {
    std::mutex lock;
    // Read without the lock first: every file call of the process comes by.
    std::atomic<bool> anyActive{false};
    // Mirrors cookieFiles.size(), so that fileno and fclose take the lock only while such a stream
    // is open.
    std::atomic<long> cookieCount{0};
    bool active = false;
    std::string root; // absolute and resolved, without a trailing '/'
    unsigned ops = All;
    long counted = 0;
    long failFrom = 0; // the first call (of counted) that fails; 0: none
    // Only matters with failFrom: with failFrom 3, false fails call 3 alone, true fails 3, 4, 5
    // and so on.
    bool sticky = false;
    bool every = false;
    int error = 0;
    bool firedAny = false;
    Call first;
    std::vector<Call> calls;
    std::shared_ptr<const CallHook> hook; // shared, not copied: its captures are one
    long hookAt = 0; // the only call the hook is for; 0: every one
    std::map<FILE*, int> cookieFiles; // streams of ours, for fileno
};

State& state() {
    static State* s = new State; // never destroyed: calls come until exit
    return *s;
}

thread_local int depth = 0; // calls made from inside this file pass through
// The call whose hook runs on this thread: to a plan made there, that call is
// the next one.
thread_local long hookCall = 0;

// Gives the number that a plan's nth is added to. With 7 calls counted, failAt(1) aims at call 8;
// made in the hook of call 7, the base is 6 and it aims at call 7 itself, even if other threads
// have counted more since.
long planBase(const State& s) { return hookCall > 0 ? hookCall - 1 : s.counted; }

// Marks the work of this code on the current thread for the length of a scope. A counter rather
// than a flag lets scopes nest.
struct Inside {
    Inside() { ++depth; }
    ~Inside() { --depth; }
};

template <typename F>
F next(const char* name) {
    // RTLD_NEXT searches the objects loaded after this one; a plain lookup could find the
    // definition in this library again and recurse.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Declares real_fn in the calling function. Being static, it is looked up at the first call only;
// if nothing is found, errno is ENOSYS and the caller returns its failure value.
#define REAL(name)                                                                                                   \
    static const auto real_fn = next<decltype(&::name)>(#name);                                                     \
    if (!real_fn) errno = ENOSYS;

// Makes a path absolute as the kernel would read it, against the working folder or the folder
// dirfd is open on. If that base can't be read the relative path comes back, which can't match an
// absolute root.
std::string absolutePath(int dirfd, const char* path) {
    if (!path) return std::string();
    if (path[0] == '/') return path;
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!::getcwd(base, sizeof base)) return path;
    } else {
        const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
        const ssize_t n = ::readlink(link.c_str(), base, sizeof base - 1);
        if (n <= 0) return path;
        base[n] = 0;
    }
    return std::string(base) + "/" + path;
}

// Lexically normalised, with the folder part resolved where it exists, so
// that a path through a symbolic link to the watched folder counts too.
std::string resolved(const std::string& path) {
    if (path.empty()) return path;
    char buf[PATH_MAX];
    // realpath needs the whole path to exist. A file about to be created doesn't, so its folder is
    // resolved and the name put back: with /tmp/link pointing to /data, /tmp/link/new becomes
    // /data/new.
    if (::realpath(path.c_str(), buf)) return buf;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (::realpath(folder.c_str(), buf)) {
        std::string r = buf;
        if (r != "/") r += "/";
        return r + path.substr(slash + 1);
    }
    return path;
}

std::string fdPath(int fd) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string p(buf, size_t(n));
    // Linux appends this mark once the file is unlinked. It is cut off so that the path reads as
    // it did before.
    const char* deleted = " (deleted)";
    if (p.size() > strlen(deleted) && p.compare(p.size() - strlen(deleted), std::string::npos, deleted) == 0)
        p.resize(p.size() - strlen(deleted));
    return p;
}

bool inside(const std::string& root, const std::string& path) {
    if (path.empty() || root.empty()) return false;
    // The character after the root must be a slash: for root /tmp/w, /tmp/w/a is inside, /tmp/w2/a
    // is not.
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// Counts the call when it is watched; true when it is to fail (errno set).
bool plannedFailure(Op op, const char* function, const std::string& path, const std::string& path2 = std::string()) {
    // Hooks run with depth raised too, so their file calls end here instead of counting or
    // starting another hook.
    if (depth > 0) return false;
    State& s = state();
    if (!s.anyActive.load(std::memory_order_acquire)) return false;
    {
        std::lock_guard<std::mutex> l(s.lock);
        if (!s.active || !(s.ops & op)) return false;
    }
    Inside in;
    // Resolved outside the lock: realpath and readlink may be slow.
    const std::string a = resolved(path);
    const std::string b = path2.empty() ? std::string() : resolved(path2);
    std::shared_ptr<const CallHook> hook; // let go after the lock
    std::unique_lock<std::mutex> l(s.lock);
    // Asked again, since watch() or stop() may have run on another thread while the paths were
    // resolved.
    if (!s.active || !(s.ops & op)) return false;
    if (!inside(s.root, a) && !inside(s.root, b)) return false;
    const long n = ++s.counted;
    Call c;
    c.number = n;
    c.op = op;
    c.function = function;
    c.path = b.empty() ? a : a + " -> " + b;
    // Reads the plan as it stands when called, so a second call after the hook sees what the hook
    // changed.
    const auto planned = [&s, n] {
        return s.every || (s.failFrom > 0 && (n == s.failFrom || (s.sticky && n > s.failFrom)));
    };
    c.failed = planned();
    if (s.hook && (s.hookAt == 0 || s.hookAt == n)) {
        // Run without the lock: the hook may change the plan, look at files,
        // or wait for another thread whose calls come by here meanwhile.
        hook = s.hook;
        // std::mutex is not recursive: a hook calling failAt() or log() with the lock held would
        // block itself.
        l.unlock();
        hookCall = n;
        (*hook)(c);
        hookCall = 0;
        l.lock();
        c.failed = s.active && planned();
    }
    if (s.calls.size() < 100000) s.calls.push_back(c);
    if (!c.failed) return false;
    if (!s.firedAny) {
        s.firedAny = true;
        s.first = c;
    }
    errno = s.error;
    return true;
}

// O_RDONLY with O_CREAT or O_TRUNC counts too, as it can still create or empty a file.
bool writesFor(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)); }

// The descriptor form of plannedFailure. It tests the plan first, so that an unwatched process
// pays no /proc lookup for each write.
bool fdFails(Op op, const char* function, int fd) {
    if (depth > 0) return false;
    {
        State& s = state();
        if (!s.anyActive.load(std::memory_order_acquire)) return false;
        std::lock_guard<std::mutex> l(s.lock);
        if (!s.active || !(s.ops & op)) return false;
    }
    std::string p;
    {
        // The scope must end before plannedFailure, which lets everything pass while depth is
        // above 0.
        Inside in;
        p = fdPath(fd);
    }
    return plannedFailure(op, function, p);
}

bool modeWrites(const char* mode) { return mode && (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+')); }

// A stream of ours over a descriptor: its buffer goes out through write()
// below, where the plan sees it; the C library's own stream writes would not
// come by here.
ssize_t cookieRead(void* c, char* buf, size_t size) { return ::read(int(reinterpret_cast<intptr_t>(c)), buf, size); }
// Hands a stream's buffer to write() until all of it is out, so a short write is continued, not
// lost. Each round can be a counted call of its own. After an error midway the bytes already
// written are reported.
ssize_t cookieWrite(void* c, const char* buf, size_t size) {
    const int fd = int(reinterpret_cast<intptr_t>(c));
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buf + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? ssize_t(done) : -1;
        }
        done += size_t(n);
    }
    return ssize_t(done);
}
int cookieSeek(void* c, off64_t* offset, int whence) {
    const off64_t r = ::lseek64(int(reinterpret_cast<intptr_t>(c)), *offset, whence);
    if (r < 0) return -1;
    *offset = r;
    return 0;
}
int cookieClose(void* c) {
    const int fd = int(reinterpret_cast<intptr_t>(c));
    return ::close(fd);
}

// Wraps a descriptor in a stream and registers it for fileno. The descriptor travels as the cookie
// pointer itself, so nothing has to be allocated or freed for it. On failure it stays open, and
// the caller decides about closing it.
FILE* cookieStream(int fd, const char* mode) {
    cookie_io_functions_t io;
    io.read = cookieRead;
    io.write = cookieWrite;
    io.seek = cookieSeek;
    io.close = cookieClose;
    FILE* f = ::fopencookie(reinterpret_cast<void*>(intptr_t(fd)), mode, io);
    if (!f) return nullptr;
    State& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    s.cookieFiles[f] = fd;
    s.cookieCount.store(long(s.cookieFiles.size()));
    return f;
}

// Only asks; nothing is counted. The ops mask plays no part, so with only Write watched a stream
// still becomes one of ours and its writes are seen.
bool watchedPath(const std::string& path) {
    State& s = state();
    if (!s.anyActive.load(std::memory_order_acquire)) return false;
    std::string root;
    {
        std::lock_guard<std::mutex> l(s.lock);
        if (!s.active) return false;
        root = s.root;
    }
    Inside in;
    return inside(root, resolved(path));
}

// Turns an fopen mode into open flags: w+x gives O_RDWR, O_CREAT, O_TRUNC and O_EXCL. The letter b
// changes nothing.
int openFlagsOf(const char* mode) {
    int flags = 0;
    const bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: flags = O_RDONLY;
    }
    if (strchr(mode, 'x')) flags |= O_EXCL;
    if (strchr(mode, 'e')) flags |= O_CLOEXEC;
    return flags;
}

// Takes a name from the table or a positive number, so ENOSPC and 28 are both accepted; missing or
// unknown text becomes EIO.
int errnoFromText(const char* text) {
    if (!text || !*text) return EIO;
    static const std::pair<const char*, int> names[] = {
        {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES}, {"EROFS", EROFS},   {"EDQUOT", EDQUOT},
        {"EBADF", EBADF},   {"ENOLCK", ENOLCK}, {"EPERM", EPERM},   {"EXDEV", EXDEV},   {"EINTR", EINTR},
        {"EAGAIN", EAGAIN}, {"ENOENT", ENOENT}, {"EEXIST", EEXIST}, {"EINVAL", EINVAL}, {"EFBIG", EFBIG},
    };
    for (const auto& n : names)
        if (strcmp(n.first, text) == 0) return n.second;
    return atoi(text) > 0 ? atoi(text) : EIO;
}

// Joins the bits of the names between commas: lock,write gives 64 | 2 = 66. Unknown names are
// skipped, and text with no known name at all means All, not nothing.
unsigned opsFromText(const char* text) {
    if (!text || !*text) return All;
    unsigned ops = 0;
    std::string t = text;
    size_t at = 0;
    while (at <= t.size()) {
        size_t end = t.find(',', at);
        if (end == std::string::npos) end = t.size();
        const std::string name = t.substr(at, end - at);
        for (Op op : {Create, Write, Sync, Rename, Link, Unlink, Lock})
            if (name == opName(op)) ops |= op;
        if (name == "all") ops |= All;
        // For the last name end is t.size(), so at passes it and the loop ends.
        at = end + 1;
    }
    return ops ? ops : All;
}

// A program started by a test takes its plan from the environment.
__attribute__((constructor)) void planFromEnvironment() {
    // Runs when the library is loaded, so file calls from main on are covered. Without a root the
    // other variables have no effect.
    const char* root = ::getenv("ORVANTI_FAULT_ROOT");
    if (!root || !*root) return;
    watch(root, opsFromText(::getenv("ORVANTI_FAULT_OPS")));
    const int error = errnoFromText(::getenv("ORVANTI_FAULT_ERRNO"));
    // With no value every counted call fails; 0 or a word that is no number leaves the calls
    // counted but not failed.
    const char* at = ::getenv("ORVANTI_FAULT_AT");
    if (!at || strcmp(at, "every") == 0) failEvery(error);
    else if (atol(at) > 0) failAt(atol(at), error, ::getenv("ORVANTI_FAULT_STICKY") != nullptr);
}

} // namespace

void watch(const std::string& folder, unsigned ops) {
    std::string root;
    {
        Inside in;
        root = resolved(absolutePath(AT_FDCWD, folder.c_str()));
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::shared_ptr<const CallHook> dropped; // goes after the lock
    State& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    s.active = true;
    s.anyActive.store(true);
    s.root = root;
    s.ops = ops;
    // Numbers start again at 1, so positions planned earlier would have no meaning; the plan is
    // cleared with them.
    s.counted = 0;
    s.failFrom = 0;
    s.sticky = false;
    s.every = false;
    s.error = 0;
    s.firedAny = false;
    s.first = Call();
    s.calls.clear();
    dropped.swap(s.hook);
    s.hookAt = 0;
}

// nth is turned into an absolute number here: after 4 counted calls failAt(2) stores 6. Zero or
// less removes the plan, and an earlier failEvery() is replaced.
void failAt(long nth, int error, bool sticky) {
    State& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    s.failFrom = nth > 0 ? planBase(s) + nth : 0;
    s.sticky = sticky;
    s.every = false;
    s.error = error;
}

void failEvery(int error) {
    State& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    s.every = true;
    s.failFrom = 0;
    s.error = error;
}

void beforeEachCall(CallHook hook) {
    std::shared_ptr<const CallHook> h = hook ? std::make_shared<const CallHook>(std::move(hook)) : nullptr;
    State& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    s.hook.swap(h); // the old one goes after the lock: it may hold anything
    s.hookAt = 0;
}

void beforeCall(long nth, CallHook hook) {
    std::shared_ptr<const CallHook> h =
        hook && nth > 0 ? std::make_shared<const CallHook>(std::move(hook)) : nullptr;
    State& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    s.hook.swap(h);
    // A stored 0 would mean every call, so an nth below 1 installs no hook at all.
    s.hookAt = s.hook ? planBase(s) + nth : 0;
}

// Count, log and first failure stay readable afterwards, until the next watch().
void stop() {
    std::shared_ptr<const CallHook> dropped; // goes after the lock
    State& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    s.active = false;
    s.anyActive.store(false);
    s.failFrom = 0;
    s.every = false;
    dropped.swap(s.hook);
    s.hookAt = 0;
}

long calls() {
    State& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    return s.counted;
}

std::vector<Call> log() {
    State& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    return s.calls;
}

bool fired() {
    State& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    return s.firedAny;
}

Call firstFailure() {
    State& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    // While fired() is false this is a default Call, with number 0.
    return s.first;
}

// opsFromText compares against these words, so changing one changes what ORVANTI_FAULT_OPS
// accepts.
const char* opName(Op op) {
    switch (op) {
    case Create: return "create";
    case Write: return "write";
    case Sync: return "sync";
    case Rename: return "rename";
    case Link: return "link";
    case Unlink: return "unlink";
    case Lock: return "lock";
    default: return "all";
    }
}

std::string errnoName(int error) {
    static const std::pair<int, const char*> names[] = {
        {ENOSPC, "ENOSPC"}, {EIO, "EIO"},       {EACCES, "EACCES"}, {EROFS, "EROFS"},   {EDQUOT, "EDQUOT"},
        {EBADF, "EBADF"},   {ENOLCK, "ENOLCK"}, {EPERM, "EPERM"},   {EXDEV, "EXDEV"},   {EINTR, "EINTR"},
        {EAGAIN, "EAGAIN"}, {ENOENT, "ENOENT"}, {EEXIST, "EEXIST"}, {EINVAL, "EINVAL"}, {EFBIG, "EFBIG"},
    };
    for (const auto& n : names)
        if (n.first == error) return n.second;
    return std::to_string(error);
}

} // namespace faults
} // namespace orvanti_test

using namespace orvanti_test::faults;

// The entry points. Each checks its plan, then calls the next definition.
extern "C" {

// The names glibc's fortified headers call for an open without a mode. Declared here so that REAL
// can take their type.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);

// Callers pass a mode only when the flags ask for a new file, so it is read only then, and fetched
// as int. The plan is tested before the real function is looked up, and a planned failure never
// reaches it. The depth test comes before absolutePath, sparing our own calls that work.
#define OPEN_BODY(name, dirfd)                                                                                       \
    mode_t mode = 0;                                                                                                 \
    if (flags & (O_CREAT | __O_TMPFILE)) {                                                                           \
        va_list ap;                                                                                                  \
        va_start(ap, flags);                                                                                         \
        mode = mode_t(va_arg(ap, int));                                                                              \
        va_end(ap);                                                                                                  \
    }                                                                                                                \
    if (writesFor(flags) && depth == 0 && plannedFailure(Create, #name, absolutePath(dirfd, path))) return -1;

int open(const char* path, int flags, ...) {
    OPEN_BODY(open, AT_FDCWD)
    REAL(open)
    return real_fn ? real_fn(path, flags, mode) : -1;
}
int open64(const char* path, int flags, ...) {
    OPEN_BODY(open64, AT_FDCWD)
    REAL(open64)
    return real_fn ? real_fn(path, flags, mode) : -1;
}
int openat(int dirfd, const char* path, int flags, ...) {
    OPEN_BODY(openat, dirfd)
    REAL(openat)
    return real_fn ? real_fn(dirfd, path, flags, mode) : -1;
}
int openat64(int dirfd, const char* path, int flags, ...) {
    OPEN_BODY(openat64, dirfd)
    REAL(openat64)
    return real_fn ? real_fn(dirfd, path, flags, mode) : -1;
}
int __open_2(const char* path, int flags) {
    if (writesFor(flags) && plannedFailure(Create, "open", absolutePath(AT_FDCWD, path))) return -1;
    REAL(__open_2)
    return real_fn ? real_fn(path, flags) : -1;
}
int __open64_2(const char* path, int flags) {
    if (writesFor(flags) && plannedFailure(Create, "open", absolutePath(AT_FDCWD, path))) return -1;
    REAL(__open64_2)
    return real_fn ? real_fn(path, flags) : -1;
}
// creat has no flags to look at: it always opens for writing.
int creat(const char* path, mode_t mode) {
    if (plannedFailure(Create, "creat", absolutePath(AT_FDCWD, path))) return -1;
    REAL(creat)
    return real_fn ? real_fn(path, mode) : -1;
}
int creat64(const char* path, mode_t mode) {
    if (plannedFailure(Create, "creat", absolutePath(AT_FDCWD, path))) return -1;
    REAL(creat64)
    return real_fn ? real_fn(path, mode) : -1;
}
int mkdir(const char* path, mode_t mode) {
    if (plannedFailure(Create, "mkdir", absolutePath(AT_FDCWD, path))) return -1;
    REAL(mkdir)
    return real_fn ? real_fn(path, mode) : -1;
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    if (plannedFailure(Create, "mkdirat", absolutePath(dirfd, path))) return -1;
    REAL(mkdirat)
    return real_fn ? real_fn(dirfd, path, mode) : -1;
}

// Has three outcomes: nullptr means the stream is none of ours and the caller goes on to the real
// function; the pointer value -1 means failure, with errno set; anything else is the open stream.
static FILE* openStream(const char* function, const char* path, const char* mode) {
    // Streams for reading, and streams outside the watched folder, stay the
    // C library's own.
    if (depth > 0 || !modeWrites(mode) || !watchedPath(absolutePath(AT_FDCWD, path))) return nullptr;
    // The opening counts as one Create call; what is written later counts as Write calls when the
    // buffer goes out.
    if (plannedFailure(Create, function, absolutePath(AT_FDCWD, path))) return reinterpret_cast<FILE*>(-1);
    int fd;
    {
        Inside in;
        REAL(open)
        fd = real_fn ? real_fn(path, openFlagsOf(mode), 0666) : -1;
    }
    if (fd < 0) return reinterpret_cast<FILE*>(-1);
    FILE* f = cookieStream(fd, mode);
    if (!f) {
        // close may change errno, and the caller should see why the stream failed.
        const int e = errno;
        ::close(fd);
        errno = e;
        return reinterpret_cast<FILE*>(-1);
    }
    return f;
}

FILE* fopen(const char* path, const char* mode) {
    if (FILE* f = openStream("fopen", path, mode)) return f == reinterpret_cast<FILE*>(-1) ? nullptr : f;
    REAL(fopen)
    return real_fn ? real_fn(path, mode) : nullptr;
}
FILE* fopen64(const char* path, const char* mode) {
    if (FILE* f = openStream("fopen", path, mode)) return f == reinterpret_cast<FILE*>(-1) ? nullptr : f;
    REAL(fopen64)
    return real_fn ? real_fn(path, mode) : nullptr;
}
// Not counted itself, since the descriptor is already open; the stream is only replaced by ours so
// that its writes come by.
FILE* fdopen(int fd, const char* mode) {
    if (depth == 0 && modeWrites(mode)) {
        std::string p;
        {
            Inside in;
            p = fdPath(fd);
        }
        if (watchedPath(p)) return cookieStream(fd, mode);
    }
    REAL(fdopen)
    return real_fn ? real_fn(fd, mode) : nullptr;
}
// The C library has no descriptor for an fopencookie stream, so ours are answered from the map;
// callers need it for fsync, for instance.
int fileno(FILE* f) noexcept {
    if (state().cookieCount.load() > 0) {
        State& s = state();
        std::lock_guard<std::mutex> l(s.lock);
        auto it = s.cookieFiles.find(f);
        if (it != s.cookieFiles.end()) return it->second;
    }
    REAL(fileno)
    return real_fn ? real_fn(f) : -1;
}
int fileno_unlocked(FILE* f) { return fileno(f); }
int fclose(FILE* f) {
    // Forgotten before the real close, as the address may be given to a new stream right after it.
    // The lock must be released by then: closing flushes the buffer through write(), which takes
    // the same lock.
    if (state().cookieCount.load() > 0) {
        State& s = state();
        std::lock_guard<std::mutex> l(s.lock);
        s.cookieFiles.erase(f);
        s.cookieCount.store(long(s.cookieFiles.size()));
    }
    REAL(fclose)
    return real_fn ? real_fn(f) : EOF;
}

ssize_t write(int fd, const void* buf, size_t n) {
    if (fdFails(Write, "write", fd)) return -1;
    REAL(write)
    return real_fn ? real_fn(fd, buf, n) : -1;
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    if (fdFails(Write, "pwrite", fd)) return -1;
    REAL(pwrite)
    return real_fn ? real_fn(fd, buf, n, at) : -1;
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
    if (fdFails(Write, "pwrite", fd)) return -1;
    REAL(pwrite64)
    return real_fn ? real_fn(fd, buf, n, at) : -1;
}
// One counted call, however many buffers v holds.
ssize_t writev(int fd, const struct iovec* v, int n) {
    if (fdFails(Write, "writev", fd)) return -1;
    REAL(writev)
    return real_fn ? real_fn(fd, v, n) : -1;
}
int ftruncate(int fd, off_t length) {
    if (fdFails(Write, "ftruncate", fd)) return -1;
    REAL(ftruncate)
    return real_fn ? real_fn(fd, length) : -1;
}
int ftruncate64(int fd, off64_t length) {
    if (fdFails(Write, "ftruncate", fd)) return -1;
    REAL(ftruncate64)
    return real_fn ? real_fn(fd, length) : -1;
}
// Only the descriptor written to is looked at; copying out of the watched folder to elsewhere
// doesn't count.
ssize_t sendfile(int out, int in, off_t* offset, size_t n) {
    if (fdFails(Write, "sendfile", out)) return -1;
    REAL(sendfile)
    return real_fn ? real_fn(out, in, offset, n) : -1;
}
ssize_t sendfile64(int out, int in, off64_t* offset, size_t n) {
    if (fdFails(Write, "sendfile", out)) return -1;
    REAL(sendfile64)
    return real_fn ? real_fn(out, in, offset, n) : -1;
}
ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t n, unsigned flags) {
    if (fdFails(Write, "copy_file_range", out)) return -1;
    REAL(copy_file_range)
    return real_fn ? real_fn(in, inAt, out, outAt, n, flags) : -1;
}

int fsync(int fd) {
    if (fdFails(Sync, "fsync", fd)) return -1;
    REAL(fsync)
    return real_fn ? real_fn(fd) : -1;
}
int fdatasync(int fd) {
    if (fdFails(Sync, "fdatasync", fd)) return -1;
    REAL(fdatasync)
    return real_fn ? real_fn(fd) : -1;
}

int rename(const char* from, const char* to) {
    // Counts once if either path lies inside, and is logged as one text such as /w/a.tmp -> /w/a.
    if (plannedFailure(Rename, "rename", absolutePath(AT_FDCWD, from), absolutePath(AT_FDCWD, to))) return -1;
    REAL(rename)
    return real_fn ? real_fn(from, to) : -1;
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
    if (plannedFailure(Rename, "renameat", absolutePath(fromDir, from), absolutePath(toDir, to))) return -1;
    REAL(renameat)
    return real_fn ? real_fn(fromDir, from, toDir, to) : -1;
}
// The flags don't change the counting, so an exchange counts like a plain rename.
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (plannedFailure(Rename, "renameat2", absolutePath(fromDir, from), absolutePath(toDir, to))) return -1;
    REAL(renameat2)
    return real_fn ? real_fn(fromDir, from, toDir, to, flags) : -1;
}

int link(const char* from, const char* to) {
    if (plannedFailure(Link, "link", absolutePath(AT_FDCWD, from), absolutePath(AT_FDCWD, to))) return -1;
    REAL(link)
    return real_fn ? real_fn(from, to) : -1;
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    // A file made with O_TMPFILE is linked in by its descriptor ("" with
    // AT_EMPTY_PATH): the new name tells where it goes.
    const std::string source = (flags & AT_EMPTY_PATH) && !*from ? std::string() : absolutePath(fromDir, from);
    // The new name moves to the first place when there is no source, since plannedFailure takes an
    // empty second path as none; the log then shows that name alone.
    if (plannedFailure(Link, "linkat", source.empty() ? absolutePath(toDir, to) : source,
                       source.empty() ? std::string() : absolutePath(toDir, to)))
        return -1;
    REAL(linkat)
    return real_fn ? real_fn(fromDir, from, toDir, to, flags) : -1;
}
// Only the place of the new link counts. The target is stored as text and need not exist.
int symlink(const char* target, const char* path) {
    if (plannedFailure(Link, "symlink", absolutePath(AT_FDCWD, path))) return -1;
    REAL(symlink)
    return real_fn ? real_fn(target, path) : -1;
}

int unlink(const char* path) {
    if (plannedFailure(Unlink, "unlink", absolutePath(AT_FDCWD, path))) return -1;
    REAL(unlink)
    return real_fn ? real_fn(path) : -1;
}
int unlinkat(int dirfd, const char* path, int flags) {
    if (plannedFailure(Unlink, "unlinkat", absolutePath(dirfd, path))) return -1;
    REAL(unlinkat)
    return real_fn ? real_fn(dirfd, path, flags) : -1;
}
int rmdir(const char* path) {
    if (plannedFailure(Unlink, "rmdir", absolutePath(AT_FDCWD, path))) return -1;
    REAL(rmdir)
    return real_fn ? real_fn(path) : -1;
}
// Has an entry of its own because glibc's remove works through internal calls that don't come by
// unlink or rmdir above.
int remove(const char* path) {
    if (plannedFailure(Unlink, "remove", absolutePath(AT_FDCWD, path))) return -1;
    REAL(remove)
    return real_fn ? real_fn(path) : -1;
}

int flock(int fd, int operation) {
    // Releasing a lock is neither counted nor failed. LOCK_EX | LOCK_NB, without LOCK_UN, is.
    if (!(operation & LOCK_UN) && fdFails(Lock, "flock", fd)) return -1;
    REAL(flock)
    return real_fn ? real_fn(fd, operation) : -1;
}
int lockf(int fd, int cmd, off_t length) {
    if (cmd != F_ULOCK && fdFails(Lock, "lockf", fd)) return -1;
    REAL(lockf)
    return real_fn ? real_fn(fd, cmd, length) : -1;
}

// Picks the fcntl commands that take a lock. Record locks come as a pointer to struct flock, whose
// l_type tells locking from releasing; a lease passes its type as the argument itself.
static bool lockCommand(int cmd, void* arg) {
    switch (cmd) {
    case F_SETLK:
    case F_SETLKW:
    case F_OFD_SETLK:
    case F_OFD_SETLKW: return arg && static_cast<struct flock*>(arg)->l_type != F_UNLCK;
    case F_SETLEASE: return reinterpret_cast<intptr_t>(arg) != F_UNLCK;
    default: return false;
    }
}

// fcntl's third argument is an int, a pointer or absent, depending on cmd. It is taken as one
// pointer-wide value and handed on, and only looked into for the lock commands.
#define FCNTL_BODY(name)                                                                                             \
    va_list ap;                                                                                                      \
    va_start(ap, cmd);                                                                                               \
    void* arg = va_arg(ap, void*);                                                                                   \
    va_end(ap);                                                                                                      \
    if (lockCommand(cmd, arg) && fdFails(Lock, #name, fd)) return -1;                                                \
    REAL(name)                                                                                                       \
    return real_fn ? real_fn(fd, cmd, arg) : -1;

int fcntl(int fd, int cmd, ...) { FCNTL_BODY(fcntl) }
int fcntl64(int fd, int cmd, ...) { FCNTL_BODY(fcntl64) }

} // extern "C"
