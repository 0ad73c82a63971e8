/*
 * Lets scripts open URLs, ask for standard folders and search a folder tree for files. URLs go
 * through the window frontend, while the folder questions go straight to QStandardPaths. A file
 * search gathers its matches in a string list first and then copies them into an array made by the
 * script engine.
 */
#include "qdesktopservicesproxy.h"

#include "scriptengine.h"
#include "windowfrontend.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>

namespace Tessel {

QDesktopServicesProxy::QDesktopServicesProxy(ScriptEngine *engine)
    : m_engine(engine)
{
}

bool QDesktopServicesProxy::openUrl(const QString &url) const
{
    QString text = url;
    text.replace(QLatin1String("\\\\"), QLatin1String("/"));
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Nothing can open it without the window module, as without a graphical application.
    WindowFrontend *frontend = WindowFrontend::instance();
    return frontend && frontend->openUrl(QUrl::fromUserInput(text));
}

QString QDesktopServicesProxy::displayName(qint32 location) const
{
    return QStandardPaths::displayName(QStandardPaths::StandardLocation(location));
}

QString QDesktopServicesProxy::storageLocation(qint32 location) const
{
    return QStandardPaths::writableLocation(QStandardPaths::StandardLocation(location));
}

QJSValue QDesktopServicesProxy::findFiles(const QString &path, const QString &pattern)
{
    QStringList result;
    findRecursion(path, pattern, &result);

    QJSValue array = m_engine->newArray(uint(result.size()));
    for (int i = 0; i < result.size(); ++i)
        array.setProperty(quint32(i), result.at(i));
    return array;
}

// Appends a folder's own matches before those of its subfolders. The pattern filters files, not
// the subfolders to walk. Symbolic links are left out, so a link to a parent folder cannot make
// the walk endless.
void QDesktopServicesProxy::findRecursion(const QString &path, const QString &pattern,
    QStringList *result)
{
    const QDir dir(path);
    const QString prefix = path + QLatin1Char('/');
    const QStringList files = dir.entryList(QStringList(pattern), QDir::Files | QDir::NoSymLinks);
    for (const QString &file : files)
        result->append(prefix + file);

    const QStringList directories = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot
        | QDir::NoSymLinks);
    for (const QString &directory : directories)
        findRecursion(prefix + directory, pattern, result);
}

} // namespace Tessel
