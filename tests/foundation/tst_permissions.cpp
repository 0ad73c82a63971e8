/*
 * Checks that setDefaultFilePermissions gives a file one exact mode, whatever mode it had before.
 * The rows of apply_data() feed apply(), which forces the starting mode with chmod, makes the call
 * and reads the mode back through modeOf(). Both overloads are covered, the one taking a QFile and
 * the one taking a path, and a missing target must be refused without being created.
 */
#include <QtTest/QtTest>

#include <sys/stat.h>

#include "permissions.h"

using namespace Tessel;

static int modeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and keeps the permission bits, so 0100644 becomes 0644.
    return int(st.st_mode & 07777);
}

class tst_Permissions : public QObject
{
    Q_OBJECT

private slots:
    void apply_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("after");
        QTest::newRow("private to regular") << 0600 << int(RegularFile) << 0644;
        QTest::newRow("private to executable") << 0600 << int(ExecutableFile) << 0755;
        QTest::newRow("too open to regular") << 0777 << int(RegularFile) << 0644;
        QTest::newRow("already regular") << 0644 << int(RegularFile) << 0644;
    }

    void apply()
    {
        QFETCH(int, before);
        QFETCH(int, set);
        QFETCH(int, after);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String("file"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(before)) == 0);

        QVERIFY(setDefaultFilePermissions(&file, DefaultFilePermissions(set)));
        QCOMPARE(modeOf(path), after);

        // The first call already left the wanted mode behind, so without this reset the path
        // overload would pass even if it did nothing.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(before)) == 0);
        QVERIFY(setDefaultFilePermissions(path, DefaultFilePermissions(set)));
        QCOMPARE(modeOf(path), after);
    }

    void missingFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String("missing"));
        // Has to be announced before the call, and the test also fails if the warning does not
        // come.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QString::fromLatin1("Target \"%1\" does not exists.").arg(path)));
        QVERIFY(!setDefaultFilePermissions(path, RegularFile));
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(tst_Permissions)
#include "tst_permissions.moc"
