#ifndef LUMOUPDATER_UPDATESINFO_H
#define LUMOUPDATER_UPDATESINFO_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSharedDataPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>

namespace LumoUpdater {

// The values of one PackageUpdate element, keyed by element name.
struct UpdateInfo
{
    QHash<QString, QVariant> data;
};

class UpdatesInfoData;

// Reader of one repository's Updates.xml.
class UpdatesInfo
{
public:
    enum Error {
        NoError = 0,
        NotYetReadError = 1,
        CouldNotReadPackageFileError = 2,
        InvalidContentError = 4
    };

    // postLoadScriptDefault: how a Script element without a postLoad
    // attribute is filed (true: post-load script, false: install script).
    explicit UpdatesInfo(bool postLoadScriptDefault = false);
    UpdatesInfo(const UpdatesInfo &other);
    UpdatesInfo &operator=(const UpdatesInfo &other);
    ~UpdatesInfo();

    void setFileName(const QString &updateXmlFile);
    QString fileName() const;

    void parseFile();

    bool isValid() const;
    int error() const;
    QString errorString() const;

    QString applicationName() const;
    QString applicationVersion() const;

    int updateInfoCount() const;
    UpdateInfo updateInfo(int index) const;
    QList<UpdateInfo> updatesInfo() const;

private:
    QSharedDataPointer<UpdatesInfoData> d;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_UPDATESINFO_H
