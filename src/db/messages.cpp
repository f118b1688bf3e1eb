/*
 * Turns a storage failure into the words a user reads. Both public functions first ask by
 * dynamic_cast whether the error came from SQLite. If it did, they choose the sentence by SQLite's
 * result code; if not, engineMessage goes by the engine-neutral kind and openFailure hands the
 * error's own text on. A failure with no sentence of its own falls through to that raw text.
 */
#include "db/messages.h"

#include "db/sqlite.h"

#include <sqlite3.h>

#include <cstring>

namespace {

// A server's failures: its own message says what failed.
std::string serverMessage(const DbError &e)
{
    const std::string what = e.what();
    switch (e.kind()) {
    case DbError::Kind::Busy: return "The table is busy: another program is using it (" + what + ")";
    case DbError::Kind::ReadOnly: return "The table is read-only (" + what + ")";
    case DbError::Kind::Full: return "The disk is full (" + what + ")";
    case DbError::Kind::Unique: return "Key violation (" + what + ")";
    case DbError::Kind::NotNull:
        // The server names the column apart from its message, so nothing has to be parsed; without
        // a name the general constraint sentence is used.
        if (!e.field().empty())
            return "Field '" + e.field() + "' must have a value";
        return "Constraint failed (" + what + ")";
    case DbError::Kind::Constraint: return "Constraint failed (" + what + ")";
    default: return what;
    }
}

} // namespace

std::string engineMessage(const DbError &error, const std::string &fileName)
{
    const auto *sqlite = dynamic_cast<const SqliteError *>(&error);
    if (!sqlite)
        return serverMessage(error);
    const SqliteError &e = *sqlite;
    const std::string what = e.what();
    // code() is matched against the primary result codes; the cases that need a finer distinction
    // ask extendedCode() as well.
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
        // Only a failed write gets a sentence of its own; for other I/O errors the reason stands
        // alone.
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
            // SQLite ends this message with table.column, so "NOT NULL constraint failed:
            // players.name" yields "name". Without a dot the whole text stands in for the field.
            const auto dot = what.rfind('.');
            return "Field '" + (dot == std::string::npos ? what : what.substr(dot + 1)) + "' must have a value";
        }
        return "Constraint failed (" + what + ")";
    default: return what;
    }
}

std::string openFailure(const DbError &error)
{
    const auto *sqlite = dynamic_cast<const SqliteError *>(&error);
    if (!sqlite)
        return error.what();
    const SqliteError &e = *sqlite;
    // These answers are clauses without the file's name, unlike the full sentences of
    // engineMessage.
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
