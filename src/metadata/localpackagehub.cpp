#include "localpackagehub.h"

#include "globals.h"
#include "permissions.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtXml/QDomDocument>

#include "consoleutils.h"

namespace LumoUpdater {

bool operator==(const LocalPackage &lhs, const LocalPackage &rhs)
{
    return lhs.name == rhs.name && lhs.title == rhs.title && lhs.description == rhs.description
        && lhs.sortingPriority == rhs.sortingPriority && lhs.treeName == rhs.treeName
        && lhs.version == rhs.version && lhs.inheritVersionFrom == rhs.inheritVersionFrom
        && lhs.dependencies == rhs.dependencies && lhs.autoDependencies == rhs.autoDependencies
        && lhs.lastUpdateDate == rhs.lastUpdateDate && lhs.installDate == rhs.installDate
        && lhs.forcedInstallation == rhs.forcedInstallation
        && lhs.virtualComponent == rhs.virtualComponent
        && lhs.uncompressedSize == rhs.uncompressedSize && lhs.checkable == rhs.checkable
        && lhs.expandedByDefault == rhs.expandedByDefault && lhs.contentSha1 == rhs.contentSha1;
}

struct LocalPackageHub::PackagesInfoData
{
    Q_DECLARE_TR_FUNCTIONS(LocalPackageHub)

public:
    QString error;
    LocalPackageHub::Error errorCode = LocalPackageHub::NotYetReadError;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    bool modified = false;
    QMap<QString, LocalPackage> packageInfoMap;

    void addPackageFrom(const QDomElement &packageElement);
    void setInvalidContentError(const QString &detail);
};

void LocalPackageHub::PackagesInfoData::setInvalidContentError(const QString &detail)
{
    errorCode = LocalPackageHub::InvalidContentError;
    error = tr("%1 contains invalid content: %2").arg(fileName, detail);
}

static QStringList splitList(const QString &text)
{
    return Tessel::splitCommaList(text);
}

static bool isTrue(const QString &text)
{
    return text.toLower() == QLatin1String("true");
}

void LocalPackageHub::PackagesInfoData::addPackageFrom(const QDomElement &packageElement)
{
    if (packageElement.isNull() || !packageElement.hasChildNodes())
        return;

    LocalPackage info;
    for (QDomElement child = packageElement.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        const QString text = child.text();
        if (tag == QLatin1String("Name")) {
            info.name = text;
        } else if (tag == QLatin1String("Title")) {
            info.title = text;
        } else if (tag == QLatin1String("Description")) {
            info.description = text;
        } else if (tag == QLatin1String("SortingPriority")) {
            info.sortingPriority = text.toInt();
        } else if (tag == QLatin1String("TreeName")) {
            const QString move = child.attribute(QLatin1String("moveChildren")).toLower();
            info.treeName = { text,
                !(move.isEmpty() || move == QLatin1String("0") || move == QLatin1String("false")) };
        } else if (tag == QLatin1String("Version")) {
            info.version = text;
            info.inheritVersionFrom = child.attribute(QLatin1String("inheritVersionFrom"));
        } else if (tag == QLatin1String("LastUpdateDate")) {
            info.lastUpdateDate = QDate::fromString(text, Qt::ISODate);
        } else if (tag == QLatin1String("InstallDate")) {
            info.installDate = QDate::fromString(text, Qt::ISODate);
        } else if (tag == QLatin1String("Size")) {
            info.uncompressedSize = text.toULongLong();
        } else if (tag == QLatin1String("Dependencies")) {
            info.dependencies = splitList(text);
        } else if (tag == QLatin1String("AutoDependOn")) {
            info.autoDependencies = splitList(text);
        } else if (tag == QLatin1String("ForcedInstallation")) {
            info.forcedInstallation = isTrue(text);
        } else if (tag == QLatin1String("Virtual")) {
            info.virtualComponent = isTrue(text);
        } else if (tag == QLatin1String("Checkable")) {
            info.checkable = isTrue(text);
        } else if (tag == QLatin1String("ExpandedByDefault")) {
            info.expandedByDefault = isTrue(text);
        } else if (tag == QLatin1String("ContentSha1")) {
            info.contentSha1 = text;
        }
    }
    packageInfoMap.insert(info.name, info);
}


LocalPackageHub::LocalPackageHub()
    : d(new PackagesInfoData)
{
}

LocalPackageHub::~LocalPackageHub()
{
    writeToDisk();
}

bool LocalPackageHub::isValid() const
{
    return d->errorCode < CouldNotReadPackageFileError;
}

QStringList LocalPackageHub::packageNames() const
{
    return d->packageInfoMap.keys();
}

LocalPackageHub::Error LocalPackageHub::error() const
{
    return d->errorCode;
}

QString LocalPackageHub::errorString() const
{
    return d->error;
}

QString LocalPackageHub::fileName() const
{
    return d->fileName;
}

void LocalPackageHub::setFileName(const QString &fileName)
{
    if (d->fileName == fileName)
        return;
    d->fileName = fileName;
    refresh();
}

QString LocalPackageHub::applicationName() const
{
    return d->applicationName;
}

void LocalPackageHub::setApplicationName(const QString &name)
{
    d->applicationName = name;
}

QString LocalPackageHub::applicationVersion() const
{
    return d->applicationVersion;
}

void LocalPackageHub::setApplicationVersion(const QString &version)
{
    d->applicationVersion = version;
}

QList<LocalPackage> LocalPackageHub::packageInfos() const
{
    return d->packageInfoMap.values();
}

LocalPackage LocalPackageHub::packageInfo(const QString &pkgName) const
{
    return d->packageInfoMap.value(pkgName);
}

QMap<QString, LocalPackage> LocalPackageHub::localPackages() const
{
    return d->packageInfoMap;
}

void LocalPackageHub::addPackage(const QString &name, const QString &version,
    const QString &title, const std::pair<QString, bool> &treeName, const QString &description,
    int sortingPriority, const QStringList &dependencies, const QStringList &autoDependencies,
    bool forcedInstallation, bool virtualComponent, quint64 uncompressedSize,
    const QString &inheritVersionFrom, bool checkable, bool expandedByDefault,
    const QString &contentSha1)
{
    auto it = d->packageInfoMap.find(name);
    if (it != d->packageInfoMap.end()) {
        it->version = version;
        it->lastUpdateDate = QDate::currentDate();
    } else {
        LocalPackage info;
        info.name = name;
        info.version = version;
        info.inheritVersionFrom = inheritVersionFrom;
        info.title = title;
        info.treeName = treeName;
        info.description = description;
        info.sortingPriority = sortingPriority;
        info.dependencies = dependencies;
        info.autoDependencies = autoDependencies;
        info.forcedInstallation = forcedInstallation;
        info.virtualComponent = virtualComponent;
        info.uncompressedSize = uncompressedSize;
        info.installDate = QDate::currentDate();
        info.checkable = checkable;
        info.expandedByDefault = expandedByDefault;
        info.contentSha1 = contentSha1;
        d->packageInfoMap.insert(name, info);
    }
    d->modified = true;
}

bool LocalPackageHub::removePackage(const QString &pkgName)
{
    if (d->packageInfoMap.remove(pkgName) <= 0)
        return false;
    d->modified = true;
    return true;
}

void LocalPackageHub::clearPackageInfos()
{
    d->packageInfoMap.clear();
    d->modified = true;
}

static void addTextChildHelper(QDomNode *node, const QString &tag, const QString &text,
    const QString &attributeName = QString(), const QString &attributeValue = QString())
{
    QDomElement domElement = node->ownerDocument().createElement(tag);
    const QDomText domText = node->ownerDocument().createTextNode(text);
    domElement.appendChild(domText);
    if (!attributeName.isEmpty())
        domElement.setAttribute(attributeName, attributeValue);
    node->appendChild(domElement);
}

bool LocalPackageHub::writeToDisk()
{
    if (!d->modified)
        return true;
    if (d->packageInfoMap.isEmpty() && !QFile::exists(d->fileName))
        return true;
    // What is in memory after a failed read is not the whole installation:
    // writing it would turn a damaged record into a lost one.
    if (d->errorCode > NotYetReadError) {
        qCWarning(Tessel::lcInstallerInstallLog).noquote() << "Not writing" << d->fileName
            << "because it could not be read:" << d->error;
        return false;
    }

    QDomDocument doc;
    QDomElement root = doc.createElement(QLatin1String("Packages"));
    doc.appendChild(root);

    addTextChildHelper(&root, QLatin1String("ApplicationName"), d->applicationName);
    addTextChildHelper(&root, QLatin1String("ApplicationVersion"), d->applicationVersion);

    for (const LocalPackage &info : qAsConst(d->packageInfoMap)) {
        QDomElement package = doc.createElement(QLatin1String("Package"));

        addTextChildHelper(&package, QLatin1String("Name"), info.name);
        addTextChildHelper(&package, QLatin1String("Title"), info.title);
        addTextChildHelper(&package, QLatin1String("Description"), info.description);
        addTextChildHelper(&package, QLatin1String("SortingPriority"),
            QString::number(info.sortingPriority));
        addTextChildHelper(&package, QLatin1String("TreeName"), info.treeName.first,
            QLatin1String("moveChildren"),
            info.treeName.second ? QLatin1String("true") : QLatin1String("false"));
        if (info.inheritVersionFrom.isEmpty()) {
            addTextChildHelper(&package, QLatin1String("Version"), info.version);
        } else {
            addTextChildHelper(&package, QLatin1String("Version"), info.version,
                QLatin1String("inheritVersionFrom"), info.inheritVersionFrom);
        }
        addTextChildHelper(&package, QLatin1String("LastUpdateDate"),
            info.lastUpdateDate.toString(Qt::ISODate));
        addTextChildHelper(&package, QLatin1String("InstallDate"),
            info.installDate.toString(Qt::ISODate));
        addTextChildHelper(&package, QLatin1String("Size"),
            QString::number(info.uncompressedSize));

        if (!info.dependencies.isEmpty()) {
            addTextChildHelper(&package, QLatin1String("Dependencies"),
                info.dependencies.join(QLatin1Char(',')));
        }
        if (!info.autoDependencies.isEmpty()) {
            addTextChildHelper(&package, QLatin1String("AutoDependOn"),
                info.autoDependencies.join(QLatin1Char(',')));
        }
        if (info.forcedInstallation)
            addTextChildHelper(&package, QLatin1String("ForcedInstallation"), QLatin1String("true"));
        if (info.virtualComponent)
            addTextChildHelper(&package, QLatin1String("Virtual"), QLatin1String("true"));
        if (info.checkable)
            addTextChildHelper(&package, QLatin1String("Checkable"), QLatin1String("true"));
        if (info.expandedByDefault)
            addTextChildHelper(&package, QLatin1String("ExpandedByDefault"), QLatin1String("true"));
        if (!info.contentSha1.isEmpty())
            addTextChildHelper(&package, QLatin1String("ContentSha1"), info.contentSha1);

        root.appendChild(package);
    }

    // Write to a temporary file and rename it over the old one only when
    // everything reached the disk: a full disk or a crash keeps the old file.
    QSaveFile file(d->fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(Tessel::lcInstallerInstallLog).noquote() << "Cannot write" << d->fileName
            << ":" << file.errorString();
        return false;
    }
    const QByteArray content = doc.toByteArray(4);
    if (file.write(content) != content.size() || !file.commit()) {
        qCWarning(Tessel::lcInstallerInstallLog).noquote() << "Cannot write" << d->fileName
            << ":" << file.errorString();
        return false;
    }
    Tessel::setDefaultFilePermissions(d->fileName, Tessel::RegularFile);
    d->modified = false;
    return true;
}

int LocalPackageHub::packageInfoCount() const
{
    return int(d->packageInfoMap.size());
}

void LocalPackageHub::refresh()
{
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->packageInfoMap.clear();
    d->modified = false;

    QFile file(d->fileName);
    if (!file.exists()) {
        d->error = PackagesInfoData::tr("The file %1 does not exist.").arg(d->fileName);
        d->errorCode = NotYetReadError;
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        d->error = PackagesInfoData::tr("Cannot open %1.").arg(d->fileName);
        d->errorCode = CouldNotReadPackageFileError;
        return;
    }

    QString error;
    int line = 0;
    int column = 0;
    QDomDocument doc;
    if (!doc.setContent(&file, &error, &line, &column)) {
        d->error = PackagesInfoData::tr("Parse error in %1 at %2, %3: %4")
            .arg(d->fileName, QString::number(line), QString::number(column), error);
        d->errorCode = InvalidXmlError;
        return;
    }

    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("Packages")) {
        d->setInvalidContentError(PackagesInfoData::tr(
            "Root element %1 unexpected, should be 'Packages'.").arg(root.tagName()));
        return;
    }

    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (element.isNull())
            continue;
        const QString tag = element.tagName();
        if (tag == QLatin1String("ApplicationName"))
            d->applicationName = element.text();
        else if (tag == QLatin1String("ApplicationVersion"))
            d->applicationVersion = element.text();
        else if (tag == QLatin1String("Package"))
            d->addPackageFrom(element);
    }

    d->error.clear();
    d->errorCode = NoError;
}

} // namespace LumoUpdater
