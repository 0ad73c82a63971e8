/*
 * Tests the command-line parser: the flags kept per option, the masking of secrets in argument
 * lists, the help text, mutually exclusive options and compacted short options. Qt Test calls a
 * slot ending in _data to build the rows for the slot of the same name, which fetches the columns
 * by name and runs once per row. Each run makes its own parser, so options added in one do not
 * reach another.
 */
#include <QtTest/QtTest>

#include "commandlineparser.h"

class tst_CommandLineParser : public QObject
{
    Q_OBJECT

private slots:
    // The flags column is an int because the fetched type has to match the column's; 0 stands both
    // for a known option without a flag and for an unknown name.
    void optionContextFlags_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("flags");
        QTest::newRow("short name of a console option") << "t" << int(CommandLineParser::CommandLineOnly);
        QTest::newRow("long name of a console option") << "root" << int(CommandLineParser::CommandLineOnly);
        QTest::newRow("auto-answer") << "aa" << int(CommandLineParser::CommandLineOnly);
        QTest::newRow("hybrid has no flag") << "hybrid" << 0;
        QTest::newRow("type has no flag") << "type" << 0;
        QTest::newRow("no option") << "no-such-option" << 0;
        QTest::newRow("helper key of start-server") << "ss" << int(CommandLineParser::MaskedValue);
        QTest::newRow("helper key of start-client") << "start-client" << int(CommandLineParser::MaskedValue);
    }

    void optionContextFlags()
    {
        QFETCH(QString, name);
        QFETCH(int, flags);
        CommandLineParser parser;
        QCOMPARE(int(parser.optionContextFlags(name)), flags);
    }

    // The name t is taken, so the whole option is refused: t keeps its CommandLineOnly flag and
    // target gains none. The second half shows that an unused name does receive the flag.
    void addOptionWithContextRefusesNameInUse()
    {
        CommandLineParser parser;
        QVERIFY(!parser.addOptionWithContext(QCommandLineOption(QStringList { "t", "target" }),
            CommandLineParser::MaskedValue));
        QCOMPARE(parser.optionContextFlags("t"), CommandLineParser::CommandLineOnly);
        QCOMPARE(int(parser.optionContextFlags("target")), 0);

        QVERIFY(parser.addOptionWithContext(QCommandLineOption("secret", QString(), "value"),
            CommandLineParser::MaskedValue));
        QCOMPARE(parser.optionContextFlags("secret"), CommandLineParser::MaskedValue);
    }

    void maskedArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        const QString m = QLatin1String("******");
        QTest::newRow("nothing to mask") << QStringList { "/p", "--root", "/opt", "in", "a=b" }
                                         << QStringList { "/p", "--root", "/opt", "in", "a=b" };
        QTest::newRow("value and a further argument")
            << QStringList { "/p", "--start-server", "PRODUCTION,s,k", "x" } << QStringList { "/p", "--start-server", m, "x" };
        QTest::newRow("short name") << QStringList { "/p", "--sc", "s,k" } << QStringList { "/p", "--sc", m };
        QTest::newRow("last argument") << QStringList { "/p", "--sc" } << QStringList { "/p", "--sc" };
        // An argument that looks like an option is not taken for the value, so --verbose and the x
        // behind it stay readable.
        QTest::newRow("followed by an option")
            << QStringList { "/p", "--sc", "--verbose", "x" } << QStringList { "/p", "--sc", "--verbose", "x" };
        // Masking covers one argument after each occurrence: a and c go, b and d stay.
        QTest::newRow("given twice") << QStringList { "/p", "--sc", "a", "b", "--sc", "c", "d" }
                                     << QStringList { "/p", "--sc", m, "b", "--sc", m, "d" };
        QTest::newRow("value after =") << QStringList { "/p", "--start-server=DEBUG,s,k", "x" }
                                       << QStringList { "/p", "--start-server=" + m, "x" };
        // The password itself holds an @, so the user info runs to the last one before the host:
        // user:pa@ss becomes one mask. The second list item has no user info and stays.
        QTest::newRow("repository user info")
            << QStringList { "/p", "--ar", "https://user:pa@ss@host/repo,file:///tmp/r" }
            << QStringList { "/p", "--ar", "https://" + m + "@host/repo,file:///tmp/r" };
        QTest::newRow("repository user info after =")
            << QStringList { "/p", "--set-temp-repository=ftp://me:pw@h/r" }
            << QStringList { "/p", "--set-temp-repository=ftp://" + m + "@h/r" };
        // The name before the first = decides: all of abc=d is masked, while TargetDir keeps a
        // value that merely contains key.
        QTest::newRow("password-like key=value")
            << QStringList { "/p", "ProxyPassword=abc=d", "apiToken=t", "TargetDir=/opt/key" }
            << QStringList { "/p", "ProxyPassword=" + m, "apiToken=" + m, "TargetDir=/opt/key" };
        // The first argument is left alone even where it has the form of a key=value pair.
        QTest::newRow("program path kept") << QStringList { "/p/key=1" } << QStringList { "/p/key=1" };
    }

    void maskedArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        CommandLineParser parser;
        QCOMPARE(parser.maskedArguments(arguments), expected);
    }

    void helpText()
    {
        CommandLineParser parser;
        // Options left out of the help must still parse: one takes its value, the other is a plain
        // switch.
        QVERIFY(parser.parse({ "/p", "--cleanup-update", "/tmp/old", "--checkupdates" }));
        QCOMPARE(parser.value("cleanup-update"), QString("/tmp/old"));
        QVERIFY(parser.isSet("checkupdates"));

        const QString help = parser.helpText();
        for (const char *hidden : { "cleanup-update", "update-maintenancetool", "maintenancetool-arguments",
                 "--updater", "--checkupdates" }) {
            // The second argument prints the name that was found, as a failure inside the loop
            // would not tell which one it was.
            QVERIFY2(!help.contains(QLatin1String(hidden)), hidden);
        }
        QVERIFY(help.contains("--ss, --start-server <mode, socketname, key>"));
        QVERIFY(help.contains("--sc, --start-client <socketname, key>"));
        QVERIFY(help.contains("  in, install - install default or selected packages and aliases"));
        QVERIFY(help.contains("  pr, purge - uninstall all packages and remove entire program directory"));
        QVERIFY(help.contains("orvo.installer.installlog"));
    }

    // The result follows the list passed to the check, not the command line: --gamma -a gives
    // alpha, gamma, with -a reported by its listed name. Fewer than two give an empty list, as
    // there is no conflict.
    void checkMutualOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << QStringList() << QStringList();
        QTest::newRow("one") << QStringList { "--beta" } << QStringList();
        QTest::newRow("two in list order") << QStringList { "--gamma", "-a" }
                                           << QStringList { "alpha", "gamma" };
        QTest::newRow("all") << QStringList { "--beta", "--alpha", "--gamma" }
                             << QStringList { "alpha", "beta", "gamma" };
    }

    void checkMutualOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        CommandLineParser parser;
        parser.addOption(QCommandLineOption(QStringList { QLatin1String("a"), QLatin1String("alpha") }));
        parser.addOption(QCommandLineOption(QLatin1String("beta")));
        parser.addOption(QCommandLineOption(QLatin1String("gamma")));
        parser.addOption(QCommandLineOption(QLatin1String("other")));
        // --other is set in each row but is not in the checked list, so it must not count;
        // otherwise the row with --beta alone would report a conflict.
        QVERIFY(parser.parse(QStringList { QLatin1String("prog"), QLatin1String("--other") } + arguments));
        QCOMPARE(Tessel::checkMutualOptions(parser,
                     { QLatin1String("alpha"), QLatin1String("beta"), QLatin1String("gamma") }),
            expected);
    }

    void compactedShortOptions()
    {
        // A single dash reads compacted one-letter options; two-letter names need two dashes.
        CommandLineParser parser;
        // -dd yields d twice, and optionNames() keeps the order and the spelling given.
        QVERIFY(parser.parse({ "/p", "-dd", "--np", "in", "--am" }));
        QCOMPARE(parser.optionNames(), QStringList({ "d", "d", "np", "am" }));
        QCOMPARE(parser.positionalArguments(), QStringList { "in" });
        // With one dash, np splits into n and p, and n is the name reported as unknown.
        QVERIFY(!parser.parse({ "/p", "-np" }));
        QCOMPARE(parser.unknownOptionNames(), QStringList({ "n" }));
    }
};

// A QCoreApplication is enough here. The .moc include has to follow the class, since Q_OBJECT
// stands in a .cpp file.
QTEST_GUILESS_MAIN(tst_CommandLineParser)
#include "tst_commandlineparser.moc"
