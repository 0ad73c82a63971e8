/*
 * Turns one-line package descriptions into the files an engine reads, and the resulting component
 * tree back into one line that a test can compare. Remote lines become an Updates.xml through
 * updatesXml() and writeRepository(); installed lines are parsed by installedPackage() and written
 * by writeInstalled(). Workspace joins both: newCore() must come first, since it makes the engine
 * and points it at the temporary directory, and repositories are then set on that engine. Finder
 * runs the update finder without an engine.
 */
#ifndef TST_FETCHTREEFIXTURE_H
#define TST_FETCHTREEFIXTURE_H

// Repositories and installed packages written as one line per package:
//   remote:    "A Version=2.0 TreeName=x.A Replaces=B Essential=true ReleaseDate=2024-01-01"
//   installed: "A version=1.0 tree=x.A date=2024-01-01 virtual auto=X,Y"
// A remote package without Version or ReleaseDate gets 1.0 and 2024-01-01, its
// name as display name;
// "ReleaseDate=" writes an empty date.

#include "component.h"
#include "localpackagehub.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "packagesource.h"
#include "repository.h"
#include "settings.h"
#include "update.h"
#include "updatefinder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <memory>

namespace FetchFixture {

// The first word of a line is the package name, so a line must not be empty. Words are split at
// spaces and written without XML escaping, so values must contain neither blanks nor markup
// characters. An empty list gives a valid description without packages.
inline QByteArray updatesXml(const QStringList &lines)
{
    QByteArray xml = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                     "<ApplicationVersion>1.0</ApplicationVersion><Checksum>false</Checksum>";
    for (const QString &line : lines) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The defaults go in first, so that insert() below replaces them: "A Version=2.0" gets
        // version 2.0 and keeps the other two.
        QMap<QString, QString> values { { QStringLiteral("Version"), QStringLiteral("1.0") },
            { QStringLiteral("ReleaseDate"), QStringLiteral("2024-01-01") },
            { QStringLiteral("DisplayName"), words.first() } };
        // The value is all that follows the first =, so "ReleaseDate=" puts an empty string in
        // place of the default.
        for (const QString &word : words.mid(1))
            values.insert(word.section(QLatin1Char('='), 0, 0), word.section(QLatin1Char('='), 1));
        xml += "<PackageUpdate><Name>" + words.first().toUtf8() + "</Name>";
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            xml += '<' + it.key().toUtf8() + '>' + it.value().toUtf8() + "</" + it.key().toUtf8() + '>';
        xml += "</PackageUpdate>";
    }
    return xml + "</Updates>";
}

// Replaces an existing Updates.xml. A directory that cannot be made shows up as a failed open, so
// the result covers that too.
inline bool writeRepository(const QString &directory, const QStringList &lines)
{
    QDir().mkpath(directory);
    QFile file(directory + QLatin1String("/Updates.xml"));
    const QByteArray xml = updatesXml(lines);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(xml) == xml.size();
}

inline LumoUpdater::LocalPackage installedPackage(const QString &line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    LumoUpdater::LocalPackage package;
    package.name = words.first();
    package.title = package.name;
    package.version = QStringLiteral("1.0");
    package.checkable = true;
    // Unlike updatesXml(), which takes any element name, this accepts a fixed set of lower-case
    // words; "Version=2.0" here would end the run.
    for (const QString &word : words.mid(1)) {
        // A word without =, such as virtual, is its own key and has an empty value.
        const QString key = word.section(QLatin1Char('='), 0, 0);
        const QString value = word.section(QLatin1Char('='), 1);
        if (key == QLatin1String("version"))
            package.version = value;
        else if (key == QLatin1String("tree"))
            package.treeName = { value, false };
        else if (key == QLatin1String("date"))
            package.lastUpdateDate = QDate::fromString(value, Qt::ISODate);
        else if (key == QLatin1String("virtual"))
            package.virtualComponent = true;
        else if (key == QLatin1String("auto"))
            package.autoDependencies = value.split(QLatin1Char(','));
        else
            qFatal("unknown word in installed package: %s", qPrintable(word));
    }
    return package;
}

inline QMap<QString, LumoUpdater::LocalPackage> installedPackages(const QStringList &lines)
{
    QMap<QString, LumoUpdater::LocalPackage> map;
    for (const QString &line : lines) {
        const LumoUpdater::LocalPackage package = installedPackage(line);
        // When a name is given twice, the later line wins.
        map.insert(package.name, package);
    }
    return map;
}

// Writes the installed-components file that an engine reads from its target directory.
inline bool writeInstalled(const QString &file, const QStringList &lines)
{
    // Lines pass through installedPackage(), so both forms share syntax and defaults. Optional
    // elements are written when their field is set: "A" gets no LastUpdateDate at all. The
    // directory must exist already.
    QByteArray xml = "<Packages><ApplicationName>Fixture</ApplicationName>"
                     "<ApplicationVersion>1.0</ApplicationVersion>";
    for (const QString &line : lines) {
        const LumoUpdater::LocalPackage p = installedPackage(line);
        xml += "<Package><Name>" + p.name.toUtf8() + "</Name><Title>" + p.title.toUtf8()
            + "</Title><Version>" + p.version.toUtf8() + "</Version><Checkable>true</Checkable>";
        if (!p.treeName.first.isEmpty())
            xml += "<TreeName>" + p.treeName.first.toUtf8() + "</TreeName>";
        if (p.lastUpdateDate.isValid())
            xml += "<LastUpdateDate>" + p.lastUpdateDate.toString(Qt::ISODate).toUtf8() + "</LastUpdateDate>";
        if (p.virtualComponent)
            xml += "<Virtual>true</Virtual>";
        if (!p.autoDependencies.isEmpty())
            xml += "<AutoDependOn>" + p.autoDependencies.join(QLatin1Char(',')).toUtf8() + "</AutoDependOn>";
        xml += "</Package>";
    }
    xml += "</Packages>";
    QFile out(file);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(xml) == xml.size();
}

// The update finder over the given repository directories, as the engine runs it.
struct Finder
{
    explicit Finder(const QStringList &directories)
    {
        QSet<Tessel::PackageSource> sources;
        for (const QString &directory : directories)
            sources.insert(Tessel::PackageSource(QUrl::fromLocalFile(directory), 0));
        // The finder is a member and is destroyed with this struct, so it must not delete itself
        // when its run ends.
        finder.setAutoDelete(false);
        finder.setPackageSources(sources);
        finder.setLocalPackageHub(hub);
        finder.run();
    }
    QList<LumoUpdater::Update *> updates() const { return finder.updates(); }

    // Gets no file name here, so no installed packages are loaded from disk. Declared before
    // finder, so it is ready when the constructor passes it on.
    std::shared_ptr<LumoUpdater::LocalPackageHub> hub
        = std::make_shared<LumoUpdater::LocalPackageHub>();
    LumoUpdater::UpdateFinder finder;
};

// "key=name" of every component of the tree, sorted; "+" marks the installed
// ones, "!" the unstable ones, then "@" and the version.
inline QString treeOf(const QList<Tessel::Component *> &components)
{
    QStringList entries;
    for (const Tessel::Component *component : components) {
        entries.append(component->treeName() + QLatin1Char('=') + component->name()
            + (component->isInstalled() ? QLatin1String("+") : QLatin1String(""))
            + (component->isUnstable() ? QLatin1String("!") : QLatin1String(""))
            + QLatin1Char('@') + component->value(QStringLiteral("Version")));
    }
    // Makes the text independent of the order in the tree. Whole entries are compared, so
    // "A.B=B+@1.0" comes before "A=A+@1.0", since a full stop sorts before =.
    entries.sort();
    return entries.join(QLatin1Char(' '));
}

// A fresh directory per test with an engine whose target directory and
// metadata cache live in it.
struct Workspace
{
    enum Mode { Installer, PackageManager, Updater, Uninstaller };

    QString path(const QString &name) const { return temp.filePath(name); }
    Tessel::PackageManagerCorePrivate *d() const
    {
        return Tessel::PackageManagerCorePrivate::get(core.get());
    }

    // An engine of that mode with the installed packages in its target directory.
    void newCore(Mode mode, const QStringList &installed = QStringList())
    {
        // One engine at a time holds the metadata cache.
        core.reset();
        // Without the reset above, the new engine would be built before the assignment destroyed
        // the old one, and both would exist for a moment.
        core = std::make_unique<Tessel::PackageManagerCore>();
        switch (mode) {
        case Installer: core->setInstaller(); break;
        case PackageManager: core->setPackageManager(); break;
        case Updater: core->setUpdater(); break;
        case Uninstaller: core->setUninstaller(); break;
        }
        // Needed first, because writeInstalled() does not create the directory.
        QDir().mkpath(path(QStringLiteral("target")));
        core->setValue(QStringLiteral("TargetDir"), path(QStringLiteral("target")));
        core->settings().setLocalCachePath(path(QStringLiteral("cache")));
        // Without installed packages the hub gets no file name; a test that writes its own file
        // calls readInstalled() afterwards.
        if (!installed.isEmpty()) {
            // qFatal ends the run; QVERIFY would just return from newCore() and let the test go on
            // with a half-prepared engine.
            if (!writeInstalled(path(QStringLiteral("target/components.xml")), installed))
                qFatal("cannot write the installed packages");
            readInstalled();
        }
    }

    // As the engine's initialization names the installed-components file.
    void readInstalled()
    {
        d()->localPackageHub().setFileName(
            QDir::toNativeSeparators(path(QStringLiteral("target/components.xml"))));
    }

    QString repositoryDirectory(const QString &name, const QStringList &packages) const
    {
        if (!writeRepository(path(name), packages))
            qFatal("cannot write the repository");
        return path(name);
    }

    // A default repository, switched on.
    Tessel::Repository repositoryAt(const QString &name, const QStringList &packages) const
    {
        Tessel::Repository repository(QUrl::fromLocalFile(repositoryDirectory(name, packages)), true);
        repository.setEnabled(true);
        return repository;
    }

    // Declared before core and so destroyed after it: the engine goes while its target and cache
    // directories still exist.
    QTemporaryDir temp;
    std::unique_ptr<Tessel::PackageManagerCore> core;
};

} // namespace FetchFixture

#endif // TST_FETCHTREEFIXTURE_H
