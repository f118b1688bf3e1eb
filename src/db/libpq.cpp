/*
 * Loads the PostgreSQL client library at run time, on the first call that needs it, and judges
 * whether a connection string may carry a password. The library's functions are resolved into one
 * table, which is then published through an atomic pointer, so later callers get it without taking
 * the mutex. The password check reads the text alone and needs no library.
 */
#include "db/libpq.h"

#include "db/connection.h"

#include <atomic>
#include <cctype>
#include <dlfcn.h>
#include <mutex>

#include <string>

namespace {

[[noreturn]] void fail(const std::string &why)
{
    throw DbError(DbError::Kind::CantOpen, std::string("the PostgreSQL client library ") + kLibpqName +
                                               " cannot be loaded (" + why + "); it comes in the package " +
                                               kLibpqPackage);
}

LibPq load()
{
    // RTLD_NOW makes an unresolvable symbol fail here, where it can be reported, not at some later
    // call.
    void *library = ::dlopen(kLibpqName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *why = ::dlerror();
        fail(why ? why : "no reason given");
    }
    LibPq pq;
    const char *missing = nullptr;
#define STAVKOMIR_LIBPQ_RESOLVE(name)                                                                                  \
    pq.name = reinterpret_cast<decltype(pq.name)>(::dlsym(library, #name));                                          \
    if (!pq.name && !missing)                                                                                          \
        missing = #name;
    STAVKOMIR_LIBPQ_FUNCTIONS(STAVKOMIR_LIBPQ_RESOLVE)
#undef STAVKOMIR_LIBPQ_RESOLVE
    if (missing) {
        ::dlclose(library);
        fail(std::string("it has no ") + missing + ": too old a version");
    }
    // The handle stays open on success: the table's pointers lead into the library.
    return pq;
}

} // namespace

const LibPq &libpq()
{
    // Not a static whose initialisation throws: ThreadSanitizer's runtime
    // leaves a second thread that waited on such a one blocked for ever, and
    // both server connections made ahead at start-up meet a missing library.
    static std::atomic<const LibPq *> ready{nullptr};
    if (const LibPq *pq = ready.load(std::memory_order_acquire))
        return *pq;
    static std::mutex loading;
    static LibPq loaded;
    std::lock_guard lock(loading);
    // Checked again under the mutex, as another thread may have finished loading while this one
    // waited for it.
    if (!ready.load(std::memory_order_relaxed)) {
        loaded = load(); // throws while the library cannot be loaded; the next call tries again
        // Stored only after the table is filled; the release pairs with the acquire above, so
        // whoever sees the pointer sees every entry.
        ready.store(&loaded, std::memory_order_release);
    }
    return loaded;
}

namespace {
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}
} // namespace

bool mayHoldPassword(std::string_view conninfo)
{
    std::string decoded;
    for (std::size_t i = 0; i < conninfo.size(); ++i) {
        // "%70" becomes 7 * 16 + 0 = 112, 'p', so an escaped keyword is found too; a '%' without
        // two hex digits after it stays as it is.
        if (conninfo[i] == '%' && i + 2 < conninfo.size() && hexDigit(conninfo[i + 1]) >= 0 &&
            hexDigit(conninfo[i + 2]) >= 0) {
            decoded += char(hexDigit(conninfo[i + 1]) * 16 + hexDigit(conninfo[i + 2]));
            i += 2;
        } else {
            decoded += conninfo[i];
        }
    }
    for (char &c : decoded)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (decoded.find("password") != std::string::npos)
        return true;
    for (std::string_view scheme : {"postgresql://", "postgres://"}) {
        if (conninfo.size() < scheme.size())
            continue;
        std::string start(conninfo.substr(0, scheme.size()));
        for (char &c : start)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (start != scheme)
            continue;
        const std::string_view rest = conninfo.substr(scheme.size());
        const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
        // Only a colon before the last '@' counts: "u:x@host" gives true, "u@host:5432" false, its
        // colon being the port's.
        const std::size_t at = authority.rfind('@');
        return at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos;
    }
    return false;
}
