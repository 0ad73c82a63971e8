/*
 * Checks which file names the archive factory accepts and what it builds for them, from one thread
 * and from several. The factory is a process-wide singleton. The last test replaces its
 * registration, after which the expectations of the earlier ones no longer hold, so new tests
 * belong above it.
 */
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest/QtTest>

#include "archivefactory.h"
#include "libarchivearchive.h"

using namespace Tessel;

namespace {

// Adds nothing but a distinct type. It has no Q_OBJECT, so a dynamic_cast, not a qobject_cast, has
// to tell it apart.
class OtherArchive : public LibArchiveArchive
{
public:
    OtherArchive(const QString &filename, QObject *parent)
        : LibArchiveArchive(filename, parent)
    {}
};

} // namespace

class tst_ArchiveFactory : public QObject
{
    Q_OBJECT

private slots:
    void bySuffix_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("supported");
        // Matching looks at the end of the name and ignores case; a.gzip passes because it ends in
        // zip.
        for (const char *name : { "setup.7z", "data.tar.gz", "repo.vorb", "meta.1.0.0-1.7z", "PACKAGE.ZIP",
                 "a.gzip", "/some/dir/x.tar", "x.tar.bz2", "x.Tar.Xz" })
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        // A suffix of two parts needs both: a.xz fails although tar.xz is supported.
        for (const char *name : { "a.tgz", "a.xz", "a.rar", "README", "dir.zip/README", "" })
            QTest::newRow(name) << QString::fromLatin1(name) << false;
    }

    void bySuffix()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, supported);
        QObject parent;
        // The parent deletes the archive, also when a check below returns early.
        AbstractArchive *archive = ArchiveFactory::instance().create(fileName, &parent);
        QCOMPARE(archive != nullptr, supported);
        QCOMPARE(ArchiveFactory::isSupportedType(fileName), supported);
        if (archive) {
            QCOMPARE(archive->parent(), &parent);
            QVERIFY(qobject_cast<LibArchiveArchive *>(archive));
        }
    }

    void supportedTypes()
    {
        QCOMPARE(ArchiveFactory::supportedTypes(),
            (QStringList { "tar", "tar.gz", "tar.bz2", "tar.xz", "zip", "7z", "vorb" }));
    }

    // Extract operations of several components create their handlers at once.
    void concurrentCreate()
    {
        QList<QFuture<bool>> futures;
        for (int i = 0; i < 8; ++i) {
            // QVERIFY leaves a function with a bare return, so the workers report through their
            // result instead.
            futures.append(QtConcurrent::run([] {
                bool ok = true;
                for (int j = 0; j < 50; ++j) {
                    std::unique_ptr<AbstractArchive> archive(ArchiveFactory::instance().create(QLatin1String("a.7z")));
                    ok = ok && archive && !ArchiveFactory::isSupportedType(QLatin1String("a.rar"));
                }
                return ok;
            }));
        }
        for (QFuture<bool> &future : futures)
            QVERIFY(future.result());
    }

    // Last: it changes the process-wide registry.
    void registrationReplacesTypeAndSuffixes()
    {
        ArchiveFactory &factory = ArchiveFactory::instance();
        factory.registerArchive<OtherArchive>(QLatin1String("LibArchive"), { QLatin1String("rar") });
        QCOMPARE(ArchiveFactory::supportedTypes(), QStringList { "rar" });
        // Registering the same type name again drops its former suffixes, 7z among them.
        QVERIFY(!factory.create(QLatin1String("a.7z")));
        std::unique_ptr<AbstractArchive> archive(factory.create(QLatin1String("a.RAR")));
        QVERIFY(dynamic_cast<OtherArchive *>(archive.get()));
    }
};

QTEST_GUILESS_MAIN(tst_ArchiveFactory)
#include "tst_archivefactory.moc"
