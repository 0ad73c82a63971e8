/*
 * Turns component, package and alias data into text and writes it to standard output. The three
 * XML listings share one path: each builds an XmlListing, opens an entry per item, adds that
 * item's attributes and hands the finished document to printListing(). Attribute values pass
 * through xmlText() on the way, so callers give raw strings. The alias listing assembles labelled
 * plain lines and goes without that filter. Where a listing has a detailed form, the level is read
 * once before the loop, so all its entries carry the same set of fields.
 */
#include "consolelistings.h"

#include "component.h"
#include "componentalias.h"
#include "localpackagehub.h"
#include "loggingutils.h"
#include "update.h"

#include <QtCore/QXmlStreamWriter>

#include <algorithm>
#include <cstdio>

namespace Tessel {

namespace {

// Judges a single UTF-16 unit: tab (0x9) passes, 0xB does not. The gap between the two upper
// ranges is the surrogates, which xmlText() has to judge in pairs.
bool isXmlChar(char16_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
        || (c >= 0xE000 && c <= 0xFFFD);
}

// Component data may hold characters that XML 1.0 cannot carry, not even as a
// character reference (control characters, lone surrogates, U+FFFE); they are
// dropped so that the listing always parses.
QString xmlText(const QString &text)
{
    QString result;
    // Characters are only kept or dropped, so the result never outgrows the input.
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A complete pair is copied whole and the extra ++i steps over its low half. The units
        // 0x61, 0xD83D, 0xDE00, 0x1 come out as the first three. A high surrogate at the very end
        // fails the bounds test and is dropped by the branch below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            result.append(c).append(text.at(++i));
        else if (!c.isSurrogate() && isXmlChar(c.unicode()))
            result.append(c);
    }
    return result;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// One XML listing: a root element holding one empty element per entry.
class XmlListing
{
public:
    explicit XmlListing(const QString &root)
        : m_writer(&m_text)
    {
        m_writer.setAutoFormatting(true);
        m_writer.writeStartDocument();
        m_writer.writeStartElement(root);
    }

    // The element stays open for attributes until the next write, so attribute() always belongs to
    // the latest entry; called before the first entry, it would land on the root.
    void entry(const QString &element) { m_writer.writeEmptyElement(element); }
    void attribute(const QString &name, const QString &value)
    {
        m_writer.writeAttribute(name, xmlText(value));
    }

    // Call it once, last: it closes the root, and an entry added afterwards would fall outside it.
    QString finish()
    {
        m_writer.writeEndElement();
        m_writer.writeEndDocument();
        return m_text;
    }

private:
    // Must stay declared before m_writer, which is constructed with its address and writes into
    // it.
    QString m_text;
    QXmlStreamWriter m_writer;
};

bool isDetailed()
{
    return LoggingHandler::instance().verboseLevel() == LoggingHandler::VeryVerbose;
}

// The whole listing in one piece; the log echo on the same stream flushes itself.
void printListing(const QString &text)
{
    // The length comes from the converted bytes, not from the text: one character may take several
    // bytes, as "é" takes two in UTF-8.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

} // namespace

void printUpdateInformation(const QList<Component *> &components)
{
    XmlListing listing(QStringLiteral("updates"));
    for (const Component *component : components) {
        listing.entry(QStringLiteral("update"));
        // Here "name" is the display name and the component's Name goes out as "id"; the package
        // listings use "name" for the Name itself.
        listing.attribute(QStringLiteral("name"), component->value(QStringLiteral("DisplayName")));
        listing.attribute(QStringLiteral("version"), component->value(QStringLiteral("Version")));
        listing.attribute(QStringLiteral("size"),
            component->value(QStringLiteral("UncompressedSize")));
        listing.attribute(QStringLiteral("id"), component->value(QStringLiteral("Name")));
    }
    printListing(listing.finish());
}

void printLocalPackageInformation(const QList<LumoUpdater::LocalPackage> &packages)
{
    const bool detailed = isDetailed();
    XmlListing listing(QStringLiteral("localpackages"));
    for (const LumoUpdater::LocalPackage &package : packages) {
        listing.entry(QStringLiteral("package"));
        listing.attribute(QStringLiteral("name"), package.name);
        listing.attribute(QStringLiteral("displayname"), package.title);
        listing.attribute(QStringLiteral("version"), package.version);
        // Nothing needs closing before moving on, since the entry is an empty element.
        if (!detailed)
            continue;
        listing.attribute(QStringLiteral("description"), package.description);
        listing.attribute(QStringLiteral("sortingPriority"),
            QString::number(package.sortingPriority));
        listing.attribute(QStringLiteral("treeName"), package.treeName.first);
        listing.attribute(QStringLiteral("moveChildren"), boolText(package.treeName.second));
        // An empty list still gives the attribute, with an empty value; two names give "a,b".
        listing.attribute(QStringLiteral("dependencies"),
            package.dependencies.join(QLatin1Char(',')));
        listing.attribute(QStringLiteral("autoDependencies"),
            package.autoDependencies.join(QLatin1Char(',')));
        listing.attribute(QStringLiteral("virtual"), boolText(package.virtualComponent));
        listing.attribute(QStringLiteral("forcedInstallation"),
            boolText(package.forcedInstallation));
        listing.attribute(QStringLiteral("checkable"), boolText(package.checkable));
        listing.attribute(QStringLiteral("uncompressedSize"),
            QString::number(package.uncompressedSize));
        listing.attribute(QStringLiteral("installDate"),
            package.installDate.toString(Qt::TextDate));
        listing.attribute(QStringLiteral("lastUpdateDate"),
            package.lastUpdateDate.toString(Qt::TextDate));
    }
    printListing(listing.finish());
}

void printPackageInformation(const QList<LumoUpdater::Update *> &updates,
    const QMap<QString, LumoUpdater::LocalPackage> &installed)
{
    // Detailed attributes after installedVersion: attribute name, update data key.
    static const std::pair<const char *, const char *> detail[] = {
        { "dependencies", "Dependencies" },
        { "autoDependencies", "AutoDependOn" },
        { "virtual", "Virtual" },
        { "forcedInstallation", "ForcedInstallation" },
        { "checkable", "Checkable" },
        { "default", "Default" },
        { "essential", "Essential" },
        { "forcedUpdate", "ForcedUpdate" },
        { "compressedsize", "CompressedSize" },
        { "uncompressedsize", "UncompressedSize" },
        { "releaseDate", "ReleaseDate" },
        { "downloadableArchives", "DownloadableArchives" },
        { "licenses", "Licenses" },
        { "script", "script" },
        { "sortingPriority", "SortingPriority" },
        { "replaces", "Replaces" },
        { "requiresAdminRights", "RequiresAdminRights" }
    };

    const bool detailed = isDetailed();
    XmlListing listing(QStringLiteral("availablepackages"));
    for (const LumoUpdater::Update *update : updates) {
        const QString name = update->data(QStringLiteral("Name")).toString();
        listing.entry(QStringLiteral("package"));
        listing.attribute(QStringLiteral("name"), name);
        listing.attribute(QStringLiteral("displayname"),
            update->data(QStringLiteral("DisplayName")).toString());
        listing.attribute(QStringLiteral("version"),
            update->data(QStringLiteral("Version")).toString());
        // A package that is not installed gets no installedVersion at all, which keeps it distinct
        // from one installed with an empty version.
        const auto package = installed.constFind(name);
        if (package != installed.constEnd())
            listing.attribute(QStringLiteral("installedVersion"), package->version);
        if (!detailed)
            continue;
        listing.attribute(QStringLiteral("description"),
            update->data(QStringLiteral("Description")).toString());
        // Read apart from the table because it holds a pair, not a string. A variant of another
        // type yields an empty name and false.
        const auto treeName = update->data(QStringLiteral("TreeName"))
            .value<std::pair<QString, bool>>();
        listing.attribute(QStringLiteral("treeName"), treeName.first);
        listing.attribute(QStringLiteral("moveChildren"), boolText(treeName.second));
        // An invalid variant converts to an empty string, so every detailed entry has the full set
        // of attributes, in table order.
        for (const auto &[attribute, key] : detail) {
            listing.attribute(QLatin1String(attribute),
                update->data(QLatin1String(key)).toString());
        }
    }
    printListing(listing.finish());
}

void printAliasInformation(const QList<ComponentAlias *> &aliases)
{
    // Sorting a copy leaves the caller's list in its own order; the aliases themselves are shared.
    QList<ComponentAlias *> sorted = aliases;
    std::sort(sorted.begin(), sorted.end(),
        [](const ComponentAlias *lhs, const ComponentAlias *rhs) {
            // Compares by character code, so "Zeta" comes before "alpha"; aliases with equal names
            // may come out in either order.
            return lhs->name() < rhs->name();
        });

    const bool detailed = isDetailed();
    // With no aliases, this line break is all that is printed.
    QString text = QStringLiteral("\n");
    const auto line = [&text](const char *label, const QString &value) {
        text += QLatin1String(label) + value + QLatin1Char('\n');
    };
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const ComponentAlias *alias = sorted.at(i);
        line("Name: ", alias->name());
        line("Display name: ", alias->displayName());
        line("Description: ", alias->description());
        line("Version: ", alias->version());
        if (detailed)
            line("Virtual: ", alias->value(QStringLiteral("Virtual")));
        line("Components: ", alias->value(QStringLiteral("RequiredComponents")));
        line("Required aliases: ", alias->value(QStringLiteral("RequiredAliases")));
        line("Optional components: ", alias->value(QStringLiteral("OptionalComponents")));
        line("Optional aliases: ", alias->value(QStringLiteral("OptionalAliases")));
        // Separates neighbours only: three aliases get two rulers, and none follows the last.
        if (i + 1 < sorted.size())
            text += QLatin1String("========================================\n");
    }
    printListing(text);
}

} // namespace Tessel
