/*
 * Asks for an existing directory or file and returns its path. Both questions first settle whether
 * a dialog can be shown; if so, the window frontend answers. Otherwise the console path looks up
 * an automatic answer by identifier and, failing that, reads a line from standard input. A console
 * path that does not exist gives a warning and an empty string, while a question that cannot be
 * put to the user becomes an Error, passed on to the script engine.
 */
#include "qfiledialogproxy.h"

#include "errors.h"
#include "globals.h"
#include "loggingutils.h"
#include "packagemanagercore.h"
#include "windowfrontend.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtQml/QJSEngine>

#include <iostream>
#include <string>

namespace Tessel {

QFileDialogProxy::QFileDialogProxy(PackageManagerCore *core)
    : m_core(core)
{
}

// The dialog uses dir and the console uses identifier. isConsole() has to be asked first, as a
// dialog needs the widgets it checks for.
QString QFileDialogProxy::getExistingDirectory(const QString &caption, const QString &dir,
    const QString &identifier)
{
    if (isConsole())
        return consoleAnswer(caption, identifier, true);
    return WindowFrontend::instance()->existingDirectory(caption, dir);
}

QString QFileDialogProxy::getOpenFileName(const QString &caption, const QString &dir,
    const QString &filter, const QString &identifier)
{
    if (isConsole())
        return consoleAnswer(caption, identifier, false);
    return WindowFrontend::instance()->openFileName(caption, dir, filter);
}

QString QFileDialogProxy::consoleAnswer(const QString &caption, const QString &identifier,
    bool isDirectory)
{
    try {
        return getExistingFileOrDirectory(caption, identifier, isDirectory);
    } catch (const Error &error) {
        // A C++ exception must not unwind through the script engine's frames;
        // a script caller gets it as a script error instead.
        QJSEngine *engine = qjsEngine(this);
        // Without a script engine behind this object there is no script to tell, so the exception
        // goes on to the C++ caller.
        if (!engine)
            throw;
        // throwError() marks the error in the engine and returns, so the method must still end
        // with some value.
        engine->throwError(error.message());
        return QString();
    }
}

bool QFileDialogProxy::isConsole() const
{
    // A dialog needs a graphical application; without one the console form is
    // the only one that can answer.
    if (!WindowFrontend::widgetsAvailable())
        return true;
    return m_core && m_core->isCommandLineInstance();
}

QString QFileDialogProxy::getExistingFileOrDirectory(const QString &caption,
    const QString &identifier, bool isDirectory)
{
    const QHash<QString, QString> answers = m_core ? m_core->fileDialogAutomaticAnswers()
                                                   : QHash<QString, QString>();
    // The kind must match too: a path to a plain file is no answer to a directory question.
    const auto exists = [isDirectory](const QString &path) {
        const QFileInfo info(path);
        return isDirectory ? info.isDir() : info.isFile();
    };

    QString result;
    QString warning;
    const auto answer = answers.constFind(identifier);
    // An automatic answer is final: if its path is missing, the result stays empty and no typed
    // line is asked for.
    if (answer != answers.constEnd()) {
        const QString &path = answer.value();
        if (!exists(path)) {
            warning = (isDirectory
                    ? QStringLiteral("Automatic answer for %1: Directory '%2' not found.")
                    : QStringLiteral("Automatic answer for %1: File '%2' not found."))
                          .arg(identifier, path);
        } else {
            qCDebug(lcInstallerInstallLog).nospace() << "Automatic answer for " << identifier
                                                     << ": " << path;
            result = path;
        }
    } else if (LoggingHandler::instance().outputRedirected()) {
        qCDebug(lcInstallerInstallLog).nospace() << "No answer available for " << identifier
                                                 << ": " << caption;
        throw Error(tr("User input is required but the output device is not associated with "
                       "a terminal."));
    } else {
        qDebug().noquote().nospace() << identifier << ": " << caption << ": ";
        std::string rawLine;
        std::getline(std::cin, rawLine);
        // At end of input the line is empty, which fails the exists test and ends in the warning.
        const QString line = QString::fromLocal8Bit(rawLine.data(), qsizetype(rawLine.size()));
        if (!exists(line)) {
            warning = (isDirectory ? QStringLiteral("Directory '%1' not found.")
                                   : QStringLiteral("File '%1' not found."))
                          .arg(line);
        } else {
            result = line;
        }
    }

    if (!warning.isEmpty())
        qCWarning(lcInstallerInstallLog).noquote() << warning;
    return result;
}

} // namespace Tessel
