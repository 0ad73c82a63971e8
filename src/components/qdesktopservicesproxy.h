/*
 * Declares the QObject whose invokable methods scripts call directly; file search results come
 * back as a script array, which is why it needs the ScriptEngine.
 */
#ifndef TESSEL_QDESKTOPSERVICESPROXY_H
#define TESSEL_QDESKTOPSERVICESPROXY_H

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtQml/QJSValue>

namespace Tessel {

class ScriptEngine;

// The script global "QDesktopServices": URLs, standard locations and file search.
class QDesktopServicesProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QDesktopServicesProxy)

public:
    explicit QDesktopServicesProxy(ScriptEngine *engine);

    Q_INVOKABLE bool openUrl(const QString &url) const;
    Q_INVOKABLE QString displayName(qint32 location) const;
    Q_INVOKABLE QString storageLocation(qint32 location) const;
    Q_INVOKABLE QJSValue findFiles(const QString &path, const QString &pattern);

private:
    void findRecursion(const QString &path, const QString &pattern, QStringList *result);

    // Not owned. findFiles() creates its array with it, so it must live as long as scripts can use
    // this object.
    ScriptEngine *m_engine;
};

} // namespace Tessel

#endif // TESSEL_QDESKTOPSERVICESPROXY_H
