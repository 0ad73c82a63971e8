/*
 * Finds the packages that a set of sources offers to this application and keeps one offer per
 * package name. Task::run() enters computeUpdates(), which builds a description per source, parses
 * the Updates.xml files on pool threads, drops invalid descriptions and merges the rest into
 * m_updates. The pool does the parsing alone; counters, wait loop and results are handled outside
 * it, where the watchers' finished signals arrive. A stop sets m_cancel, which is checked between
 * steps; a pass that sees it clears its partial results and returns without reportDone().
 */
#include "updatefinder.h"

#include "consoleutils.h"
#include "globals.h"
#include "localpackagehub.h"
#include "update.h"
#include "updatesinfo.h"
#include "utils.h"
#include "versioncompare.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <QtCore/QPromise>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QThreadPool>

#include <algorithm>

namespace LumoUpdater {

// Runs on a pool thread and touches only its own description.
static void parseXmlFile(QPromise<void> &promise, std::shared_ptr<UpdatesInfo> info)
{
    if (!promise.isCanceled())
        info->parseFile();
}

static QString sourceFolder(const Tessel::PackageSource &source)
{
    // cleanPath() drops a trailing slash, which would otherwise make fileName() empty:
    // "/opt/repo/" becomes "/opt/repo" and gives "repo". A URL that is not a local file gives an
    // empty name.
    return QFileInfo(QDir::cleanPath(source.url.toLocalFile())).fileName();
}

UpdateFinder::UpdateFinder()
    : Task(QLatin1String("UpdateFinder"), CanStop)
{
}

UpdateFinder::~UpdateFinder()
{
    clear();
}

// The finder keeps ownership. The pointers become invalid when clear() runs, so at the next
// computeUpdates() or when the finder is destroyed.
QList<Update *> UpdateFinder::updates() const
{
    QList<Update *> result;
    result.reserve(qsizetype(m_updates.size()));
    for (const auto &entry : m_updates)
        result.append(entry.second.get());
    return result;
}

void UpdateFinder::setLocalPackageHub(std::weak_ptr<LocalPackageHub> hub)
{
    m_localPackageHub = std::move(hub);
}

void UpdateFinder::setPackageSources(const QSet<Tessel::PackageSource> &sources)
{
    m_packageSources = sources;
}

void UpdateFinder::doRun()
{
    computeUpdates();
}

bool UpdateFinder::doStop()
{
    // The flag is set before the loop is woken, so waitForJobToFinish() sees it when exec()
    // returns and does not go back to sleep.
    m_cancel = true;
    if (m_waitLoop)
        m_waitLoop->quit();
    return true;
}

bool UpdateFinder::doPause()
{
    // Not reached through Task::pause(), because the constructor passes CanStop alone and the base
    // refuses first.
    return false;
}

bool UpdateFinder::doResume()
{
    return false;
}

void UpdateFinder::clear()
{
    // Parses still running keep their description alive through the shared
    // pointer; they are told to skip work they have not begun.
    for (const auto &watcher : m_parseTasks) {
        // Disconnecting comes first, so a parse that ends late cannot raise the counters of the
        // next pass.
        watcher->disconnect(this);
        watcher->cancel();
    }
    m_parseTasks.clear();
    m_descriptions.clear();
    m_updates.clear();
    m_finishedParses = 0;
    m_startedParses = 0;
}

void UpdateFinder::computeUpdates()
{
    clear();
    m_cancel = false;

    // The finder holds the hub weakly, so the owner must keep it alive until the task runs; this
    // lock then holds it for the whole computation.
    const std::shared_ptr<LocalPackageHub> hub = m_localPackageHub.lock();
    if (!hub) {
        reportError(tr("Cannot access the package information of this application."));
        return;
    }
    if (!hub->isValid()) {
        reportError(hub->errorString());
        return;
    }
    if (m_packageSources.isEmpty()) {
        reportError(tr("No package sources set for this application."));
        return;
    }

    createUpdatesInfoList();

    if (!parseUpdateXmlFiles()) {
        clear();
        return;
    }
    if (!removeInvalidObjects() || m_cancel) {
        clear();
        return;
    }
    if (!computeApplicableUpdates() || m_cancel) {
        clear();
        return;
    }

    // This comes before reportDone() on purpose of its text: the 100 that reportDone() reports is
    // then unchanged and dropped, so the number of updates found stays as the last progress text.
    reportProgress(100, tr("%n update(s) found.", nullptr, int(m_updates.size())));
    reportDone();
}

void UpdateFinder::createUpdatesInfoList()
{
    // Sources come as a set; a fixed order makes the choice between equal
    // offers independent of hash order.
    QList<Tessel::PackageSource> sources(m_packageSources.cbegin(), m_packageSources.cend());
    // When version and priority are equal the first offer is kept, so this order decides which
    // source wins. Priority is compared just for equal URLs, to keep the order complete.
    std::sort(sources.begin(), sources.end(),
        [](const Tessel::PackageSource &lhs, const Tessel::PackageSource &rhs) {
            const int order = lhs.url.toString().compare(rhs.url.toString());
            return order != 0 ? order < 0 : lhs.priority < rhs.priority;
        });

    for (const Tessel::PackageSource &source : qAsConst(sources)) {
        auto info = std::make_shared<UpdatesInfo>(source.postLoadScript);
        info->setFileName(Tessel::pathFromUrl(
            QUrl(QString::fromLatin1("%1/Updates.xml").arg(source.url.toString()))));
        m_descriptions.push_back({ std::move(info), source });
    }
}

bool UpdateFinder::parseUpdateXmlFiles()
{
    m_finishedParses = 0;
    m_startedParses = 0;
    for (const Description &description : m_descriptions) {
        // A description without a file name gets no parse and is not counted; it stays in the list
        // for removeInvalidObjects() to judge.
        if (description.info->fileName().isEmpty())
            continue;
        auto watcher = std::make_unique<QFutureWatcher<void>>();
        // The connection is made before setFuture(), so that a parse finishing at once is not
        // missed.
        connect(watcher.get(), &QFutureWatcherBase::finished,
            this, &UpdateFinder::parseUpdatesXmlTaskFinished);
        ++m_startedParses;
        // The task receives its own shared pointer to the description, which is why clear() may
        // drop the list while a parse is still running.
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), &parseXmlFile,
            description.info));
        m_parseTasks.push_back(std::move(watcher));
    }
    return waitForJobToFinish();
}

void UpdateFinder::reportParseProgress()
{
    // Parsing fills the range 0 to 45. With 2 of 3 files done, 200 / 3 gives 66 and 66 * 45 / 100
    // gives 29. The zero check avoids a division by zero when no parse was started.
    const int percent = m_startedParses == 0 ? 0
        : (m_finishedParses * 100 / m_startedParses) * 45 / 100;
    reportProgress(percent, tr("Downloading Updates.xml from update sources."));
}

void UpdateFinder::parseUpdatesXmlTaskFinished()
{
    ++m_finishedParses;
    reportParseProgress();
    if (m_waitLoop && m_finishedParses == m_startedParses)
        m_waitLoop->quit();
}

bool UpdateFinder::waitForJobToFinish()
{
    // Sleeps in the event loop until the last parse reports or a stop
    // request arrives; queued work of this thread keeps running meanwhile.
    QEventLoop loop;
    m_waitLoop = &loop;
    // Declared after the loop and so destroyed before it: m_waitLoop is null again by the time the
    // loop is gone, and doStop() never quits a dead loop.
    const auto resetLoop = qScopeGuard([this] { m_waitLoop = nullptr; });
    // The condition is checked again after each wake-up, as exec() returning does not prove that
    // the parses are done. With no parse started, 0 equals 0 and the wait is skipped.
    while (!m_cancel && m_finishedParses != m_startedParses) {
        reportParseProgress();
        loop.exec();
    }
    return !m_cancel;
}

bool UpdateFinder::removeInvalidObjects()
{
    auto it = m_descriptions.begin();
    while (it != m_descriptions.end()) {
        if (it->info->isValid()) {
            ++it;
            continue;
        }
        // One bad source does not end the search: its error is reported and the others go on. The
        // pass fails only when no description is left.
        reportError(it->info->errorString());
        it = m_descriptions.erase(it);
    }
    if (m_descriptions.empty())
        return false;
    reportProgress(49, tr("Updates.xml file(s) downloaded from update sources."));
    return true;
}

bool UpdateFinder::computeApplicableUpdates()
{
    int i = 0;
    const int count = int(m_descriptions.size());
    for (const Description &description : m_descriptions) {
        const QList<UpdateInfo> updates = applicableUpdates(*description.info);
        if (updates.isEmpty())
            continue;
        // Slots connected to the progress signals may call stop() during this loop, hence the
        // repeated checks.
        if (m_cancel)
            return false;
        createUpdateObjects(description.source, updates);
        if (m_cancel)
            return false;
        // Uses the range from 51 to 99. With four sources, i = 1 gives 100 / 4 = 25, then 25 * 49
        // / 100 = 12, so 63 is reported.
        reportProgress(51 + (i * 100 / count) * 49 / 100, tr("Computing applicable updates."));
        ++i;
    }
    reportProgress(99, tr("Application updates computed."));
    return true;
}

QList<UpdateInfo> UpdateFinder::applicableUpdates(const UpdatesInfo &info) const
{
    if (info.updateInfoCount() <= 0)
        return QList<UpdateInfo>();

    const std::shared_ptr<LocalPackageHub> hub = m_localPackageHub.lock();
    if (!hub)
        return QList<UpdateInfo>();

    const QString appName = info.applicationName();
    if (appName == QLatin1String("{AnyApplication}"))
        return info.updatesInfo();

    // The application name may be a comma-separated list. Single spaces around commas are removed
    // first: "Foo , Bar" becomes "Foo ,Bar" and then "Foo,Bar". The match is on whole names and
    // case-sensitive, so stray spaces would prevent it.
    QString list = appName;
    list.replace(QLatin1String(", "), QLatin1String(","));
    list.replace(QLatin1String(" ,"), QLatin1String(","));
    const QStringList appNames = Tessel::splitCommaList(list);
    const QString wanted = hub->isValid() ? hub->applicationName()
                                          : QCoreApplication::applicationName();
    if (appNames.contains(wanted, Qt::CaseSensitive))
        return info.updatesInfo();
    return QList<UpdateInfo>();
}

void UpdateFinder::createUpdateObjects(const Tessel::PackageSource &source,
    const QList<UpdateInfo> &updateInfoList)
{
    for (const UpdateInfo &info : updateInfoList) {
        const Resolution resolution = checkPriorityAndVersion(source, info);
        if (resolution == KeepExisting)
            continue;
        const QString name = info.data.value(QLatin1String("Name")).toString();
        // Adding and replacing share this line: assigning to an existing entry destroys the Update
        // it held, so no separate removal is needed.
        m_updates[name] = std::make_unique<Update>(source, info);
    }
}

// Decides between a new offer and the one already held, without changing m_updates. The higher
// version wins whatever the priorities; priority matters just for equal versions. If 1.2.0 with
// priority 5 is held, 1.3.0 with priority 1 replaces it, and a later 1.3.0 needs a priority above
// 1 to take over.
UpdateFinder::Resolution UpdateFinder::checkPriorityAndVersion(
    const Tessel::PackageSource &source, const UpdateInfo &updateInfo) const
{
    const QString name = updateInfo.data.value(QLatin1String("Name")).toString();
    const auto existing = m_updates.find(name);
    if (existing == m_updates.end())
        return AddPackage;

    const Update *update = existing->second.get();
    const QString newVersion = updateInfo.data.value(QLatin1String("Version")).toString();
    const QString oldVersion = update->data(QLatin1String("Version")).toString();
    const int match = compareVersion(newVersion, oldVersion);

    if (match > 0) {
        qCDebug(Tessel::lcDeveloperBuild).nospace() << "Remove Package 'Name: " << name
            << ", Version: " << oldVersion << ", Source: " << sourceFolder(update->packageSource())
            << "' found a package with higher version 'Name: " << name << ", Version: "
            << newVersion << ", Source: " << sourceFolder(source) << "'";
        return RemoveExisting;
    }
    if (match == 0 && source.priority > update->packageSource().priority) {
        qCDebug(Tessel::lcDeveloperBuild).nospace() << "Remove Package 'Name: " << name
            << ", Priority: " << update->packageSource().priority << ", Source: "
            << sourceFolder(update->packageSource())
            << "' found a package with higher priority 'Name: " << name << ", Priority: "
            << source.priority << ", Source: " << sourceFolder(source) << "'";
        return RemoveExisting;
    }
    // Reached for a lower version, or for an equal version whose priority is not higher, so a full
    // tie keeps the earlier offer.
    return KeepExisting;
}

} // namespace LumoUpdater
