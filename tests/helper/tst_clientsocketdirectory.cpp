#include "clientsocketdirectory.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace Tessel;

class tst_ClientSocketDirectory : public QObject
{
    Q_OBJECT

private slots:
    // The helper removes its socket while the client removes the directory: an
    // entry already gone when the client comes to it keeps nothing behind.
    void goesWhileOthersRemoveEntries()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        // The meeting of the two removals is left to the scheduler: enough rounds
        // that a removal which stops at a vanished entry is caught.
        for (int round = 0; round < 20; ++round) {
            auto directory = std::make_unique<ClientSocketDirectory>(base.path());
            QVERIFY2(directory->isValid(), qPrintable(directory->errorString()));
            const QString path = QFileInfo(directory->filePath(QLatin1String("lock"))).path();
            for (int i = 0; i < 300; ++i) {
                QFile entry(directory->filePath(QStringLiteral("{socket-%1}").arg(i)));
                QVERIFY(entry.open(QIODevice::WriteOnly));
            }
            // The same order as the client's own listing, so that both meet on every entry.
            const QStringList names = QDir(path).entryList(QDir::Files | QDir::NoDotAndDotDot,
                QDir::Unsorted);
            std::atomic<bool> started { false };
            std::thread other([&] {
                started.store(true);
                for (const QString &name : names) {
                    if (name != QLatin1String("lock"))
                        QFile::remove(path + QLatin1Char('/') + name);
                }
            });
            while (!started.load())
                std::this_thread::yield();
            directory.reset();
            other.join();
            QVERIFY2(!QFileInfo::exists(path), qPrintable(QStringLiteral("round %1: %2 stayed")
                .arg(round).arg(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' '))));
        }
    }
};

QTEST_GUILESS_MAIN(tst_ClientSocketDirectory)
#include "tst_clientsocketdirectory.moc"
