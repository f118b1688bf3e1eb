#pragma once
// The command stavkomir as an install lays it out: the launcher configured
// by the build, the game beside it where the launcher looks for it, and the
// schema it makes the starter table from.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

// Lays the tree out under root; returns the launcher's path, "" on failure.
// launcher: the configured script; game: the game program; sqlDir: where
// schema.sql and starter.sql are.
inline QString installLauncher(const QString &root, const QString &launcher, const QString &game,
                               const QString &sqlDir)
{
    QFile configured(launcher);
    if (!configured.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(configured.readAll());
    const QRegularExpressionMatch toGame = QRegularExpression(QStringLiteral("game=\"\\$here/([^\"]+)\"")).match(text);
    const QRegularExpressionMatch toShare = QRegularExpression(QStringLiteral("share=\"\\$here/([^\"]+)\"")).match(text);
    if (!toGame.hasMatch() || !toShare.hasMatch())
        return {};
    const QString bin = root + QStringLiteral("/prefix/bin");
    const QString gamePath = QDir::cleanPath(bin + u'/' + toGame.captured(1));
    const QString sharePath = QDir::cleanPath(bin + u'/' + toShare.captured(1));
    if (!QDir().mkpath(bin) || !QDir().mkpath(QFileInfo(gamePath).path()) || !QDir().mkpath(sharePath))
        return {};
    if (!QFile::copy(launcher, bin + QStringLiteral("/stavkomir")) || !QFile::link(game, gamePath))
        return {};
    for (const char *sql : {"schema.sql", "starter.sql"})
        if (!QFile::copy(sqlDir + u'/' + QLatin1String(sql), sharePath + u'/' + QLatin1String(sql)))
            return {};
    return bin + QStringLiteral("/stavkomir");
}
