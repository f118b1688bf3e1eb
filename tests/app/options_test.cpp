// The command line and the configuration file: which database the game
// plays on, the commands that do not start it, and the refusals, each with
// its message.
#include "app/options.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Action = CommandLine::Action;
Q_DECLARE_METATYPE(Action)

class OptionsTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void configPath_data();
    void configPath();
    void unreadableConfig();
    void configFileRefusal_data();
    void configFileRefusal();
    void passwordNeverShown_data();
    void passwordNeverShown();
};

namespace {
const QString kNoFile = QStringLiteral("<no file>");
const QString kUri = QStringLiteral("postgresql://club-pc/club");
const QString kKeywords = QStringLiteral("host=club-pc dbname=club user=anna");
} // namespace

void OptionsTest::parse_data()
{
    QTest::addColumn<QStringList>("args");   // after the program's name
    QTest::addColumn<QString>("config");     // the file's text, or kNoFile
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("location");   // locationLine(), or what the message holds
    QTest::addColumn<QStringList>("rest");   // left for Qt
    QTest::addColumn<QString>("gameRole");

    const QString file = QStringLiteral("file table.db");
    // Where the game plays.
    QTest::newRow("nothing: table.db") << QStringList{} << kNoFile << Action::Play << file << QStringList{} << "";
    QTest::newRow("empty file: table.db") << QStringList{} << "" << Action::Play << file << QStringList{} << "";
    QTest::newRow("comments only: table.db")
        << QStringList{} << "# database=host=x\n\n   # more\n" << Action::Play << file << QStringList{} << "";
    QTest::newRow("--database URI") << QStringList{"--database", kUri} << kNoFile << Action::Play << "server " + kUri
                                    << QStringList{} << "";
    QTest::newRow("--database=keywords")
        << QStringList{"--database=" + kKeywords} << kNoFile << Action::Play << "server " + kKeywords << QStringList{} << "";
    QTest::newRow("config line") << QStringList{} << "database=" + kUri + "\n" << Action::Play << "server " + kUri
                                 << QStringList{} << "";
    QTest::newRow("config line, blanks and comments")
        << QStringList{} << "# the club\n  database =  " + kKeywords + "  \r\n" << Action::Play << "server " + kKeywords
        << QStringList{} << "";
    QTest::newRow("--database wins over the file")
        << QStringList{"--database", kUri} << "database=host=elsewhere\n" << Action::Play << "server " + kUri
        << QStringList{} << "";
    QTest::newRow("--database skips even a bad file")
        << QStringList{"--database", kUri} << "nonsense\n" << Action::Play << "server " + kUri << QStringList{} << "";
    QTest::newRow("Qt's options are left for Qt")
        << QStringList{"-platform", "offscreen", "--database", kUri, "-style", "fusion"} << kNoFile << Action::Play
        << "server " + kUri << QStringList{"-platform", "offscreen", "-style", "fusion"} << "";
    QTest::newRow("--print-database") << QStringList{"--print-database"} << "database=" + kUri << Action::PrintDatabase
                                      << "server " + kUri << QStringList{} << "";
    QTest::newRow("--print-database, nothing set")
        << QStringList{"--print-database", "-platform", "xcb"} << kNoFile << Action::PrintDatabase << file
        << QStringList{"-platform", "xcb"} << "";
    QTest::newRow("--help") << QStringList{"--help"} << kNoFile << Action::Help << "" << QStringList{} << "";
    QTest::newRow("-h, past a bad option") << QStringList{"--database", "", "-h"} << kNoFile << Action::Help << ""
                                           << QStringList{} << "";
    QTest::newRow("--version") << QStringList{"--version"} << "nonsense" << Action::Version << "" << QStringList{} << "";
    QTest::newRow("--version, past a bad option") << QStringList{"--database", "", "--version"} << kNoFile
                                                  << Action::Version << "" << QStringList{} << "";
    QTest::newRow("--help wins over --version")
        << QStringList{"--version", "--help"} << kNoFile << Action::Help << "" << QStringList{} << "";
    // The launcher's own failure, to be shown in a box: the file is not read.
    QTest::newRow("--launcher-error") << QStringList{"--launcher-error", "cannot make the data folder"} << "nonsense"
                                      << Action::LauncherError << "cannot make the data folder" << QStringList{} << "";
    QTest::newRow("--launcher-error without a message") << QStringList{"--launcher-error"} << kNoFile << Action::Error
                                                        << "--launcher-error needs a value" << QStringList{} << "";

    // Setting up a club: the file is not read.
    QTest::newRow("--init-database") << QStringList{"--init-database", kUri} << "nonsense" << Action::InitDatabase
                                     << "server " + kUri << QStringList{} << "";
    QTest::newRow("--init-database with a game role")
        << QStringList{"--init-database=" + kKeywords, "--game-role", "players"} << kNoFile << Action::InitDatabase
        << "server " + kKeywords << QStringList{} << "players";

    // Refusals: the message holds the text in the location column.
    QTest::newRow("--database without a value") << QStringList{"--database"} << kNoFile << Action::Error
                                                << "--database needs a value" << QStringList{} << "";
    QTest::newRow("--database empty") << QStringList{"--database="} << kNoFile << Action::Error
                                      << "--database needs a connection string" << QStringList{} << "";
    QTest::newRow("--database twice") << QStringList{"--database", kUri, "--database", kUri} << kNoFile << Action::Error
                                      << "--database is given twice" << QStringList{} << "";
    QTest::newRow("--database not a connection string")
        << QStringList{"--database", "club-pc"} << kNoFile << Action::Error << "--database \"club-pc\": missing \"=\""
        << QStringList{} << "";
    QTest::newRow("--database bad URI") << QStringList{"--database", "postgresql://club-pc/club?colour=red"} << kNoFile
                                        << Action::Error << "invalid URI query parameter: \"colour\"" << QStringList{} << "";
    QTest::newRow("--database with a password keyword")
        << QStringList{"--database", "host=club-pc password=secret"} << kNoFile << Action::Error
        << "--database must not hold a password; put it in ~/.pgpass" << QStringList{} << "";
    QTest::newRow("--database with a password in the URI")
        << QStringList{"--database", "postgresql://anna:secret@club-pc/club"} << kNoFile << Action::Error
        << "must not hold a password" << QStringList{} << "";
    QTest::newRow("config: a password") << QStringList{} << "database=host=x password=y\n" << Action::Error
                                        << "stavkomir.conf:1: database must not hold a password"
                                        << QStringList{} << "";
    QTest::newRow("config: unknown setting") << QStringList{} << "\n# x\nserver=club-pc\n" << Action::Error
                                             << "stavkomir.conf:3: unknown setting \"server\"" << QStringList{} << "";
    QTest::newRow("config: no =") << QStringList{} << "database\n" << Action::Error
                                  << "stavkomir.conf:1: not a setting" << QStringList{} << "";
    QTest::newRow("config: empty value") << QStringList{} << "database=\n" << Action::Error
                                         << "stavkomir.conf:1: database needs a connection string" << QStringList{} << "";
    QTest::newRow("config: twice") << QStringList{} << "database=" + kUri + "\ndatabase=" + kUri << Action::Error
                                   << "stavkomir.conf:2: database is set a second time" << QStringList{} << "";
    QTest::newRow("config: bad value") << QStringList{} << "database=club-pc\n" << Action::Error
                                       << "stavkomir.conf:1: database \"club-pc\": missing \"=\"" << QStringList{} << "";
    QTest::newRow("config: a byte-order mark first")
        << QStringList{} << "\xEF\xBB\xBF" "database=" + kUri + "\n" << Action::Play << "server " + kUri
        << QStringList{} << "";
    QTest::newRow("config: a control byte in a name")
        << QStringList{} << "data\x1b[2Jbase=x\n" << Action::Error
        << "stavkomir.conf:1: unknown setting \"data\\x1B[2Jbase\"" << QStringList{} << "";
    QTest::newRow("--database: control bytes")
        << QStringList{"--database", "club\apc\r"} << kNoFile << Action::Error
        << "--database \"club\\x07pc\\x0D\": missing \"=\"" << QStringList{} << "";
    QTest::newRow("--init-database without a value") << QStringList{"--init-database"} << kNoFile << Action::Error
                                                     << "--init-database needs a value" << QStringList{} << "";
    QTest::newRow("--init-database with --database")
        << QStringList{"--init-database", kUri, "--database", kUri} << kNoFile << Action::Error
        << "--init-database and --database do not go together" << QStringList{} << "";
    QTest::newRow("--init-database with --print-database")
        << QStringList{"--print-database", "--init-database", kUri} << kNoFile << Action::Error
        << "--init-database and --print-database do not go together" << QStringList{} << "";
    QTest::newRow("--init-database with a password")
        << QStringList{"--init-database", "host=x password=y"} << kNoFile << Action::Error
        << "--init-database must not hold a password" << QStringList{} << "";
    QTest::newRow("--game-role alone") << QStringList{"--game-role", "players"} << kNoFile << Action::Error
                                       << "--game-role goes only with --init-database" << QStringList{} << "";
    QTest::newRow("--game-role empty") << QStringList{"--init-database", kUri, "--game-role="} << kNoFile
                                       << Action::Error << "--game-role needs a role's name" << QStringList{} << "";
}

void OptionsTest::parse()
{
    QFETCH(QStringList, args);
    QFETCH(QString, config);
    QFETCH(Action, action);
    QFETCH(QString, location);
    QFETCH(QStringList, rest);
    QFETCH(QString, gameRole);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stavkomir.conf"));
    if (config != kNoFile) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(config.toUtf8());
    }
    std::vector<std::string> argv{"stavkomir"};
    for (const QString &a : args)
        argv.push_back(a.toStdString());

    const CommandLine c = parseCommandLine(argv, path.toStdString());
    QVERIFY2(c.action == action, c.message.c_str());
    if (action == Action::Error || action == Action::LauncherError) {
        QVERIFY2(QString::fromStdString(c.message).contains(location), c.message.c_str());
        return;
    }
    if (action != Action::Help && action != Action::Version)
        QCOMPARE(QString::fromStdString(locationLine(c.location)), location);
    QStringList left;
    for (const std::string &a : c.rest)
        left << QString::fromStdString(a);
    QCOMPARE(left, QStringList{"stavkomir"} + rest);
    QCOMPARE(QString::fromStdString(c.gameRole), gameRole);
}

void OptionsTest::configPath_data()
{
    QTest::addColumn<QByteArray>("xdg"); // "-": unset
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("path");
    QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/cfg") << QByteArray("/home/a") << "/cfg/stavkomir/stavkomir.conf";
    QTest::newRow("unset: ~/.config") << QByteArray("-") << QByteArray("/home/a")
                                      << "/home/a/.config/stavkomir/stavkomir.conf";
    QTest::newRow("empty: ~/.config") << QByteArray("") << QByteArray("/home/a")
                                      << "/home/a/.config/stavkomir/stavkomir.conf";
    QTest::newRow("relative: ignored") << QByteArray("cfg") << QByteArray("/home/a")
                                       << "/home/a/.config/stavkomir/stavkomir.conf";
}

void OptionsTest::configPath()
{
    QFETCH(QByteArray, xdg);
    QFETCH(QByteArray, home);
    QFETCH(QString, path);
    QCOMPARE(QString::fromStdString(configFilePath(xdg == "-" ? nullptr : xdg.constData(), home.constData())), path);
}

// Which refusals are the configuration file's when the game was to play: those
// are shown in a window too. The commands and the command line's own mistakes are not.
void OptionsTest::configFileRefusal_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("inConfigFile");
    QTest::newRow("to play") << QStringList{"-platform", "offscreen"} << "nonsense\n" << true;
    QTest::newRow("--print-database") << QStringList{"--print-database"} << "nonsense\n" << false;
    QTest::newRow("--database refused") << QStringList{"--database", "club-pc"} << "nonsense\n" << false;
    QTest::newRow("--game-role alone") << QStringList{"--game-role", "x"} << "nonsense\n" << false;
}

void OptionsTest::configFileRefusal()
{
    QFETCH(QStringList, args);
    QFETCH(QString, config);
    QFETCH(bool, inConfigFile);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stavkomir.conf"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(config.toUtf8());
    f.close();
    std::vector<std::string> argv{"stavkomir"};
    for (const QString &a : args)
        argv.push_back(a.toStdString());
    const CommandLine c = parseCommandLine(argv, path.toStdString());
    QVERIFY(c.action == Action::Error);
    QCOMPARE(c.inConfigFile, inConfigFile);
    if (inConfigFile) // Qt's options stay, for the window that says it
        QCOMPARE(c.rest, argv);
}

// A connection string that holds a password is refused without showing it,
// well-formed or not: libpq's own reason may quote any part of the string.
void OptionsTest::passwordNeverShown_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("config"); // stavkomir.conf's text, or kNoFile
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("message"); // a part of it
    const QString unread = QStringLiteral("is not a connection string libpq can read, and is not shown");
    const QString held = QStringLiteral("must not hold a password; put it in ~/.pgpass");
    const QStringList malformed{"host=h password=hunter2 dbname='club",      // a quote not closed
                                "host=h password=hunter2 colour=red",         // a keyword nobody knows
                                "host=h password hunter2",                    // no "="
                                "host=h sslpassword=hunter2 colour=red",      // the key's password
                                "postgresql://anna:hunter2@club-pc/club%zz",  // a bad %-escape
                                "postgresql://anna:hun%zzter2@club-pc/club",  // one in the password
                                "postgresql://club-pc/club?password=hunter2&colour=red"};
    for (const QString &conninfo : malformed) {
        const QString secret = conninfo.contains(u'%') && conninfo.contains(QStringLiteral("hun%")) ? "hun" : "hunter2";
        QTest::newRow(qPrintable("--database " + conninfo))
            << QStringList{"--database", conninfo} << kNoFile << secret << "--database " + unread;
        QTest::newRow(qPrintable("--init-database=" + conninfo))
            << QStringList{"--init-database=" + conninfo} << kNoFile << secret << "--init-database " + unread;
        QTest::newRow(qPrintable("stavkomir.conf: " + conninfo))
            << QStringList{} << "database=" + conninfo + "\n" << secret << "stavkomir.conf:1: database " + unread;
    }
    QTest::newRow("--database, a URI with a password")
        << QStringList{"--database", "postgresql://anna:hunter2@club-pc/club"} << kNoFile << "hunter2"
        << "--database " + held;
    QTest::newRow("--init-database, a password keyword")
        << QStringList{"--init-database", "host=club-pc password=hunter2"} << kNoFile << "hunter2"
        << "--init-database " + held;
    QTest::newRow("stavkomir.conf after a byte-order mark")
        << QStringList{} << "\xEF\xBB\xBF" "database=host=club-pc password='hunter2'\n" << "hunter2"
        << "stavkomir.conf:1: database " + held;
}

void OptionsTest::passwordNeverShown()
{
    QFETCH(QStringList, args);
    QFETCH(QString, config);
    QFETCH(QString, secret);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stavkomir.conf"));
    if (config != kNoFile) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(config.toUtf8());
    }
    std::vector<std::string> argv{"stavkomir"};
    for (const QString &a : args)
        argv.push_back(a.toStdString());
    const CommandLine c = parseCommandLine(argv, path.toStdString());
    QVERIFY(c.action == Action::Error);
    const QString text = QString::fromStdString(c.message);
    QVERIFY2(text.contains(message), qPrintable(text));
    QVERIFY2(!text.contains(secret), qPrintable(text));
}

// A configuration file that exists but cannot be read is an error, not "nothing set".
void OptionsTest::unreadableConfig()
{
    QTemporaryDir dir;
    // A folder where the file should be cannot be read as one.
    const QString path = dir.filePath(QStringLiteral("stavkomir.conf"));
    QVERIFY(QDir().mkpath(path));
    const CommandLine c = parseCommandLine({"stavkomir"}, path.toStdString());
    QVERIFY(c.action == Action::Error);
    QVERIFY2(QString::fromStdString(c.message).startsWith(path + ":"), c.message.c_str());
}

QTEST_GUILESS_MAIN(OptionsTest)
#include "options_test.moc"
