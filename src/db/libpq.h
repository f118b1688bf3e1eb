#pragma once
// libpq, the PostgreSQL client library, loaded when the first server
// connection needs it rather than linked: a game on a file never loads it,
// nor the TLS, Kerberos, LDAP and SASL libraries it brings along.
//
// Every libpq function the program calls is listed here once and called
// through libpq(). The library's own header gives the types, so a call
// through the table is checked as a direct call would be.

#include <libpq-fe.h>

#include <string_view>

// The soname whose interface <libpq-fe.h> describes.
inline constexpr const char *kLibpqName = "libpq.so.5";
// The Debian package that has it.
inline constexpr const char *kLibpqPackage = "libpq5";

#define STAVKOMIR_LIBPQ_FUNCTIONS(X)                                                                                   \
    X(PQclear)                                                                                                         \
    X(PQcmdStatus)                                                                                                     \
    X(PQcmdTuples)                                                                                                     \
    X(PQconndefaults)                                                                                                  \
    X(PQconsumeInput)                                                                                                  \
    X(PQconnectdbParams)                                                                                               \
    X(PQconninfoFree)                                                                                                  \
    X(PQconninfoParse)                                                                                                 \
    X(PQenterPipelineMode)                                                                                             \
    X(PQerrorMessage)                                                                                                  \
    X(PQexec)                                                                                                          \
    X(PQexecParams)                                                                                                    \
    X(PQexecPrepared)                                                                                                  \
    X(PQexitPipelineMode)                                                                                              \
    X(PQfinish)                                                                                                        \
    X(PQfreemem)                                                                                                       \
    X(PQftype)                                                                                                         \
    X(PQgetisnull)                                                                                                     \
    X(PQgetlength)                                                                                                     \
    X(PQgetResult)                                                                                                     \
    X(PQgetvalue)                                                                                                      \
    X(PQisBusy)                                                                                                        \
    X(PQnfields)                                                                                                       \
    X(PQntuples)                                                                                                       \
    X(PQpipelineStatus)                                                                                                \
    X(PQpipelineSync)                                                                                                  \
    X(PQreset)                                                                                                         \
    X(PQresultErrorField)                                                                                              \
    X(PQresultStatus)                                                                                                  \
    X(PQserverVersion)                                                                                                 \
    X(PQsendQuery)                                                                                                     \
    X(PQsendPrepare)                                                                                                   \
    X(PQsendQueryParams)                                                                                               \
    X(PQsendQueryPrepared)                                                                                             \
    X(PQsetNoticeProcessor)                                                                                            \
    X(PQsocket)                                                                                                        \
    X(PQstatus)                                                                                                        \
    X(PQtransactionStatus)                                                                                             \
    X(PQunescapeBytea)

struct LibPq {
#define STAVKOMIR_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    STAVKOMIR_LIBPQ_FUNCTIONS(STAVKOMIR_LIBPQ_MEMBER)
#undef STAVKOMIR_LIBPQ_MEMBER
};

// The library, loaded at the first call; it stays loaded. While it cannot
// be loaded every call tries again and throws DbError (CantOpen) naming the
// library, why it failed and the package that has it.
const LibPq &libpq();

// Whether a connection string may carry a password, read as text, so that
// one libpq cannot parse is judged too: a keyword or URI parameter naming one
// (password, sslpassword; %-escapes read), or a URI's user part with a colon
// ("user:secret@host"). True also for some that hold none
// ("dbname=password_game").
bool mayHoldPassword(std::string_view conninfo);
