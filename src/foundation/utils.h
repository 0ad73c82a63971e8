#ifndef TESSEL_UTILS_H
#define TESSEL_UTILS_H

#include <QtCore/QCryptographicHash>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <ostream>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Tessel {

// "%1 %2": the absolute size scaled by 1024 per unit, bytes to YB.
QString humanReadableSize(const qint64 &size, int precision = 2);

// The text without its closing full stop, for a reason set into a sentence that has its own.
QString withoutFullStop(const QString &text);

bool isLocalUrl(const QUrl &url);
QString pathFromUrl(const QUrl &url);

QString replacePath(const QString &path, const QString &before, const QString &after,
    bool cleanPath = false);

// True when path or one of its parents is an application bundle: a "<Name>.app"
// directory that holds "Contents/MacOS".
bool isInBundle(const QString &path, QString *bundlePath = nullptr);

void replaceHighDpiImage(QString &imagePath);

// The digest of everything left to read on the open device. A read error gives an
// empty result, never the digest of a partial read.
QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algo);
// Empty when the file cannot be opened or read.
QByteArray calculateHash(const QString &path, QCryptographicHash::Algorithm algo);

QString replaceVariables(const QHash<QString, QString> &vars, const QString &str);
QString replaceWindowsEnvironmentVariables(const QString &str);

QStringList localeCandidates(const QString &locale);

QStringList parseCommandLineArgs(int argc, char **argv);

bool startDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *pid = nullptr);
void uiDetachedWait(int ms);
void showInGraphicalShell(const QString &path);
bool openProcessDetached(const QString &program, const QStringList &arguments);

bool canCreateSymbolicLinks();

std::ostream &operator<<(std::ostream &os, const QString &string);

// Many archives and payload files are open at once while installers are built and run.
void raiseOpenFileLimit();

} // namespace Tessel

#endif // TESSEL_UTILS_H
