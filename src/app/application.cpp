#include "app/application.h"

#include "app/about.h"
#include "app/options.h"
#include "app/serverinit.h"
#include "app/tablebackup.h"
#include "app/form1.h"
#include "widgets/clientarea.h"
#include "players/Unit4.h"
#include "players/add.h"
#include "players/del.h"
#include "players/pass.h"
#include "players/schema.h"
#include "players/tablecheck.h"
#include "core/errors.h"
#include "db/connection.h"
#include "widgets/fonts.h"
#include "widgets/messages.h"
#include "widgets/screenfit.h"

#include <QApplication>
#include <QEvent>
#include <QImageReader>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

Windows::Windows() = default;
Windows::~Windows() = default;
Windows::Windows(Windows &&) noexcept = default;
Windows &Windows::operator=(Windows &&) noexcept = default;

namespace {
void createDialogs(Windows &w, const DatabaseLocation &location)
{
    // Each dialog is the main window's child from birth, so one failing to
    // open leaves the ones before it owned.
    TForm1 *main = w.Form1.get();
    w.AboutBox = new TAboutBox(main);
    w.psw = new Tpsw(main);
    w.Form2 = new TForm2(location, main);
    w.Form3 = new TForm3(location, main);
    w.Form4 = new TForm4(main);
    main->setDialogs({w.AboutBox, w.psw, w.Form2, w.Form3, w.Form4});
}

// Runs one step of start-up; a failure shows the start-up failure box.
template <class F>
bool startingUp(F &&step)
{
    try {
        step();
        return true;
    } catch (const Exception &e) {
        showStartupFailureBox(e.className(), QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        showStartupFailureBox("Exception", QString::fromUtf8(e.what()));
    }
    return false;
}

// Calls `then` from the event loop once `widget` has been painted for the first time.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget *widget, std::function<void()> then) : QObject(widget), m_then(std::move(then))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                m_then();
                deleteLater();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_then;
};
}

Windows createWindows(const DatabaseLocation &location)
{
    Windows w;
    w.Form1 = std::make_unique<TForm1>(location);
    createDialogs(w, location);
    return w;
}

namespace {
// The folder the command stavkomir plays in, as the launcher finds it.
std::string dataFolder()
{
    const char *data = std::getenv("XDG_DATA_HOME");
    if (data && *data)
        return std::string(data) + "/stavkomir";
    const char *home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/stavkomir";
}

// For a players file that is not there: how to come by one. "" otherwise.
std::string missingTableHint(const DatabaseLocation &location)
{
    struct stat info;
    if (location.isServer() || ::stat(location.target.c_str(), &info) == 0 || errno != ENOENT)
        return {};
    std::error_code error;
    const std::filesystem::path here = std::filesystem::absolute(location.target, error);
    return "; the command stavkomir (or bash scripts/run.sh in the source tree) plays in " + dataFolder() +
           " and makes a starter table there, or copy a players table to " +
           (error ? location.target : here.string());
}
} // namespace

int startGame(const DatabaseLocation &location)
{
    Windows windows;
    // The checks come first: opening the main window writes the history's tables.
    if (!startingUp([&] {
            try {
                checkPlayersTable(location);
            } catch (const EDBEngineError &e) {
                throw EDBEngineError(e.what() + missingTableHint(location));
            }
            windows.Form1 = std::make_unique<TForm1>(location);
        }))
        return 1;
    windows.Form1->show();
    // The dialogs stay hidden until asked for, so the main window need not
    // wait for them: they are made, in their order, once it is on screen.
    new AfterFirstPaint(windows.Form1->clientArea(), [&] {
        if (!startingUp([&] { createDialogs(windows, location); }))
            QCoreApplication::exit(1);
    });
    const int code = QApplication::exec();
    // The windows' last writes come first: what is remembered is the file
    // as the game leaves it.
    windows = Windows();
    if (code == 0)
        rememberPlayersTable(location);
    return code;
}

std::string refusalLine(const CommandLine &command)
{
    return command.message + " (stavkomir --help lists the options)";
}

int refuseConfiguration(const CommandLine &command)
{
    showStartupFailureBox("Exception", QString::fromStdString(refusalLine(command)));
    return 1;
}

int showLauncherError(const CommandLine &command)
{
    showErrorBox(QString::fromStdString(command.message));
    return 1;
}

namespace {
// The commands that start no game: help, where the game would play, setting
// up a club's database, backing up and restoring a file, and a refusal of the
// command line.
int runCommand(const CommandLine &command)
{
    switch (command.action) {
    case CommandLine::Action::Help:
        std::fputs(usageText(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(versionText(), stdout);
        return 0;
    case CommandLine::Action::LauncherError:
        return 1; // the launcher has said it on stderr; the box follows
    case CommandLine::Action::PrintDatabase:
        std::printf("%s\n", locationLine(command.location).c_str());
        return 0;
    case CommandLine::Action::InitDatabase:
        try {
            const std::string role = command.gameRole.empty() ? kDefaultGameRole : command.gameRole;
            const ServerSetup setup = initServerDatabase(command.location.target, role);
            if (setup.outcome == ServerSetup::Outcome::Created) {
                std::printf("stavkomir: the club's tables are set up, with the player \"Computer\"; the game "
                            "connects as the role %s\n", role.c_str());
            } else if (setup.outcome == ServerSetup::Outcome::Current) {
                std::printf("stavkomir: the club's tables are up to date; nothing was changed\n");
            } else {
                std::string added;
                for (const std::string &what : setup.added)
                    added += (added.empty() ? "" : ", ") + what;
                std::printf("stavkomir: the club's tables are brought up to date (added %s); every player and race "
                            "is kept\n", added.c_str());
            }
            return 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "stavkomir: %s\n", e.what());
            return 1;
        }
    case CommandLine::Action::Backup:
        return backupTable(command.location, command.file, command.force);
    case CommandLine::Action::Restore:
        return restoreTable(command.location, command.file);
    case CommandLine::Action::Error:
        std::fprintf(stderr, "stavkomir: %s\n", refusalLine(command).c_str());
        return 1;
    case CommandLine::Action::Play:
        break;
    }
    return 1;
}

std::string configFile()
{
    const char *home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd *pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    return configFilePath(std::getenv("XDG_CONFIG_HOME"), home);
}
} // namespace

int runApplication(int argc, char **argv)
{
    // Read before QApplication, which needs a display the commands do not.
    const CommandLine command = parseCommandLine(std::vector<std::string>(argv, argv + argc), configFile());
    if (command.action != CommandLine::Action::Play) {
        // Said here first, for a terminal and in case no window can open.
        const int code = runCommand(command);
        if (!command.inConfigFile && command.action != CommandLine::Action::LauncherError)
            return code;
    }
    // The start-up check and the main window's cursors connect first of all:
    // made meanwhile, the connections are ready by then. A server's first
    // look at the players table costs a new session most (its catalogue
    // caches are cold), so it is taken meanwhile too.
    if (command.action == CommandLine::Action::Play) {
        std::function<void(Connection &)> warm;
        if (command.location.isServer())
            warm = [](Connection &db) { db.tableInfo(playersShape().table); };
        prepareConnections(command.location, 2, std::move(warm));
    }
    // Qt takes its own options out of what is left; anything it leaves is unknown.
    std::vector<char *> qtArgv;
    for (const std::string &a : command.rest)
        qtArgv.push_back(const_cast<char *>(a.c_str()));
    qtArgv.push_back(nullptr);
    int qtArgc = int(command.rest.size());
    QApplication app(qtArgc, qtArgv.data());
    if (qtArgc > 1) {
        std::fprintf(stderr, "stavkomir: unknown option \"%s\" (stavkomir --help lists the options)\n", qtArgv[1]);
        dropPreparedConnections();
        return 1;
    }
    // The main window's menu bar asks the style for an icon, and making an
    // icon from a file loads every image-format plugin Qt has: a few
    // milliseconds, spent meanwhile on another thread (joined before the
    // application object goes).
    const std::jthread imagePlugins([] { QImageReader::supportedImageFormats(); });
    QApplication::setApplicationName(QStringLiteral("stavkomir"));
    QApplication::setWindowIcon(programIcon());
    installFormFont();
    fitWindowsToScreen(&app);
    if (command.inConfigFile)
        return refuseConfiguration(command);
    if (command.action == CommandLine::Action::LauncherError)
        return showLauncherError(command);
    return startGame(command.location);
}
