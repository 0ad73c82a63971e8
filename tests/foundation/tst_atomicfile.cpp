/*
 * Checks that content written through AtomicFile or writeFileAtomically shows up under the target
 * name only on commit and with the requested mode, and that an abandoned or failed write changes
 * nothing. Each test works in its own temporary directory and compares content, mode and the
 * complete directory listing. The listing is what reveals a temporary file left behind.
 */
#include "atomicfile.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Tessel;

namespace {

// Uses lstat, so a link is reported as itself and not as the file it points to. A failure gives
// -1, which equals no expected mode.
int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// The placeholder keeps a file that cannot be opened apart from an empty one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entriesOf(const QString &dir)
{
    // Hidden and System make the listing include dot files and dangling links, so a leftover
    // cannot escape it by its name or kind.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDir::Name);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The umask of the test process, set for one scope.
class Umask
{
public:
    // umask returns the previous mask, which the destructor puts back. The mask belongs to the
    // whole process, so it has to be restored even when a failing check leaves the test early.
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

class tst_AtomicFile : public QObject
{
    Q_OBJECT

private slots:
    // The mode holds from the creation of the temporary file, whatever the umask,
    // and whatever the file being replaced had.
    void replaces_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<int>("mode");
        // The same permissions twice, in Qt's hex digits and as the octal mode: owner and user
        // digits merge, so 0x6644 is 0644.
        QTest::newRow("new, regular") << false << 0x6644 << 0644;
        QTest::newRow("new, owner only") << false << 0x6600 << 0600;
        QTest::newRow("existing, executable") << true << 0x7755 << 0755;
        QTest::newRow("existing open file made owner only") << true << 0x6600 << 0600;
    }

    void replaces()
    {
        QFETCH(bool, existing);
        QFETCH(int, permissions);
        QFETCH(int, mode);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QLatin1String("components.xml"));
        if (existing) {
            // Longer than the new content, so that overwriting in place without truncating would
            // leave a visible tail.
            QVERIFY(writeFile(target, "old content that is longer"));
            // chmod ignores the umask, and 0666 differs from both modes expected for existing
            // files, so a mode taken over from the old file is noticed.
            QVERIFY(::chmod(QFile::encodeName(target).constData(), 0666) == 0);
        }

        // This mask would cut 0644 down to 0600 and 0755 to 0700 if the mode were only passed to
        // open.
        const Umask mask(077);
        AtomicFile file(target);
        QVERIFY2(file.openForWriting(QFileDevice::Permissions(permissions)), qPrintable(file.errorString()));
        QCOMPARE(file.targetFileName(), target);
        QVERIFY(file.fileName() != target);
        // The temporary file has to share the target's directory, since a rename is atomic only
        // within one file system.
        QVERIFY(QFileInfo(file.fileName()).absolutePath() == dir.path());
        // Checked before the first write, so content is never exposed under a wider mode.
        QCOMPARE(modeOf(file.fileName()), mode);
        QCOMPARE(file.write("new"), qint64(3));
        if (existing)
            QCOMPARE(contentOf(target), QByteArray("old content that is longer"));
        QVERIFY2(file.commit(), qPrintable(file.errorString()));

        QCOMPARE(contentOf(target), QByteArray("new"));
        QCOMPARE(modeOf(target), mode);
        QCOMPARE(entriesOf(dir.path()), QStringList { QLatin1String("components.xml") });
    }

    void uncommittedLeavesTarget_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("destroyed") << false;
        QTest::newRow("canceled") << true;
    }

    void uncommittedLeavesTarget()
    {
        QFETCH(bool, cancel);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QLatin1String("record"));
        QVERIFY(writeFile(target, "old"));
        {
            // The block ends the object's life before the checks. In the "destroyed" row the
            // destructor alone has to discard the temporary file.
            AtomicFile file(target);
            QVERIFY(file.openForWriting(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            file.write("half");
            if (cancel) {
                file.cancelWriting();
                QVERIFY(!file.commit());
            }
        }
        QCOMPARE(contentOf(target), QByteArray("old"));
        QCOMPARE(entriesOf(dir.path()), QStringList { QLatin1String("record") });
    }

    // A link at the target's name is replaced; the file it points to keeps its content.
    void linkAtTargetIsReplaced()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString elsewhere = dir.filePath(QLatin1String("elsewhere"));
        QVERIFY(writeFile(elsewhere, "keep"));
        const QString target = dir.filePath(QLatin1String("record"));
        QVERIFY(QFile::link(elsewhere, target));

        QString error;
        // Opening the target for writing would follow the link and overwrite the other file; a
        // rename replaces the link itself.
        QVERIFY2(writeFileAtomically(target, "new", QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error),
            qPrintable(error));
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(contentOf(target), QByteArray("new"));
        QCOMPARE(contentOf(elsewhere), QByteArray("keep"));
    }

    void failures()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString error;
        QVERIFY(!writeFileAtomically(dir.filePath(QLatin1String("missing/record")), "x",
            QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error));
        QVERIFY2(error.contains(QLatin1String("No such file or directory")), qPrintable(error));

        // A directory in the way: the rename fails, the temporary file goes again.
        const QString occupied = dir.filePath(QLatin1String("occupied"));
        QVERIFY(QDir().mkpath(occupied + QLatin1String("/inner")));
        // Cleared because the first failure left its text here, and the check for a message below
        // would pass without a new one.
        error.clear();
        QVERIFY(!writeFileAtomically(occupied, "x", QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error));
        QVERIFY(!error.isEmpty());
        // The directory and its content must survive the failed replacement.
        QVERIFY(QFileInfo(occupied + QLatin1String("/inner")).isDir());
        QCOMPARE(entriesOf(dir.path()), QStringList { QLatin1String("occupied") });
    }
};

QTEST_GUILESS_MAIN(tst_AtomicFile)

#include "tst_atomicfile.moc"
