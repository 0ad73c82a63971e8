/*
 * Collects small helpers for text, paths, hashing, processes and system limits that share no state
 * with each other. Some build on others: the hash of a file goes through the hash of a device, and
 * showing a path in the file manager goes through the logged detached launch. Failures are
 * reported by return values, such as an empty digest or false, and not by exceptions.
 */
#include "utils.h"

#include "cryptographichash.h"
#include "globals.h"
#include "variablereplacement.h"

#include <sys/resource.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>


#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace Tessel {

QString humanReadableSize(const qint64 &size, int precision)
{
    static const QStringList units {
        QCoreApplication::translate("Tessel", "bytes"),
        QCoreApplication::translate("Tessel", "KB"),
        QCoreApplication::translate("Tessel", "MB"),
        QCoreApplication::translate("Tessel", "GB"),
        QCoreApplication::translate("Tessel", "TB"),
        QCoreApplication::translate("Tessel", "PB"),
        QCoreApplication::translate("Tessel", "EB"),
        QCoreApplication::translate("Tessel", "ZB"),
        QCoreApplication::translate("Tessel", "YB")
    };

    // Through double: the absolute value of the smallest qint64 does not fit qint64.
    double value = std::abs(double(size));
    int unit = 0;
    // Stops at the last unit, so that a huge value cannot index past the list. With precision 2,
    // 1536 is divided once and gives "1.50 KB"; 1023 stays "1023.00 bytes".
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return QString::fromLatin1("%1 %2").arg(QString::number(value, 'f', precision), units.at(unit));
}

QString withoutFullStop(const QString &text)
{
    // Only one stop goes: "Wait..." becomes "Wait..".
    return text.endsWith(QLatin1Char('.')) ? text.chopped(1) : text;
}

bool isLocalUrl(const QUrl &url)
{
    // A URL without a scheme counts as local too.
    return url.scheme().isEmpty() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
}

QString pathFromUrl(const QUrl &url)
{
    if (isLocalUrl(url))
        return url.toLocalFile();

    const QString text = url.toString();
    if (url.scheme() == QLatin1String("resource"))
        return text.mid(8); // "resource:/x" reads as the toolkit resource ":/x"
    return text;
}

QString replacePath(const QString &path, const QString &before, const QString &after, bool cleanPath)
{
    if (path.isEmpty() || before.isEmpty())
        return path;

    // Compared in cleaned form, so that doubled slashes or "." parts do not hide a match. A path
    // that does not start with before comes back unchanged, not even cleaned.
    const QString cleanedPath = QDir::cleanPath(path);
    const QString cleanedBefore = QDir::cleanPath(before);
    if (!cleanedPath.startsWith(cleanedBefore))
        return path;

    // With before "/a/b" and after "/x/", the path "/a//b/c" is cleaned to "/a/b/c" and becomes
    // "/x/c".
    if (cleanPath)
        return QDir::cleanPath(after) + cleanedPath.mid(cleanedBefore.length());
    return after + path.mid(before.length());
}

static bool isBundle(const QFileInfo &entry)
{
    return entry.isDir() && entry.fileName().endsWith(QLatin1String(".app"))
        && QFileInfo(entry.absoluteFilePath() + QLatin1String("/Contents/MacOS")).isDir();
}

bool isInBundle(const QString &path, QString *bundlePath)
{
    // Walks up from the path itself, so the innermost bundle is found:
    // "/Apps/Tool.app/Contents/MacOS/tool" climbs three levels to "/Apps/Tool.app". The root is
    // not tested, and bundlePath is left untouched when nothing is found.
    QFileInfo entry(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    while (!entry.isRoot()) {
        if (isBundle(entry)) {
            if (bundlePath)
                *bundlePath = entry.absoluteFilePath();
            return true;
        }
        const QString parent = entry.absolutePath();
        // A parent equal to the entry would keep the loop from ever ending.
        if (parent == entry.absoluteFilePath())
            break;
        entry = QFileInfo(parent);
    }
    return false;
}

void replaceHighDpiImage(QString &imagePath)
{
    // Through the meta-object: the console tools share this file and should
    // not load the GUI library for one question about the screen.
    const QObject *application = QCoreApplication::instance();
    if (!application || !application->inherits("QGuiApplication"))
        return;
    const QObject *screen = application->property("primaryScreen").value<QObject *>();
    if (!screen || screen->property("devicePixelRatio").toReal() < 2.0)
        return;

    const QFileInfo info(imagePath);
    const QString candidate = info.absolutePath() + QLatin1Char('/') + info.baseName()
        + QLatin1String("@2x.") + info.suffix();
    if (QFileInfo::exists(candidate))
        imagePath = candidate;
}

QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algo)
{
    // A buffer per call (hashing may run on several threads at once), small
    // enough to stay in the processor's second-level cache.
    static constexpr qint64 BlockSize = 64 * 1024;
    std::vector<char> buffer(BlockSize);

    CryptographicHash hash(algo);
    while (true) {
        // Zero means the end of the data, a negative count an error. A device with nothing left to
        // read therefore yields the digest of no data, which is not the empty array that stands
        // for failure.
        const qint64 read = device->read(buffer.data(), BlockSize);
        if (read < 0)
            return QByteArray();
        if (read == 0)
            break;
        if (!hash.addData(buffer.data(), read))
            return QByteArray();
    }
    return hash.result();
}

QByteArray calculateHash(const QString &path, QCryptographicHash::Algorithm algo)
{
    QFile file(path);
    // Unbuffered, as the reads are already made in large blocks and a second buffer would only add
    // copying.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    return calculateHash(&file, algo);
}

QString replaceVariables(const QHash<QString, QString> &vars, const QString &str)
{
    // Names missing from the table vanish from the text.
    return *replaceDelimited(str, QLatin1Char('@'), [&vars](const QString &name) {
        // value() gives an empty string for an unknown name, so the optional is filled in either
        // case.
        return std::optional<QString>(vars.value(name));
    });
}

QString replaceWindowsEnvironmentVariables(const QString &str)
{
    // A variable that is not set vanishes from the text.
    return *replaceDelimited(str, QLatin1Char('%'), [](const QString &name) {
        return std::optional<QString>(qEnvironmentVariable(name.toLocal8Bit().constData()));
    });
}

QStringList localeCandidates(const QString &locale)
{
    QStringList candidates { locale };
    QString name = locale;
    // Drops one part at a time from the end, most specific name first: "zh-Hant-TW" gives
    // "zh-Hant-TW", "zh-Hant", "zh". The test for index > 0 also ends the loop at a leading dash,
    // which would otherwise add an empty candidate.
    for (int index = name.lastIndexOf(QLatin1Char('-')); index > 0;
         index = name.lastIndexOf(QLatin1Char('-'))) {
        name.truncate(index);
        candidates.append(name);
    }
    return candidates;
}

QStringList parseCommandLineArgs(int argc, char **argv)
{
    QStringList arguments;
    // Starts at 0, so the program name is the first entry.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

bool startDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *pid)
{
    return QProcess::startDetached(program, arguments, workingDirectory, pid);
}

void uiDetachedWait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Events are handled at least once, even for 0 ms, and the short sleep keeps the loop from
    // using a whole processor core. Handlers run inside this call, so the caller must expect its
    // state to change meanwhile; a slow one can stretch the wait beyond ms.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        QThread::msleep(10);
    } while (timer.elapsed() < ms);
}

void showInGraphicalShell(const QString &path)
{
    QString opener = QStandardPaths::findExecutable(QLatin1String("xdg-open"));
    // With the bare name the launch is still attempted, and its failure reaches the log through
    // openProcessDetached().
    if (opener.isEmpty())
        opener = QLatin1String("xdg-open");
    openProcessDetached(opener, { QDir::toNativeSeparators(QFileInfo(path).canonicalFilePath()) });
}

bool openProcessDetached(const QString &program, const QStringList &arguments)
{
    // The empty working directory lets the program inherit the current one. True means only that
    // it was started, not that it succeeded.
    const bool started = startDetached(program, arguments, QString());
    if (!started) {
        qCWarning(lcInstallerInstallLog) << "Could not launch process" << program
            << "with arguments" << arguments;
    }
    return started;
}

bool canCreateSymbolicLinks()
{
    return true;
}

std::ostream &operator<<(std::ostream &os, const QString &string)
{
    // The temporary byte array lives until the end of the full expression, so the pointer stays
    // valid while it is written.
    return os << string.toLocal8Bit().constData();
}

void raiseOpenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // The soft limit cannot go above the hard one: a hard limit of 4096 gives 4096, one of 65536
    // gives 10240.
    limit.rlim_cur = qMin<rlim_t>(limit.rlim_max, 10240);
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace Tessel
