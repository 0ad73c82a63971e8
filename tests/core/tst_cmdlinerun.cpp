// The console run's licence and confirmation questions, answered on a
// pseudo-terminal by a helper process (see cmdlinerun_helper.cpp).
#include "consoleprobe.h"

#include <QtTest/QtTest>

namespace {

// Serves as the tag that askedLicences() looks up in the probe, so it has to equal the printed
// question exactly; a changed word yields no names and fails the comparisons that expect some.
const QString licenceQuestion = QStringLiteral("You must accept the terms contained in the "
    "following license agreement before continuing with the installation:");

// The licence names in the order they were asked.
QStringList askedLicences(const ConsoleProbe &probe)
{
    // The tagged text is the licence name in quotes, and mid() drops one character at each end:
    // "A1" with its quotes has size 4, so two characters are kept from index 1.
    QStringList names;
    for (const QString &quoted : probe.tagged(licenceQuestion))
        names.append(quoted.mid(1, quoted.size() - 2));
    return names;
}

// Types the answers ahead, as a quick user or a paste does, and waits for the end.
bool typeAndFinish(ConsoleProbe &probe, const QByteArray &input)
{
    // Rows that answer through options alone have no input, and for them nothing is written to the
    // terminal. The caller checks the returned result of finish() and prints the log when it is
    // false.
    if (!input.isEmpty())
        probe.write(input);
    return probe.finish();
}

// An absent tag gives a null string, where last() on an empty list would be invalid. Callers that
// go on to toInt() then read 0.
QString lastOf(const QStringList &values)
{
    return values.isEmpty() ? QString() : values.last();
}

} // namespace

class tst_CmdlineRun : public QObject
{
    Q_OBJECT

private slots:
    // Each item is a name and a priority split by a colon, and None has an empty priority. As text
    // "9" > "2" > "10" > "", so Ten follows the two licences of priority 2 although its number is
    // the largest. The tie between alpha and Beta shows the case rule: by character code Beta
    // would come first.
    void licenceOrder()
    {
        ConsoleProbe probe(CMDLINERUN_HELPER, Stream::Terminal, Stream::Terminal,
            { "licences", "Beta:2,Ten:10,alpha:2,None:,Nine:9" });
        if (!probe.started())
            return;
        // All five answers go out before any question is awaited, one for each licence.
        for (int i = 0; i < 5; ++i)
            probe.write("a\n");
        QVERIFY2(probe.finish(), qPrintable(probe.log()));
        // Priorities compare as text, the highest first; names ignore letter case.
        QCOMPARE(askedLicences(probe),
            QStringList({ "Nine", "alpha", "Beta", "Ten", "None" }));
        // One line per licence is expected; a licence that was skipped or reported twice would
        // change the count.
        QCOMPARE(probe.tagged("License").size(), 5);
        QCOMPARE(lastOf(probe.tagged("RESULT")), QString("1"));
    }

    // QtTest calls licenceAnswers() once for each row added here. The result is 1 when every
    // licence was accepted and 0 otherwise; "asked" holds the names in question order, so a
    // licence missing from it must not have been asked.
    void licenceAnswers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("logged"); // lines the log must hold

        // The priorities 3, 2 and 1 are single digits, so their text order fixes the sequence A1,
        // B2, C3 that the rows rely on.
        const QStringList three { "licences", "A1:3,B2:2,C3:1" };
        QTest::newRow("accept in capitals") << three << QByteArray("ACCEPT\nA\naccept\n") << 1
            << QStringList { "A1", "B2", "C3" }
            << QStringList { "License \"C3\" accepted by user." };
        // Two requests to show the text come before the accept, yet A1 is expected once in
        // "asked": showing the text must not print the licence question again.
        QTest::newRow("show, then accept") << QStringList { "licences", "A1:0" }
            << QByteArray("s\nShow\na\n") << 1 << QStringList { "A1" }
            << QStringList { "text of A1" };
        QTest::newRow("rejecting the second asks no third") << three << QByteArray("a\nR\n") << 0
            << QStringList { "A1", "B2" }
            << QStringList { "License \"B2\" not accepted by user. Aborting." };
        // The line is judged as a whole. Splitting it at the space would report "yes" and "please"
        // apart, and the expected log line would be missing.
        QTest::newRow("two words are an unknown answer") << QStringList { "licences", "A1:0" }
            << QByteArray("yes please\nreject\n") << 0 << QStringList { "A1" }
            << QStringList { "Unknown answer: \"yes please\"" };
        // Ctrl-D at the start of a line: standard input has ended.
        QTest::newRow("end of input rejects") << three << QByteArray("a\n\x04") << 0
            << QStringList { "A1", "B2" } << QStringList();
        // No question may appear, but the acceptances are still logged. Finding the line for C3,
        // the last licence, shows that the option covers the whole list.
        QTest::newRow("accepted without a question")
            << QStringList { three + QStringList { "--accept-licenses" } } << QByteArray() << 1
            << QStringList()
            << QStringList { "License \"A1\" accepted by user.",
                             "License \"C3\" accepted by user." };
    }

    void licenceAnswers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, result);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, logged);

        ConsoleProbe probe(CMDLINERUN_HELPER, Stream::Terminal, Stream::Terminal, arguments);
        if (!probe.started())
            return;
        QVERIFY2(typeAndFinish(probe, input), qPrintable(probe.log()));
        QCOMPARE(askedLicences(probe), asked);
        // Splitting first makes contains() compare entire lines, so an expected text that is
        // merely part of a longer line does not count as found.
        const QStringList lines = probe.log().split('\n');
        for (const QString &line : logged)
            QVERIFY2(lines.contains(line), qPrintable(line + "\n--- log:\n" + probe.log()));
        QCOMPARE(lastOf(probe.tagged("RESULT")), QString::number(result));
    }

    // The column "unknown" counts the answers that are neither yes nor no; each of them must bring
    // the choices up once more.
    void confirmation_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("unknown");

        QTest::newRow("y") << QByteArray("y\n") << 1 << 0;
        QTest::newRow("Yes") << QByteArray("Yes\n") << 1 << 0;
        QTest::newRow("N") << QByteArray("N\n") << 0 << 0;
        // The blank line and "maybe" are both unknown, and "no" then settles it, which gives two
        // unknown answers and three prompts.
        QTest::newRow("unknown, then no") << QByteArray("\nmaybe\nno\n") << 0 << 2;
        QTest::newRow("end of input") << QByteArray("\x04") << 0 << 0;
    }

    void confirmation()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, result);
        QFETCH(int, unknown);

        ConsoleProbe probe(CMDLINERUN_HELPER, Stream::Terminal, Stream::Terminal, { "confirm" });
        if (!probe.started())
            return;
        QVERIFY2(typeAndFinish(probe, input), qPrintable(probe.log()));
        // The question is printed once however many answers fail; only the choices are repeated.
        // With 2 unknown answers "Yes|No" must appear 3 times.
        QCOMPARE(probe.log().count("Do you want to continue?"), 1);
        QCOMPARE(probe.log().count("Yes|No"), unknown + 1);
        QCOMPARE(probe.tagged("Unknown answer:").size(), unknown);
        QCOMPARE(lastOf(probe.tagged("RESULT")), QString::number(result));
    }

    // A question needs a terminal on both sides; without one the run stops with
    // the reason instead of waiting or taking an answer nobody gave.
    void noTerminal_data()
    {
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("output");
        QTest::addColumn<QString>("error");
        // Each row turns just one side into a pipe, so the expected message also proves that the
        // right side is named.
        QTest::newRow("output is a pipe") << int(Stream::Terminal) << int(Stream::Pipe)
            << "User input is required but the output device is not associated with a "
               "terminal.";
        QTest::newRow("input is a pipe") << int(Stream::Pipe) << int(Stream::Terminal)
            << "User input is required but the input device is not associated with a "
               "terminal.";
    }

    void noTerminal()
    {
        QFETCH(int, input);
        QFETCH(int, output);
        QFETCH(QString, error);

        // The data table carries the stream kinds as int, and they are cast back to Stream here.
        ConsoleProbe probe(CMDLINERUN_HELPER, Stream(input), Stream(output), { "run" });
        if (!probe.started())
            return;
        // An answer is offered although none may be read. If the run took it, an acceptance would
        // show up in the log and the last check would fail.
        probe.write("accept\n");
        QVERIFY2(probe.finish(), qPrintable(probe.log()));
        QCOMPARE(probe.tagged("ERROR"), QStringList { error });
        QVERIFY(!probe.log().contains("accepted by user."));
    }

    // However the run ends, a false result never leaves the status Success: the
    // console turns the status into the exit code.
    void runOutcome_data()
    {
        // The status is 3 in the rows where the user refuses or input ends, 1 where space is
        // short, and 0 where everything was confirmed.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("confirmationAsked");
        QTest::addColumn<bool>("aborted");

        // Rejecting the licence stops the run before the confirmation, so neither the question nor
        // the abort message is expected.
        QTest::newRow("licence rejected") << QStringList() << QByteArray("r\n") << 3 << false
                                          << false;
        QTest::newRow("declined") << QStringList() << QByteArray("a\nn\n") << 3 << true << true;
        QTest::newRow("end of input at the confirmation") << QStringList()
            << QByteArray("a\n\x04") << 3 << true << true;
        QTest::newRow("too little space, confirmation given")
            << QStringList { "--accept-licenses", "--confirm", "--no-space" } << QByteArray() << 1
            << false << true;
        // The single "a" answers the licence. The space check must fail before the confirmation is
        // reached, so no second answer is supplied.
        QTest::newRow("too little space asks nothing") << QStringList { "--no-space" }
            << QByteArray("a\n") << 1 << false << true;
        QTest::newRow("confirmed by the options")
            << QStringList { "--accept-licenses", "--confirm" } << QByteArray() << 0 << false
            << false;
        QTest::newRow("confirmed by the user") << QStringList() << QByteArray("a\ny\n") << 0
                                               << true << false;
    }

    void runOutcome()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(bool, confirmationAsked);
        QFETCH(bool, aborted);

        ConsoleProbe probe(CMDLINERUN_HELPER, Stream::Terminal, Stream::Terminal,
            QStringList { "run" } + options);
        if (!probe.started())
            return;
        QVERIFY2(typeAndFinish(probe, input), qPrintable(probe.log()));
        const QString log = probe.log();
        QCOMPARE(log.contains("Do you want to continue?"), confirmationAsked);
        QCOMPARE(log.contains("Installation aborted."), aborted);
        // A missing RESULT and a missing STATUS line would both read as 0. The comparison of the
        // two conditions below still fails then, because the result is not 1 while the status is
        // 0.
        const int result = lastOf(probe.tagged("RESULT")).toInt();
        const int finalStatus = lastOf(probe.tagged("STATUS")).toInt();
        QCOMPARE(finalStatus, status);
        QCOMPARE(result == 1, finalStatus == 0);
        QVERIFY2(result == 1 || finalStatus != 0, qPrintable(log));
    }

    // The purge asks for a confirmation but no licence, so one answer, or the end of input, is
    // enough for each row.
    void purge_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("aborted");

        QTest::newRow("declined") << QStringList() << QByteArray("N\n") << true << true;
        QTest::newRow("end of input") << QStringList() << QByteArray("\x04") << true << true;
        QTest::newRow("confirmed by the option") << QStringList { "--confirm" } << QByteArray()
                                                 << false << false;
    }

    void purge()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, input);
        QFETCH(bool, asked);
        QFETCH(bool, aborted);

        ConsoleProbe probe(CMDLINERUN_HELPER, Stream::Terminal, Stream::Terminal,
            QStringList { "purge" } + options);
        if (!probe.started())
            return;
        QVERIFY2(typeAndFinish(probe, input), qPrintable(probe.log()));
        const QString log = probe.log();
        QVERIFY(log.contains("Complete uninstallation was chosen."));
        QCOMPARE(log.contains("Do you want to continue?"), asked);
        QCOMPARE(log.contains("Uninstallation aborted."), aborted);
        // Here RESULT is not the 0 or 1 of the licence and confirmation runs: an aborted purge
        // must give 3. A missing line reads as 0 and fails the aborted rows.
        const int result = lastOf(probe.tagged("RESULT")).toInt();
        QVERIFY2(result != 0 || !aborted, qPrintable(log));
        if (aborted)
            QCOMPARE(result, 3);
    }
};

// Supplies a main() with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_CmdlineRun)

#include "tst_cmdlinerun.moc"
