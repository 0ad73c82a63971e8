/*
 * Takes a process from its raw command line to a configured PackageManagerCore, which it owns, and
 * decides what follows when an exception escapes event dispatch. The constructor parses the
 * options and notes arguments that do not survive decoding; init() then reads the payload,
 * registers its resources, builds the core and applies the options, returning false with a message
 * at the first refusal. The order matters: the core is built from the payload's marker and
 * operations, the ownership and single-run checks come before stale files are removed or the cache
 * is reset, and the option helpers use the core without testing for it.
 */
#include "startupsequence.h"

#include "adminauthorization.h"
#include "binarycontent.h"
#include "binaryformat.h"
#include "binaryformatenginehandler.h"
#include "commandlineoptions.h"
#include "cutupdate.h"
#include "errors.h"
#include "filedownloaderfactory.h"
#include "globals.h"
#include "localechoice.h"
#include "lockfile.h"
#include "loggingutils.h"
#include "metadatajob.h"
#include "optionvalues.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "pathutils.h"
#include "payloadlocation.h"
#include "protocol.h"
#include "recordjournal.h"
#include "repository.h"
#include "settings.h"
#include "updaterun.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkProxyFactory>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace CommandLineOptions;
using namespace Tessel;

namespace {

// In the user's private runtime directory, where no other user can put a file
// first; else in the shared temporary directory under a name of the user's own.
// Root's goes only where no other user can make an entry at all: none is empty.
QString lockFilePath()
{
    const QString name = QCoreApplication::applicationName() + QLatin1String("1234865");
    // Root's folder has to be a directory owned by root and closed to writing by group and others,
    // and entryOthersCanChange() must find nothing to object to. A shared temporary directory with
    // mode 1777 fails on its write bits, which sends root on to /run.
    const auto rootsOwn = [](const QString &folder) {
        struct stat info;
        return ::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode)
            && info.st_uid == 0 && !(info.st_mode & (S_IWGRP | S_IWOTH))
            && entryOthersCanChange(folder, 0, nullptr).isEmpty();
    };
    const bool asRoot = ::geteuid() == 0;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info;
    // The variable comes from the environment, so each property is checked: an absolute path, no
    // symbolic link (lstat does not follow one), owned by the effective user, and mode exactly
    // 0700 with no special bits. Root must also pass rootsOwn(), so a /run/user/1000 inherited
    // from user 1000 is refused by its owner.
    if (runtime.startsWith('/') && ::lstat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & 07777) == S_IRWXU
        && (!asRoot || rootsOwn(QFile::decodeName(runtime)))) {
        return QFile::decodeName(runtime) + QLatin1Char('/') + name + QLatin1String(".lock");
    }
    // The temporary directory is shared between users, so the effective user id becomes part of
    // the name: user 1000 gets a name ending in "-1000.lock", and two users do not contend for one
    // file.
    const QString own = name + QLatin1Char('-') + QString::number(::geteuid()) + QLatin1String(".lock");
    if (!asRoot || rootsOwn(QDir::tempPath()))
        return QDir::tempPath() + QLatin1Char('/') + own;
    const QString run = QStringLiteral("/run");
    return rootsOwn(run) ? run + QLatin1Char('/') + own : QString();
}

// Killed runs of this user had no chance to remove their lock file and their
// description folders; whatever a running run holds stays.
void removeGoneRunsFiles(const QString &lockFile)
{
    // The application name is cut from the front of the file name before it is passed on, leaving
    // the part that does not depend on it, for example "1234865-1000.lock".
    const QFileInfo lock(lockFile);
    LumoUpdater::LockFile::removeStale(lock.path(),
        lock.fileName().mid(QCoreApplication::applicationName().size()));
    MetadataJob::removeStaleDescriptionDirectories();
}

QString tr(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

QString loggingRules(const CommandLineParser &parser, bool commandLine)
{
    QString rules;
    if (parser.isSet(scLoggingRulesLong)) {
        // Qt lets the last matching rule win, so the categories are switched off first and the
        // user's comma-separated rules, put on lines of their own, switch chosen ones back on.
        rules = QLatin1String("orvo.* = false\n")
            + parser.value(scLoggingRulesLong).split(QLatin1Char(','), Qt::SkipEmptyParts).join(QLatin1Char('\n'));
    } else if (commandLine) {
        rules = QLatin1String("orvo.* = false\n"
                              "orvo.installer.* = true\n"
                              "orvo.server = true\n"
                              "orvo.progress.indicator = true\n");
    } else {
        rules = QLatin1String("orvo.* = true\n"
                              "orvo.developer.build = false\n");
    }
    // Appended last so that it overrides the earlier rules, including a user's own rule that turns
    // this category off.
    if (LoggingHandler::instance().verboseLevel() == LoggingHandler::VeryVerbose)
        rules += QLatin1String("\norvo.developer.build = true\n");
    return rules;
}

QSet<Repository> repositorySet(const QStringList &urls, bool compressed)
{
    QSet<Repository> set;
    for (const QString &url : urls)
        set.insert(Repository::fromUserInput(url, compressed,
            LumoUpdater::FileDownloaderFactory::supportedSchemes()));
    return set;
}

} // namespace

StartupSequence::StartupSequence(int argc, char **argv)
    : m_runCheck(lockFilePath())
{
    // Works on the raw argv because QCoreApplication::arguments() is already decoded and no longer
    // shows a loss. Text that does not encode back to the same bytes was damaged: with UTF-8, a
    // lone byte 0xFF becomes a replacement character, which encodes to three bytes. The decoded
    // form is kept because init() compares it with decoded option values.
    for (int i = 0; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        const QString decoded = QString::fromLocal8Bit(raw);
        if (decoded.toLocal8Bit() != raw)
            m_undecodable.append(decoded);
    }
    m_parser.parse(QCoreApplication::arguments());
}

StartupSequence::~StartupSequence()
{
    // Deletes the core before the destruction of the members begins, so that the parser and the
    // registered metadata still exist while it shuts down, whatever order the members are declared
    // in.
    m_core.reset();
}

bool StartupSequence::isCommandLineRun() const
{
    const QStringList positional = m_parser.positionalArguments();
    // Console commands are bare words and not options, so they are looked for among the positional
    // arguments. One match anywhere is enough; the deprecated update check is an option and needs
    // the separate test.
    for (const QString &argument : positional) {
        if (scCommandLineInterfaceOptions.contains(argument))
            return true;
    }
    return m_parser.isSet(scDeprecatedCheckUpdates);
}

QString StartupSequence::controlScript() const
{
    // Until init() has built the core there is no configured script to fall back on, so an earlier
    // call can return only the option's value or an empty text.
    return OptionValues::controlScript(m_parser, m_core ? m_core->settings().controlScript() : QString());
}

bool StartupSequence::init(QString &errorMessage)
{
    const QString binary = PayloadLocation::binaryFile(QCoreApplication::applicationFilePath());
    const QString dataFile = PayloadLocation::datFile(binary);
    QFile payload(dataFile.isEmpty() ? binary : dataFile);
    openForRead(&payload);
    QList<OperationBlob> operations;
    ResourceCollectionManager manager;
    qint64 magicMarker = 0;
    // The cookie searched for has to match the kind of file: a separate data file ends with
    // another one than a program with embedded data. The marker read here later decides whether
    // the file stays open and what kind of run the core is created for.
    BinaryContent::readBinaryContent(&payload, &operations, &manager, &magicMarker,
        dataFile.isEmpty() ? BinaryCookie : DataFileCookie);
    // Resources are read later by path and range; only an installer keeps its file open here.
    if (magicMarker != InstallerMarker)
        payload.close();

    const bool commandLine = isCommandLineRun();
    // Installed before the first message below, so that the argument line already follows the
    // chosen rules.
    QLoggingCategory::setFilterRules(loggingRules(m_parser, commandLine));
    qCDebug(lcInstallerInstallLog).noquote() << "Arguments:" << m_parser.arguments().join(QLatin1String(", "));

    // This only warns. The options stay set in the parser, and code that must ignore them in a
    // graphical run has to ask for the kind of run itself, as the call of applyConsoleAnswers()
    // does.
    if (!commandLine) {
        const QStringList given = m_parser.optionNames();
        for (const QString &name : given) {
            if (m_parser.optionContextFlags(name).testFlag(CommandLineParser::CommandLineOnly)) {
                qCWarning(lcInstallerInstallLog).nospace() << "Found command line only option " << name
                    << ". This will not have any effect when running in graphical mode.";
            }
        }
    }

    // Dumped ahead of the registration below, so the list shows what is compiled in without the
    // payload's metadata.
    MetaResources::dumpResourceTree();
    m_metaResources.registerMetaResources(manager.collectionByName("QResources"));
    BinaryFormatEngineHandler::instance()->registerResources(manager.collections());

    const QHash<QString, QString> userArguments = OptionValues::userArguments(m_parser.positionalArguments());

    QString socketName;
    QString key;
    Protocol::Mode mode = Protocol::Production;
    // The value is "socket,key", and whatever is absent takes its default: "abc" gives socket
    // "abc" with the default key, and an empty value gives both defaults. Otherwise both are fresh
    // UUIDs, so that parallel runs do not meet on one socket.
    if (m_parser.isSet(scStartClientLong)) {
        const QStringList parts = m_parser.value(scStartClientLong).split(QLatin1Char(','), Qt::SkipEmptyParts);
        socketName = parts.value(0, QLatin1String(Protocol::DefaultSocket));
        key = parts.value(1, Protocol::defaultKey());
        mode = Protocol::Debug;
    } else {
        socketName = QUuid::createUuid().toString(QUuid::WithBraces);
        key = QUuid::createUuid().toString(QUuid::WithBraces);
    }
    m_core = std::make_unique<PackageManagerCore>(magicMarker, operations, dataFile, socketName, key, mode,
        userArguments, commandLine);
    Settings &settings = m_core->settings();

    // A console run keeps English; only a graphical one picks a language from the translations,
    // the language option and the system's preferences. The choice comes after the core because
    // the translations are read from its settings.
    QLocale locale(QLocale::English);
    if (!commandLine) {
        locale = LocaleChoice::chooseLocale(settings.translations(),
            m_parser.isSet(scLangLong) ? m_parser.value(scLangLong) : QString(), QLocale().uiLanguages(),
            QCoreApplication::instance());
    }

    // Nothing has run or changed yet: a run with administrator rights goes no further
    // when another user could change what it takes operations, records, resources or
    // code from.
    if (AdminAuthorization::hasAdminRights()) {
        // The check needs the finished core for the target directory, the settings and the
        // configured script, so it cannot move ahead of the core's creation.
        errorMessage = untrustedOwnFilesRefusal(dataFile);
        if (!errorMessage.isEmpty())
            return false;
    }

    // After the language choice, so that the refusal speaks the chosen language.
    const QString program = QCoreApplication::applicationFilePath();
    // A positive lock check does not settle the matter. With administrator rights a lock that
    // could not be had ends the run at once; otherwise the process list must confirm another
    // instance, so an ordinary user is not shut out merely because the lock file cannot be used.
    if (m_runCheck.isRunning(RunOnceChecker::ConditionFlag::ByLockFile, program)) {
        if (AdminAuthorization::hasAdminRights() && m_runCheck.lockUnavailable()) {
            errorMessage = tr("A run with administrator rights does not go on without its run lock: %1")
                               .arg(m_runCheck.lockError());
            return false;
        }
        if (m_runCheck.isRunning(RunOnceChecker::ConditionFlag::ByProcessList, program)) {
            errorMessage = tr("Another %1 instance is already running. Wait until it finishes, close "
                              "it, or restart your system.").arg(qAppName());
            return false;
        }
    }
    // Comes after the single-run check, so a run that is refused removes nothing. The path can be
    // empty for root when no folder qualifies, and then there is no folder to clean.
    if (!lockFilePath().isEmpty())
        removeGoneRunsFiles(lockFilePath());

    // Only a proxy choice of the user replaces the configured type. The downloaders
    // created from now on answer proxy queries from these settings.
    LumoUpdater::FileDownloaderFactory::setProxyFactory(m_core->proxyFactory());
    // The explicit option wins over the system configuration. When neither applies, the type from
    // the settings stands.
    if (m_parser.isSet(scNoProxyLong))
        settings.setProxyType(Settings::NoProxy);
    else if (QNetworkProxyFactory::usesSystemConfiguration())
        settings.setProxyType(Settings::SystemProxy);

    if (m_parser.isSet(scLocalCachePathLong)) {
        const QString cachePath = m_parser.value(scLocalCachePathLong);
        if (cachePath.isEmpty()) {
            errorMessage = tr("Empty value for option 'cache-path'.");
            return false;
        }
        // A path decoded with replacement characters names another directory than the one typed.
        const bool undecodable = std::any_of(m_undecodable.cbegin(), m_undecodable.cend(),
            [&cachePath](const QString &argument) {
                // Covers both ways of giving the value: as an argument of its own, equal to the
                // path, or joined as in "--cache-path=/data", which ends with "=/data".
                return argument == cachePath || argument.endsWith(QLatin1Char('=') + cachePath);
            });
        if (undecodable) {
            errorMessage = tr("Invalid value for option 'cache-path': the path contains bytes that are not "
                              "valid UTF-8.");
            return false;
        }
        settings.setLocalCachePath(cachePath);
    }
    // Reached with or without the option, and after it, so that a path from the command line is in
    // place before the cache is reset.
    m_core->resetLocalCache(true);

    if (m_parser.isSet(scShowVirtualComponentsLong))
        PackageManagerCore::setVirtualComponentsVisible(true);

    // Each row ties the options that ask for a mode to the refusal an installer gives and to the
    // marker a maintenance tool takes. The texts are only marked for translation here; tr() looks
    // them up when a refusal is needed.
    const struct {
        QStringList options;
        const char *refusal;
        qint64 marker;
    } kinds[] = {
        { { scStartUpdaterLong, scDeprecatedUpdater }, QT_TRANSLATE_NOOP("QObject", "Cannot start installer binary as updater."),
          UpdaterMarker },
        { { scStartPackageManagerLong },
          QT_TRANSLATE_NOOP("QObject", "Cannot start installer binary as package manager."), PackageManagerMarker },
        { { scStartUninstallerLong }, QT_TRANSLATE_NOOP("QObject", "Cannot start installer binary as uninstaller."),
          UninstallerMarker },
    };
    // The rows do not exclude each other. With both the updater and the uninstaller option set,
    // the marker is set twice and the uninstaller's, being later in the table, is the last one
    // passed.
    for (const auto &kind : kinds) {
        const bool set = std::any_of(kind.options.cbegin(), kind.options.cend(),
            [this](const QString &option) { return m_parser.isSet(option); });
        if (!set)
            continue;
        if (m_core->isInstaller()) {
            errorMessage = tr(kind.refusal);
            return false;
        }
        m_core->setUserSetBinaryMarker(kind.marker);
    }

    // A maintenance tool belongs to one installation; a target given to it would be a surprise.
    if (!m_core->isInstaller() && m_parser.isSet(scRootLong)) {
        qCWarning(lcInstallerInstallLog).noquote() << tr("Ignoring option 'root': the maintenance tool works "
            "on its own installation in \"%1\".").arg(QDir::toNativeSeparators(m_core->value(QLatin1String("TargetDir"))));
    }

    if (!applyRepositoryOptions(errorMessage))
        return false;

    if (m_parser.isSet(scNoSizeCheckingLong))
        m_core->setCheckAvailableSpace(false);
    // These three are static settings of the class and are written with true or false on each
    // pass, so an absent option also replaces an earlier value.
    PackageManagerCore::setNoForceInstallation(m_parser.isSet(scNoForceInstallationLong));
    PackageManagerCore::setNoDefaultInstallation(m_parser.isSet(scNoDefaultInstallationLong));
    PackageManagerCore::setCreateLocalRepositoryFromBinary(m_parser.isSet(scCreateLocalRepositoryLong)
        || settings.createLocalRepository());

    if (m_parser.isSet(scMaxConcurrentOperationsLong)) {
        bool ok = false;
        // The whole text must be a decimal integer: "8" is taken, while "8x" and an empty value
        // clear the flag and end the start-up.
        const int count = m_parser.value(scMaxConcurrentOperationsLong).toInt(&ok, 10);
        if (!ok) {
            errorMessage = tr("Invalid value for 'max-concurrent-operations'.");
            return false;
        }
        PackageManagerCore::setMaxConcurrentOperations(count);
    }

    if (m_parser.isSet(scAcceptLicensesLong))
        m_core->setAutoAcceptLicenses();
    if (m_parser.isSet(scConfirmCommandLong))
        m_core->setAutoConfirmCommand();

    if (m_core->isCommandLineInstance() && !applyConsoleAnswers(errorMessage))
        return false;

    // Announced last, so a listener hears of the language only when the options have been accepted
    // and the core is configured.
    m_core->setValue(QLatin1String("UILanguage"), locale.name());
    emit m_core->defaultTranslationsLoadedForLanguage(locale);
    return true;
}

QString StartupSequence::untrustedOwnFilesRefusal(const QString &dataFile) const
{
    // An installer's bundle holds its program, installer.dat and resources; so does the
    // maintenance tool's.
    const QString program = QCoreApplication::applicationFilePath();
    const QString bundle = PayloadLocation::bundleOfExecutable(program);
    // What the installer only reads may lie in the folders of the user who started it
    // through sudo; the maintenance tool runs from the installation root works in.
    QList<QPair<QString, bool>> read;
    // Entries of the first list go through untrustedReadRefusal(), those of the second through the
    // check for files that are worked on. The program or its bundle joins one or the other
    // depending on the kind of run; a script file is only read in either.
    QList<QPair<QString, bool>> judged;
    (m_core->isInstaller() ? read : judged).append({ bundle.isEmpty() ? program : bundle, true });
    const QString script = controlScript();
    // A path starting with a colon names a Qt resource and not a file on disk, so there is no
    // owner to look at.
    if (!script.isEmpty() && !script.startsWith(QLatin1Char(':')))
        read.append({ script, false });
    for (const auto &entry : std::as_const(read)) {
        const QString refusal = untrustedReadRefusal(entry.first, entry.second);
        if (!refusal.isEmpty())
            return refusal;
    }

    // The maintenance tool works on, and may rewrite, the installation it runs from:
    // its data file, its record of installed packages, their journals, its settings
    // and the lists of what was extracted.
    QString aside;
    if (!m_core->isInstaller()) {
        const PackageManagerCorePrivate *const d = PackageManagerCorePrivate::get(m_core.get());
        const QString target = m_core->value(QLatin1String("TargetDir"));
        judged.append({ target, false });
        judged.append({ QCoreApplication::applicationDirPath(), false });
        const QString record = d->componentsXmlPath();
        // The journal is judged along with its file because its path is derived from the file's.
        // Either path may be empty, the data file's for instance when the data is embedded in the
        // program, and is then left out.
        for (const QString &file : { dataFile, record }) {
            if (!file.isEmpty())
                judged += { { file, false }, { RecordJournal::pathFor(file), false } };
        }
        // What an update set aside, with its record, is followed as the data file is.
        if (!record.isEmpty())
            aside = UpdateRun::setAsideDirectory(d);
        if (!aside.isEmpty())
            judged.append({ aside, true });
        for (const QString &name : { m_core->settings().maintenanceToolIniFile(),
                 QStringLiteral("network.xml"), QStringLiteral("installerResources") }) {
            // The first name comes from the settings. One that is not a single path segment could
            // lead out of the target folder when joined to it, so it is not appended.
            if (isPlainPathSegment(name))
                judged.append({ target + QLatin1Char('/') + name, true });
        }
    }
    for (const auto &entry : std::as_const(judged)) {
        const QString refusal = untrustedEntryRefusal(entry.first, entry.second);
        if (refusal.isEmpty())
            continue;
        // The first refusal ends the search. The folder of an unfinished update gets further text
        // because the user can move it away and carry on, which the plain refusal does not tell.
        if (entry.first != aside)
            return refusal;
        return refusal + QLatin1Char(' ')
            + tr("It holds what an update that an earlier run left unfinished set aside. To go "
                 "on, move the folder %1 out of the installation (it keeps the files set aside); "
                 "then %2 again. Components whose files are in that folder stay listed without "
                 "them until they are updated or removed.").arg(native(aside), runAgain());
    }
    return QString();
}

// What the command line asks the refused run to do, in the words of the other refusals.
QString StartupSequence::runAgain() const
{
    const QStringList positional = m_parser.positionalArguments();
    // Commands are positional words with a short and a long spelling, so both are compared. The
    // tests run in a fixed order: if "purge" and "update" were both given, the removal wording
    // would be used. A graphical run without such a word gets the general one.
    const auto given = [&positional](QLatin1String shortName, QLatin1String longName) {
        return positional.contains(shortName) || positional.contains(longName);
    };
    using Doing = Tessel::CutUpdate::Doing;
    if (given(scPurgeShort, scPurgeLong))
        return Tessel::CutUpdate::runAgain(Doing::Removal);
    if (given(scUpdateShort, scUpdateLong))
        return Tessel::CutUpdate::runAgain(Doing::Update);
    if (given(scInstallShort, scInstallLong) || given(scRemoveShort, scRemoveLong))
        return Tessel::CutUpdate::runAgain(Doing::AddRemove);
    return Tessel::CutUpdate::runAgain(Doing::Other);
}

bool StartupSequence::applyRepositoryOptions(QString &errorMessage)
{
    const struct {
        QLatin1String option;
        const char *refusal;
    } options[] = {
        { scAddRepositoryLong, QT_TRANSLATE_NOOP("QObject", "Empty repository list for option 'addRepository'.") },
        { scAddTmpRepositoryLong,
          QT_TRANSLATE_NOOP("QObject", "Empty repository list for option 'addTempRepository'.") },
        { scSetTmpRepositoryLong,
          QT_TRANSLATE_NOOP("QObject", "Empty repository list for option 'setTempRepository'.") },
        { scInstallCompressedRepositoryLong,
          QT_TRANSLATE_NOOP("QObject", "Empty repository list for option 'installCompressedRepository'.") },
    };
    Settings &settings = m_core->settings();
    // The options are applied in table order, not in the order typed. A refusal stops at that row
    // and leaves the settings made by earlier rows in place.
    for (const auto &entry : options) {
        if (!m_parser.isSet(entry.option))
            continue;
        const QStringList list = OptionValues::repositories(m_parser.value(entry.option));
        if (list.isEmpty()) {
            errorMessage = tr(entry.refusal);
            return false;
        }
        // The two flags carry the difference: compressed is true only for the last option, and the
        // second argument of setTemporaryRepositories() is true only for the "set" variant.
        if (entry.option == scAddRepositoryLong) {
            settings.addUserRepositories(repositorySet(list, false));
        } else if (entry.option == scAddTmpRepositoryLong) {
            settings.setTemporaryRepositories(repositorySet(list, false), false);
        } else if (entry.option == scSetTmpRepositoryLong) {
            settings.setTemporaryRepositories(repositorySet(list, false), true);
        } else {
            // Compressed repositories are files on disk, so each has to exist before any of this
            // list is stored; one missing path refuses the whole option.
            for (const QString &path : list) {
                if (!QFileInfo::exists(path)) {
                    errorMessage = tr("The file %1 does not exist.").arg(path);
                    return false;
                }
            }
            settings.setTemporaryRepositories(repositorySet(list, true), false);
        }
    }
    // The installation keeps what was added for its later runs, whatever this one does,
    // stored as the network settings store it; an installer's run stores it with the
    // maintenance tool it writes.
    if (m_parser.isSet(scAddRepositoryLong) && !m_core->isInstaller())
        m_core->networkSettingsChanged();
    return true;
}

bool StartupSequence::applyConsoleAnswers(QString &errorMessage)
{
    // The three are tested independently, so when several are given each call is made, in this
    // order.
    if (m_parser.isSet(scAcceptMessageQueryLong))
        m_core->autoAcceptMessageBoxes();
    if (m_parser.isSet(scRejectMessageQueryLong))
        m_core->autoRejectMessageBoxes();
    if (m_parser.isSet(scMessageDefaultAnswerLong))
        m_core->acceptMessageBoxDefaultButton();

    if (m_parser.isSet(scMessageAutomaticAnswerLong)) {
        const QStringList answers = m_parser.value(scMessageAutomaticAnswerLong)
                                        .split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (answers.isEmpty()) {
            errorMessage = tr("Arguments missing for option %1").arg(scMessageAutomaticAnswerLong);
            return false;
        }
        PackageManagerCore *core = m_core.get();
        // The callback borrows the raw core pointer, which is enough because it is called only
        // while the parse runs and is not kept. An empty result means each entry was accepted.
        errorMessage = OptionValues::setMessageBoxAutomaticAnswers(answers,
            [core](const QString &identifier, int button) { core->setMessageBoxAutomaticAnswer(identifier, button); });
        if (!errorMessage.isEmpty())
            return false;
    }

    if (m_parser.isSet(scFileDialogAutomaticAnswerLong)) {
        const QList<QPair<QString, QString>> answers =
            OptionValues::fileDialogAutomaticAnswers(m_parser.value(scFileDialogAutomaticAnswerLong));
        for (const auto &answer : answers)
            m_core->setFileDialogAutomaticAnswer(answer.first, answer.second);
    }
    return true;
}

void StartupSequence::eventDispatchFailed(const QByteArray &what)
{
    // A null array stands for an exception of unknown type, as the catch-all handler in notify()
    // passes it. An empty but non-null one, from a standard exception whose what() is "", still
    // counts as a known exception and keeps the prefix.
    const QByteArray text = what.isNull() ? QByteArray("Unknown exception caught.")
                                          : QByteArray("Exception thrown: ") + what;
    // Aborting during a run would leave the installation half done: fail the run
    // instead, so that its flow stops at its next status check and rolls back.
    if (m_core && PackageManagerCorePrivate::get(m_core.get())->failRunOnEventDispatchError(
            QString::fromLocal8Bit(what.isNull() ? QByteArray("Unknown exception caught.") : what))) {
        qCCritical(lcInstallerInstallLog).noquote() << QString::fromLocal8Bit(text);
        return;
    }
    // Reached when there is no core yet or it did not take the failure over; qFatal() then ends
    // the process. The text goes in as an argument, so that a percent sign in it is not read as a
    // format.
    qFatal("%s", text.constData());
}
