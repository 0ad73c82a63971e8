#include "updatesinfo.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QScopeGuard>
#include <QtCore/QSharedData>
#include <QtCore/QXmlStreamReader>

#include <functional>
#include <optional>

namespace LumoUpdater {

class UpdatesInfoData : public QSharedData
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::UpdatesInfo)

public:
    explicit UpdatesInfoData(bool postLoad)
        : postLoadScriptDefault(postLoad)
    {}

    int error = UpdatesInfo::NotYetReadError;
    QString errorString;
    QString updateXmlFile;
    QString applicationName;
    QString applicationVersion;
    QList<UpdateInfo> updateInfoList;
    bool postLoadScriptDefault;

    void parseFile(const QString &updateXmlFile);
    bool parsePackageUpdateElement(QXmlStreamReader &reader);
    void parseLicenses(QXmlStreamReader &reader, UpdateInfo &info);
    void processLocalizedTag(QXmlStreamReader &reader, UpdateInfo &info);
    void parseOperations(QXmlStreamReader &reader, UpdateInfo &info);
    void setInvalidContentError(const QString &detail);
    void setXmlError(const QXmlStreamReader &reader);

private:
    QString internedName(QStringView name);
    static QVariant shared(QHash<QString, QVariant> *pool, const QString &key,
        const std::function<QVariant()> &make);

    QString m_localeName;
    // Packages mostly carry the same Script and Licenses values and the same
    // element names: each distinct one is held once and shared by all.
    QList<QString> m_names;
    QHash<QString, QVariant> m_scripts;
    QHash<QString, QVariant> m_licenses;
};

QString UpdatesInfoData::internedName(QStringView name)
{
    for (const QString &known : qAsConst(m_names)) {
        if (known == name)
            return known;
    }
    m_names.append(name.toString());
    return m_names.constLast();
}

QVariant UpdatesInfoData::shared(QHash<QString, QVariant> *pool, const QString &key,
    const std::function<QVariant()> &make)
{
    auto it = pool->constFind(key);
    if (it == pool->cend())
        it = pool->insert(key, make());
    return it.value();
}

void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = UpdatesInfo::InvalidContentError;
    errorString = tr("Updates.xml contains invalid content: %1").arg(detail);
}

// A truncated or broken file must not pass as a shorter package list.
void UpdatesInfoData::setXmlError(const QXmlStreamReader &reader)
{
    setInvalidContentError(tr("Parse error at %1, %2: %3")
        .arg(QString::number(reader.lineNumber()), QString::number(reader.columnNumber()),
            reader.errorString()));
}

void UpdatesInfoData::parseFile(const QString &updateXmlFile)
{
    QFile file(updateXmlFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = UpdatesInfo::CouldNotReadPackageFileError;
        errorString = tr("Cannot read \"%1\"").arg(updateXmlFile);
        return;
    }

    m_localeName = QLocale().name();
    const auto releasePools = qScopeGuard([this] {
        m_names.clear();
        m_scripts.clear();
        m_licenses.clear();
    });

    QXmlStreamReader reader(&file);
    const bool hasRoot = reader.readNextStartElement();
    if (hasRoot) {
        if (reader.name() != QLatin1String("Updates")) {
            setInvalidContentError(tr("Root element %1 unexpected, should be \"Updates\".")
                .arg(reader.name().toString()));
            return;
        }
        while (reader.readNextStartElement()) {
            const QStringView name = reader.name();
            if (name == QLatin1String("ApplicationName")) {
                applicationName = reader.readElementText();
            } else if (name == QLatin1String("ApplicationVersion")) {
                applicationVersion = reader.readElementText();
            } else if (name == QLatin1String("PackageUpdate")) {
                if (!parsePackageUpdateElement(reader))
                    return;
            } else {
                reader.skipCurrentElement();
            }
        }
    }

    // A file without any element (an empty file) is judged by the checks
    // below; every other reader error means the file is broken.
    if (reader.hasError()
        && (hasRoot || reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)) {
        setXmlError(reader);
        return;
    }

    if (applicationName.isEmpty()) {
        setInvalidContentError(tr("ApplicationName element is missing."));
        return;
    }
    if (applicationVersion.isEmpty()) {
        setInvalidContentError(tr("ApplicationVersion element is missing."));
        return;
    }
    errorString.clear();
    error = UpdatesInfo::NoError;
}

bool UpdatesInfoData::parsePackageUpdateElement(QXmlStreamReader &reader)
{
    UpdateInfo info;
    // The last install and the last post-load script.
    std::optional<QString> scripts[2];

    while (reader.readNextStartElement()) {
        const QStringView name = reader.name();
        const QXmlStreamAttributes attributes = reader.attributes();
        if (name == QLatin1String("Script")) {
            bool postLoad = postLoadScriptDefault;
            if (attributes.hasAttribute(QLatin1String("postLoad"))) {
                postLoad = attributes.value(QLatin1String("postLoad")).toString().toLower()
                    == QLatin1String("true");
            }
            scripts[postLoad ? 1 : 0] = reader.readElementText();
        } else if (name == QLatin1String("Licenses")) {
            parseLicenses(reader, info);
        } else if (name == QLatin1String("Version")) {
            info.data.insert(QStringLiteral("inheritVersionFrom"),
                attributes.value(QLatin1String("inheritVersionFrom")).toString());
            info.data.insert(QStringLiteral("Version"), reader.readElementText());
        } else if (name == QLatin1String("UpdateFile")) {
            info.data.insert(QStringLiteral("CompressedSize"),
                attributes.value(QLatin1String("CompressedSize")).toString());
            info.data.insert(QStringLiteral("UncompressedSize"),
                attributes.value(QLatin1String("UncompressedSize")).toString());
            reader.skipCurrentElement();
        } else if (name == QLatin1String("DisplayName") || name == QLatin1String("Description")) {
            processLocalizedTag(reader, info);
        } else if (name == QLatin1String("TreeName")) {
            const bool moveChildren = attributes.value(QLatin1String("moveChildren"))
                .toString().toLower() == QLatin1String("true");
            info.data.insert(QStringLiteral("TreeName"), QVariant::fromValue(
                qMakePair(reader.readElementText(), moveChildren)));
        } else if (name == QLatin1String("Operations")) {
            parseOperations(reader, info);
        } else {
            const QString key = internedName(name);
            info.data.insert(key, reader.readElementText());
        }
    }

    if (reader.hasError()) {
        setXmlError(reader);
        return false;
    }

    if (scripts[0] || scripts[1]) {
        const QString key = QLatin1Char(scripts[0] ? '+' : '-') + scripts[0].value_or(QString())
            + QChar() + QLatin1Char(scripts[1] ? '+' : '-') + scripts[1].value_or(QString());
        info.data.insert(QStringLiteral("Script"), shared(&m_scripts, key, [&scripts] {
            QHash<QString, QVariant> table;
            if (scripts[0])
                table.insert(QStringLiteral("installScript"), *scripts[0]);
            if (scripts[1])
                table.insert(QStringLiteral("postLoadScript"), *scripts[1]);
            return QVariant(table);
        }));
    }

    if (!info.data.contains(QLatin1String("Name"))) {
        setInvalidContentError(tr("PackageUpdate element without Name"));
        return false;
    }
    if (!info.data.contains(QLatin1String("Version"))) {
        setInvalidContentError(tr("PackageUpdate element without Version"));
        return false;
    }
    if (!info.data.contains(QLatin1String("ReleaseDate"))) {
        setInvalidContentError(tr("PackageUpdate element without ReleaseDate"));
        return false;
    }
    updateInfoList.append(info);
    return true;
}

namespace {

// Calls handle, which consumes the element, for every element of that name at
// any depth inside the current element; returns at the current element's end.
template <typename Handler>
void readDescendants(QXmlStreamReader &reader, QLatin1String name, Handler handle)
{
    int depth = 1;
    while (depth > 0 && !reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (reader.name() == name)
                handle();
            else
                ++depth;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
}

} // namespace

void UpdatesInfoData::parseLicenses(QXmlStreamReader &reader, UpdateInfo &info)
{
    // Name, file and priority of each License, in document order.
    QStringList fields;
    readDescendants(reader, QLatin1String("License"), [&reader, &fields] {
        const QXmlStreamAttributes attributes = reader.attributes();
        fields << attributes.value(QLatin1String("name")).toString()
               << attributes.value(QLatin1String("file")).toString()
               << (attributes.hasAttribute(QLatin1String("priority"))
                      ? attributes.value(QLatin1String("priority")).toString()
                      : QStringLiteral("0"));
        reader.skipCurrentElement();
    });
    if (fields.isEmpty())
        return;
    info.data.insert(QStringLiteral("Licenses"), shared(&m_licenses, fields.join(QChar()), [&fields] {
        QHash<QString, QVariant> licenses;
        for (qsizetype i = 0; i + 2 < fields.size(); i += 3) {
            QMap<QString, QVariant> license;
            license.insert(QStringLiteral("file"), fields.at(i + 1));
            license.insert(QStringLiteral("priority"), fields.at(i + 2));
            licenses.insert(fields.at(i), license);
        }
        return QVariant(licenses);
    }));
}

void UpdatesInfoData::processLocalizedTag(QXmlStreamReader &reader, UpdateInfo &info)
{
    const QString key = internedName(reader.name());
    const QXmlStreamAttributes attributes = reader.attributes();
    const QStringView lang = attributes.value(QLatin1String("xml:lang"));
    if (lang.isEmpty()) {
        const QString text = reader.readElementText();
        if (!info.data.contains(key))
            info.data.insert(key, text);
        return;
    }
    // Texts in other languages are passed over without being built.
    if (!m_localeName.startsWith(lang, Qt::CaseInsensitive)) {
        reader.skipCurrentElement();
        return;
    }
    info.data.insert(key, reader.readElementText());
}

void UpdatesInfoData::parseOperations(QXmlStreamReader &reader, UpdateInfo &info)
{
    QList<QPair<QString, QVariant>> operations;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Operation")) {
            reader.skipCurrentElement();
            continue;
        }
        const QString name = reader.attributes().value(QLatin1String("name")).toString();
        QStringList arguments;
        readDescendants(reader, QLatin1String("Argument"), [&reader, &arguments] {
            arguments.append(reader.readElementText());
        });
        operations.append(qMakePair(name, QVariant(arguments)));
    }
    info.data.insert(QStringLiteral("Operations"), QVariant::fromValue(operations));
}


UpdatesInfo::UpdatesInfo(bool postLoadScriptDefault)
    : d(new UpdatesInfoData(postLoadScriptDefault))
{
}

UpdatesInfo::UpdatesInfo(const UpdatesInfo &other) = default;
UpdatesInfo &UpdatesInfo::operator=(const UpdatesInfo &other) = default;
UpdatesInfo::~UpdatesInfo() = default;

void UpdatesInfo::setFileName(const QString &updateXmlFile)
{
    if (d->updateXmlFile == updateXmlFile)
        return;
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->updateInfoList.clear();
    d->updateXmlFile = updateXmlFile;
}

QString UpdatesInfo::fileName() const
{
    return d->updateXmlFile;
}

void UpdatesInfo::parseFile()
{
    d->parseFile(d->updateXmlFile);
}

bool UpdatesInfo::isValid() const
{
    return d->error == NoError;
}

int UpdatesInfo::error() const
{
    return d->error;
}

QString UpdatesInfo::errorString() const
{
    return d->errorString;
}

QString UpdatesInfo::applicationName() const
{
    return d->applicationName;
}

QString UpdatesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

int UpdatesInfo::updateInfoCount() const
{
    return int(d->updateInfoList.size());
}

UpdateInfo UpdatesInfo::updateInfo(int index) const
{
    if (index < 0 || index >= d->updateInfoList.size())
        return UpdateInfo();
    return d->updateInfoList.at(index);
}

QList<UpdateInfo> UpdatesInfo::updatesInfo() const
{
    return d->updateInfoList;
}

} // namespace LumoUpdater
