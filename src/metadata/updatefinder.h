#ifndef LUMOUPDATER_UPDATEFINDER_H
#define LUMOUPDATER_UPDATEFINDER_H

#include "packagesource.h"
#include "task.h"

#include <QtCore/QList>
#include <QtCore/QSet>

#include <map>
#include <memory>
#include <vector>

QT_BEGIN_NAMESPACE
class QEventLoop;
template <typename T> class QFutureWatcher;
QT_END_NAMESPACE

namespace LumoUpdater {

class LocalPackageHub;
class Update;
struct UpdateInfo;
class UpdatesInfo;

// Reads the Updates.xml of every package source in parallel and keeps one
// update per package name: the higher version wins, then the higher
// priority, then the source that comes first.
class UpdateFinder : public Task
{
    Q_OBJECT

public:
    UpdateFinder();
    ~UpdateFinder() override;

    // One update per package name, in name order; owned by the finder.
    QList<Update *> updates() const;

    void setLocalPackageHub(std::weak_ptr<LocalPackageHub> hub);
    void setPackageSources(const QSet<Tessel::PackageSource> &sources);

private:
    void doRun() override;
    bool doStop() override;
    bool doPause() override;
    bool doResume() override;

private Q_SLOTS:
    void parseUpdatesXmlTaskFinished();

private:
    struct Description
    {
        std::shared_ptr<UpdatesInfo> info;
        Tessel::PackageSource source;
    };

    enum Resolution {
        AddPackage = 0,
        KeepExisting = 1,
        RemoveExisting = 2
    };

    void clear();
    void computeUpdates();
    void createUpdatesInfoList();
    bool parseUpdateXmlFiles();
    bool waitForJobToFinish();
    bool removeInvalidObjects();
    bool computeApplicableUpdates();
    QList<UpdateInfo> applicableUpdates(const UpdatesInfo &info) const;
    void createUpdateObjects(const Tessel::PackageSource &source,
        const QList<UpdateInfo> &updateInfoList);
    Resolution checkPriorityAndVersion(const Tessel::PackageSource &source,
        const UpdateInfo &updateInfo) const;
    void reportParseProgress();

    QSet<Tessel::PackageSource> m_packageSources;
    std::weak_ptr<LocalPackageHub> m_localPackageHub;
    std::map<QString, std::unique_ptr<Update>> m_updates;
    bool m_cancel = false;
    // Shared with the parse running on the pool, so that a stop never frees
    // a description that is still being read.
    std::vector<Description> m_descriptions;
    int m_finishedParses = 0;
    int m_startedParses = 0;
    std::vector<std::unique_ptr<QFutureWatcher<void>>> m_parseTasks;
    QEventLoop *m_waitLoop = nullptr;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_UPDATEFINDER_H
