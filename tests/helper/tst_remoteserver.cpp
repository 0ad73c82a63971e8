/*
 * Runs the real helper program as a child process and checks from outside how it authorizes
 * clients, answers commands, looks after its socket and comes to an end. Helper starts such a
 * process, feeds it the key and waits for its READY line; RawClient then exchanges encoded packets
 * with it over a local socket. One debug helper, started in initTestCase, is shared by the
 * protocol tests, which read its growing log from a remembered position on. Tests that need
 * another mode, user or lifetime start a helper of their own. QtTest runs the slots in declared
 * order, so the slot that shuts the shared helper down has to stay last.
 */
#include "archivetestutils.h"
#include "helpertestutils.h"
#include "pathutils.h"
#include "protocol.h"
#include "qprocesswrapper.h"
#include "remoteclient.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

using namespace Tessel;
using namespace HelperTest;

// Letters in the key matter: the row "key in other case" sends Key.toUpper() and proves something
// only while that differs from Key.
static const QString Key = QStringLiteral("{6f1c2f4e-key-of-this-test-7a0b}");

// A helper started from the real program, fed its key on standard input.
class Helper
{
public:
    // Returns true once the READY line has arrived. False covers a program that did not start, one
    // that ended early and one that stayed silent for ten seconds, so a test of a refusal goes on
    // to check finished(), the exit code and the log.
    bool start(const QString &program, const QString &argument, const QByteArray &input,
        uint uid, const QStringList &environment = QStringList())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Splits at the first equals sign only: section 0 to 0 is the name and everything from
        // section 1 on is the value, so "A=b=c" sets A to "b=c". An entry replaces an inherited
        // variable of the same name.
        for (const QString &entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(env);
        const QStringList arguments { QLatin1String("--start-server"), argument };
        // A uid of 0 means no change of user: the helper then runs as the test itself does, which
        // is root once initTestCase has passed. Any other uid goes through setpriv.
        if (uid != 0)
            process.start(QLatin1String("setpriv"), asUser(uid, program, arguments));
        else
            process.start(program, arguments);
        if (!process.waitForStarted(10000))
            return false;
        process.write(input);
        // Ends the helper's standard input right after the key, so that a read up to the end of
        // input does not block.
        process.closeWriteChannel();
        // The line may arrive in pieces, so the output is collected and searched as a whole. The
        // ten seconds apply to each wait for more output, not to the whole start. A helper that
        // ends without READY makes waitForReadyRead return false.
        while (!output.contains("READY\n")) {
            if (!process.waitForReadyRead(10000))
                return false;
            output += process.readAllStandardOutput();
        }
        return true;
    }

    bool finished(int timeout = 10000)
    {
        // The state is asked first because waitForFinished returns false for a process that has
        // already ended, which is usual after a refused start.
        return process.state() == QProcess::NotRunning || process.waitForFinished(timeout);
    }

    QByteArray log()
    {
        // Reading empties QProcess's buffer, so the text is added to what came before. The log
        // therefore only grows, and a test can note its size and later look at the part behind
        // that mark with mid().
        errors += process.readAllStandardError();
        return errors;
    }

    ~Helper()
    {
        // Runs on early returns from failed checks too, so no helper outlives its test. Waiting
        // after the kill lets QProcess see the end before it is destroyed itself.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QProcess process;
    // Standard output as far as start() read it; keyStaysSecret searches it for the key.
    QByteArray output;
    QByteArray errors;
};

class tst_RemoteServer : public QObject
{
    Q_OBJECT

private:
    // Holds copies of the programs in a place where the unprivileged users can run them.
    QTemporaryDir m_programs;
    QString m_pivra;
    QString m_client;
    // Belongs to the user Nobody. Besides the shared socket it takes the settings files, the
    // archive and the extracted files of the protocol tests.
    QTemporaryDir m_sockets;
    QString m_socket;
    // Declared after both directories and so destroyed before them: the helper is gone by the time
    // its socket's directory is removed.
    Helper m_debug;

    static bool makeOwnedDirectory(const QString &path, uint owner, int mode)
    {
        // The mode is set by chmod because the one mkpath leaves depends on the umask. The owner
        // changes last, and each step runs only if the one before it succeeded.
        return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0
            && chownTree(path, owner);
    }

    // True only if the connection was made, a reply came and it decodes to true, so a refused key
    // and a dropped connection both give false. The client is passed in by the caller because the
    // authorized connection has to stay open for what follows.
    bool authorizedClient(RawClient &client, const QString &socket)
    {
        QByteArray reply;
        if (!client.connectTo(socket))
            return false;
        client.send(Protocol::Authorize, RawClient::encode(Key));
        return client.reply(&reply) && RawClient::decode<bool>(reply);
    }

private slots:
    // A QSKIP or a failed check here keeps QtTest from running any of the other slots, so they can
    // count on root rights, on setpriv and on a serving helper.
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the helper tests split privileges and need root");
        if (QStandardPaths::findExecutable(QLatin1String("setpriv")).isEmpty())
            QSKIP("setpriv is missing: no way to run as an ordinary user");
        QVERIFY(m_programs.isValid());
        // Qt writes permissions as hexadecimal digits for owner, user, group and other, so 0x7555
        // comes out as mode 0755. QTemporaryDir creates its directory for the owner alone, and
        // without this step the other users could not reach the copies.
        QVERIFY(QFile::setPermissions(m_programs.path(), QFileDevice::Permissions(0x7555)));
        QVERIFY(copyForEveryone(QLatin1String(PIVRA_EXECUTABLE), m_programs.path(), &m_pivra));
        QVERIFY(copyForEveryone(QLatin1String(ORVO_HELPER_CLIENT), m_programs.path(), &m_client));

        // A debug helper never runs as root: it serves as an ordinary user in a directory of its own.
        QVERIFY(m_sockets.isValid());
        // The helper runs as Nobody and has to create its socket in here. The directory keeps the
        // owner-only mode of QTemporaryDir, which shuts the third user out.
        QVERIFY(chownTree(m_sockets.path(), Nobody));
        m_socket = m_sockets.filePath(QLatin1String("s"));
        // The variable is set to 1000 ms here, while silentConnectionClosed allows 5000 ms for the
        // close, which leaves room for a slow machine.
        QVERIFY2(m_debug.start(m_pivra, QLatin1String("DEBUG,") + m_socket, Key.toUtf8() + '\n', Nobody,
            { QLatin1String("ORVO_HELPER_FIRST_PACKET_MS=1000") }), m_debug.log().constData());
    }

    // Commands sent before authorization are expected to get no reply and a log line, while a
    // wrong key gets the reply false. An empty "logged" means that the log is not checked for that
    // row.
    void refusedBeforeAuthorize_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("replied");
        QTest::addColumn<QByteArray>("logged");

        QTest::newRow("Shutdown") << QByteArray("Shutdown") << QByteArray() << false
                                  << QByteArray("Authorization failed.");
        QTest::newRow("Create") << QByteArray("Create") << RawClient::encode(QStringLiteral("QProcess"))
                                << false << QByteArray("Authorization failed.");
        QTest::newRow("family command") << QByteArray("QProcess::state") << QByteArray() << false
                                        << QByteArray("Authorization failed.");
        QTest::newRow("wrong key") << QByteArray("Authorize")
                                   << RawClient::encode(QStringLiteral("{not-the-key}")) << true
                                   << QByteArray();
        // This row and the next hold the comparison to the exact key: one would pass if case were
        // ignored, the other if only the first characters were compared.
        QTest::newRow("key in other case") << QByteArray("Authorize") << RawClient::encode(Key.toUpper())
                                           << true << QByteArray();
        QTest::newRow("key with a suffix") << QByteArray("Authorize") << RawClient::encode(Key + QLatin1Char('x'))
                                           << true << QByteArray();
        // The command is a permitted one, so only the size of the data can be the ground for the
        // close. The counterpart is "large packet once authorized", where 1 MiB gets its reply.
        QTest::newRow("oversized first packet")
            << QByteArray("Authorize") << RawClient::encode(QString(4096, QLatin1Char('k'))) << false
            << QByteArray("Packet too large");
    }

    // Each of these ends only its own connection: the helper goes on serving.
    void refusedBeforeAuthorize()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        QFETCH(bool, replied);
        QFETCH(QByteArray, logged);

        // Several rows expect the same "Authorization failed." in a log they share. Only text
        // behind this mark counts, or a line from an earlier row would satisfy the check.
        const int logBefore = int(m_debug.log().size());
        RawClient client;
        QVERIFY(client.connectTo(m_socket));
        client.send(command, data);
        QByteArray reply;
        // reply() is expected to return false where the connection closes without an answer, so a
        // reply too many fails here just as a missing one does.
        QCOMPARE(client.reply(&reply), replied);
        if (replied)
            QCOMPARE(RawClient::decode<bool>(reply), false);
        QVERIFY2(client.waitForClosed(), "the helper kept the connection open");
        // The log travels through the process's pipe and may arrive after the socket has closed,
        // so the check is repeated for a while instead of made once.
        if (!logged.isEmpty())
            QTRY_VERIFY(m_debug.log().mid(logBefore).contains(logged));

        QCOMPARE(m_debug.process.state(), QProcess::Running);
        // A fresh connection with the right key shows that the refusal did not disturb the helper
        // itself; a running process alone would not prove that it still accepts clients.
        RawClient next;
        QVERIFY2(authorizedClient(next, m_socket), "the helper stopped serving");
    }

    void silentConnectionClosed()
    {
        RawClient client;
        // Nothing is sent on this connection, so the close has to come from the helper's own time
        // limit.
        QVERIFY(client.connectTo(m_socket));
        QVERIFY2(client.waitForClosed(5000), "a connection that never authorizes stays open");
    }

    // No object of the matching type exists on these connections unless the row itself creates it.
    // An empty "logged" leaves the log unchecked.
    void authorizedCommands_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("logged");

        QTest::newRow("Create of an unknown type") << QByteArray("Create")
                                                   << RawClient::encode(QStringLiteral("QWidget"))
                                                   << QByteArray("Unknown type for Create command: \"QWidget\"");
        QTest::newRow("Create QProcess") << QByteArray("Create") << RawClient::encode(QStringLiteral("QProcess"))
                                         << QByteArray();
        // The values after the type are application, organization, scope, format and file name;
        // settingsCreateReplaces_data shows the same order beside a QSettings constructor. Here 0
        // is QSettings::UserScope and 1 is QSettings::IniFormat, so the given file name decides
        // where the store lies.
        QTest::newRow("Create QSettings") << QByteArray("Create")
                                          << RawClient::encode(QStringLiteral("QSettings"), QVariant(QString()),
                                                 QVariant(QString()), QVariant(0), QVariant(1),
                                                 QVariant(m_sockets.filePath(QLatin1String("x.ini"))))
                                          << QByteArray();
        QTest::newRow("Create QAbstractFileEngine") << QByteArray("Create")
                                                    << RawClient::encode(QStringLiteral("QAbstractFileEngine"))
                                                    << QByteArray();
        QTest::newRow("Create AbstractArchive") << QByteArray("Create")
                                                << RawClient::encode(QStringLiteral("AbstractArchive"))
                                                << QByteArray();
        // Asking for signals without an object is expected to give "DefaultReply", not an empty
        // list; the empty list comes only once the object exists, as "no signals yet" in
        // objectCommands_data shows.
        QTest::newRow("signals without a process") << QByteArray("GetQProcessSignals") << QByteArray()
                                                   << QByteArray();
        QTest::newRow("signals without an archive") << QByteArray("GetAbstractArchiveSignals") << QByteArray()
                                                    << QByteArray();
        QTest::newRow("process command without a process") << QByteArray("QProcess::state") << QByteArray()
            << QByteArray("QProcess command without a process: \"QProcess::state\"");
        QTest::newRow("file command without an engine") << QByteArray("QAbstractFileEngine::size") << QByteArray()
            << QByteArray("QAbstractFileEngine command without an engine: \"QAbstractFileEngine::size\"");
        QTest::newRow("unknown command") << QByteArray("Nonsense") << QByteArray()
                                         << QByteArray("Unknown command: \"Nonsense\"");
        // Even a packet with an empty command name has to be answered, or the client's next reply
        // would be matched to the wrong request.
        QTest::newRow("empty command") << QByteArray() << QByteArray() << QByteArray();
        // The data is filler and not an encoded value. The connection has no settings object, and
        // the expected log text is only the start of the line, since the check looks for it
        // anywhere in the log.
        QTest::newRow("large packet once authorized") << QByteArray("QSettings::setValue")
                                                      << QByteArray(1024 * 1024, 'v')
                                                      << QByteArray("QSettings command without settings:");
    }

    // Every request gets exactly one reply, "DefaultReply" where nothing else answers.
    void authorizedCommands()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, logged);

        const int logBefore = int(m_debug.log().size());
        RawClient client;
        QVERIFY(authorizedClient(client, m_socket));
        for (int round = 0; round < 2; ++round) { // a second Create replaces the first object
            client.send(command, data);
            QByteArray reply;
            QVERIFY2(client.reply(&reply), "no reply");
            QCOMPARE(RawClient::decode<QString>(reply), QStringLiteral("DefaultReply"));
        }
        // Bytes already received are checked first because waitForReadyRead reports only new ones.
        // Together the two lines show that no second reply follows: an extra one would be taken
        // for the answer to the next request and shift all later ones.
        QCOMPARE(client.socket().bytesAvailable(), qint64(0));
        QVERIFY(!client.socket().waitForReadyRead(200));
        if (!logged.isEmpty())
            QTRY_VERIFY2(m_debug.log().mid(logBefore).contains(logged), m_debug.log().mid(logBefore).constData());
    }

    // "expected" holds encoded bytes, not values, so the type of an answer counts as well as its
    // content: qint32(0) and qint64(0) are both zero but differ in length once encoded.
    void objectCommands_data()
    {
        QTest::addColumn<QByteArray>("create");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("logged");

        const QByteArray settings = RawClient::encode(QStringLiteral("QSettings"), QVariant(QString()),
            QVariant(QString()), QVariant(0), QVariant(1), QVariant(m_sockets.filePath(QLatin1String("o.ini"))));
        const QByteArray process = RawClient::encode(QStringLiteral("QProcess"));
        const QByteArray defaultReply = RawClient::encode(QStringLiteral("DefaultReply"));
        // Without a default, a missing key gives an invalid QVariant. The next row adds a second
        // value to the request, QVariant(7), and gets exactly that back, so the default is an
        // optional part of the data.
        QTest::newRow("value without a default") << settings << QByteArray("QSettings::value")
            << RawClient::encode(QStringLiteral("absent")) << RawClient::encode(QVariant()) << QByteArray();
        QTest::newRow("value with a default") << settings << QByteArray("QSettings::value")
            << RawClient::encode(QStringLiteral("absent"), QVariant(7)) << RawClient::encode(QVariant(7))
            << QByteArray();
        QTest::newRow("settings file name") << settings << QByteArray("QSettings::fileName") << QByteArray()
            << RawClient::encode(m_sockets.filePath(QLatin1String("o.ini"))) << QByteArray();
        QTest::newRow("unknown settings command") << settings << QByteArray("QSettings::nonsense") << QByteArray()
            << defaultReply << QByteArray("Unknown QSettings command: \"QSettings::nonsense\"");
        // Zero is QProcess::NotRunning, the state of a process object that was created but not
        // started.
        QTest::newRow("process state") << process << QByteArray("QProcess::state") << QByteArray()
            << RawClient::encode(qint32(0)) << QByteArray();
        QTest::newRow("no signals yet") << process << QByteArray("GetQProcessSignals") << QByteArray()
            << RawClient::encode(QVariantList()) << QByteArray();
        const QByteArray engine = RawClient::encode(QStringLiteral("QAbstractFileEngine"));
        // The two extension commands are expected to give the same "DefaultReply" as an unknown
        // command. Their empty "logged" means that this test makes no claim about the log.
        QTest::newRow("engine extension") << engine << QByteArray("QAbstractFileEngine::extension") << QByteArray()
            << defaultReply << QByteArray();
        QTest::newRow("engine supportsExtension") << engine << QByteArray("QAbstractFileEngine::supportsExtension")
            << QByteArray() << defaultReply << QByteArray();
        // An engine that was given no file name still answers with a qint64, the type the client
        // reads for a size, and not with "DefaultReply".
        QTest::newRow("size of no file") << engine << QByteArray("QAbstractFileEngine::size") << QByteArray()
            << RawClient::encode(qint64(0)) << QByteArray();
        QTest::newRow("unknown engine command") << engine << QByteArray("QAbstractFileEngine::nonsense")
            << QByteArray() << defaultReply
            << QByteArray("Unknown QAbstractFileEngine command: \"QAbstractFileEngine::nonsense\"");
        QTest::newRow("unknown process command") << process << QByteArray("QProcess::nonsense") << QByteArray()
            << defaultReply << QByteArray("Unknown QProcess command: \"QProcess::nonsense\"");
        const QByteArray archive = RawClient::encode(QStringLiteral("AbstractArchive"));
        QTest::newRow("no archive signals yet") << archive << QByteArray("GetAbstractArchiveSignals") << QByteArray()
            << RawClient::encode(QVariantList()) << QByteArray();
        QTest::newRow("archive worker status") << archive << QByteArray("AbstractArchive::workerStatus")
            << QByteArray() << RawClient::encode(qint32(0)) << QByteArray();
        QTest::newRow("unknown archive command") << archive << QByteArray("AbstractArchive::nonsense")
            << QByteArray() << defaultReply
            << QByteArray("Unknown AbstractArchive command: \"AbstractArchive::nonsense\"");
    }

    // The object a connection created answers in the types the client decodes.
    void objectCommands()
    {
        QFETCH(QByteArray, create);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, logged);

        const int logBefore = int(m_debug.log().size());
        RawClient client;
        QVERIFY(authorizedClient(client, m_socket));
        QByteArray reply;
        client.send(Protocol::Create, create);
        // The reply to Create has to be taken off the connection first; otherwise the next reply()
        // would return it in place of the command's answer.
        QVERIFY(client.reply(&reply));
        client.send(command, data);
        QVERIFY2(client.reply(&reply), "no reply");
        // Compares the raw bytes, so an answer of the right value in another type fails.
        QCOMPARE(reply, expected);
        if (!logged.isEmpty())
            QTRY_VERIFY2(m_debug.log().mid(logBefore).contains(logged), m_debug.log().mid(logBefore).constData());
    }

    void settingsCreateReplaces_data()
    {
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("fileName");

        const QString other = m_sockets.filePath(QLatin1String("other.conf"));
        // 57 is not a value of QSettings::Format. The file name given with it is expected to be
        // used all the same.
        QTest::newRow("format this build does not know") << QVariantList { QString(), QString(), 0, 57, other }
                                                         << other;
        // Without a file name the path follows from scope, organization and application. The
        // expected one is worked out here by a QSettings object with the same scope of 9, so the
        // test writes down no path that depends on the system.
        QTest::newRow("scope outside user and system")
            << QVariantList { QStringLiteral("app"), QStringLiteral("org"), 9, 0, QString() }
            << QSettings(QSettings::NativeFormat, QSettings::Scope(9), QStringLiteral("org"),
                   QStringLiteral("app")).fileName();
    }

    // A second Create of settings always takes the place of the first, so no later
    // command reaches the earlier store.
    void settingsCreateReplaces()
    {
        QFETCH(QVariantList, arguments);
        QFETCH(QString, fileName);

        RawClient client;
        QVERIFY(authorizedClient(client, m_socket));
        QByteArray reply;
        client.send(Protocol::Create, RawClient::encode(QStringLiteral("QSettings"), QVariant(QString()),
            QVariant(QString()), QVariant(0), QVariant(1), QVariant(m_sockets.filePath(QLatin1String("first.ini")))));
        QVERIFY(client.reply(&reply));
        // The number and types of the values come from the row, so the data is built piece by
        // piece: first the type name, then each variant, in the order in which the first Create
        // above passes them in one call.
        QByteArray create = RawClient::encode(QStringLiteral("QSettings"));
        for (const QVariant &argument : qAsConst(arguments))
            create += RawClient::encode(argument);
        client.send(Protocol::Create, create);
        QVERIFY(client.reply(&reply));
        // Both Creates went over the same connection. If the second had been ignored because of
        // its odd format or scope, the answer here would still be first.ini.
        client.send(Protocol::QSettingsFileName, QByteArray());
        QVERIFY(client.reply(&reply));
        QCOMPARE(RawClient::decode<QString>(reply), fileName);
    }

    // The helper's archive worker as the client meets it: the extraction is answered
    // before any data moves, the worker asks for bytes and seeks by queued records in
    // the types the client reads, a count may follow the start, a zero count ends at
    // once, and a second Create drops the first engine with its queue.
    void archiveWire()
    {
        const QString archivePath = m_sockets.filePath(QLatin1String("wire.7z"));
        // Two small files, so that the progress has two steps and can be compared exactly further
        // down.
        QVERIFY(ArchiveTest::writeArchive(archivePath, { ArchiveTest::fileEntry("a", "alpha"),
            ArchiveTest::fileEntry("b", "beta") }));
        QFile file(archivePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString target = m_sockets.filePath(QLatin1String("wire"));

        RawClient client;
        QVERIFY(authorizedClient(client, m_socket));
        QByteArray reply;
        // Sends one request and takes its one reply. The reply lands in a variable shared by the
        // whole test, so whatever is needed from it has to be decoded before the next call.
        const auto call = [&](const QByteArray &command, const QByteArray &data = QByteArray()) {
            client.send(command, data);
            return client.reply(&reply);
        };
        QVERIFY(call(Protocol::Create, RawClient::encode(QStringLiteral("AbstractArchive"))));
        QVERIFY(call(Protocol::AbstractArchiveExtract, RawClient::encode(target, quint64(2))));
        QCOMPARE(RawClient::decode<QString>(reply), QStringLiteral("DefaultReply"));

        QStringList names;
        // Argument types for each signal name, gathered over all runs and not cleared between
        // them. For a key with several entries QMultiMap::value() returns the one inserted last.
        QMultiMap<QString, QList<int>> types;
        // Pairs of files done and total, in the order in which they were reported.
        QList<QPair<quint64, quint64>> completed;
        QElapsedTimer timer;
        // Answers the worker's requests from the file until it finishes; afterData runs once
        // the first block was sent.
        const auto drive = [&](const std::function<void()> &afterData) {
            // Each run reads the same archive from its beginning, so the lists and the file
            // position are reset. Failed calls just return from here, and the callers notice by
            // checking the names, the worker status or the progress afterwards.
            names.clear();
            completed.clear();
            file.seek(0);
            bool sent = false;
            timer.start();
            while (!names.contains(QLatin1String(Protocol::AbstractArchiveSignalWorkerFinished))
                && timer.elapsed() < 30000) {
                // An empty list is normal while the worker is busy; the loop then asks again until
                // the worker finishes or 30 seconds have passed.
                if (!call(Protocol::GetAbstractArchiveSignals))
                    return;
                // Records come as one flat list in which each signal's name is followed by its
                // arguments. For a current entry "x" and then 1 of 2 files done, the list is name,
                // "x", name, 1, 2. Decoding makes a copy, so the calls made inside the loop may
                // overwrite "reply".
                const QVariantList records = RawClient::decode<QVariantList>(reply);
                for (qsizetype i = 0; i < records.size();) {
                    const QString name = records.at(i++).toString();
                    names.append(name);
                    QList<int> arguments;
                    // A string marks the start of the next record, so arguments are collected up
                    // to the next string. This holds only while signals carry numbers; the one
                    // with a text argument needs its own step below.
                    while (i < records.size() && records.at(i).typeId() != QMetaType::QString)
                        arguments.append(records.at(i++).typeId());
                    // This signal's argument is itself a string, at which the loop above stopped
                    // without taking it. Left in place, it would be read as the name of the next
                    // record.
                    if (name == QLatin1String(Protocol::AbstractArchiveSignalCurrentEntryChanged))
                        arguments.append(records.at(i++).typeId());
                    types.insert(name, arguments);
                    // The index now stands behind the last argument, so i - 2 and i - 1 are this
                    // record's two numbers. In a list of name, "x", name, 1, 2 the second record
                    // leaves i at 5, and the positions 3 and 4 give 1 and 2.
                    if (name == QLatin1String(Protocol::AbstractArchiveSignalCompletedChanged))
                        completed.append({ records.at(i - 2).toULongLong(), records.at(i - 1).toULongLong() });
                    if (name == QLatin1String(Protocol::AbstractArchiveSignalDataBlockRequested)) {
                        // An empty read means the end of the file, which has a command of its own;
                        // the worker is not sent an empty block.
                        const QByteArray block = file.read(Protocol::AbstractArchiveBlockSize);
                        if (!(block.isEmpty() ? call(Protocol::AbstractArchiveSetClientDataAtEnd)
                                              : call(Protocol::AbstractArchiveAddDataBlock, RawClient::encode(block))))
                            return;
                        // Runs after the first block has been accepted and before the next request
                        // is answered, which places the call while the extraction is under way.
                        if (!sent && afterData)
                            afterData();
                        sent = true;
                    } else if (name == QLatin1String(Protocol::AbstractArchiveSignalSeekRequested)) {
                        const qint64 offset = records.at(i - 2).toLongLong();
                        const int whence = records.at(i - 1).toInt();
                        // Turns the request into an absolute position: SEEK_SET counts from the
                        // start, SEEK_CUR from the present position and anything else from the
                        // end. In a file of 100 bytes an offset of -32 from the end gives 68.
                        const qint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.pos() : file.size();
                        // The answer is the position reached or, if the seek failed, a negative
                        // number, which cannot be mistaken for a position.
                        if (!call(Protocol::AbstractArchiveSetFilePosition,
                                RawClient::encode(qint64(file.seek(base + offset) ? file.pos() : -30))))
                            return;
                    }
                }
            }
        };
        drive(nullptr);
        QVERIFY2(names.contains(QLatin1String(Protocol::AbstractArchiveSignalWorkerFinished)),
            qPrintable(names.join(QLatin1Char(' '))));
        QCOMPARE(names.first(), QLatin1String(Protocol::AbstractArchiveSignalCurrentEntryChanged)); // the target
        // The client decodes the arguments by type, so the types are part of the protocol: two
        // quint64 for the progress, then below a qint64 and an int for a seek, and no arguments at
        // all for the other two signals.
        QCOMPARE(types.value(QLatin1String(Protocol::AbstractArchiveSignalCompletedChanged)),
            QList<int>({ QMetaType::ULongLong, QMetaType::ULongLong }));
        QCOMPARE(types.value(QLatin1String(Protocol::AbstractArchiveSignalSeekRequested)),
            QList<int>({ QMetaType::LongLong, QMetaType::Int }));
        QCOMPARE(types.value(QLatin1String(Protocol::AbstractArchiveSignalDataBlockRequested)), QList<int>());
        QCOMPARE(types.value(QLatin1String(Protocol::AbstractArchiveSignalWorkerFinished)), QList<int>());
        QVERIFY(call(Protocol::AbstractArchiveWorkerStatus));
        QCOMPARE(RawClient::decode<qint32>(reply), qint32(0));
        QCOMPARE(ArchiveTest::readFile(target + QLatin1String("/b")), QByteArray("beta"));
        // One report for each extracted file, 1 of 2 and then 2 of 2, with no report of 0 and no
        // repeated one.
        const QList<QPair<quint64, quint64>> progress { { 1, 2 }, { 2, 2 } };
        QCOMPARE(completed, progress);

        // The count pending: sent after the first block or never, the progress ends at the
        // total all the same.
        const QList<std::function<void()>> counts {
            nullptr,
            [&] { QVERIFY(call(Protocol::AbstractArchiveSetTotalFiles, RawClient::encode(quint64(2)))); },
        };
        // Gives each extraction a directory of its own: the loop uses the suffixes 3 and 4, while
        // 5 and 2 are written out further down. With a shared directory, files of an earlier run
        // could hide a missing one.
        int run = 2;
        for (const std::function<void()> &count : counts) {
            QVERIFY(call(Protocol::AbstractArchiveExtractPendingTotal,
                RawClient::encode(target + QString::number(++run))));
            drive(count);
            QVERIFY(call(Protocol::AbstractArchiveWorkerStatus));
            QCOMPARE(RawClient::decode<qint32>(reply), qint32(0));
            QCOMPARE(completed, progress);
        }
        QVERIFY(call(Protocol::AbstractArchiveExtractPendingTotal, RawClient::encode(target + QLatin1String("5"))));
        // Sent before the worker's thread starts, the count is the one reported.
        QVERIFY(call(Protocol::AbstractArchiveSetTotalFiles, RawClient::encode(quint64(3))));
        drive(nullptr);
        // The count sent is 3 although the archive holds two files, so the reports read 1 of 3 and
        // 2 of 3. The total is taken as the client gave it and is not corrected at the end.
        QCOMPARE(completed, (QList<QPair<quint64, quint64>> { { 1, 3 }, { 2, 3 } }));
        QCOMPARE(ArchiveTest::readFile(target + QLatin1String("5/b")), QByteArray("beta"));

        // No count: the worker ends at once with the engine's text.
        QVERIFY(call(Protocol::AbstractArchiveExtract, RawClient::encode(target, quint64(0))));
        // Polls until the named signal turns up in a list and drops everything else it reads. It
        // answers no requests for data, so it suits a worker that ends without data or one that is
        // meant to be left waiting.
        const auto waitFor = [&](const char *name) {
            for (timer.start(); timer.elapsed() < 30000;) {
                if (!call(Protocol::GetAbstractArchiveSignals))
                    return false;
                if (RawClient::decode<QVariantList>(reply).contains(QString::fromLatin1(name)))
                    return true;
            }
            return false;
        };
        QVERIFY(waitFor(Protocol::AbstractArchiveSignalWorkerFinished));
        QVERIFY(call(Protocol::AbstractArchiveWorkerStatus));
        // A status of 1 marks the failed run, where the successful ones above gave 0.
        QCOMPARE(RawClient::decode<qint32>(reply), qint32(1));
        QVERIFY(call(Protocol::AbstractArchiveErrorString));
        QCOMPARE(RawClient::decode<QString>(reply), QStringLiteral("The file count for current archive is null!"));

        // A worker left waiting for data goes with its engine and queue.
        QVERIFY(call(Protocol::AbstractArchiveExtract, RawClient::encode(target + QLatin1String("2"), quint64(2))));
        // From this request on the worker waits for a block that is never sent, so the next Create
        // meets it in the middle of its work.
        QVERIFY(waitFor(Protocol::AbstractArchiveSignalDataBlockRequested));
        QVERIFY(call(Protocol::Create, RawClient::encode(QStringLiteral("AbstractArchive"))));
        QVERIFY(call(Protocol::GetAbstractArchiveSignals));
        // An empty list, and not the "DefaultReply" of a connection without an archive: the new
        // engine exists and has inherited none of the old records.
        QCOMPARE(RawClient::decode<QVariantList>(reply), QVariantList());
    }

    void keyStaysSecret()
    {
        // The helper's processes are found by the socket path, which is part of their command
        // line. The check below that the list is not empty keeps this loop from passing without
        // having looked at anything.
        for (qint64 pid : processesWith(m_socket.toUtf8()))
            QVERIFY2(!commandLineOf(pid).contains(Key.toUtf8()), "the key is on a command line");
        QVERIFY(!processesWith(m_socket.toUtf8()).isEmpty());
        // Searches every process, not only the helper's. The raw clients of other tests get the
        // key as an argument, so none of them may still be running at this point; those tests wait
        // for their clients to end.
        QVERIFY2(processesWith(Key.toUtf8()).isEmpty(), "the key is on a command line");
        QVERIFY2(!m_debug.log().contains(Key.toUtf8()), "the key reached the log");
        QVERIFY(!m_debug.output.contains(Key.toUtf8()));
    }

    void thirdUserCannotConnect()
    {
        QProcess client;
        client.start(QLatin1String("setpriv"), asUser(ThirdUser, m_client,
            { QLatin1String("raw"), m_socket, Key }));
        QVERIFY(client.waitForStarted());
        // The raw client holds its connection until its standard input ends, as ownSocketOnly
        // makes use of, so closing the channel lets it finish even if it was let in.
        client.closeWriteChannel();
        QVERIFY(client.waitForFinished(20000));
        const QByteArray answer = client.readAllStandardOutput().trimmed();
        // Either outcome will do: the permissions stopped the connection, or the helper closed it.
        QVERIFY2(answer == "unreachable" || answer == "closed", answer.constData());
    }

    // Even a process of another user that gets past the socket's permissions is
    // closed before it can send anything: the helper asks the kernel who it is.
    void otherUserPastPermissionsClosed()
    {
        const int logBefore = int(m_debug.log().size());
        QProcess client;
        // Puts the capability to pass file permission checks into the inheritable and ambient
        // sets, so that it survives the change of user and the start of the client. The connection
        // itself then succeeds, and "closed" is the only answer accepted here.
        client.start(QLatin1String("setpriv"), QStringList { QLatin1String("--inh-caps=+dac_override"),
            QLatin1String("--ambient-caps=+dac_override") } + asUser(ThirdUser, m_client,
            { QLatin1String("raw"), m_socket, Key }));
        QVERIFY(client.waitForStarted());
        client.closeWriteChannel();
        QVERIFY(client.waitForFinished(20000));
        QCOMPARE(client.readAllStandardOutput().trimmed(), QByteArray("closed"));
        // 65533 is the number of ThirdUser, as the helper learned it from the connection and not
        // from anything the client sent.
        QTRY_VERIFY(m_debug.log().mid(logBefore).contains("Refused connection of user 65533"));
    }

    // A process wrapper that lost its helper reaches a new one, and the signals of its
    // next run arrive by polling as before.
    void pollingResumesWithNewHelper()
    {
        RemoteClient &remote = RemoteClient::instance();
        // RemoteClient is one object for the whole process. The guard switches it off on early
        // returns from failed checks too, so that later tests do not start in remote mode.
        const auto reset = qScopeGuard([&remote] { remote.setActive(false); });
        // Lives across both rounds on purpose: the test is about one wrapper whose helper is
        // replaced underneath it.
        QProcessWrapper process;
        QSignalSpy finished(&process, &QProcessWrapper::finished);
        for (int helperRun = 0; helperRun < 2; ++helperRun) {
            Helper helper;
            // Each round uses another name, poll0 and then poll1, because the killed helper gets
            // no chance to remove its socket.
            const QString socket = m_sockets.filePath(QStringLiteral("poll%1").arg(helperRun));
            QVERIFY2(helper.start(m_pivra, QLatin1String("DEBUG,") + socket, Key.toUtf8() + '\n', Nobody),
                helper.log().constData());
            remote.init(socket, Key, Protocol::Debug, Protocol::User);
            remote.setActive(true);
            process.start(QLatin1String("/bin/sh"), { QLatin1String("-c"), QLatin1String("exit 4") });
            // The spy is not cleared, so one signal is expected after the first round and two
            // after the second; a lost or doubled signal shows as a wrong count.
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), helperRun + 1, 10000);
            // Exit code 4 is set by the shell command, so finding it here shows that the signal
            // belongs to this process and carried its result.
            QCOMPARE(finished.last().at(0).toInt(), 4);
            helper.process.kill();
            QVERIFY(helper.finished());
            // Polls of the event loop meet the lost helper before the next run.
            QTest::qWait(600);
        }
    }

    void debugModeRefusesRoot()
    {
        QTemporaryDir dir;
        Helper helper;
        // The uid of 0 leaves the helper running as root, which debug mode has to turn down before
        // it makes a socket.
        QVERIFY(!helper.start(m_pivra, QLatin1String("DEBUG,") + dir.filePath(QLatin1String("s")), Key.toUtf8(), 0));
        QVERIFY(helper.finished());
        QCOMPARE(helper.process.exitCode(), 1);
        QVERIFY(!QFile::exists(dir.filePath(QLatin1String("s"))));
    }

    // A set-user-id copy would give anybody who can run it a root helper.
    void setUserIdRefused()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
        // Has to come before the copy is made: the copy then stays root's, and the bit set below
        // makes it run with root's rights. Handing it to Nobody would leave nothing for the helper
        // to refuse.
        QVERIFY(chownTree(dir.path(), Nobody));
        const QString copy = dir.filePath(QLatin1String("pivra"));
        QVERIFY(QFile::copy(m_pivra, copy));
        // Uses chmod directly because QFileDevice::Permissions has no flag for the set-user-id
        // bit.
        QCOMPARE(::chmod(QFile::encodeName(copy).constData(), 04755), 0);
        Helper helper;
        // The dash after the socket goes with a key given on standard input; keyFile passes "@"
        // and a path in the same place.
        QVERIFY(!helper.start(copy, QLatin1String("PRODUCTION,") + dir.filePath(QLatin1String("s"))
            + QLatin1String(",-"), Key.toUtf8() + '\n', Nobody));
        QVERIFY(helper.finished());
        QCOMPARE(helper.process.exitCode(), 1);
        QVERIFY2(helper.log().contains("set-user-id"), helper.log().constData());
        QVERIFY(!QFile::exists(dir.filePath(QLatin1String("s"))));
    }

    // Where a root helper for the user Nobody is told to put its socket: only a
    // directory of that user's that nobody else may enter will do, and nothing that
    // is there already is ever replaced.
    void socketPlaceChecked_data()
    {
        QTest::addColumn<QString>("socket");
        QTest::addColumn<QByteArray>("message");
        // The place already holds a file named s, as do the open and private directories, yet the
        // message is about the mode: the directory is judged before the entry in it.
        QTest::newRow("root's directory") << "root/s" << QByteArray("may be entered by others than its owner (mode 0755)");
        QTest::newRow("caller's directory, open to others") << "open/s"
                                                            << QByteArray("may be entered by others than its owner (mode 0755)");
        // The directory has the right owner and mode, so the file already there is the only ground
        // left for a refusal.
        QTest::newRow("entry taken in the caller's directory") << "private/s"
                                                               << QByteArray("Something is already in the place");
        // The link lies in a directory the helper would accept and leads to one with mode 0700, so
        // the message has to come from the link itself and not from a mode.
        QTest::newRow("link to a root-only directory") << "private/link/s"
                                                       << QByteArray("is a symbolic link");
        QTest::newRow("relative name") << "s" << QByteArray("may be entered by others");
    }

    void socketPlaceChecked()
    {
        QFETCH(QString, socket);
        QFETCH(QByteArray, message);
        QTemporaryDir base;
        // 0x7755 comes out as mode 0755, so that other users could get through the base directory
        // and only the directories below it decide.
        QVERIFY(QFile::setPermissions(base.path(), QFileDevice::Permissions(0x7755)));
        QVERIFY(makeOwnedDirectory(base.filePath(QLatin1String("root")), 0, 0755));
        QVERIFY(makeOwnedDirectory(base.filePath(QLatin1String("rootonly")), 0, 0700));
        QVERIFY(makeOwnedDirectory(base.filePath(QLatin1String("open")), Nobody, 0755));
        QVERIFY(makeOwnedDirectory(base.filePath(QLatin1String("private")), Nobody, 0700));
        QVERIFY(QFile::link(base.filePath(QLatin1String("rootonly")), base.filePath(QLatin1String("private/link"))));
        const QStringList victims { QLatin1String("root/s"), QLatin1String("rootonly/s"), QLatin1String("open/s"),
            QLatin1String("private/s") };
        // Every directory gets a file with known content in the place of the socket, rootonly
        // included, where the link leads.
        for (const QString &victim : victims)
            QVERIFY(ArchiveTest::writeFile(base.filePath(victim), "keep"));

        Helper helper;
        // The relative name is passed on as it stands; the others get the base directory in front.
        QVERIFY2(!helper.start(m_pivra, QLatin1String("PRODUCTION,") + (socket == QLatin1String("s")
            ? socket : base.filePath(socket)) + QLatin1String(",-"), Key.toUtf8() + '\n', 0),
            "the helper served");
        QVERIFY(helper.finished());
        QCOMPARE(helper.process.exitCode(), 1);
        QVERIFY2(helper.log().contains(message), helper.log().constData());
        // All four files are read, not only the one named in the row: a helper that followed the
        // link, for example, would do its damage in rootonly.
        for (const QString &victim : victims) {
            QFile file(base.filePath(victim));
            QVERIFY2(file.open(QIODevice::ReadOnly) && file.readAll() == "keep", qPrintable(victim));
        }
    }

    void ownSocketOnly_data()
    {
        QTest::addColumn<bool>("swapDirectory");
        QTest::addColumn<QStringList>("environment");
        QTest::newRow("socket replaced by a file, started by sudo") << false
            << QStringList { QStringLiteral("SUDO_UID=%1").arg(Nobody), QStringLiteral("SUDO_GID=%1").arg(Nobody) };
        // A root shell opened with sudo names the administrator, not the user served.
        QTest::newRow("directory replaced by a link, from sudo's shell") << true
            << QStringList { QStringLiteral("SUDO_UID=%1").arg(ThirdUser), QStringLiteral("SUDO_GID=%1").arg(ThirdUser) };
    }

    // The helper serves the owner of its socket's directory and nobody else, and at its
    // end removes its own socket only, whatever took its name or its directory's name.
    void ownSocketOnly()
    {
        QFETCH(bool, swapDirectory);
        QFETCH(QStringList, environment);
        // The production directory is laid out as the helper demands: it belongs to the user to be
        // served and is closed to others. The base above it is opened so that this user can reach
        // it.
        QTemporaryDir base;
        QVERIFY(QFile::setPermissions(base.path(), QFileDevice::Permissions(0x7755)));
        const QString directory = base.filePath(QLatin1String("private"));
        QVERIFY(makeOwnedDirectory(directory, Nobody, 0700));
        QVERIFY(makeOwnedDirectory(base.filePath(QLatin1String("rootonly")), 0, 0700));
        const QString socket = directory + QLatin1String("/s");
        Helper helper;
        QVERIFY2(helper.start(m_pivra, QLatin1String("PRODUCTION,") + socket + QLatin1String(",-"),
            Key.toUtf8() + '\n', 0, environment), helper.log().constData());

        // This client's input stays open, so it keeps its connection, and the helper stays alive
        // with it through the changes below.
        QProcess caller;
        caller.start(QLatin1String("setpriv"), asUser(Nobody, m_client, { QLatin1String("raw"), socket, Key }));
        QVERIFY(caller.waitForStarted());
        QVERIFY(caller.waitForReadyRead(10000));
        QCOMPARE(caller.readAllStandardOutput().trimmed(), QByteArray("authorized"));

        // Even with the directory opened up, a third user is turned away: the socket is
        // out of reach, or the helper closes the connection at once.
        QVERIFY(QFile::setPermissions(directory, QFileDevice::Permissions(0x7711)));
        QProcess third;
        third.start(QLatin1String("setpriv"), asUser(ThirdUser, m_client, { QLatin1String("raw"), socket, Key }));
        QVERIFY(third.waitForStarted());
        third.closeWriteChannel();
        QVERIFY(third.waitForFinished(20000));
        const QByteArray answer = third.readAllStandardOutput().trimmed();
        QVERIFY2(answer == "closed" || answer == "unreachable", answer.constData());

        // "reachable" is where the helper's socket can still be connected to, and "victim" is the
        // file that the socket's first name leads to afterwards.
        QString reachable = socket;
        QString victim = socket;
        if (swapDirectory) {
            // After the rename and the link, private/s leads to rootonly/s, while the socket
            // itself lies in moved/s. A helper that removed its socket by the remembered path
            // would hit the file in rootonly.
            reachable = base.filePath(QLatin1String("moved/s"));
            QVERIFY(QFile::rename(directory, base.filePath(QLatin1String("moved"))));
            QVERIFY(QFile::link(base.filePath(QLatin1String("rootonly")), directory));
            victim = base.filePath(QLatin1String("rootonly/s"));
            QVERIFY(ArchiveTest::writeFile(victim, "keep"));
        } else {
            // Renaming a socket leaves it connectable under its new name, so its old name can be
            // taken by an ordinary file while the helper goes on serving.
            reachable = base.filePath(QLatin1String("s"));
            QVERIFY(QFile::rename(socket, reachable));
            QVERIFY(ArchiveTest::writeFile(victim, "keep"));
        }
        RawClient client;
        QVERIFY(authorizedClient(client, reachable));
        client.send(Protocol::Shutdown);
        QByteArray reply;
        // The reply is read before the caller leaves, so the helper has the request to end in hand
        // when its last client goes.
        QVERIFY(client.reply(&reply));
        // The helper lives as long as its caller.
        caller.closeWriteChannel();
        QVERIFY(caller.waitForFinished(10000));
        QVERIFY(helper.process.waitForFinished(10000));
        QCOMPARE(helper.process.exitCode(), 0);

        QFile file(victim);
        QVERIFY2(file.open(QIODevice::ReadOnly) && file.readAll() == "keep", "the helper removed a file it did not make");
        // In this case the socket still lies in the directory the helper put it in, which merely
        // has another name, so it is expected to be removed there. The other case moved it out,
        // and nothing is checked about it.
        if (swapDirectory)
            QVERIFY2(!entryExists(reachable), "the helper's own socket stayed");
    }

    // The permissions are Qt's hexadecimal digits: 0x6000 is mode 0600 and 0x6044 is 0644, the
    // mode quoted in the message. An empty message marks a start that has to succeed.
    void keyFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("owner");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QByteArray>("message");
        // The fallback's start by hand from an administrator's root shell.
        QTest::newRow("the caller's, owner only") << "private/key" << Nobody << 0x6000 << QByteArray();
        // The suffix is needed: the column holds a uint, and QtTest stops on a value of another
        // type.
        QTest::newRow("root's, owner only") << "private/key" << 0u << 0x6000 << QByteArray();
        QTest::newRow("readable by others") << "private/key" << Nobody << 0x6044
                                            << QByteArray("The key file may be read by others than its owner (mode 0644): ");
        // The message ends in a colon and a space, which tells keyFile() to expect the path of the
        // key file behind it.
        QTest::newRow("a third user's") << "private/key" << ThirdUser << 0x6000
                                        << QByteArray("The key file belongs to user 65533, but the directory of the helper's socket to user 65534: ");
        QTest::newRow("outside the socket's directory") << "elsewhere/key" << Nobody << 0x6000
                                                         << QByteArray("The key file must lie in the directory of the helper's socket");
    }

    void keyFile()
    {
        QFETCH(QString, name);
        QFETCH(uint, owner);
        QFETCH(int, permissions);
        QFETCH(QByteArray, message);
        QTemporaryDir base;
        QVERIFY(makeOwnedDirectory(base.filePath(QLatin1String("private")), Nobody, 0700));
        QVERIFY(makeOwnedDirectory(base.filePath(QLatin1String("elsewhere")), Nobody, 0700));
        const QString keyFile = base.filePath(name);
        QVERIFY(ArchiveTest::writeFile(keyFile, Key.toUtf8()));
        QVERIFY(QFile::setPermissions(keyFile, QFileDevice::Permissions(permissions)));
        QVERIFY(chownTree(keyFile, owner));

        const QString socket = base.filePath(QLatin1String("private/s"));
        Helper helper;
        // No trace of an elevation tool: an administrator's root shell.
        QCOMPARE(helper.start(m_pivra, QLatin1String("PRODUCTION,") + socket + QLatin1String(",@") + keyFile,
            QByteArray(), 0), message.isEmpty());
        if (!message.isEmpty()) {
            QVERIFY(helper.finished());
            QCOMPARE(helper.process.exitCode(), 1);
            QVERIFY2(helper.log().contains(message + (message.endsWith(": ") ? keyFile.toUtf8() : QByteArray())),
                helper.log().constData());
            // A refused key file is left where it is; only an accepted one is removed, as checked
            // below.
            QVERIFY(QFileInfo::exists(keyFile));
            return;
        }
        QVERIFY2(!QFile::exists(keyFile), "the key file outlived the start");
        RawClient client;
        // Authorizing with the key shows that the helper read the file's content before removing
        // it.
        QVERIFY(authorizedClient(client, socket));
        client.send(Protocol::Shutdown);
        QByteArray reply;
        QVERIFY(client.reply(&reply));
        QVERIFY(helper.process.waitForFinished(10000));
    }

    void otherOptionsRefused_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("cleanup-update-only") << QStringList { QLatin1String("--cleanup-update-only"), QLatin1String("@victim") };
        QTest::newRow("cleanup-update") << QStringList { QLatin1String("--cleanup-update"), QLatin1String("@victim") };
        QTest::newRow("a console command") << QStringList { QLatin1String("purge") };
        QTest::newRow("verbose") << QStringList { QLatin1String("--verbose") };
    }

    // The start of a helper does nothing else, whatever rides along with it.
    void otherOptionsRefused()
    {
        QFETCH(QStringList, options);
        QTemporaryDir base;
        const QString victim = base.filePath(QLatin1String("victim"));
        QVERIFY(ArchiveTest::writeFile(victim, "keep"));
        // The rows cannot know the temporary directory, so they carry a placeholder that is
        // replaced here by the real path. Rows without it stay as they are.
        options.replaceInStrings(QLatin1String("@victim"), victim);
        QProcess helper;
        // Socket argument and key are both in order, so the extra option is the only thing to
        // refuse. The process is started directly because Helper::start passes a single argument
        // behind --start-server.
        helper.start(m_pivra, QStringList { QLatin1String("--start-server"),
            QLatin1String("PRODUCTION,") + base.filePath(QLatin1String("s")) + QLatin1String(",-") } + options);
        QVERIFY(helper.waitForStarted());
        helper.write(Key.toUtf8() + '\n');
        helper.closeWriteChannel();
        QVERIFY2(helper.waitForFinished(10000), "the helper served");
        QCOMPARE(helper.exitCode(), 1);
        const QByteArray errors = helper.readAllStandardError();
        QVERIFY2(errors.contains("The option start-server takes no other options or arguments: "), errors.constData());
        QVERIFY(!helper.readAllStandardOutput().contains("READY"));
        // For the cleanup rows this is the real check: the file named to the option has to
        // survive. The other rows never mention it.
        QVERIFY2(QFileInfo::exists(victim), "a file was removed as root");
        QVERIFY(!entryExists(base.filePath(QLatin1String("s"))));
    }

    void productionIdleEnd_data()
    {
        QTest::addColumn<bool>("authorized");
        QTest::newRow("authorized once") << true;
        QTest::newRow("never authorized") << false;
    }

    // Ends its idle interval after the last new connection, or, when nobody ever
    // presented the key, that long after its start whatever connects.
    void productionIdleEnd()
    {
        QFETCH(bool, authorized);
        QTemporaryDir dir;
        const QString socket = dir.filePath(QLatin1String("s"));
        Helper helper;
        QVERIFY(helper.start(m_pivra, QLatin1String("PRODUCTION,") + socket + QLatin1String(",-"),
            Key.toUtf8() + '\n', 0, { QLatin1String("ORVO_HELPER_IDLE_MS=1500") }));
        if (!authorized) {
            // Connects about every 300 ms without sending the key. The result of waitForConnected
            // is ignored because the helper may end between two attempts, which is what the loop
            // waits for.
            QElapsedTimer started;
            started.start();
            while (helper.process.state() == QProcess::Running && started.elapsed() < 10000) {
                QLocalSocket keepAlive;
                keepAlive.connectToServer(socket);
                keepAlive.waitForConnected(2000);
                keepAlive.disconnectFromServer();
                QTest::qWait(300);
            }
            QVERIFY2(helper.finished(1000), "a helper nobody authorized with lives on");
            // The bound is below the 1500 ms interval because this clock starts only after READY
            // was seen, when the helper's own time is already running.
            QVERIFY(started.elapsed() >= 1000);
            QCOMPARE(helper.process.exitCode(), 0);
            return;
        }
        {
            // The inner block ends the authorized connection: the client is destroyed at its
            // closing brace, and from then on only the short connections below hold the helper.
            RawClient client;
            QVERIFY(authorizedClient(client, socket));
        }

        // Connections that close at once, as the keep-alive makes them, keep it alive.
        QElapsedTimer alive;
        alive.start();
        // 4000 ms is more than twice the idle interval of 1500 ms, so a helper that did not count
        // these connections would have ended within the loop.
        while (alive.elapsed() < 4000) {
            QLocalSocket keepAlive;
            keepAlive.connectToServer(socket);
            QVERIFY2(keepAlive.waitForConnected(2000), "the helper ended while being kept alive");
            keepAlive.disconnectFromServer();
            QTest::qWait(300);
        }
        QCOMPARE(helper.process.state(), QProcess::Running);

        QElapsedTimer idle;
        idle.start();
        QVERIFY(helper.process.waitForFinished(10000));
        // The last connection may lie about 300 ms back when this clock starts, which leaves some
        // 1200 ms of the 1500; the bound of 1000 allows for a little more.
        QVERIFY2(idle.elapsed() >= 1000, "ended before its idle interval");
        QCOMPARE(helper.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.process.exitCode(), 0);
        QVERIFY(!QFile::exists(socket));
    }

    void productionEndsWithItsClient()
    {
        QTemporaryDir dir;
        const QString socket = dir.filePath(QLatin1String("s"));
        Helper helper;
        QVERIFY(helper.start(m_pivra, QLatin1String("PRODUCTION,") + socket + QLatin1String(",-"),
            Key.toUtf8() + '\n', 0));

        QProcess client;
        client.start(m_client, { QLatin1String("raw"), socket, Key });
        QVERIFY(client.waitForStarted());
        QVERIFY(client.waitForReadyRead(10000));
        QCOMPARE(client.readAllStandardOutput().trimmed(), QByteArray("authorized"));

        ::kill(pid_t(client.processId()), SIGKILL);
        QVERIFY(client.waitForFinished(5000));
        QElapsedTimer gone;
        gone.start();
        // Waits longer than the 10 seconds allowed below, so that a helper that ends late is told
        // apart from one that does not end at all.
        QVERIFY(helper.process.waitForFinished(20000));
        QVERIFY2(gone.elapsed() < 10000, "the helper outlived its client until its idle end");
        QCOMPARE(helper.process.exitCode(), 0);
    }

    // Last: "Shutdown" ends the shared helper, once every other client has gone.
    void shutdown()
    {
        RawClient other;
        QVERIFY(authorizedClient(other, m_socket));
        RawClient client;
        QVERIFY(authorizedClient(client, m_socket));
        client.send(Protocol::Shutdown);
        QByteArray reply;
        QVERIFY(client.reply(&reply));
        // The request is accepted at once although another client is still connected; only the end
        // itself is put off.
        QCOMPARE(RawClient::decode<bool>(reply), true);
        QVERIFY(client.waitForClosed());

        // Here false is the wanted result: half a second after the request the process still has
        // to be running.
        QVERIFY2(!m_debug.process.waitForFinished(500), "ended while another client was connected");
        other.socket().disconnectFromServer();
        QVERIFY(m_debug.process.waitForFinished(10000));
        // The exit status is checked along with the code because the code means nothing after a
        // crash.
        QCOMPARE(m_debug.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_debug.process.exitCode(), 0);
    }
};

// Provides a QCoreApplication, and so the event handling that QTRY_VERIFY, qWait and the polling
// of RemoteClient depend on, without needing a display.
QTEST_GUILESS_MAIN(tst_RemoteServer)

#include "tst_remoteserver.moc"
