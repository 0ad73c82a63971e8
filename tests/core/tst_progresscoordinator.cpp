/*
 * Drives the process-wide progress coordinator with scripted parts and checks the total it
 * computes, the texts it passes on and the spinner it logs. A Part stands for a reporting
 * operation; registerPartProgress() connects its signal, and from then on its fractions move the
 * total by its portion. The coordinator is a singleton shared by the cases, so init() resets it
 * before each one. MessageRecorder captures log output for the checks, and Verbose turns on the
 * output that the spinner needs.
 */
#include "globals.h"
#include "loggingutils.h"
#include "progresscoordinator.h"

#include <QtTest/QtTest>

#include <cmath>
#include <limits>
#include <memory>

using Tessel::ProgressCoordinator;

// One operation or job that reports its own progress.
class Part : public QObject
{
    Q_OBJECT
public:
    explicit Part(const QString &name) { setObjectName(name); }
signals:
    // Connected through its SIGNAL() text, so a changed signature here would break the
    // registrations at run time, not at compile time.
    void progressChanged(double fraction);
};

// Records every message while alive; the test's own handler comes back afterwards.
class MessageRecorder
{
public:
    struct Message
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    MessageRecorder()
    {
        // A Qt message handler is a plain function without a context pointer, so the store is
        // static. Clearing it here limits a recorder to its own lifetime, but two recorders alive
        // at once would share one list.
        s_messages.clear();
        m_previous = qInstallMessageHandler(&MessageRecorder::record);
    }
    ~MessageRecorder() { qInstallMessageHandler(m_previous); }

    // Returns debug messages unless another type is asked for, in order of arrival. The category
    // must match exactly.
    QStringList texts(const char *category, QtMsgType type = QtDebugMsg) const
    {
        QStringList result;
        for (const Message &message : std::as_const(s_messages)) {
            if (message.type == type && message.category == QLatin1String(category))
                result.append(message.text);
        }
        return result;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // The context's category pointer is good just for this call, hence the copy. Nothing is
        // passed on to the previous handler.
        s_messages.append({ type, QString::fromLatin1(context.category), text });
    }

    static inline QList<Message> s_messages;
    QtMessageHandler m_previous = nullptr;
};

// Makes the logging handler verbose for one scope.
class Verbose
{
public:
    Verbose() { Tessel::LoggingHandler::instance().setVerbose(true); }
    // Goes back to quiet, not to an earlier level, which is the state init() demands.
    ~Verbose() { Tessel::LoggingHandler::instance().setVerbose(false); }
};

class tst_ProgressCoordinator : public QObject
{
    Q_OBJECT

    ProgressCoordinator *coordinator() const { return ProgressCoordinator::instance(); }

private slots:
    void init()
    {
        // A handler left verbose by an earlier case would add spinner lines to the next one, so
        // the level is checked first.
        QCOMPARE(Tessel::LoggingHandler::instance().verboseLevel(), Tessel::LoggingHandler::Quiet);
        coordinator()->reset();
    }

    void instanceIsOneChildOfTheApplication()
    {
        QCOMPARE(ProgressCoordinator::instance(), ProgressCoordinator::instance());
        QCOMPARE(ProgressCoordinator::instance()->parent(), QCoreApplication::instance());
    }

    // Steps: "R<n>" reserve points, "M<n>" manual points, "+<part>:<portion>" registers a part,
    // "<part>=<fraction>" reports a fraction, "U" undo mode, "reset".
    void percentage_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("percentage");
        QTest::addColumn<QString>("warning");

        // These texts are compared with the beginning of the last warning, so details that follow
        // them in the log may be left out here.
        const QString outside = QStringLiteral("The fraction is outside from possible value: %1");
        const QString unregistered = QStringLiteral("It seems that this sender was not registered in the right way:");
        const QString backwards = QStringLiteral("Something is wrong with the calculation of the progress.");

        // One reserved point leaves 99 to share. Each part adds 0.5 × 0.5 × 99 = 24.75, and the
        // sum is rounded up.
        QTest::newRow("two parts at once share what the reserve leaves")
            << QStringList { "R1", "+a:0.5", "+b:0.5", "a=0.5", "b=0.5" } << 50 << QString(); // 49.5
        QTest::newRow("one part halfway, with reserve")
            << QStringList { "R1", "+a:0.5", "a=0.5" } << 25 << QString(); // 24.75
        // Ten manual points leave 90 for the parts, so half of a adds 45: 10 + 45 = 55.
        QTest::newRow("manual points come first and shrink the parts")
            << QStringList { "M10", "+a:1", "a=0.5" } << 55 << QString();
        // The first a=1 puts 25 points into the base. Adding them again would give 62.5 instead of
        // 37.5, as b holds 12.5.
        QTest::newRow("completion reported twice counts once")
            << QStringList { "+a:0.25", "+b:0.25", "a=1", "b=0.5", "a=1" } << 38 << QString(); // 37.5
        // On completion the 25 points of a's first report must be replaced by its full 50, not
        // added to them: 50 + 25 from b = 75.
        QTest::newRow("completion after progress moves the points into the base")
            << QStringList { "+a:0.5", "+b:0.5", "a=0.5", "a=1", "b=0.5" } << 75 << QString();
        QTest::newRow("a fraction of 0 is ignored")
            << QStringList { "+a:1", "a=0.5", "a=0" } << 50 << QString();
        QTest::newRow("fraction above 1 refused")
            << QStringList { "+a:1", "a=0.5", "a=1.5" } << 50 << outside.arg(1.5);
        QTest::newRow("negative fraction refused")
            << QStringList { "+a:1", "a=0.5", "a=-0.1" } << 50 << outside.arg(-0.1);
        QTest::newRow("fraction that is no number refused")
            << QStringList { "+a:1", "a=0.5", "a=nan" } << 50 << outside.arg("nan");
        QTest::newRow("part of size 0 never moves the total")
            << QStringList { "+a:0", "a=0.5" } << 0 << unregistered;
        // One NaN in the sum would turn the whole total into NaN, so such a portion is treated
        // like a size of 0.
        QTest::newRow("portion that is no number never moves the total")
            << QStringList { "+a:nan", "a=0.5" } << 0 << unregistered;
        // The late report must pass without even the warning about an unregistered sender.
        QTest::newRow("parts are forgotten on reset")
            << QStringList { "+a:1", "reset", "a=0.5" } << 0 << QString();
        QTest::newRow("going backwards is reported and taken")
            << QStringList { "+a:1", "a=0.8", "a=0.5" } << 50 << backwards;
        // Two portions of 1 ask for more than there is: 100 from a plus 80 from b would be 180.
        QTest::newRow("above 100 is clamped")
            << QStringList { "+a:1", "+b:1", "a=1", "b=0.8" } << 100 << QString();
        QTest::newRow("manual points stop at 100") << QStringList { "M150" } << 100 << QString();
        // Manual points that arrive after the switch are not added, so the total is 10 and not 30.
        QTest::newRow("manual points in undo mode leave the total")
            << QStringList { "M10", "U", "M20" } << 10 << QString();
        // Undo starts from the rounded 64, and u at 0.5 takes back 32 of them.
        QTest::newRow("undo counts down from the rounded start")
            << QStringList { "+a:0.636", "a=1", "U", "+u:1", "u=0.5" } << 32 << QString(); // from 63.6
        // Before the switch a had brought 25 points. Its later completion belongs to the forward
        // run and must not move the count.
        QTest::newRow("undo mode forgets the forward parts")
            << QStringList { "+a:0.5", "a=0.5", "U", "a=1" } << 25 << QString();
        // In undo mode a portion is a share of the starting points: u and v take back 32 of the 64
        // each.
        QTest::newRow("undone parts leave the base when complete")
            << QStringList { "M64", "U", "+u:0.5", "+v:0.5", "u=1", "v=1" } << 0 << QString();
        // Each part takes back 0.5 × 0.5 × 60 = 15 points. Counting just the latest report would
        // leave 45.
        QTest::newRow("two parts undone at once both count down")
            << QStringList { "M60", "U", "+u:0.5", "+v:0.5", "u=0.5", "v=0.5" } << 30 << QString();
        // The wrong direction is now upwards: the first report gives 50 − 25 = 25, the second 50 −
        // 10 = 40.
        QTest::newRow("undo going up is reported")
            << QStringList { "M50", "U", "+u:1", "u=0.5", "u=0.2" } << 40 << backwards;
        // The portions add up to 1.5, so 25 and then 50 points would be taken from 50.
        QTest::newRow("undo below 0 is clamped")
            << QStringList { "M50", "U", "+u:0.5", "+v:1", "u=1", "v=1" } << 0 << QString();
    }

    void percentage()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, percentage);
        QFETCH(QString, warning);

        ProgressCoordinator *c = coordinator();
        QHash<QString, std::shared_ptr<Part>> parts;
        // Hands out the same object for a repeated name, because a report has to come from the
        // object that was registered; a new one would have no connection. The values are shared
        // pointers since QHash needs them copyable.
        const auto part = [&parts](const QString &name) {
            std::shared_ptr<Part> &p = parts[name];
            if (!p)
                p = std::make_shared<Part>(name);
            return p.get();
        };

        const MessageRecorder recorder;
        for (const QString &step : std::as_const(steps)) {
            // Prefixes are case-sensitive, and a step that matches none is read as a report. Part
            // names must therefore not begin with R, M or +, and "reset" has to be caught before
            // the last branch, where it would have no second element after the split.
            if (step == QLatin1String("U")) {
                c->setUndoMode();
            } else if (step == QLatin1String("reset")) {
                c->reset();
            } else if (step.startsWith(QLatin1Char('R'))) {
                c->addReservePercentagePoints(step.mid(1).toInt());
            } else if (step.startsWith(QLatin1Char('M'))) {
                c->addManualPercentagePoints(step.mid(1).toInt());
            } else if (step.startsWith(QLatin1Char('+'))) {
                const QStringList nameAndPortion = step.mid(1).split(QLatin1Char(':'));
                const double portion = nameAndPortion.at(1) == QLatin1String("nan")
                    ? std::numeric_limits<double>::quiet_NaN() : nameAndPortion.at(1).toDouble();
                c->registerPartProgress(part(nameAndPortion.at(0)), SIGNAL(progressChanged(double)), portion);
            } else {
                const QStringList nameAndFraction = step.split(QLatin1Char('='));
                const double fraction = nameAndFraction.at(1) == QLatin1String("nan")
                    ? std::numeric_limits<double>::quiet_NaN() : nameAndFraction.at(1).toDouble();
                // Sender and coordinator share a thread here, so the total is up to date once emit
                // returns.
                emit part(nameAndFraction.at(0))->progressChanged(fraction);
            }
        }

        QCOMPARE(c->progressInPercentage(), percentage);
        const QStringList warnings = recorder.texts(ORVO_INSTALLER_INSTALLLOG, QtWarningMsg);
        if (warning.isEmpty())
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        else
            QVERIFY2(!warnings.isEmpty() && warnings.last().startsWith(warning), qPrintable(warnings.join('\n')));
    }

    void partsOnOtherThreadsArriveQueued()
    {
        ProgressCoordinator *c = coordinator();
        Part a(QStringLiteral("operation_0"));
        // Registered while the part still lives on this thread. An automatic connection chooses
        // its kind at each emission, so the later move still leads to queued delivery.
        c->registerPartProgress(&a, SIGNAL(progressChanged(double)), 1);
        QThread worker;
        a.moveToThread(&worker);
        worker.start();
        // Queued to the part itself, so the lambda runs and emits on the worker thread.
        QMetaObject::invokeMethod(&a, [&a] { emit a.progressChanged(0.5); }, Qt::QueuedConnection);
        // The report is delivered by this thread's event loop, which the retrying compare keeps
        // running.
        QTRY_COMPARE(c->progressInPercentage(), 50);
        worker.quit();
        // Destroying a QThread that still runs aborts the process, so it must have ended before
        // the scope does.
        QVERIFY(worker.wait(10000));
    }

    void sizeWeightedPortions_data()
    {
        QTest::addColumn<QList<quint64>>("hints");
        QTest::addColumn<QList<double>>("portions");

        // The 0.5 passed by the test is the portion of an average operation, so two operations
        // share 2 × 0.5 = 1, split here as 1/4 and 3/4. Three equal sizes share 1.5 and get 0.5
        // each.
        QTest::newRow("by size") << QList<quint64> { 1, 3 } << QList<double> { 0.25, 0.75 };
        QTest::newRow("equal sizes") << QList<quint64> { 7, 7, 7 } << QList<double> { 0.5, 0.5, 0.5 };
        // The sum of the sizes is 0 here and cannot serve as a divisor, so the operations count
        // alike.
        QTest::newRow("all sizes 0: equal weights")
            << QList<quint64> { 0, 0 } << QList<double> { 0.5, 0.5 };
        QTest::newRow("one size 0 among others") << QList<quint64> { 0, 2 } << QList<double> { 0, 1 };
        // Added as quint64, the two sizes would wrap around to the maximum minus 1, and each
        // portion would come out near 1 instead of 0.5.
        QTest::newRow("huge sizes do not overflow")
            << QList<quint64> { std::numeric_limits<quint64>::max(), std::numeric_limits<quint64>::max() }
            << QList<double> { 0.5, 0.5 };
        QTest::newRow("no operations") << QList<quint64>() << QList<double>();
    }

    void sizeWeightedPortions()
    {
        QFETCH(QList<quint64>, hints);
        QFETCH(QList<double>, portions);

        const QList<double> result = ProgressCoordinator::sizeWeightedPortions(hints, 0.5);
        QCOMPARE(result.size(), portions.size());
        for (int i = 0; i < result.size(); ++i) {
            // Catches a NaN or an infinity from a division by 0 and shows it before the
            // comparison.
            QVERIFY2(std::isfinite(result.at(i)), qPrintable(QString::number(result.at(i))));
            QCOMPARE(result.at(i), portions.at(i));
        }
    }

    void zeroSizeHintsStillReachTheEnd()
    {
        ProgressCoordinator *c = coordinator();
        // Two portions of 0.5 fill the whole range. Portions of 0 would leave the total at 0
        // although both parts completed.
        const QList<double> portions = ProgressCoordinator::sizeWeightedPortions({ 0, 0 }, 0.5);
        Part a(QStringLiteral("operation_0"));
        Part b(QStringLiteral("operation_1"));
        c->registerPartProgress(&a, SIGNAL(progressChanged(double)), portions.at(0));
        c->registerPartProgress(&b, SIGNAL(progressChanged(double)), portions.at(1));
        emit a.progressChanged(1);
        emit b.progressChanged(1);
        QCOMPARE(c->progressInPercentage(), 100);
    }

    void labelAndDetailTexts()
    {
        ProgressCoordinator *c = coordinator();
        QSignalSpy details(c, &ProgressCoordinator::detailTextChanged);
        QSignalSpy status(c, &ProgressCoordinator::additionalProgressStatusChanged);
        const MessageRecorder recorder;

        // The leading line break stays in the detail text and is dropped from the label. A
        // repeated text is still emitted to the details again.
        c->emitLabelAndDetailTextChanged(QStringLiteral("\nDone"));
        c->emitLabelAndDetailTextChanged(QStringLiteral("\nDone"));
        QCOMPARE(details.count(), 2);
        QCOMPARE(details.at(0).at(0).toString(), QStringLiteral("\nDone"));
        QCOMPARE(c->labelText(), QStringLiteral("Done"));

        // The label already reads Done, so nothing new is logged: three calls carry that text and
        // the log holds it once. The third detail emission comes from emitDetailTextChanged(), and
        // the additional status does not appear in this log category.
        c->setLabelText(QStringLiteral("Done"));
        c->setLabelText(QStringLiteral("Installing \"a\""));
        c->emitDetailTextChanged(QStringLiteral("line"));
        c->emitAdditionalProgressStatus(QStringLiteral("1 of 2 operations completed."));
        QCOMPARE(details.count(), 3);
        QCOMPARE(status.count(), 1);
        QCOMPARE(recorder.texts(ORVO_INSTALLER_INSTALLLOG),
            QStringList({ "Done", "Installing \"a\"", "line" }));

        QSignalSpy resetNeeded(c, &ProgressCoordinator::detailTextResetNeeded);
        c->reset();
        QCOMPARE(resetNeeded.count(), 1);
        QCOMPARE(c->labelText(), QString());
    }

    void consoleSpinner()
    {
        ProgressCoordinator *c = coordinator();
        {
            // This recorder must end before the next one starts, as both use the same static
            // store.
            const MessageRecorder quiet;
            c->printProgressPercentage(42);
            c->emitDetailTextChanged(QStringLiteral("line"));
            QCOMPARE(quiet.texts(ORVO_PROGRESS_INDICATOR), QStringList());
        }

        const Verbose verbose;
        const MessageRecorder recorder;
        // Five calls show the cycle of four characters and its return to the first. An unchanged
        // percentage is printed again, not skipped.
        for (int i = 0; i < 5; ++i)
            c->printProgressPercentage(42);
        Part a(QStringLiteral("downloadArchiveJob"));
        c->registerPartProgress(&a, SIGNAL(progressChanged(double)), 1);
        // A part's report prints a line by itself, with the new total, and takes the next
        // character of the cycle.
        emit a.progressChanged(0.5);
        // The spinner did not move while quiet: it starts at its first character.
        QCOMPARE(recorder.texts(ORVO_PROGRESS_INDICATOR),
            QStringList({ "[/ 42%]", "[- 42%]", "[\\ 42%]", "[| 42%]", "[/ 42%]", "[- 50%]" }));
    }

    void slotsReachableByName()
    {
        ProgressCoordinator *c = coordinator();
        QStringList names;
        const QMetaObject *meta = c->metaObject();
        // Starting at methodOffset() leaves out what QObject brings along. A signal or slot added
        // to the coordinator or renamed there has to be entered in the expected list too; its
        // position does not matter, as both lists are sorted.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            names.append(QString::fromLatin1(meta->method(i).methodSignature()));
        names.sort();
        QStringList expected({ "detailTextChanged(QString)", "detailTextResetNeeded()",
            "additionalProgressStatusChanged(QString)", "reset()", "setUndoMode()", "labelText()",
            "setLabelText(QString)", "progressInPercentage()", "partProgressChanged(double)",
            "addManualPercentagePoints(int)", "addReservePercentagePoints(int)", "emitDetailTextChanged(QString)",
            "emitLabelAndDetailTextChanged(QString)", "emitAdditionalProgressStatus(QString)",
            "printProgressPercentage(int)", "printProgressMessage(QString)" });
        expected.sort();
        QCOMPARE(names, expected);

        QVERIFY(QMetaObject::invokeMethod(c, "addManualPercentagePoints", Q_ARG(int, 7)));
        // No valid percentage is negative, so a call that wrote no result would be noticed.
        int percentage = -1;
        QVERIFY(QMetaObject::invokeMethod(c, "progressInPercentage", Q_RETURN_ARG(int, percentage)));
        QCOMPARE(percentage, 7);
    }
};

// The coordinator becomes a child of the application object, so one must exist, but it needs no
// GUI.
QTEST_GUILESS_MAIN(tst_ProgressCoordinator)

#include "tst_progresscoordinator.moc"
