#include "db/libpq.h"

#include "db/connection.h"

#include <dlfcn.h>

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
    return pq;
}

} // namespace

const LibPq &libpq()
{
    // A static whose initialisation throws is initialised again at the next call.
    static const LibPq loaded = load();
    return loaded;
}
