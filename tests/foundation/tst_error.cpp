/*
 * Checks that Error carries its message from a worker thread to the waiting one, that system error
 * numbers turn into the system's text, and that the logging categories have their fixed names.
 */
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest/QtTest>

#include "errors.h"
#include "globals.h"

#include <cerrno>
#include <cstring>

using namespace Tessel;

class tst_Error : public QObject
{
    Q_OBJECT

private slots:
    void messageCrossesThreads()
    {
        // Qt can hand the exception over with its type only if the class supports being cloned and
        // rethrown; otherwise a QUnhandledException would arrive and the catch below would miss
        // it.
        QFuture<int> future = QtConcurrent::run([]() -> int {
            throw Error(QLatin1String("disk on fire"));
        });
        try {
            future.waitForFinished();
            QFAIL("no exception reached the waiting thread");
        } catch (const Error &e) {
            QCOMPARE(e.message(), QLatin1String("disk on fire"));
        }
    }

    void systemErrorString()
    {
        QCOMPARE(Tessel::systemErrorString(ENOENT), QString::fromLocal8Bit(std::strerror(ENOENT)));
        // Libraries report -1 for errors of their own: the text is of -1, not of errno.
        errno = ENOENT;
        QVERIFY(Tessel::systemErrorString(-1) != Tessel::systemErrorString(ENOENT));
    }

    void categories()
    {
        QCOMPARE(QLatin1String(lcInstallerInstallLog().categoryName()),
            QLatin1String("orvo.installer.installlog"));
        // List comparison includes the order, so the categories must also come in this sequence.
        QCOMPARE(loggingCategories(), (QStringList { QLatin1String("orvo.installer.installlog"),
            QLatin1String("orvo.server"), QLatin1String("orvo.developer.build"), QLatin1String("js") }));
        QVERIFY(lcDeveloperBuild().isDebugEnabled());
    }
};

QTEST_GUILESS_MAIN(tst_Error)
#include "tst_error.moc"
