#pragma once
// libpq.so.5 hidden, as on a system without its package: in a mount
// namespace of its own, an overlay shows the folder the dynamic loader finds
// it in without it (whiteouts for every libpq.so.5* there). For a child
// (wrap(), through unshare(1)) or for this process (hideHere(), before it
// starts any thread). Root only: check ready() and QSKIP with reason()
// otherwise. The folder is libpq's library folder from pkg-config
// (LIBPQ_LIBDIR), so nothing here loads libpq.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

class HiddenLibpq {
public:
    HiddenLibpq() : m_folder(QFileInfo(QStringLiteral(LIBPQ_LIBDIR)).canonicalFilePath())
    {
        if (::geteuid() != 0) {
            m_reason = QStringLiteral("hiding a library needs root (a mount namespace and an overlay)");
            return;
        }
        const QStringList names = QDir(m_folder).entryList({QStringLiteral("libpq.so.5*")}, QDir::Files | QDir::System);
        if (m_folder.isEmpty() || names.isEmpty()) {
            m_reason = QStringLiteral("no libpq.so.5 in %1, so there is nothing to hide").arg(QStringLiteral(LIBPQ_LIBDIR));
            return;
        }
        for (const QString &name : names)
            if (::mknod(QFile::encodeName(m_whiteouts.filePath(name)).constData(), S_IFCHR, makedev(0, 0)) != 0) {
                m_reason = QStringLiteral("cannot make a whiteout: ") + QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
        m_ready = true;
    }

    bool ready() const { return m_ready; }
    const QString &reason() const { return m_reason; }

    // unshare(1)'s arguments: a shell mounts the overlay, then becomes the program.
    QStringList wrap(const QString &program, const QStringList &args) const
    {
        return QStringList{QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("mount -t overlay overlay -o lowerdir=\"$1\":\"$2\" \"$2\" && shift 2 && "
                                          "exec \"$@\""),
                           QStringLiteral("sh"), m_whiteouts.path(), m_folder, program} +
               args;
    }

    // Whether a child started with wrap() would find no libpq.so.5; else
    // reason() says why.
    bool hidesForChildren()
    {
        if (!m_ready)
            return false;
        QProcess probe;
        probe.start(QStringLiteral("unshare"),
                    wrap(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("! test -e \"$0\"/libpq.so.5"), m_folder}));
        if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return true;
        m_reason = QStringLiteral("cannot hide libpq.so.5 with an overlay here: ") +
                   QString::fromLocal8Bit(probe.readAllStandardError());
        return false;
    }

    // Hides it from this process, which must not have started a thread yet.
    bool hideHere()
    {
        if (!m_ready)
            return false;
        const QByteArray options = "lowerdir=" + QFile::encodeName(m_whiteouts.path()) + ":" + QFile::encodeName(m_folder);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("overlay", QFile::encodeName(m_folder).constData(), "overlay", MS_RDONLY, options.constData()) != 0) {
            m_reason = QStringLiteral("cannot hide libpq.so.5 with an overlay here: ") +
                       QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (QFileInfo::exists(m_folder + QStringLiteral("/libpq.so.5"))) {
            m_reason = QStringLiteral("the overlay did not hide libpq.so.5");
            return false;
        }
        return true;
    }

private:
    QString m_folder;
    QTemporaryDir m_whiteouts;
    QString m_reason;
    bool m_ready = false;
};
