#pragma once
// The command line and the configuration file: where the game plays (the
// file table.db in the current folder, or a PostgreSQL server), and the
// commands that do not start the game (help, setting up a club's database).
// Plain C++, so it is tested without a window and runs before any display
// is needed.
//
//   stavkomir [--database CONNINFO] [Qt options]
//   stavkomir --init-database CONNINFO [--game-role ROLE]
//   stavkomir --print-database [Qt options]
//   stavkomir --backup FILE [--force]
//   stavkomir --restore FILE
//   stavkomir --help | --version
//   stavkomir --launcher-error MESSAGE   (the launcher, for a player with no terminal)
//
// Without --database, a line "database=CONNINFO" in the configuration file
// (configFilePath()) names the server. A connection string holding a
// password is refused in both places: libpq finds passwords itself
// (~/.pgpass, PGPASSWORD), and the game never keeps one.

#include "db/location.h"

#include <string>
#include <vector>

struct CommandLine {
    enum class Action {
        Play,          // start the game on location
        InitDatabase,  // set up location (a server) for a club, with gameRole
        PrintDatabase, // print where the game would play (for the launcher)
        Backup,        // copy location (a file) to file, overwriting it only with force
        Restore,       // put file's players and history into location (a file)
        Help,          // print usageText()
        Version,       // print versionText()
        LauncherError, // show message in a box (the launcher's own failures) and exit with 1
        Error,         // print message and exit with 1
    };
    Action action = Action::Play;
    DatabaseLocation location;
    std::string gameRole;          // InitDatabase only; "" for the default role
    std::string file;              // Backup and Restore: the backup's path
    bool force = false;            // Backup only
    std::vector<std::string> rest; // the program's name, then the arguments not ours (Qt's)
    std::string message;           // Error and LauncherError only
    // Error only: the configuration file is at fault and the game was to
    // play. A player who started it from a menu has no terminal, so the
    // refusal is shown in a window too.
    bool inConfigFile = false;
};

// ${XDG_CONFIG_HOME:-$HOME/.config}/stavkomir/stavkomir.conf; a relative
// XDG_CONFIG_HOME is ignored, as the XDG base directory rules say. Either
// argument may be null (unset).
std::string configFilePath(const char *xdgConfigHome, const char *home);

// args: argv as given (the program's name first). configPath: the
// configuration file, read only when the game is to play and no --database
// is given; a missing file is no error.
CommandLine parseCommandLine(const std::vector<std::string> &args, const std::string &configPath);

// What --print-database prints: "file PATH" or "server CONNINFO".
std::string locationLine(const DatabaseLocation &location);

// The text of --help.
const char *usageText();
// The text of --version: "stavkomir 1.0".
const char *versionText();
