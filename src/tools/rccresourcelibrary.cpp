/*
 * Builds a tree of resource nodes from .qrc XML and lists what the tree holds. A read starts in
 * readFiles() or readProject(), which drop the previous tree and hand an open device to
 * interpretResourceFile(); that parses the elements and passes files and directory entries to
 * addFile(), which hangs them below m_root. The input files of one read share that tree, so a
 * later file adds to what an earlier one left. dataFiles() and resourceDataFileMap() walk the tree
 * and give empty results while there is none. Messages go to the device given to the read, which
 * m_errorDevice merely borrows.
 */
#include "rccresourcelibrary.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QStack>
#include <QtCore/QXmlStreamReader>

#include <algorithm>
#include <utility>

namespace {

// Elements that can be open while parsing. The values go on a stack whose top is the innermost
// open element, and the nesting is fixed: RccTag on an empty stack, ResourceTag on RccTag, FileTag
// on ResourceTag.
enum RCCXmlTag {
    RccTag,
    ResourceTag,
    FileTag
};

QString msgOpenReadFailed(const QString &fname, const QString &why)
{
    return QString::fromLatin1("Unable to open %1 for reading: %2\n").arg(fname, why);
}

// Text that is no base-10 integer of 32 bits counts as 0.
int parseLevel(QStringView text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

RCCFileInfo::RCCFileInfo(const QString &name, const QFileInfo &fileInfo, QLocale::Language language,
        QLocale::Country country, uint flags, int compressLevel, int compressThreshold)
    : flags(flags)
    , name(name)
    , language(language)
    , country(country)
    , fileInfo(fileInfo)
    , compressLevel(compressLevel)
    , compressThreshold(compressThreshold)
{}

// The parent pointer is copied although the parent does not list the copy among its children;
// addFile() sets it anew before it inserts its copy into the tree.
RCCFileInfo::RCCFileInfo(const RCCFileInfo &other)
    : flags(other.flags)
    , name(other.name)
    , language(other.language)
    , country(other.country)
    , fileInfo(other.fileInfo)
    , parent(other.parent)
    , compressLevel(other.compressLevel)
    , compressThreshold(other.compressThreshold)
    , nameOffset(other.nameOffset)
    , dataOffset(other.dataOffset)
    , childOffset(other.childOffset)
{}

RCCFileInfo::~RCCFileInfo()
{
    // A node owns its children, so deleting the root frees the whole tree. The node does not take
    // itself out of its parent's hash; deleting a single node below a living parent would leave a
    // dangling pointer there.
    qDeleteAll(children);
}

QList<RCCFileInfo *> RCCFileInfo::orderedChildren() const
{
    // uniqueKeys() gives a shared name once; with keys(), entries of one name would be copied once
    // per entry. Adding "b", then "a" twice, yields the first "a", the second "a", then "b".
    QStringList names = children.uniqueKeys();
    // Compares code units without regard to the locale, so "B" sorts before "a" whatever the
    // user's language settings are.
    std::sort(names.begin(), names.end());
    QList<RCCFileInfo *> ordered;
    ordered.reserve(children.size());
    for (const QString &childName : std::as_const(names)) {
        // values() lists the entry added last first.
        const QList<RCCFileInfo *> sameName = children.values(childName);
        std::copy(sameName.crbegin(), sameName.crend(), std::back_inserter(ordered));
    }
    return ordered;
}

QString RCCFileInfo::resourceName() const
{
    QString resource = name;
    // Climbs to the root, whose empty name adds just the leading slash: "a.png" in "img" becomes
    // "img/a.png", then "/img/a.png" and finally ":/img/a.png".
    for (RCCFileInfo *p = parent; p; p = p->parent)
        resource = resource.prepend(p->name + QLatin1Char('/'));
    return QLatin1Char(':') + resource;
}

RCCResourceLibrary::RCCResourceLibrary()
{
    // Room for 30,000,000 bytes up front, so that the many small appends of the write functions do
    // not reallocate until the output outgrows it.
    m_out.reserve(30 * 1000 * 1000);
}

RCCResourceLibrary::~RCCResourceLibrary()
{
    delete m_root;
}

void RCCResourceLibrary::reset()
{
    delete m_root;
    // Null means that no tree exists yet: addFile() creates the root on that condition, and the
    // listings test it too. Settings and m_fileNames survive a reset.
    m_root = nullptr;
    m_errorDevice = nullptr;
}

bool RCCResourceLibrary::readFiles(bool ignoreErrors, QIODevice &errorDevice)
{
    reset();
    // Has to follow reset(), which clears the pointer; the parser and addFile() write to it
    // without a null check.
    m_errorDevice = &errorDevice;
    if (m_verbose) {
        m_errorDevice->write(QString::fromLatin1("Processing %1 files [%2]\n")
            .arg(m_fileNames.size()).arg(int(ignoreErrors)).toUtf8());
    }
    // The first file that fails ends the read with false. Nodes added until then stay in the tree
    // until the next reset().
    for (const QString &fname : std::as_const(m_fileNames)) {
        QFile fileIn(fname);
        if (!fileIn.open(QIODevice::ReadOnly)) {
            m_errorDevice->write(msgOpenReadFailed(fname, fileIn.errorString()).toUtf8());
            return false;
        }
        if (m_verbose)
            m_errorDevice->write(QString::fromLatin1("Interpreting %1\n").arg(fname).toUtf8());

        // Relative names in a project start at the project's own directory, not the working
        // directory: for "res/app.qrc" the path is "res", so "a.png" is looked up as "res/a.png".
        if (!interpretResourceFile(&fileIn, fname, QFileInfo(fname).path(), ignoreErrors))
            return false;
    }
    return true;
}

bool RCCResourceLibrary::readProject(QIODevice &project, const QString &name,
    const QString &baseDirectory, QIODevice &errorDevice)
{
    reset();
    m_errorDevice = &errorDevice;
    // Makes inputFiles() and the duplicate warnings of addFile() name this project; a list set
    // earlier with setInputFiles() is replaced.
    m_fileNames = QStringList(name);
    return interpretResourceFile(&project, name, baseDirectory, false);
}

bool RCCResourceLibrary::interpretResourceFile(QIODevice *inputDevice, const QString &fname,
    QString currentPath, bool ignoreErrors)
{
    // An empty path stays empty. With a slash appended, relative names would start at the file
    // system root instead of the working directory.
    if (!currentPath.isEmpty() && !currentPath.endsWith(QLatin1Char('/')))
        currentPath += QLatin1Char('/');

    QXmlStreamReader reader(inputDevice);
    QStack<RCCXmlTag> tokens;

    // These values outlive a single token: the start tags fill them in, and the text token that
    // follows, which carries the file name but no attributes, uses them.
    QString prefix;
    QLocale::Language language = QLocale::C;
    QLocale::Country country = QLocale::AnyCountry;
    QString alias;
    bool hasAlias = false;
    int compressLevel = m_compressLevel;
    int compressThreshold = m_compressThreshold;

    // raiseError() makes atEnd() true, so an error raised in one of the cases ends the loop at the
    // next test and is reported after it.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::StartElement:
            if (reader.name() == m_strings.TAG_RCC) {
                if (!tokens.isEmpty())
                    reader.raiseError(QStringLiteral("expected <RCC> tag"));
                else
                    tokens.push(RccTag);
            } else if (reader.name() == m_strings.TAG_RESOURCE) {
                if (tokens.isEmpty() || tokens.top() != RccTag) {
                    reader.raiseError(QStringLiteral("unexpected <RESOURCE> tag"));
                } else {
                    tokens.push(ResourceTag);

                    const QXmlStreamAttributes attributes = reader.attributes();
                    // Back to the defaults, so that an element without a language attribute does
                    // not inherit the language of the one before it.
                    language = QLocale::C;
                    country = QLocale::AnyCountry;
                    if (attributes.hasAttribute(m_strings.ATTRIBUTE_LANG)) {
                        const QString attribute = attributes.value(m_strings.ATTRIBUTE_LANG).toString();
                        const QLocale lang = QLocale(attribute);
                        language = lang.language();
                        // QLocale fills in a likely country for a bare language. "de" is meant for
                        // German in any country, so Germany is dropped here, while "de_AT" keeps
                        // Austria.
                        if (attribute.length() == 2)
                            country = QLocale::AnyCountry;
                        else
                            country = lang.country();
                    }

                    prefix.clear();
                    if (attributes.hasAttribute(m_strings.ATTRIBUTE_PREFIX))
                        prefix = attributes.value(m_strings.ATTRIBUTE_PREFIX).toString();
                    // After both tests the prefix starts and ends with a slash, so that an alias
                    // can simply be appended: "img" becomes "/img/", and a missing prefix becomes
                    // a single "/".
                    if (!prefix.startsWith(QLatin1Char('/')))
                        prefix.prepend(QLatin1Char('/'));
                    if (!prefix.endsWith(QLatin1Char('/')))
                        prefix += QLatin1Char('/');
                }
            } else if (reader.name() == m_strings.TAG_FILE) {
                if (tokens.isEmpty() || tokens.top() != ResourceTag) {
                    reader.raiseError(QStringLiteral("unexpected <FILE> tag"));
                } else {
                    tokens.push(FileTag);

                    const QXmlStreamAttributes attributes = reader.attributes();
                    hasAlias = attributes.hasAttribute(m_strings.ATTRIBUTE_ALIAS);
                    alias = attributes.value(m_strings.ATTRIBUTE_ALIAS).toString();

                    // Starts from the library's setting for each file element, so that an
                    // attribute on one file does not carry over to the next.
                    compressLevel = m_compressLevel;
                    if (attributes.hasAttribute(m_strings.ATTRIBUTE_COMPRESS))
                        compressLevel = parseLevel(attributes.value(m_strings.ATTRIBUTE_COMPRESS));

                    compressThreshold = m_compressThreshold;
                    if (attributes.hasAttribute(m_strings.ATTRIBUTE_THRESHOLD))
                        compressThreshold = parseLevel(attributes.value(m_strings.ATTRIBUTE_THRESHOLD));

                    // "-no-compress" wins over every attribute.
                    if (m_compressLevel == -2)
                        compressLevel = 0;
                }
            } else {
                reader.raiseError(QStringLiteral("unexpected tag: %1").arg(reader.name().toString()));
            }
            break;

        case QXmlStreamReader::EndElement:
            if (reader.name() == m_strings.TAG_RCC) {
                if (!tokens.isEmpty() && tokens.top() == RccTag)
                    tokens.pop();
                else
                    reader.raiseError(QStringLiteral("unexpected closing tag"));
            } else if (reader.name() == m_strings.TAG_RESOURCE) {
                if (!tokens.isEmpty() && tokens.top() == ResourceTag)
                    tokens.pop();
                else
                    reader.raiseError(QStringLiteral("unexpected closing tag"));
            } else if (reader.name() == m_strings.TAG_FILE) {
                if (!tokens.isEmpty() && tokens.top() == FileTag)
                    tokens.pop();
                else
                    reader.raiseError(QStringLiteral("unexpected closing tag"));
            }
            break;

        case QXmlStreamReader::Characters:
            // Indentation and line breaks between tags arrive as text too and would otherwise
            // raise the error below.
            if (reader.isWhitespace())
                break;
            if (tokens.isEmpty() || tokens.top() != FileTag) {
                reader.raiseError(QStringLiteral("unexpected text"));
            } else {
                const QString fileName = reader.text().toString();
                if (fileName.isEmpty())
                    break;

                if (!hasAlias)
                    alias = fileName;

                // Cleaning first gathers any ".." parts at the front, where the loop strips them,
                // so the alias cannot climb out of its prefix: "../x/../img/a.png" becomes
                // "../img/a.png", then "img/a.png".
                alias = QDir::cleanPath(alias);
                while (alias.startsWith(QLatin1String("../")))
                    alias.remove(0, 3);
                alias = QDir::cleanPath(m_resourceRoot) + prefix + alias;

                QString absFileName = fileName;
                if (QDir::isRelativePath(absFileName))
                    absFileName.prepend(currentPath);
                const QFileInfo file(absFileName);
                if (!file.exists()) {
                    m_errorDevice->write(QString::fromLatin1("RCC: Error in '%1': Cannot find file '%2'\n")
                        .arg(fname, fileName).toUtf8());
                    // The message above is written either way. When errors are ignored, parsing
                    // goes on with the next token; otherwise the first missing file ends the read.
                    if (ignoreErrors)
                        continue;
                    return false;
                }

                if (file.isFile()) {
                    // The node's name is the last part of the alias, the same string that
                    // addFile() uses as its key. The two have to agree, because lookups go by key
                    // and resourceName() goes by name.
                    addFile(alias, RCCFileInfo(alias.section(QLatin1Char('/'), -1), file, language,
                        country, RCCFileInfo::NoFlags, compressLevel, compressThreshold));
                } else {
                    QDir dir;
                    if (file.isDir()) {
                        dir.setPath(file.filePath());
                    } else {
                        dir.setPath(file.path());
                        dir.setNameFilters(QStringList(file.fileName()));
                        if (alias.endsWith(file.fileName()))
                            alias.chop(file.fileName().length());
                    }
                    if (!alias.endsWith(QLatin1Char('/')))
                        alias += QLatin1Char('/');

                    QDirIterator it(dir, QDirIterator::FollowSymlinks | QDirIterator::Subdirectories);
                    while (it.hasNext()) {
                        it.next();
                        const QFileInfo child = it.fileInfo();
                        // The default filter of QDir lists these two entries as well; they must
                        // not become nodes.
                        if (child.fileName() == QLatin1String(".")
                                || child.fileName() == QLatin1String("..")) {
                            continue;
                        }
                        addFile(alias + child.fileName(), RCCFileInfo(child.fileName(), child,
                            language, country, child.isDir() ? RCCFileInfo::Directory
                                                             : RCCFileInfo::NoFlags,
                            compressLevel, compressThreshold));
                    }
                }
            }
            break;

        default:
            break;
        }
    }

    // With errors ignored, a malformed project counts as read: what was added before the error
    // stays, and the check for an empty tree is skipped.
    if (reader.hasError()) {
        if (ignoreErrors)
            return true;
        m_errorDevice->write(QString::fromLatin1("RCC Parse Error: '%1' Line: %2 Column: %3 [%4]\n")
            .arg(fname).arg(reader.lineNumber()).arg(reader.columnNumber())
            .arg(reader.errorString()).toUtf8());
        return false;
    }

    // The tree may come from an earlier input file, so a project without files draws the warning
    // only while nothing has been added at all.
    if (!m_root) {
        m_errorDevice->write(QString::fromLatin1("RCC: Warning: No resources in '%1'.\n")
            .arg(fname).toUtf8());
        if (!ignoreErrors && m_format == Binary) {
            // A binary file always holds a tree, if only an empty root.
            m_root = new RCCFileInfo(QString(), QFileInfo(), QLocale::C, QLocale::AnyCountry,
                RCCFileInfo::Directory);
        }
    }
    return true;
}

bool RCCResourceLibrary::addFile(const QString &alias, const RCCFileInfo &file)
{
    // Tested before the tree is touched, so a rejected file creates neither a root nor
    // directories. A size of exactly 4294967295 bytes still passes.
    if (file.fileInfo.size() > qint64(FormatOffsetLimit)) {
        m_errorDevice->write(QString::fromLatin1("File too big: %1\n")
            .arg(file.fileInfo.absoluteFilePath()).toUtf8());
        return false;
    }
    if (!m_root) {
        m_root = new RCCFileInfo(QString(), QFileInfo(), QLocale::C, QLocale::AnyCountry,
            RCCFileInfo::Directory);
    }

    RCCFileInfo *parent = m_root;
    const QStringList nodes = alias.split(QLatin1Char('/'));
    // Skips the part before the leading slash and the last part, which is the file:
    // "/img/icons/a.png" splits into "", "img", "icons" and "a.png", so "img" and "icons" are
    // found or created as directories.
    for (int i = 1; i < nodes.size() - 1; ++i) {
        const QString &node = nodes.at(i);
        // Doubled slashes yield empty parts, for example when an absolute path serves as the
        // alias: "/" and "/abs/a.png" join to "//abs/a.png".
        if (node.isEmpty())
            continue;
        if (!parent->children.contains(node)) {
            auto *directory = new RCCFileInfo(node, QFileInfo(), QLocale::C, QLocale::AnyCountry,
                RCCFileInfo::Directory);
            directory->parent = parent;
            parent->children.insert(directory->name, directory);
            parent = directory;
        } else {
            parent = parent->children.value(node);
        }
    }

    const QString filename = nodes.last();
    auto *node = new RCCFileInfo(file);
    node->parent = parent;
    // A duplicate is reported but still added beside the existing entry. The test looks at the
    // name alone, so variants of one file for different languages draw the warning too.
    if (parent->children.contains(filename)) {
        for (const QString &fileName : std::as_const(m_fileNames)) {
            qWarning("%s: Warning: potential duplicate alias detected: '%s'",
                qPrintable(fileName), qPrintable(filename));
        }
    }
    parent->children.insert(filename, node);
    return true;
}

QStringList RCCResourceLibrary::dataFiles() const
{
    QStringList ret;
    if (m_root) {
        walkResourceTree(m_root, [&ret](const RCCFileInfo *child) {
            if (!(child->flags & RCCFileInfo::Directory))
                ret.append(child->fileInfo.filePath());
            return true;
        });
    }
    return ret;
}

QMap<QString, QString> RCCResourceLibrary::resourceDataFileMap() const
{
    QMap<QString, QString> rc;
    if (m_root) {
        walkResourceTree(m_root, [&rc](const RCCFileInfo *child) {
            // Entries with the same resource name, such as language variants, share one key.
            // insert() replaces the value, and siblings are visited in the order they were added,
            // so the last one added wins.
            if (!(child->flags & RCCFileInfo::Directory))
                rc.insert(child->resourceName(), child->fileInfo.filePath());
            return true;
        });
    }
    return rc;
}
