/*
 * Compiles files into binary rcc resources inside this process and hands them back as Resource
 * objects. A directory that does not compile throws, while a failing project in a list is just
 * left out.
 */
#include "resourcefilegeneration.h"

#include "binaryformat.h"
#include "errors.h"
#include "fileutils.h"
#include "rcc.h"

#include <QtCore/QFileInfo>

#include <vector>

namespace TesselTools {

QSharedPointer<Tessel::Resource> createDefaultResourceFile(const QString &directory,
    const QString &binaryName)
{
    // The directory is listed and compiled in one step: the process's current
    // directory stays as it is and no project file is written into the tree.
    if (!QFileInfo(directory).isDir())
        throw Tessel::Error(QStringLiteral("Cannot create rcc project file."));
    if (compileDirectory(directory, binaryName) != 0)
        throw Tessel::Error(QStringLiteral("Cannot compile rcc project file."));
    return QSharedPointer<Tessel::Resource>::create(binaryName, binaryName.toUtf8());
}

QList<QSharedPointer<Tessel::Resource>> createBinaryResourceFiles(const QStringList &resources)
{
    QList<QSharedPointer<Tessel::Resource>> result;
    for (const QString &resource : resources) {
        const QFileInfo info(resource);
        if (!info.exists())
            continue;
        const QString binaryName = Tessel::generateTemporaryFileName();
        // The first argument stands where a program name would, as in the argv of main().
        const int status = runRcc(QStringList { QStringLiteral("rcc"), QStringLiteral("-binary"),
            QStringLiteral("-o"), binaryName, info.absoluteFilePath() });
        if (status == 0)
            result.append(QSharedPointer<Tessel::Resource>::create(binaryName, binaryName.toUtf8()));
    }
    return result;
}

int runRcc(const QStringList &arguments)
{
    // argv only points into the buffers that storage owns, so storage has to live until the
    // compiler returns.
    std::vector<QByteArray> storage;
    storage.reserve(arguments.size());
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    for (const QString &argument : arguments) {
        storage.push_back(argument.toLocal8Bit());
        argv.push_back(storage.back().data());
    }
    // The closing null is not counted: five arguments give six entries and a count of 5.
    argv.push_back(nullptr);
    // Without the leading :: the name would resolve to this function, which does not take these
    // arguments.
    return ::runRcc(int(arguments.size()), argv.data());
}

} // namespace TesselTools
