// Downloads URLs into a directory with the download engine, the way the
// archive downloads do; for bench/download.sh, not a test.
//   downloadbench <directory> <url-list-file>
#include "downloadfiletask.h"
#include "taskexception.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFutureWatcher>
#include <QtCore/QUrl>

#include <cstdio>

using namespace Tessel;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: downloadbench <directory> <url-list-file>\n");
        return 2;
    }
    const QString directory = QString::fromLocal8Bit(argv[1]);
    QFile list(QString::fromLocal8Bit(argv[2]));
    if (!list.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    QList<FileTaskItem> items;
    while (!list.atEnd()) {
        const QString url = QString::fromUtf8(list.readLine()).trimmed();
        if (url.isEmpty())
            continue;
        FileTaskItem item(url, directory + QLatin1Char('/') + QUrl(url).fileName());
        // An archive brings the limit of its component; these files have none, and
        // the limit of a description (512 MiB) would stop the large one.
        item.insert(SizeLimit, -1);
        items.append(item);
    }

    DownloadFileTask task(items);
    task.setProgressValueInBytes(true);
    QFutureWatcher<FileTaskResult> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &app, &QCoreApplication::quit);
    watcher.setFuture(runTask(&task));
    app.exec();
    try {
        const QList<FileTaskResult> results = watcher.future().results();
        if (results.size() != items.size()) {
            std::fprintf(stderr, "%lld of %lld files\n", qint64(results.size()), qint64(items.size()));
            return 1;
        }
    } catch (const TaskException &exception) {
        std::fprintf(stderr, "%s\n", qPrintable(exception.message()));
        return 1;
    }
    return 0;
}
