/*
 * Turns the arguments, and where needed the configuration file, into one CommandLine saying what
 * to run and where. parseCommandLine first sorts the arguments into options and leftovers, then
 * checks which may go together, and only then settles the location. The order matters: help, the
 * launcher's message, --init-database and --database are all decided before readConfig is called,
 * so a broken configuration file cannot stop them. Refusals come back as values with
 * Action::Error, and nothing is kept between calls.
 */
#include "app/options.h"

#include "core/text.h"
#include "db/connection.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

// An empty error with no database means there is no file or it sets nothing. When error is set,
// database must be ignored: it may still hold the value of an earlier, good line.
struct ConfigDatabase {
    std::optional<std::string> database;
    std::string error;
};

ConfigDatabase readConfig(const std::string &path)
{
    ConfigDatabase result;
    struct stat st {};
    // ENOENT and ENOTDIR both mean there is no such file, which is allowed. Any other failure,
    // such as a folder that may not be searched, is reported, or the game would quietly play on
    // the default location.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            result.error = path + ": " + std::strerror(errno);
        return result;
    }
    // On Linux an ifstream can open a directory and then simply read nothing, which would pass for
    // an empty file.
    if (!S_ISREG(st.st_mode)) {
        result.error = path + ": not a file";
        return result;
    }
    std::ifstream in(path);
    if (!in) {
        result.error = path + ": " + std::strerror(errno);
        return result;
    }
    std::string line;
    // Blank lines and comments are counted too, so the number in an error matches the one an
    // editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        // As some editors save it: a UTF-8 byte-order mark first.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        // Only the first '=' splits the line, as a keyword string has its own:
        // "database=host=club-pc dbname=club" gives the value "host=club-pc dbname=club". A '#'
        // later in the line belongs to the value.
        const auto eq = text.find('=');
        if (eq == std::string::npos) {
            result.error = where + "not a setting (settings read name=value)";
            return result;
        }
        const std::string key = trimmed(text.substr(0, eq));
        const std::string value = trimmed(text.substr(eq + 1));
        if (key != "database") {
            result.error = where + "unknown setting \"" + key + "\" (the one setting is database=)";
            return result;
        }
        if (result.database) {
            result.error = where + "database is set a second time";
            return result;
        }
        if (const std::string why = connectionStringProblem(value); !why.empty()) {
            result.error = where + "database " + why;
            return result;
        }
        result.database = value;
    }
    return result;
}

// Messages can quote arguments or file text, so the escaping is done here for every refusal. The
// result starts fresh: its rest is empty and inConfigFile is false until the caller sets them.
CommandLine error(std::string message)
{
    CommandLine c;
    c.action = CommandLine::Action::Error;
    c.message = escapedControls(message);
    return c;
}

} // namespace

std::string configFilePath(const char *xdgConfigHome, const char *home)
{
    std::string base;
    // An empty string fails the slash test just as a relative path does. With home null as well,
    // the path becomes "/.config/stavkomir/stavkomir.conf".
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        base = xdgConfigHome;
    else
        base = std::string(home ? home : "") + "/.config";
    return base + "/stavkomir/stavkomir.conf";
}

CommandLine parseCommandLine(const std::vector<std::string> &args, const std::string &configPath)
{
    CommandLine c;
    // The optionals tell an option not given from one given empty: "--backup=" holds "" and is
    // refused further down for its missing file name.
    std::optional<std::string> database, initDatabase, gameRole, backup, restore, launcherError;
    bool print = false, help = false, force = false, version = false;
    if (!args.empty())
        c.rest.push_back(args.front());
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        // --name VALUE or --name=VALUE, for the options that take a value.
        std::optional<std::string> *slot = nullptr;
        std::string name;
        for (auto &[option, target] : {std::pair{"--database", &database}, std::pair{"--init-database", &initDatabase},
                                       std::pair{"--game-role", &gameRole}, std::pair{"--backup", &backup},
                                       std::pair{"--restore", &restore},
                                       std::pair{"--launcher-error", &launcherError}}) {
            // The name must be the whole argument or be followed by '=', so "--databases" matches
            // nothing here and goes to rest.
            if (a == option || a.rfind(std::string(option) + "=", 0) == 0) {
                slot = target;
                name = option;
            }
        }
        if (slot) {
            if (*slot)
                return error(name + " is given twice");
            // A longer argument must have the '=' form: in "--backup=f" the name has 8 characters,
            // so the value starts at index 9.
            if (a.size() > name.size()) {
                *slot = a.substr(name.size() + 1);
            } else {
                // The next argument is taken as the value even if it begins with dashes, and ++i
                // keeps the loop from reading it again as an option.
                if (i + 1 >= args.size())
                    return error(name + " needs a value");
                *slot = args[++i];
            }
        } else if (a == "--print-database") {
            print = true;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else {
            c.rest.push_back(a); // Qt's, or unknown: QApplication decides
        }
    }
    // Comes before the checks on combinations, so "--help --force" prints the help. With both
    // flags given, help wins.
    if (help || version) {
        c.action = help ? CommandLine::Action::Help : CommandLine::Action::Version;
        return c;
    }
    if (launcherError) {
        c.action = CommandLine::Action::LauncherError;
        c.message = *launcherError;
        return c;
    }
    if (gameRole && !initDatabase)
        return error("--game-role goes only with --init-database");
    if (force && !backup)
        return error("--force goes only with --backup");
    if (backup || restore) {
        const char *name = backup ? "--backup" : "--restore";
        // --database is not among the clashes: with it, the location is chosen below as for play.
        if ((backup && restore) || initDatabase || print)
            return error(std::string(name) + " goes with no other command");
        if ((backup ? *backup : *restore).empty())
            return error(std::string(name) + " needs the backup's file name");
    }
    if (initDatabase) {
        if (database)
            return error("--init-database and --database do not go together: --init-database names the "
                         "database it sets up");
        if (print)
            return error("--init-database and --print-database do not go together");
        if (const std::string why = connectionStringProblem(*initDatabase); !why.empty())
            return error("--init-database " + why);
        // A blank role is refused because an empty gameRole in the result stands for the default
        // role.
        if (gameRole && trimmed(*gameRole).empty())
            return error("--game-role needs a role's name");
        c.action = CommandLine::Action::InitDatabase;
        c.location = DatabaseLocation::server(*initDatabase);
        c.gameRole = gameRole.value_or("");
        return c;
    }
    if (database) {
        if (const std::string why = connectionStringProblem(*database); !why.empty())
            return error("--database " + why);
        c.location = DatabaseLocation::server(*database);
    } else {
        const ConfigDatabase config = readConfig(configPath);
        if (!config.error.empty()) {
            CommandLine refused = error(config.error);
            // Printing, backup and restore read the file too, but their refusal is not marked for
            // a window.
            refused.inConfigFile = !print && !backup && !restore;
            refused.rest = c.rest; // Qt's options, for the window that says it
            return refused;
        }
        if (config.database)
            c.location = DatabaseLocation::server(*config.database);
    }
    // Print cannot be lost to the backup or restore set next, as that pair was refused above.
    c.action = print ? CommandLine::Action::PrintDatabase : CommandLine::Action::Play;
    if (backup || restore) {
        c.action = backup ? CommandLine::Action::Backup : CommandLine::Action::Restore;
        c.file = backup ? *backup : *restore;
        c.force = force;
    }
    return c;
}

std::string locationLine(const DatabaseLocation &location)
{
    // The kind ends at the first space; the target may hold more, as in "server host=club-pc
    // dbname=club".
    return (location.isServer() ? "server " : "file ") + location.target;
}

const char *usageText()
{
    // Kept in step with parseCommandLine by hand; --launcher-error is accepted there but not
    // listed here.
    return "Usage: stavkomir [--database CONNINFO] [Qt options]\n"
           "       stavkomir --init-database CONNINFO [--game-role ROLE]\n"
           "       stavkomir --print-database\n"
           "       stavkomir --backup FILE [--force] | --restore FILE\n"
           "       stavkomir --help | --version\n"
           "Ставкомир: two players bet play money on a race of four cockroaches.\n"
           "\n"
           "  --database CONNINFO       play on a PostgreSQL server instead of ./table.db;\n"
           "                            CONNINFO is a libpq URI (postgresql://club-pc/club)\n"
           "                            or keyword string (\"host=club-pc dbname=club\")\n"
           "  --init-database CONNINFO  set up an empty database for a club: the tables,\n"
           "                            their grants and the player \"Computer\"; connect as\n"
           "                            the role that is to own the tables. On a club's\n"
           "                            database from an older version: brings its tables\n"
           "                            up to date, keeping every row\n"
           "  --game-role ROLE          with --init-database: the role the game connects as,\n"
           "                            given row rights only (default: stavkomir)\n"
           "  --print-database          print where the game would play, and exit\n"
           "  --backup FILE             copy the players and the race history to the new\n"
           "                            file FILE, while games play; with --force FILE may\n"
           "                            exist and is overwritten\n"
           "  --restore FILE            check the backup FILE as the game's start does, then\n"
           "                            make its players and history the table's, while\n"
           "                            games play (never copy a file over table.db)\n"
           "  -h, --help                print this help, and exit\n"
           "      --version             print the version, and exit\n"
           "\n"
           "Without --database, a line database=CONNINFO in\n"
           "${XDG_CONFIG_HOME:-~/.config}/stavkomir/stavkomir.conf chooses the server;\n"
           "with neither, the game plays on table.db in the current folder.\n"
           "Passwords are never given here: libpq reads ~/.pgpass or PGPASSWORD.\n";
}

// STAVKOMIR_VERSION has to expand to a string literal, since the three pieces are joined at
// compile time.
const char *versionText() { return "stavkomir " STAVKOMIR_VERSION "\n"; }
