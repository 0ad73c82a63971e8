/*
 * Pins down what the download classes expose to Qt's meta-object system and checks that their
 * argument types survive a change of thread. The first two tests read static meta-objects and
 * compare class names, base classes and declared methods, since callers reach slots by name. The
 * last one emits from an object living on a worker thread and lets the test's event loop deliver
 * to a receiver on the test thread. That delivery depends on the meta-type names checked just
 * before it.
 */
#include "abstractfiletask.h"
#include "joberror.h"
#include "metadatajob.h"
#include "unziparchivetask.h"
#include "updatecachetask.h"

#include <QtCore/QMetaMethod>
#include <QtCore/QThread>
#include <QtTest/QtTest>

using namespace Tessel;

// Emits from a worker thread with the argument types the download classes use.
class WorkerEmitter : public QObject
{
    Q_OBJECT
signals:
    // moc keeps parameter types as they are spelled, so the namespace is written out to match the
    // registered names "Tessel::FileTaskItem" and "Tessel::JobError".
    void registerFile(Tessel::FileTaskItem item);
    void downloadAborted(Tessel::JobError error, QString errorStr);
};

// Its slots run on the thread the receiver lives on, the test's own. The lists are therefore
// filled and read on one thread and need no lock.
class Receiver : public QObject
{
    Q_OBJECT
public slots:
    void registerFile(const Tessel::FileTaskItem &item)
    {
        // Remembers where the slot ran; with a direct call this would be the worker thread.
        thread = QThread::currentThread();
        items.append(item);
    }
    void downloadAborted(Tessel::JobError error, const QString &text)
    {
        errors.append(error);
        texts.append(text);
    }

public:
    QThread *thread = nullptr;
    QList<FileTaskItem> items;
    QList<JobError> errors;
    QStringList texts;
};

class tst_DownloadSignals : public QObject
{
    Q_OBJECT

private slots:
    void metadataJobInterface()
    {
        const QMetaObject &meta = MetadataJob::staticMetaObject;
        QCOMPARE(meta.className(), "Tessel::MetadataJob");
        QCOMPARE(meta.superClass(), &Job::staticMetaObject);
        // Slots only, reachable by these names.
        QSet<QString> slotNames;
        QSet<QString> otherNames;
        // Starting at methodOffset() leaves out what Job and QObject declare, so only
        // MetadataJob's own methods are compared.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QString name = QString::fromLatin1(meta.method(i).methodSignature());
            (meta.method(i).methodType() == QMetaMethod::Slot ? slotNames : otherNames).insert(name);
        }
        QCOMPARE(slotNames, QSet<QString>({ "doStart()", "doCancel()", "xmlTaskFinished()", "unzipTaskFinished()",
            "metadataTaskFinished()", "updateCacheTaskFinished()", "progressChanged(int)",
            "setProgressTotalAmount(int)", "unzipRepositoryTaskFinished()", "startXMLTask()" }));
        // Any signal or invokable method added to MetadataJob itself lands in this set and fails
        // the test.
        QCOMPARE(otherNames, QSet<QString>());

        // Created by the meta-type system, and restarted by name through a queued call.
        const QMetaType type = QMetaType::fromType<MetadataJob>();
        // create() returns an untyped heap object that the caller must free, here through the
        // unique_ptr.
        std::unique_ptr<MetadataJob> job(static_cast<MetadataJob *>(type.create()));
        QVERIFY(job);
        // Without this the job could delete itself after finishing and the unique_ptr would delete
        // it a second time.
        job->setAutoDelete(false);
        QSignalSpy finished(job.get(), &Job::finished);
        QVERIFY(QMetaObject::invokeMethod(job.get(), "doStart", Qt::QueuedConnection));
        // A queued call only posts an event, so nothing may have finished until QTRY_COMPARE runs
        // the event loop.
        QCOMPARE(finished.count(), 0);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), 1); // no engine
    }

    void tasksHaveOnlyTheirNames_data()
    {
        QTest::addColumn<const QMetaObject *>("meta");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("file task") << &AbstractFileTask::staticMetaObject << QByteArray("Tessel::AbstractFileTask");
        QTest::newRow("unzip") << &UnzipArchiveTask::staticMetaObject << QByteArray("Tessel::UnzipArchiveTask");
        QTest::newRow("cache update") << &UpdateCacheTask::staticMetaObject << QByteArray("Tessel::UpdateCacheTask");
    }

    void tasksHaveOnlyTheirNames()
    {
        QFETCH(const QMetaObject *, meta);
        QFETCH(QByteArray, name);
        QCOMPARE(QByteArray(meta->className()), name);
        // Each task derives directly from QObject. An intermediate class with its own signals
        // would otherwise slip past the offsets used below.
        QCOMPARE(meta->superClass(), &QObject::staticMetaObject);
        QStringList own;
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            own.append(QString::fromLatin1(meta->method(i).methodSignature()));
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            own.append(QString::fromLatin1(meta->property(i).name()));
        // Methods and properties are collected in one list, so a failure prints the name of
        // whatever was added.
        QCOMPARE(own, QStringList());
    }

    void valuesCrossThreads()
    {
        QCOMPARE(QByteArray(QMetaType::fromType<JobError>().name()), QByteArray("Tessel::JobError"));
        QCOMPARE(QByteArray(QMetaType::fromType<FileTaskItem>().name()), QByteArray("Tessel::FileTaskItem"));

        QThread worker;
        worker.start();
        WorkerEmitter emitter;
        // From here on, functors invoked on the emitter run on the worker. The connections below
        // are automatic and pick queued delivery at emit time, because sender thread and receiver
        // thread differ.
        emitter.moveToThread(&worker);
        Receiver receiver;
        connect(&emitter, &WorkerEmitter::registerFile, &receiver, &Receiver::registerFile);
        connect(&emitter, &WorkerEmitter::downloadAborted, &receiver, &Receiver::downloadAborted);
        QSignalSpy aborted(&emitter, &WorkerEmitter::downloadAborted);

        FileTaskItem item(QLatin1String("http://h/a.7z"), QLatin1String("/tmp/a.7z"));
        item.insert(Name, QLatin1String("installer://pkg/a.7z"));
        // A custom type nested inside the item's values has to survive the copy into the queued
        // event too.
        item.insert(UserRole, QVariant::fromValue(Repository(QUrl(QLatin1String("http://h")), true, false)));
        QMetaObject::invokeMethod(&emitter, [&emitter, item] {
            emit emitter.registerFile(item);
            emit emitter.downloadAborted(DownloadError, QLatin1String("gone"));
        }, Qt::QueuedConnection);

        // Queued events for one receiver arrive in the order they were posted. Once the error is
        // here, the item emitted before it has arrived as well.
        QTRY_COMPARE(receiver.errors.size(), 1);
        QCOMPARE(receiver.thread, QThread::currentThread());
        QCOMPARE(receiver.items.size(), 1);
        QCOMPARE(receiver.items.at(0).source(), item.source());
        QCOMPARE(receiver.items.at(0).target(), item.target());
        QCOMPARE(receiver.items.at(0).value(Name), item.value(Name));
        QCOMPARE(receiver.items.at(0).value(UserRole).value<Repository>().url(), QUrl(QLatin1String("http://h")));
        // The number itself is fixed here, so reordering or inserting JobError values shows up as
        // a failure.
        QCOMPARE(int(receiver.errors.at(0)), 150278);
        QCOMPARE(receiver.texts.at(0), QLatin1String("gone"));
        QCOMPARE(aborted.count(), 1);
        QCOMPARE(aborted.at(0).at(0).value<JobError>(), DownloadError);

        // A job's progress slot reached from the worker arrives on the job's thread.
        MetadataJob job;
        QSignalSpy progress(&job, &Job::progress);
        // The outer call moves to the worker, the inner one posts back to the job's thread. The
        // job is captured by reference and has to live until the progress signal has been seen.
        QMetaObject::invokeMethod(&emitter, [&job] {
            QMetaObject::invokeMethod(&job, "progressChanged", Qt::QueuedConnection, Q_ARG(int, 42));
        }, Qt::QueuedConnection);
        QTRY_COMPARE(progress.count(), 1);
        QCOMPARE(job.processedAmount(), quint64(42));

        // The worker must have left its loop and ended before the emitter and the QThread object
        // go out of scope.
        worker.quit();
        worker.wait();
    }
};

QTEST_GUILESS_MAIN(tst_DownloadSignals)

#include "tst_downloadsignals.moc"
