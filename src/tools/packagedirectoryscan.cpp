/*
 * Scans package directories and turns each accepted subdirectory into a PackageInfo with name,
 * version, dependencies and path, taken from its meta/package.xml. createListOfPackages first
 * gathers the candidates, then filters them by name, then checks description, release date and
 * version. An invalid package throws, or is passed over if the program was started with
 * --ignore-invalid-packages. Both name lists are used up during the scan, and what is left in them
 * at the end tells which requested packages were not found.
 */
#include "repositorygen.h"

#include "consoleutils.h"
#include "errors.h"
#include "pathutils.h"
#include "repositorygenhelpers.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtXml/QDomDocument>

namespace TesselTools {

// Matches a whole argument exactly. Without an application object there are no arguments to ask
// for, and the answer is false.
bool hasProgramArgument(const QString &argument)
{
    return QCoreApplication::instance() && QCoreApplication::arguments().contains(argument);
}

namespace {

// Needs at least one character, no comparison sign or space in front, and no space at the end:
// "1.0" passes, while "", ">=1.0" and "1.0 " fail.
bool isValidVersion(const QString &version)
{
    static const QRegularExpression pattern(QStringLiteral("^(?![<=>\\s]+)(.+)$"));
    return pattern.match(version).hasMatch() && version == version.trimmed();
}

using Tessel::native;

} // namespace

// filteredPackages must not be null; names met during the scan are removed from the caller's list.
// shaUpdatePackages is a copy, so the caller's list stays whole.
PackageInfoVector createListOfPackages(const QStringList &packageDirectories,
    QStringList *filteredPackages, FilterType filterType, QStringList shaUpdatePackages)
{
    qDebug() << "Collecting information about available packages...";
    const bool ignoreInvalidPackages = hasProgramArgument(QStringLiteral("--ignore-invalid-packages"));
    PackageInfoVector result;

    // Packages keep the order of the given directories and are sorted by name, ignoring case,
    // within each.
    QFileInfoList candidates;
    for (const QString &packageDirectory : packageDirectories) {
        candidates.append(QDir(packageDirectory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot,
            QDir::Name | QDir::IgnoreCase));
    }

    for (const QFileInfo &candidate : std::as_const(candidates)) {
        const QString name = candidate.fileName();
        if (filterType == Exclude) {
            if (filteredPackages->contains(name)) {
                filteredPackages->removeAll(name);
                continue;
            }
        } else {
            if (!filteredPackages->contains(name))
                continue;
            // Once taken, a name no longer matches, so of two package directories that both have
            // it the earlier one wins. The name goes before the checks below, so a package dropped
            // as invalid does not appear in the closing warning.
            filteredPackages->removeAll(name);
        }

        qDebug() << "Found subdirectory" << name;
        if (name.contains(QLatin1Char('-'))) {
            qDebug("When using the component \"%s\" as a dependency, to ensure backward "
                   "compatibility, you must add a colon symbol at the end, even if you do not "
                   "specify a version.", qPrintable(name));
        }

        QFile file(QString::fromLatin1("%1/meta/package.xml").arg(candidate.filePath()));
        const QString packageXml = native(QFileInfo(file).absoluteFilePath());
        if (!file.exists()) {
            if (ignoreInvalidPackages)
                continue;
            throw Tessel::Error(QString::fromLatin1("Component \"%1\" does not contain a package "
                "description (meta/package.xml is missing).").arg(native(name)));
        }

        file.open(QIODevice::ReadOnly);
        QDomDocument doc;
        QString error;
        int errorLine = 0;
        int errorColumn = 0;
        if (!doc.setContent(&file, false, &error, &errorLine, &errorColumn)) {
            if (ignoreInvalidPackages)
                continue;
            throw Tessel::Error(QString::fromLatin1("Component package description in \"%1\" is "
                "invalid. Error at line: %2, column: %3 -> %4").arg(packageXml,
                QString::number(errorLine), QString::number(errorColumn), error));
        }

        // Another root element gives a null element here and empty text for each tag. Such a file
        // then fails at the version check, because an empty version is invalid.
        const QDomElement package = doc.firstChildElement(QStringLiteral("Package"));
        const QString nameTag = package.firstChildElement(QStringLiteral("Name")).text();
        // The directory name decides; a different Name tag only causes a warning.
        if (!nameTag.isEmpty() && nameTag != name) {
            qWarning().nospace() << "The <Name> tag in the file " << packageXml
                << " is ignored - the installer uses the path element right before the 'meta'"
                << " (" << name << ")";
        }

        QString releaseDate = package.firstChildElement(QStringLiteral("ReleaseDate")).text();
        if (releaseDate.isEmpty()) {
            qWarning("Release date for \"%s\" is empty! Using the current date instead.",
                qPrintable(packageXml));
            // Stands in for this check only and is not kept in PackageInfo. The metadata step
            // fills in a date of its own.
            releaseDate = QDate::currentDate().toString(Qt::ISODate);
        }
        if (!QDate::fromString(releaseDate, Qt::ISODate).isValid()) {
            if (ignoreInvalidPackages)
                continue;
            throw Tessel::Error(QString::fromLatin1("Release date for \"%1\" is invalid! "
                "<ReleaseDate>%2</ReleaseDate>. Supported format: YYYY-MM-DD")
                .arg(packageXml, releaseDate));
        }

        PackageInfo info;
        info.name = name;
        info.version = package.firstChildElement(QStringLiteral("Version")).text();
        // The version starts the names of the package's archives.
        if (!isValidVersion(info.version)
            || !Tessel::isPlainPathSegment(info.version + QLatin1String("meta.7z"))) {
            if (ignoreInvalidPackages)
                continue;
            throw Tessel::Error(QString::fromLatin1("Component version for \"%1\" is invalid! "
                "<Version>%2</Version>").arg(packageXml, info.version));
        }
        info.dependencies = Tessel::splitCommaList(
            package.firstChildElement(QStringLiteral("Dependencies")).text());
        info.directory = candidate.filePath();
        // removeOne tells whether the name was requested and strikes it off. This happens only for
        // accepted packages, so a requested package that was passed over as invalid still leads to
        // the exception at the end.
        info.writeContentSha1 = shaUpdatePackages.removeOne(name);
        result.append(info);
        qDebug() << "- it provides the package" << info.name << " - " << info.version;
    }

    // Leftover names only cause a warning. The placeholder name stands for no real package, so a
    // list that starts with it stays silent.
    if (!filteredPackages->isEmpty()
        && filteredPackages->first()
            != QLatin1String("X_fake_filter_component_for_online_only_installer_X")) {
        qWarning() << "The following explicitly given packages could not be found\n in package "
                      "directory:" << *filteredPackages;
    }

    if (result.isEmpty())
        qDebug() << "No available packages found at the specified location.";

    // Unlike the filter, a content checksum request that cannot be met is an error, even with
    // --ignore-invalid-packages.
    if (!shaUpdatePackages.isEmpty()) {
        throw Tessel::Error(QString::fromLatin1("The following packages could not be found in "
            "package directory:  %1").arg(shaUpdatePackages.join(QLatin1String(", "))));
    }
    return result;
}

} // namespace TesselTools
