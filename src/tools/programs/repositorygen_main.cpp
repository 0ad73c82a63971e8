/*
 * Builds a package repository from the directories named on the command line. parse() fills a
 * RepositoryInfo and the package filter, and throws on arguments it cannot use. main() then
 * collects the packages, creates the target directory and writes the repository, with a temporary
 * folder inside the target for the metadata. A Tessel::Error from any of these steps is printed
 * and gives the exit code 1.
 */
#include "errors.h"
#include "fileutils.h"
#include "repositorygen.h"
#include "toolarguments.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <iostream>

namespace {

struct Options
{
    TesselTools::RepositoryInfo repository;
    QStringList filter;
    // With an empty filter, Exclude leaves nothing out.
    TesselTools::FilterType filterType = TesselTools::Exclude;
    QStringList shaUpdate;
    bool help = false;
};

Options parse(const QStringList &arguments)
{
    Options options;
    TesselTools::PackageFilterOption filter;
    const auto value = [&arguments](qsizetype &i) { return TesselTools::takeOptionValue(arguments, i); };
    const auto setFilter = [&](TesselTools::FilterType type, const QString &list) {
        filter.set(type, list, &options.filterType, &options.filter);
    };

    QStringList positional;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            options.help = true;
        } else if (argument == QLatin1String("-p") || argument == QLatin1String("--packages")) {
            options.repository.packageDirectories.append(value(i));
        } else if (argument == QLatin1String("--repository")) {
            options.repository.repositoryDirectories.append(value(i));
        } else if (argument == QLatin1String("-e") || argument == QLatin1String("--exclude")) {
            setFilter(TesselTools::Exclude, value(i));
        } else if (argument == QLatin1String("-i") || argument == QLatin1String("--include")) {
            setFilter(TesselTools::Include, value(i));
        } else if (argument == QLatin1String("-s") || argument == QLatin1String("--sha-update")) {
            // The option can be repeated: each comma-separated list is added to the earlier ones.
            options.shaUpdate.append(TesselTools::splitCommaList(value(i)));
        } else if (argument == QLatin1String("--ignore-translations")
            || argument == QLatin1String("--ignore-invalid-packages")
            || argument == QLatin1String("--ignore-invalid-repositories")) {
            // read by the library from the process's arguments
        } else if (argument.startsWith(QLatin1Char('-'))) {
            throw Tessel::Error(QString::fromLatin1("Error: unknown option %1.").arg(argument));
        } else {
            positional.append(argument);
        }
    }
    // Help needs neither a target nor a source directory, so it returns before those checks.
    // Unknown options have already been refused in the loop.
    if (options.help)
        return options;
    if (positional.size() != 1)
        throw Tessel::Error(QLatin1String("Error: give the repository directory to write as the last argument."));
    if (options.repository.packageDirectories.isEmpty()
        && options.repository.repositoryDirectories.isEmpty()) {
        throw Tessel::Error(QLatin1String("Error: give at least one --packages or --repository directory."));
    }
    // cleanPath() turns "repo/" into "repo", so the paths that main() builds with a slash get no
    // double one.
    options.repository.targetDirectory = QDir::cleanPath(positional.first());
    return options;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        Options options = parse(QCoreApplication::arguments());
        if (options.help) {
            TesselTools::printRepositoryGenOptions();
            return 0;
        }
        // Collecting comes before the target is created, so if it throws, no new target directory
        // is left behind.
        TesselTools::PackageInfoVector packages = TesselTools::collectPackages(options.repository,
            &options.filter, options.filterType, false, options.shaUpdate);

        const QString target = options.repository.targetDirectory;
        Tessel::mkpath(target);
        // QTemporaryDir replaces the X's with random characters and deletes the folder at the end
        // of the try block, also when createRepository() throws. The target has to exist by then,
        // since the folder is made inside it.
        QTemporaryDir metaDir(target + QLatin1String("/.metadata-XXXXXX"));
        if (!metaDir.isValid()) {
            throw Tessel::Error(QString::fromLatin1("Cannot create a temporary directory in \"%1\": %2")
                .arg(QDir::toNativeSeparators(target), metaDir.errorString()));
        }
        TesselTools::createRepository(options.repository, &packages, metaDir.path(), true, false,
            QLatin1String("7z"), Tessel::AbstractArchive::Normal);
    } catch (const Tessel::Error &error) {
        std::cerr << qPrintable(error.message()) << std::endl;
        return 1;
    }
    return 0;
}
