/*
 * Runs EntryBatch on a real directory tree and checks both the answers and what is left on disk.
 * The calls take the root they may work in and a list of absolute paths, and answer with one entry
 * per path in the order given, an empty error meaning success. below() differs: it takes one
 * folder and returns its entries together with a single error. The link fixtures matter most,
 * since a path can begin with the root and still lead out of it.
 */
#include "entrybatch.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace Tessel;

// A root with a file, a directory holding one, a link to a directory outside the
// root and a link to a file outside it.
class tst_EntryBatch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString root() const { return m_dir.filePath("root"); }
    QString outside() const { return m_dir.filePath("outside"); }

    // True only if every byte was accepted, so a short write fails the fixture and not a later
    // check.
    static bool write(const QString &path, const QByteArray &bytes = "x")
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

private slots:
    // QtTest calls this before each test function and again before each data row, while m_dir
    // lives as long as the object. Both trees are therefore wiped first; QFile::link() does not
    // replace an existing entry and would fail on the second run.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(root()).removeRecursively();
        QDir(outside()).removeRecursively();
        QVERIFY(QDir().mkpath(root() + "/dir"));
        QVERIFY(QDir().mkpath(outside()));
        QVERIFY(write(root() + "/file"));
        QVERIFY(write(root() + "/dir/inner"));
        QVERIFY(write(outside() + "/secret"));
        QVERIFY(QFile::link(outside(), root() + "/away"));
        QVERIFY(QFile::link(outside() + "/secret", root() + "/link"));
    }

    void look_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("kind");
        QTest::newRow("file") << "file" << int(EntryBatch::File);
        QTest::newRow("directory") << "dir" << int(EntryBatch::Directory);
        QTest::newRow("link, not followed") << "link" << int(EntryBatch::Link);
        QTest::newRow("missing") << "none" << int(EntryBatch::Missing);
        // Nothing exists at the first missing component, so the answer is the same as for a
        // missing entry. The next row differs because a component is there but is no directory.
        QTest::newRow("below a missing directory") << "none/deeper" << int(EntryBatch::Missing);
        QTest::newRow("below a file") << "file/deeper" << int(EntryBatch::Refused);
        QTest::newRow("through a link") << "away/secret" << int(EntryBatch::Refused);
        // Resolves step by step from root/dir to root, to the temporary directory and on to
        // outside/secret, which exists. The refusal thus comes from where the path leads and not
        // from a missing file.
        QTest::newRow("dot dot out") << "dir/../../outside/secret" << int(EntryBatch::Refused);
        QTest::newRow("the root itself") << "." << int(EntryBatch::Refused);
        // The system refuses the look: not taken for missing.
        QTest::newRow("a name too long") << QString(300, 'n') << int(EntryBatch::Unreadable);
    }

    // Each row is asked twice: joined to the root, where the row's kind is expected, and bare,
    // where the answer must be Refused. For example "file" is a File under the root but Refused on
    // its own.
    void look()
    {
        QFETCH(QString, relative);
        QFETCH(int, kind);
        const QList<EntryBatch::State> states = EntryBatch::look(root(), { root() + '/' + relative });
        QCOMPARE(states.size(), 1);
        QCOMPARE(states.at(0).kind, kind);
        if (kind == EntryBatch::File)
            QVERIFY(states.at(0).permissions & int(QFileDevice::ReadOwner));
        // Only absolute paths are judged: a relative one would mean another place in the helper.
        QCOMPARE(EntryBatch::look(root(), { relative }).value(0).kind, int(EntryBatch::Refused));
    }

    // Nothing outside the root is touched, whatever the list says.
    void removeStaysInside()
    {
        // The entries that must fail are mixed with ones that must succeed: number 0 is refused,
        // yet 1 and 4 still have to be removed. A failure is kept in its own outcome and does not
        // end the batch.
        const QList<EntryBatch::Outcome> outcomes = EntryBatch::remove(root(), { root() + "/away/secret",
            root() + "/link", root() + "/dir", root() + "/none", root() + "/file", outside() + "/secret" });
        QCOMPARE(outcomes.size(), 6);
        QVERIFY2(!outcomes.at(0).error.isEmpty(), "removed through a link");
        QVERIFY2(outcomes.at(1).error.isEmpty(), qPrintable(outcomes.at(1).error));
        QVERIFY2(!outcomes.at(2).error.isEmpty(), "a directory that holds a file was removed");
        QVERIFY2(outcomes.at(3).error.isEmpty(), "a missing entry counts as removed");
        QVERIFY2(outcomes.at(4).error.isEmpty(), qPrintable(outcomes.at(4).error));
        QVERIFY2(!outcomes.at(5).error.isEmpty(), "removed outside the root");
        QVERIFY(QFile::exists(outside() + "/secret"));
        // Asks about the link itself. An existence check would follow it and tell about the
        // target.
        QVERIFY(!QFileInfo(root() + "/link").isSymLink());
        QVERIFY(!QFile::exists(root() + "/file"));
        QVERIFY(QFile::exists(root() + "/dir/inner"));
        // Order matters here: the directory can go because the entry before it has just emptied
        // it.
        const QList<EntryBatch::Outcome> emptied = EntryBatch::remove(root(), { root() + "/dir/inner",
            root() + "/dir" });
        QVERIFY2(emptied.at(1).error.isEmpty(), qPrintable(emptied.at(1).error));
        QVERIFY(!QFileInfo::exists(root() + "/dir"));
    }

    // An empty "landed" means that the move must fail. Otherwise it is the path below the root
    // where the file must end up, which for a free name differs from the one asked for: dir/inner
    // is taken, so the file lands at dir/inner.0. In the first row the parents aside/a/b do not
    // exist and have to be made by the move.
    void move_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("landed");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("exact, free") << int(EntryBatch::MoveMode::Exact) << "aside/a/b/file" << "aside/a/b/file"
                                     << false;
        QTest::newRow("exact, taken") << int(EntryBatch::MoveMode::Exact) << "dir/inner" << "" << false;
        QTest::newRow("free name, taken") << int(EntryBatch::MoveMode::FreeName) << "dir/inner" << "dir/inner.0"
                                          << false;
        QTest::newRow("replace a file") << int(EntryBatch::MoveMode::Replace) << "dir/inner" << "dir/inner"
                                        << true;
        QTest::newRow("replace, a directory there") << int(EntryBatch::MoveMode::Replace) << "dir" << "" << false;
        QTest::newRow("through a link") << int(EntryBatch::MoveMode::Exact) << "away/file" << "" << false;
    }

    void move()
    {
        QFETCH(int, mode);
        QFETCH(QString, to);
        QFETCH(QString, landed);
        QFETCH(bool, replaced);
        // Overwrites the fixture's "x", so that the content tells the moved file from dir/inner,
        // which still holds "x".
        QVERIFY(write(root() + "/file", "moved"));
        const QList<EntryBatch::Outcome> outcomes = EntryBatch::move(root(), root(),
            { { root() + "/file", root() + '/' + to } }, EntryBatch::MoveMode(mode));
        QCOMPARE(outcomes.size(), 1);
        // A failed move must leave the source in place. The look into outside() covers the row
        // through the link, where away/file would have landed there.
        if (landed.isEmpty()) {
            QVERIFY(!outcomes.at(0).error.isEmpty());
            QVERIFY(QFile::exists(root() + "/file"));
            QVERIFY(!QFile::exists(outside() + "/file"));
            return;
        }
        QVERIFY2(outcomes.at(0).error.isEmpty(), qPrintable(outcomes.at(0).error));
        QCOMPARE(outcomes.at(0).path, root() + '/' + landed);
        QVERIFY(!QFile::exists(root() + "/file"));
        QFile file(outcomes.at(0).path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("moved"));
        // Holds for each row that gets this far: dir/inner is either untouched or is now the moved
        // file itself.
        QCOMPARE(QFile::exists(root() + "/dir/inner"), !replaced || landed == "dir/inner");
    }

    // A move out of its source root, or into another root than the destination's, is refused.
    void moveBetweenRoots()
    {
        const QString aside = m_dir.filePath("aside");
        QVERIFY(QDir().mkpath(aside));
        // The first pair has its source outside root(), the second its destination outside aside.
        // The third is valid and comes last, so it also shows that two refusals do not stop the
        // batch.
        const QList<EntryBatch::Outcome> outcomes = EntryBatch::move(root(), aside,
            { { outside() + "/secret", aside + "/secret" }, { root() + "/file", outside() + "/file" },
              { root() + "/dir/inner", aside + "/1/dir/inner" } }, EntryBatch::MoveMode::Exact);
        QCOMPARE(outcomes.size(), 3);
        QVERIFY(!outcomes.at(0).error.isEmpty());
        QVERIFY(!outcomes.at(1).error.isEmpty());
        QVERIFY2(outcomes.at(2).error.isEmpty(), qPrintable(outcomes.at(2).error));
        QVERIFY(QFile::exists(outside() + "/secret"));
        QVERIFY(QFile::exists(root() + "/file"));
        QVERIFY(QFile::exists(aside + "/1/dir/inner"));
    }

    // A tree is read whole, each directory before what it holds, links as links.
    void below()
    {
        QVERIFY(QDir().mkpath(root() + "/dir/deeper"));
        QVERIFY(write(root() + "/dir/deeper/last"));
        // The allowed root is the temporary directory, one level above the folder being read, so
        // the two arguments need not be equal.
        const EntryBatch::Listing listing = EntryBatch::below(m_dir.path(), root());
        QVERIFY2(listing.second.isEmpty(), qPrintable(listing.second));
        QHash<QString, int> kinds;
        QStringList order;
        for (const auto &[path, state] : listing.first) {
            QVERIFY2(path.startsWith(root() + '/'), qPrintable(path));
            kinds.insert(path.mid(root().size() + 1), state.kind);
            order.append(path.mid(root().size() + 1));
        }
        const QHash<QString, int> expected { { "file", EntryBatch::File },
            { "dir", EntryBatch::Directory }, { "dir/inner", EntryBatch::File },
            { "dir/deeper", EntryBatch::Directory }, { "dir/deeper/last", EntryBatch::File },
            { "away", EntryBatch::Link }, { "link", EntryBatch::Link } };
        // Comparing the whole hash also rules out extra entries: away/secret would appear here if
        // the link had been entered.
        QCOMPARE(kinds, expected);
        // indexOf() gives -1 for an absent entry, which would pass as "earlier". The comparison
        // above has already shown that each name is present.
        QVERIFY(order.indexOf("dir") < order.indexOf("dir/deeper"));
        QVERIFY(order.indexOf("dir/deeper") < order.indexOf("dir/deeper/last"));

        // Not through a link, not outside the root, not a folder that is not there.
        QVERIFY(!EntryBatch::below(root(), root() + "/away").second.isEmpty());
        QVERIFY(!EntryBatch::below(root(), outside()).second.isEmpty());
        QVERIFY(!EntryBatch::below(root(), root() + "/none").second.isEmpty());
        QVERIFY(!EntryBatch::below(root(), root() + "/link").second.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_EntryBatch)

#include "tst_entrybatch.moc"
