/*
 * Replaces byte strings in existing files and reads the settings that a qmake executable reports.
 * Binary patching by file name opens the file with retries and hands it to the device overload,
 * which overwrites matches in place. Text patching instead loads the whole file, applies the
 * replacements in memory and writes everything back, so the length may change. The qmake query
 * runs the program as a child process and turns its output into a hash. The functions share no
 * state, and failures are reported through the return value and the installer log.
 */
#include "qtpatch.h"

#include "globals.h"
#include "utils.h"

#include <QtCore/QBuffer>
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTextStream>

namespace QtPatch {

namespace {

// Counts the waits, not the attempts: with the default wait of 500 ms a locked file is given up
// after about 30 seconds.
constexpr int scOpenRetries = 60;
// Milliseconds allowed for one qmake run. qmakeValues() makes up to three runs, so the limit
// applies to each of them.
constexpr int scQmakeTimeout = 10000;

} // namespace

bool patchBinaryFile(const QString &fileName, const QByteArray &searchValue,
    const QByteArray &replaceValue)
{
    QFile file(fileName);
    if (!file.exists()) {
        qCWarning(Tessel::lcInstallerInstallLog) << "qpatch: warning: file" << fileName << "not found";
        return false;
    }
    if (!openFileForPatching(&file)) {
        qCWarning(Tessel::lcInstallerInstallLog).noquote() << "qpatch: warning: file" << fileName
                                                           << "cannot open.";
        qCWarning(Tessel::lcInstallerInstallLog).noquote() << file.errorString();
        return false;
    }
    const bool patched = patchBinaryFile(&file, searchValue, replaceValue);
    file.close();
    return patched;
}

bool patchBinaryFile(QIODevice *device, const QByteArray &searchValue,
    const QByteArray &replaceValue)
{
    // The comparison is exact: a device opened with additional flags such as Text or Unbuffered is
    // rejected too.
    if (device->openMode() != QIODevice::ReadWrite) {
        qCWarning(Tessel::lcInstallerInstallLog)
            << "qpatch: warning: This function needs an open device for writing.";
        return false;
    }
    // Either would write past the matched range and overwrite the bytes after it.
    if (searchValue.isEmpty() || replaceValue.size() > searchValue.size()) {
        qCWarning(Tessel::lcInstallerInstallLog)
            << "qpatch: warning: The searched value must not be empty or shorter than its replacement.";
        return false;
    }

    // Matches are searched in this copy, so bytes written below are not searched again. Offsets in
    // the copy serve as device positions, which holds only if the device stands at its start on
    // entry.
    const QByteArray content = device->readAll();
    if (!device->seek(0))
        return false;

    QByteArray replacement = replaceValue;
    // Padding keeps later bytes at their offsets. A searched value of 10 bytes and a replacement
    // of 4 give 6 zero bytes.
    replacement.append(QByteArray(searchValue.size() - replaceValue.size(), '\0'));

    qsizetype position = 0;
    for (;;) {
        const qsizetype found = content.indexOf(searchValue, position);
        if (found < 0)
            break;
        if (!device->seek(found) || device->write(replacement) != replacement.size()) {
            qCWarning(Tessel::lcInstallerInstallLog).noquote() << "qpatch: warning: cannot write:"
                                                               << device->errorString();
            return false;
        }
        // The replacement is now as long as the searched value, so the search resumes right behind
        // the match and matches do not overlap: "aa" is found once in "aaa".
        position = found + replacement.size();
    }
    return device->seek(0);
}

bool openFileForPatching(QFile *file, int retryWaitMs)
{
    if (file->openMode() != QIODevice::NotOpen) {
        qCWarning(Tessel::lcInstallerInstallLog) << "File" << file->fileName()
                                                 << "is open, so it cannot be opened again.";
        return false;
    }
    // A file held briefly by another process (a virus scanner, an indexer) is tried again.
    int retries = scOpenRetries;
    // The wait follows a failed open, and one more open follows the last wait. Success ends the
    // loop without waiting.
    while (!file->open(QIODevice::ReadWrite) && retries-- > 0)
        Tessel::uiDetachedWait(retryWaitMs);
    return file->openMode() == QIODevice::ReadWrite;
}

QHash<QString, QByteArray> readQmakeOutput(const QByteArray &output)
{
    QHash<QString, QByteArray> values;
    QByteArray bytes = output;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QTextStream stream(&buffer);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        // Only the first colon separates, because values may hold more of them:
        // "QT_INSTALL_PREFIX:C:/Qt" yields the value "C:/Qt". Lines without a colon are skipped,
        // and a repeated key keeps its last value.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString value = line.mid(colon + 1);
        if (value == QLatin1String("**Unknown**"))
            continue;
        values.insert(line.left(colon), value.toUtf8());
    }
    return values;
}

QHash<QString, QByteArray> qmakeValues(const QString &qmakePath, QByteArray *runQmakeOutput)
{
    QHash<QString, QByteArray> values;
    // An attempt that yields no values is repeated. Text is appended to runQmakeOutput each time,
    // so it can hold several reports; the pointer must not be null.
    for (int attempt = 0; attempt < 3 && values.isEmpty(); ++attempt) {
        const QFileInfo qmake(qmakePath);
        if (!qmake.exists()) {
            runQmakeOutput->append(QString::fromLatin1("%1 is not existing").arg(qmakePath).toUtf8());
            return values;
        }
        if (!qmake.isExecutable()) {
            runQmakeOutput->append(QString::fromLatin1("%1 is not executable").arg(qmakePath).toUtf8());
            return values;
        }

        const QStringList arguments { QStringLiteral("-query") };
        QProcess process;
        process.start(qmake.absoluteFilePath(), arguments);
        process.waitForFinished(scQmakeTimeout);
        if (process.exitStatus() == QProcess::CrashExit || process.exitCode() != 0) {
            // Both output texts go into one arg() call, so a "%5" inside the standard output is
            // not taken for a place marker.
            runQmakeOutput->append(QString::fromLatin1("%1 %2 returned with exit code: \"%3\".\n"
                "Standard output: \"%4\".\nError output: \"%5\".")
                .arg(qmake.absoluteFilePath(), arguments.join(QLatin1Char(' ')))
                .arg(process.exitCode())
                .arg(QString::fromLocal8Bit(process.readAllStandardOutput()),
                    QString::fromLocal8Bit(process.readAllStandardError())).toUtf8());
        } else {
            const QByteArray output = process.readAllStandardOutput();
            runQmakeOutput->append(output);
            values = readQmakeOutput(output);
        }
        // A process that outlived the timeout has to end before the next attempt. The second wait
        // gives kill() time to take effect.
        if (process.state() != QProcess::NotRunning) {
            qCWarning(Tessel::lcInstallerInstallLog) << "qmake process is still running, need to kill it.";
            process.kill();
            process.waitForFinished();
        }
    }
    if (values.isEmpty())
        qCWarning(Tessel::lcInstallerInstallLog) << "Cannot get any query output from qmake.";
    return values;
}

bool patchTextFile(const QString &fileName, const QHash<QByteArray, QByteArray> &searchReplacePairs)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(Tessel::lcInstallerInstallLog) << "Cannot open file" << fileName << "for patching:"
                                                 << file.errorString();
        return false;
    }
    QByteArray content = file.readAll();
    file.close();

    // The pairs are applied one after the other in the unspecified order of the hash. The result
    // is predictable only if no replacement creates a match for another key.
    for (auto it = searchReplacePairs.cbegin(); it != searchReplacePairs.cend(); ++it)
        content.replace(it.key(), it.value());

    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(Tessel::lcInstallerInstallLog) << "File" << fileName << "not writable.";
        return false;
    }
    // A short write would leave a truncated file behind without a word.
    if (file.write(content) != content.size() || !file.flush()) {
        qCWarning(Tessel::lcInstallerInstallLog) << "Cannot write file" << fileName << ":"
                                                 << file.errorString();
        return false;
    }
    return true;
}

} // namespace QtPatch
