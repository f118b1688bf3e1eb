#pragma once
// Another local user, made with useradd for one test and removed with
// userdel however the test ends, and a child process that runs as that user.
// Only root can make users: check canMake() and QSKIP otherwise.

#include <QProcess>
#include <QString>

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

class OtherUser {
public:
    static bool canMake() { return ::geteuid() == 0; }

    OtherUser() : m_name(QStringLiteral("stkm%1").arg(::getpid()))
    {
        // No home, no group of its own: nothing to leave behind but the entry.
        if (QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-N"),
                                                          QStringLiteral("-s"), QStringLiteral("/usr/sbin/nologin"),
                                                          m_name}) != 0)
            return;
        m_made = true;
        if (const passwd *pw = ::getpwnam(m_name.toLocal8Bit().constData())) {
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
        }
    }
    ~OtherUser()
    {
        stop();
        if (m_made)
            QProcess::execute(QStringLiteral("userdel"), {m_name});
    }
    OtherUser(const OtherUser &) = delete;
    OtherUser &operator=(const OtherUser &) = delete;

    bool made() const { return m_made && m_uid != 0; }
    const QString &name() const { return m_name; }
    gid_t gid() const { return m_gid; }

    // Forks a child that becomes this user and runs `job` (async-signal-safe
    // calls only: open, fcntl). The byte `job` returns comes back here; the
    // child then holds what it took (descriptors, locks) until stop().
    // Returns that byte, or -1 when the child could not say.
    int run(const std::function<char()> &job)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return -1;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(fds[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0)
                ::_exit(3);
            const char result = job();
            if (::write(fds[1], &result, 1) != 1)
                ::_exit(4);
            ::pause(); // hold whatever the job took until stopped
            ::_exit(0);
        }
        ::close(fds[1]);
        char byte = 0;
        const bool got = m_child > 0 && ::read(fds[0], &byte, 1) == 1;
        ::close(fds[0]);
        return got ? byte : -1;
    }

    void stop()
    {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
            m_child = -1;
        }
    }

private:
    QString m_name;
    bool m_made = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    pid_t m_child = -1;
};
