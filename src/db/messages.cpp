#include "db/messages.h"

#include <sqlite3.h>

#include <cstring>

std::string engineMessage(const SqliteError &e, const std::string &fileName)
{
    const std::string what = e.what();
    switch (e.code()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "The table is busy: another program is using it (" + what + ")";
    case SQLITE_READONLY: return "The table is read-only (" + what + ")";
    case SQLITE_NOTADB: return "'" + fileName + "' is not a database file";
    case SQLITE_CORRUPT: return "'" + fileName + "' is damaged (" + what + ")";
    case SQLITE_FULL: return "The disk is full (" + what + ")";
    case SQLITE_IOERR: {
        // "disk I/O error" alone says neither what failed nor why (EFBIG:
        // the file may grow no further); the reason is known only at times.
        const std::string reason =
            what + (e.systemErrno() ? std::string(": ") + std::strerror(e.systemErrno()) : std::string());
        if (e.extendedCode() == SQLITE_IOERR_WRITE)
            return "The table could not be written (" + reason + ")";
        return reason;
    }
    case SQLITE_CANTOPEN:
        return "Cannot open '" + fileName + "'" +
               (e.systemErrno() ? std::string(": ") + std::strerror(e.systemErrno()) : std::string());
    case SQLITE_CONSTRAINT:
        if (e.extendedCode() == SQLITE_CONSTRAINT_UNIQUE || e.extendedCode() == SQLITE_CONSTRAINT_PRIMARYKEY)
            return "Key violation (" + what + ")";
        if (e.extendedCode() == SQLITE_CONSTRAINT_NOTNULL) {
            const auto dot = what.rfind('.');
            return "Field '" + (dot == std::string::npos ? what : what.substr(dot + 1)) + "' must have a value";
        }
        return "Constraint failed (" + what + ")";
    default: return what;
    }
}

std::string openFailure(const SqliteError &e)
{
    switch (e.code()) {
    case SQLITE_NOTADB: return "the file is not a database";
    case SQLITE_CORRUPT: return std::string("the file is damaged (") + e.what() + ")";
    case SQLITE_CANTOPEN:
        return "the file cannot be opened" +
               (e.systemErrno() ? std::string(": ") + std::strerror(e.systemErrno()) : std::string());
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "another program holds the file locked";
    default: return e.what();
    }
}
