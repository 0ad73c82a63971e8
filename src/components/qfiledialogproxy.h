#ifndef TESSEL_QFILEDIALOGPROXY_H
#define TESSEL_QFILEDIALOGPROXY_H

#include <QtCore/QObject>
#include <QtCore/QString>

namespace Tessel {

class PackageManagerCore;

// The script global "QFileDialog": a directory or file question, answered by a
// dialog, or on the console by an automatic answer or a typed line.
class QFileDialogProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QFileDialogProxy)

public:
    explicit QFileDialogProxy(PackageManagerCore *core);

public Q_SLOTS:
    QString getExistingDirectory(const QString &caption, const QString &dir,
        const QString &identifier = QLatin1String("GetExistingDirectory"));
    QString getOpenFileName(const QString &caption, const QString &dir, const QString &filter,
        const QString &identifier = QLatin1String("GetExistingFile"));

private:
    bool isConsole() const;
    QString consoleAnswer(const QString &caption, const QString &identifier, bool isDirectory);
    QString getExistingFileOrDirectory(const QString &caption, const QString &identifier,
        bool isDirectory);

    PackageManagerCore *m_core;
};

} // namespace Tessel

#endif // TESSEL_QFILEDIALOGPROXY_H
