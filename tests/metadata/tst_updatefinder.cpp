#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QtTest>

#include "localpackagehub.h"
#include "update.h"
#include "updatefinder.h"

#include <memory>

using namespace LumoUpdater;
using Tessel::PackageSource;

struct Offer
{
    QString repository;
    int priority;
    QString package;
    QString version;
};
Q_DECLARE_METATYPE(QList<Offer>)

class tst_UpdateFinder : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<LocalPackageHub> m_hub;

    // Writes <dir>/<repository>/Updates.xml and gives its source.
    PackageSource repository(const QString &name, int priority, const QByteArray &packages,
        const QByteArray &application = "App")
    {
        QDir().mkpath(m_dir->filePath(name));
        QFile file(m_dir->filePath(name + QLatin1String("/Updates.xml")));
        const QByteArray content = "<Updates><ApplicationName>" + application
            + "</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>" + packages
            + "</Updates>";
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the fixture");
        return PackageSource(QUrl::fromLocalFile(m_dir->filePath(name)), priority);
    }

    static QByteArray package(const QString &name, const QString &version)
    {
        return "<PackageUpdate><Name>" + name.toUtf8() + "</Name><Version>" + version.toUtf8()
            + "</Version><ReleaseDate/></PackageUpdate>";
    }

    std::unique_ptr<UpdateFinder> finder(const QSet<PackageSource> &sources)
    {
        auto result = std::make_unique<UpdateFinder>();
        result->setAutoDelete(false);
        result->setLocalPackageHub(m_hub);
        result->setPackageSources(sources);
        return result;
    }

    static QString repositoryOf(const Update *update)
    {
        return QFileInfo(update->packageSource().url.toLocalFile()).fileName();
    }

private slots:
    void cleanup()
    {
        m_hub.reset();
        m_dir.reset();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
        m_hub = std::make_shared<LocalPackageHub>();
        m_hub->setFileName(m_dir->filePath(QLatin1String("components.xml")));
        m_hub->setApplicationName(QLatin1String("App"));
    }

    void choice_data()
    {
        QTest::addColumn<QList<Offer>>("offers");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("repository");

        QTest::newRow("higher version beats priority")
            << QList<Offer>({ { "a", 5, "p", "1.0" }, { "b", 0, "p", "2.0" } }) << "2.0" << "b";
        QTest::newRow("higher priority, merged last")
            << QList<Offer>({ { "a", 1, "p", "1.0" }, { "b", 2, "p", "1.0" } }) << "1.0" << "b";
        QTest::newRow("higher priority, merged first")
            << QList<Offer>({ { "a", 2, "p", "1.0" }, { "b", 1, "p", "1.0" } }) << "1.0" << "a";
        QTest::newRow("wildcard counts as equal")
            << QList<Offer>({ { "a", 0, "p", "1.5" }, { "b", 1, "p", "1.x" } }) << "1.x" << "b";
        QTest::newRow("same file, newer later")
            << QList<Offer>({ { "a", 0, "p", "1.0" }, { "a", 0, "p", "2.0" } }) << "2.0" << "a";
        QTest::newRow("same file, older later")
            << QList<Offer>({ { "a", 0, "p", "2.0" }, { "a", 0, "p", "1.0" } }) << "2.0" << "a";
        // Equal offers: the first source in order, whatever the hash seed.
        QList<Offer> equal;
        for (const char *name : { "r7", "r3", "r1", "r5", "r2", "r8", "r4", "r6" })
            equal.append({ QLatin1String(name), 0, "p", "1.0" });
        QTest::newRow("equal offers") << equal << "1.0" << "r1";
    }

    void choice()
    {
        QFETCH(QList<Offer>, offers);
        QFETCH(QString, version);
        QFETCH(QString, repository);

        QMap<QString, QByteArray> files;
        QMap<QString, int> priorities;
        for (const Offer &offer : offers) {
            files[offer.repository] += package(offer.package, offer.version);
            priorities[offer.repository] = offer.priority;
        }
        QSet<PackageSource> sources;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            sources.insert(this->repository(it.key(), priorities.value(it.key()), it.value()));

        auto run = finder(sources);
        run->run();
        QVERIFY2(run->isFinished(), qPrintable(run->errorString()));
        const QList<Update *> updates = run->updates();
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.at(0)->data(QLatin1String("Version")).toString(), version);
        QCOMPARE(repositoryOf(updates.at(0)), repository);
        QCOMPARE(updates.at(0)->data(QLatin1String("Absent"), 7).toInt(), 7);
        QCOMPARE(updates.at(0)->data(QLatin1String("Name"), 7).toString(), QLatin1String("p"));
    }

    void applicationAndProgress()
    {
        QSet<PackageSource> sources;
        sources.insert(repository(QLatin1String("a"), 0,
            package(QLatin1String("p"), QLatin1String("1.0")), "AppA , AppB"));
        sources.insert(repository(QLatin1String("b"), 0,
            package(QLatin1String("q"), QLatin1String("1.0")), "Other"));
        sources.insert(repository(QLatin1String("c"), 0,
            package(QLatin1String("r"), QLatin1String("1.0")), "{AnyApplication}"));
        m_hub->setApplicationName(QLatin1String("AppB"));
        // Installed in the same version: still offered.
        m_hub->addPackage(QLatin1String("p"), QLatin1String("1.0"), QString(), {}, QString(),
            0, {}, {}, false, false, 0, QString(), false, false, QString());

        auto run = finder(sources);
        QSignalSpy progress(run.get(), &Task::progressValue);
        QSignalSpy finished(run.get(), &Task::finished);
        run->run();

        QCOMPARE(finished.count(), 1);
        QStringList names;
        for (const Update *update : run->updates())
            names.append(update->data(QLatin1String("Name")).toString());
        QCOMPARE(names, QStringList({ QLatin1String("p"), QLatin1String("r") }));
        QCOMPARE(run->progressText(), QLatin1String("2 update(s) found."));

        QList<int> values;
        for (const QList<QVariant> &signal : qAsConst(progress))
            values.append(signal.at(0).toInt());
        // The description for "Other" counts in N = 3 but reports nothing.
        QCOMPARE(values, QList<int>({ 14, 29, 45, 49, 51, 67, 99, 100 }));
    }

    void errors_data()
    {
        QTest::addColumn<int>("setup");
        QTest::addColumn<QString>("error");

        QTest::newRow("no registry") << 0 << "Cannot access the package information of this application.";
        QTest::newRow("registry not valid") << 1 << "%1 contains invalid content: ";
        QTest::newRow("no sources") << 2 << "No package sources set for this application.";
    }

    void errors()
    {
        QFETCH(int, setup);
        QFETCH(QString, error);

        auto run = std::make_unique<UpdateFinder>();
        run->setAutoDelete(false);
        if (setup == 1) {
            QFile file(m_dir->filePath(QLatin1String("broken.xml")));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("<packages/>") > 0);
            file.close();
            m_hub->setFileName(file.fileName());
            error = error.arg(file.fileName());
        }
        if (setup >= 1)
            run->setLocalPackageHub(m_hub);
        if (setup == 1)
            run->setPackageSources({ repository(QLatin1String("a"), 0, QByteArray()) });

        QSignalSpy errors(run.get(), qOverload<int, const QString &>(&Task::error));
        QSignalSpy finished(run.get(), &Task::finished);
        run->run();
        QCOMPARE(errors.count(), 1);
        QCOMPARE(run->error(), int(Task::GeneralTaskError));
        QVERIFY2(run->errorString().startsWith(error), qPrintable(run->errorString()));
        QCOMPARE(finished.count(), 0);
        QVERIFY(run->updates().isEmpty());

        QTest::ignoreMessage(QtDebugMsg, "Trying to start an already started task");
        run->run();
    }

    void brokenDescriptions()
    {
        const PackageSource good = repository(QLatin1String("good"), 0,
            package(QLatin1String("p"), QLatin1String("1.0")));
        const PackageSource missing(QUrl::fromLocalFile(m_dir->filePath(QLatin1String("none"))), 0);
        PackageSource cut = repository(QLatin1String("cut"), 0,
            package(QLatin1String("q"), QLatin1String("1.0")));
        QFile::resize(m_dir->filePath(QLatin1String("cut/Updates.xml")), 150);

        {
            auto run = finder({ missing, cut });
            QSignalSpy errors(run.get(), qOverload<int, const QString &>(&Task::error));
            QSignalSpy finished(run.get(), &Task::finished);
            run->run();
            QCOMPARE(errors.count(), 2);
            QCOMPARE(finished.count(), 0);
            QVERIFY(run->updates().isEmpty());
            QCOMPARE(run->errorString(), errors.last().at(1).toString());
        }

        auto run = finder({ good, cut });
        QSignalSpy errors(run.get(), qOverload<int, const QString &>(&Task::error));
        run->run();
        QCOMPARE(errors.count(), 1);
        QVERIFY2(errors.at(0).at(1).toString().startsWith(
            QLatin1String("Updates.xml contains invalid content: ")),
            qPrintable(errors.at(0).at(1).toString()));
        QVERIFY(run->isFinished());
        QCOMPARE(run->error(), 0);
        QCOMPARE(run->updates().size(), 1);
    }

    void cannotPause()
    {
        UpdateFinder run;
        run.setAutoDelete(false);
        run.pause();
        QCOMPARE(run.error(), int(Task::CannotPause));
        QCOMPARE(run.errorString(), QLatin1String("UpdateFinder cannot be paused"));
    }

    // A stop that arrives while the files are still being parsed ends the
    // run at once; the finder may go away before the pool is done.
    void stopDuringParse()
    {
        QByteArray packages;
        for (int i = 0; i < 40000; ++i)
            packages += package(QString::fromLatin1("package%1").arg(i), QLatin1String("1.0"));
        QSet<PackageSource> sources;
        for (int i = 0; i < 4; ++i)
            sources.insert(repository(QString::fromLatin1("big%1").arg(i), 0, packages));

        auto run = finder(sources);
        QSignalSpy finished(run.get(), &Task::finished);
        QSignalSpy stopped(run.get(), &Task::stopped);
        QTimer::singleShot(0, run.get(), &Task::stop);
        run->run();

        QCOMPARE(stopped.count(), 1);
        QCOMPARE(finished.count(), 0);
        QVERIFY(run->isStopped());
        QVERIFY(run->updates().isEmpty());
        QCOMPARE(run->error(), 0);
        run.reset();
        QThreadPool::globalInstance()->waitForDone();
    }
};

QTEST_GUILESS_MAIN(tst_UpdateFinder)
#include "tst_updatefinder.moc"
