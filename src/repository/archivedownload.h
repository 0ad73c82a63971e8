#ifndef TESSEL_ARCHIVEDOWNLOAD_H
#define TESSEL_ARCHIVEDOWNLOAD_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace Tessel {

// One archive to fetch, as the engine knows it: where it comes from, where it
// goes, the name it is read by afterwards and the credentials of its repository.
// The password is held for the download only: never log or write the record.
struct ArchiveDownload
{
    QUrl url;
    // "installer://<component>/<archive>"
    QString resourceName;
    // Receives the archive and its checksum file.
    QString targetDirectory;
    // A plain file name.
    QString archiveName;
    QString displayName;
    // The component's declared download size; 0 when it declares none.
    qint64 declaredSize = 0;
    QString userName;
    QString password;
};

using ArchiveDownloads = QList<ArchiveDownload>;

} // namespace Tessel

#endif // TESSEL_ARCHIVEDOWNLOAD_H
