#ifndef APPTESTUTILS_H
#define APPTESTUTILS_H

// Fixture helpers shared by the program entry and start-up tests.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLibraryInfo>
#include <QtCore/QProcess>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>

#include "binarycontent.h"
#include "binaryformat.h"
#include "fileutils.h"

namespace AppTest {

// Writes the file with its folders and returns its path; a fixture that cannot be written
// ends the run, as every check after it would mislead.
inline QString writeFile(const QString &file, const QByteArray &data)
{
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        qFatal("cannot create the folder of %s", qPrintable(file));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
        qFatal("cannot write fixture %s", qPrintable(file));
    return file;
}

// Compiles the files that folder/meta.qrc names into the binary resource file output, as
// the payload carries its metadata.
inline QString compileMetadata(const QString &folder, const QString &output)
{
    const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QLatin1String("/rcc");
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(rcc, { QLatin1String("--binary"), QLatin1String("-o"), output, QLatin1String("meta.qrc") });
    if (!process.waitForFinished() || process.exitCode() != 0)
        qFatal("cannot compile the metadata with %s", qPrintable(rcc));
    return output;
}

// Appends a payload to file: the marker, and the compiled metadata unless it is empty.
inline void appendContent(const QString &file, const QString &metadata, qint64 marker, quint64 cookie)
{
    Tessel::ResourceCollectionManager manager;
    if (!metadata.isEmpty()) {
        Tessel::ResourceCollection meta("QResources");
        meta.appendResource(QSharedPointer<Tessel::Resource>::create(metadata, QByteArray("meta.rcc")));
        manager.insertCollection(meta);
    }
    QFile out(file);
    Tessel::openForAppend(&out);
    Tessel::BinaryContent::writeBinaryContent(&out, {}, manager, marker, cookie);
}

} // namespace AppTest

#endif // APPTESTUTILS_H
