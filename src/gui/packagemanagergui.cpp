/*
 * Runs the wizard window in front of the package engine: it builds the window from the settings,
 * turns engine signals into page changes and passes the user's cancel, finish and language changes
 * back. A page change goes through onCurrentIdChanged, which tells the old and new page, refreshes
 * the side list and then calls the control script. State that outlives a single call sits mostly
 * in Private, above all the current id, the pages taken out of the wizard and the script context.
 * The engine must outlive the window, since constructor and destructor both use it. Where nobody
 * can answer the window, a refused page or cancel ends the program with exit code 1 instead of
 * waiting.
 */
#include "packagemanagergui.h"

#include "component.h"
#include "dynamicinstallerpage.h"
#include "errors.h"
#include "globals.h"
#include "labelwithpixmap.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagerpage.h"
#include "scriptengine.h"
#include "settings.h"
#include "utils.h"

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringListModel>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtGui/QShowEvent>
#include <QtGui/QTextDocument>
#include <QtQml/QJSValue>
#include <QtWidgets/QApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QVBoxLayout>

namespace Tessel {

namespace {

// The buttons whose texts recordDefaultButtonTexts keeps. The custom buttons are not among them,
// so defaultButtonText gives an empty string for those.
const QList<QWizard::WizardButton> &recordedButtons()
{
    static const QList<QWizard::WizardButton> buttons { QWizard::BackButton,
        QWizard::NextButton, QWizard::CommitButton, QWizard::FinishButton,
        QWizard::CancelButton, QWizard::HelpButton };
    return buttons;
}

// "ComponentSelectionPage" lists as "Component Selection".
QString pageListTextFromObjectName(QString name)
{
    // Splits before a capital that starts a lower-case word: in "ComponentSelection" it matches
    // "tSelection" and yields "t Selection". The leading character is required, so no space is put
    // before the first word.
    static const QRegularExpression word(QStringLiteral("(.)([A-Z][a-z]+)"));
    // Catches what the first pattern leaves: "myURL" has no lower-case letter after the capital,
    // so only this pass turns "yU" into "y U" and gives "my URL".
    static const QRegularExpression lowerUpper(QStringLiteral("([a-z0-9])([A-Z])"));
    // Removes each occurrence in any letter case, not just a suffix: "HomepagePage" becomes
    // "Home".
    name.remove(QStringLiteral("Page"), Qt::CaseInsensitive);
    name.replace(word, QStringLiteral("\\1 \\2"));
    name.replace(lowerUpper, QStringLiteral("\\1 \\2"));
    return name;
}

} // namespace

// State and helpers of the window, reached through d. The back pointer q is set once and is valid
// for as long as the window owns this object.
class PackageManagerGui::Private
{
public:
    explicit Private(PackageManagerGui *q)
        : q(q)
    {
    }

    // Shows or hides the settings button, which is the wizard's first custom button. The option
    // has to be set before updateButtonLayout, because that method reads the options to decide
    // which slots are filled. A repeated request returns early and leaves text and layout alone.
    void setSettingsButtonShown(bool show)
    {
        if (show == m_settingsButtonShown)
            return;
        q->setOption(QWizard::HaveCustomButton1, show);
        q->setButtonText(QWizard::CustomButton1, PackageManagerGui::tr("&Settings"));
        q->button(QWizard::CustomButton1)->setToolTip(PackageManagerGui::tr(
            "Specify proxy settings and configure repositories for add-on components."));
        q->updateButtonLayout();
        m_settingsButtonShown = show;
    }

    void recordDefaultButtonTexts()
    {
        m_defaultButtonTexts.clear();
        for (QWizard::WizardButton button : recordedButtons())
            m_defaultButtonTexts.insert(button, q->buttonText(button));
    }

    // Gives null both for an id without a page and for a page of another class, so callers can
    // pass -1 or a removed id and need only test the result.
    PackageManagerPage *page(int id) const
    {
        return qobject_cast<PackageManagerPage *>(q->page(id));
    }

    // The package manager and the updater finish with their Cancel button.
    QAbstractButton *wizardButton(int which) const
    {
        if (which == QWizard::FinishButton && q->currentId() == PackageManagerCore::InstallationFinished
            && !q->m_core->isInstaller() && !q->m_core->isUninstaller()) {
            which = QWizard::CancelButton;
        }
        // The id is a plain int and QWizard does not check it. Stretch (9) and NoButton (-1) are
        // values of the same enum but have no button behind them, so they give null here.
        if (which < QWizard::BackButton || which > QWizard::CustomButton3)
            return nullptr;
        return q->button(QWizard::WizardButton(which));
    }

    static QString buttonTypeName(int which)
    {
        // Indexed by the enum value, so the order has to follow QWizard::WizardButton from
        // BackButton (0) to Stretch (9). The bounds check below must change with the length of the
        // table.
        static const char *const names[] = { "QWizard::BackButton", "QWizard::NextButton",
            "QWizard::CommitButton", "QWizard::FinishButton", "QWizard::CancelButton",
            "QWizard::HelpButton", "QWizard::CustomButton1", "QWizard::CustomButton2",
            "QWizard::CustomButton3", "QWizard::Stretch" };
        if (which < 0 || which > 9)
            return QStringLiteral("unknown button");
        return QLatin1String(names[which]);
    }

    // The button is the timer's context: a button that goes away with its page
    // takes its pending click with it. A click is for the page it was asked on: the
    // wizard may have moved on by itself meanwhile (to the finished page after a
    // run), where the same button does something else.
    void clickLater(QAbstractButton *button, int delayInMs) const
    {
        PackageManagerGui *const gui = q;
        // The page is taken now and compared when the timer fires. It is -1 while the wizard has
        // no current page, and then the click goes through on whatever page is shown by that time.
        const int page = gui->currentId();
        // A negative delay counts as 0. Even then the click waits for the event loop, so the
        // caller finishes before the button acts.
        QTimer::singleShot(qMax(0, delayInMs), button, [gui, button, page] {
            if (page != -1 && gui->currentId() != page) {
                qCDebug(lcDeveloperBuild) << "Button" << button->text()
                    << "not clicked: the wizard has left the page it was clicked on.";
                return;
            }
            button->click();
        });
    }

    void addAndOrderCustomWidgets(PackageManagerPage *page, QWidget *widget);
    void removeDynamicPages(const QWidget *widget);
    void addToScriptGlobals(QObject *object);
    void removeFromScriptGlobals(QObject *object);
    QList<PackageManagerPage *> allPages() const;
    void endRunAfterScriptError();

    PackageManagerGui *q;
    // The page onCurrentIdChanged last handled. QWizard::currentId() has already moved on when
    // that slot runs, so this is the only record of the page being left.
    int m_currentId = -1;
    bool m_modified = false;
    // Decides whether showFinishedPage moves on by itself or leaves the user on the page of the
    // run.
    bool m_automatedPageSwitch = true;
    bool m_settingsButtonShown = false;
    bool m_silent = false;
    // Set by endRun. It keeps a refused cancel or a page that does not validate from replacing the
    // exit code already asked for with 1.
    bool m_ending = false;
    // Pages taken out by a visibility request, by id. An entry stays after its page is shown
    // again, so a page found here may also be in the wizard; the destructor and allPages check for
    // that.
    QHash<int, QWizardPage *> m_hiddenPages;
    // Button texts by id, read at construction and again after each language change.
    QHash<int, QString> m_defaultButtonTexts;
    // The loaded control script. Undefined means no script is loaded or the script has failed, and
    // callbacks are then skipped.
    QJSValue m_controlScriptContext;
};

// Builds the window, connects it with the engine and only then registers it there through
// setGuiObject. The engine pointer is used from the first line on, so it must not be null.
PackageManagerGui::PackageManagerGui(PackageManagerCore *core, QWidget *parent)
    : QWizard(parent)
    , d(std::make_unique<Private>(this))
    , m_core(core)
{
    const Settings &settings = m_core->settings();
    const QString title = m_core->value(QStringLiteral("Title"));
    setWindowTitle(m_core->isInstaller() ? tr("%1 Setup").arg(title) : tr("Maintain %1").arg(title));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // Created even where it will be hidden, because its About action is also what the Help button
    // triggers.
    auto *menuBar = new QMenuBar(this);
    QAction *about = menuBar->addMenu(QString())->addAction(QString());
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &PackageManagerGui::aboutApplicationClicked);
    // The About entry belongs in a global application menu. Where the window
    // system has none, a bar of the window's own would cover the page (the
    // wizard keeps no room for one), so the entry is the button row's Help
    // button instead.
    if (!menuBar->isNativeMenuBar()) {
        menuBar->hide();
        setOption(QWizard::HaveHelpButton);
        setButtonText(QWizard::HelpButton, tr("&About"));
        connect(this, &QWizard::helpRequested, about, &QAction::trigger);
    }

    // The background picture and the page list exclude each other: with the list shown, the side
    // widget built further down takes the place at the left of the page.
    if (!settings.wizardShowPageList()) {
        QString background = settings.background();
        replaceHighDpiImage(background);
        setPixmap(QWizard::BackgroundPixmap, QPixmap(background));
    }

    // With no style in the settings the wizard keeps the default of its platform; getStyle would
    // turn an empty name into the modern style.
    if (!settings.wizardStyle().isEmpty())
        setWizardStyle(getStyle(settings.wizardStyle()));

    const QString styleSheetFile = settings.styleSheet();
    if (!styleSheetFile.isEmpty()) {
        // A missing or unreadable style sheet is only logged and the window opens without it.
        QFile file(styleSheetFile);
        if (!file.exists()) {
            qCWarning(lcDeveloperBuild) << "A style sheet file is specified, but it does not exist.";
        } else if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcDeveloperBuild) << "The specified style sheet file can not be opened.";
        } else {
            // Set on the application, not on this window, so dialogs such as the message boxes
            // take the style too.
            qApp->setStyleSheet(QString::fromLatin1(file.readAll()));
        }
    }

    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoBackButtonOnLastPage);
    setOption(QWizard::NoDefaultButton, false);
    button(QWizard::NextButton)->setFocusPolicy(Qt::StrongFocus);

    if (settings.wizardShowPageList()) {
        auto *sideWidget = new QWidget(this);
        sideWidget->setObjectName(QStringLiteral("SideWidget"));
        auto *layout = new QVBoxLayout(sideWidget);
        layout->setContentsMargins(0, 0, 0, 0);
        if (!settings.pageListPixmap().isEmpty()) {
            QString path = settings.pageListPixmap();
            replaceHighDpiImage(path);
            const QPixmap pixmap(path);
            auto *label = new QLabel(sideWidget);
            label->setObjectName(QStringLiteral("PageListPixmapLabel"));
            label->setPixmap(pixmap);
            // Keeps the layout from making the column narrower than the picture and cutting it
            // off.
            label->setMinimumWidth(pixmap.width());
            layout->addWidget(label);
        }
        // Exists only when the settings ask for a page list. updatePageListWidget returns early
        // without it, so callers need not check.
        m_pageListWidget = new QListWidget(sideWidget);
        m_pageListWidget->setObjectName(QStringLiteral("PageListWidget"));
        m_pageListWidget->viewport()->setAutoFillBackground(false);
        m_pageListWidget->setFrameShape(QFrame::NoFrame);
        m_pageListWidget->setMinimumWidth(200);
        m_pageListWidget->setFocusPolicy(Qt::NoFocus);
        // The entries only show progress. Without selection and focus they cannot be mistaken for
        // a way to move between pages.
        m_pageListWidget->setSelectionMode(QAbstractItemView::NoSelection);
        m_pageListWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        m_pageListWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        layout->addWidget(m_pageListWidget);
        setSideWidget(sideWidget);
    }

    // Every close that reaches QDialog::reject() marks the engine as canceled through this signal,
    // including rejectWithoutPrompt.
    connect(this, &QDialog::rejected, m_core, &PackageManagerCore::setCanceled);
    connect(this, &PackageManagerGui::interrupted, m_core, &PackageManagerCore::interrupt);
    // This and the next two connections are queued, so the page changes only after the engine's
    // emitting code has returned to the event loop.
    connect(m_core, &PackageManagerCore::installationFinished,
        this, &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    connect(m_core, &PackageManagerCore::offlineGenerationFinished,
        this, &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    connect(m_core, &PackageManagerCore::uninstallationFinished,
        this, &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    // Slots run in the order they were connected, so the pages and the control script handle a
    // change before the engine is told of it on the next line.
    connect(this, &QWizard::currentIdChanged, this, &PackageManagerGui::onCurrentIdChanged);
    connect(this, &QWizard::currentIdChanged, m_core, &PackageManagerCore::currentPageChanged);
    connect(button(QWizard::FinishButton), &QAbstractButton::clicked,
        this, &PackageManagerGui::finishButtonClicked);
    connect(button(QWizard::FinishButton), &QAbstractButton::clicked,
        m_core, &PackageManagerCore::finishButtonClicked);
    // Queued because event() emits the signal before QWizard has handled the language change. By
    // the time the slots run, the base class is done and the button texts can be read again.
    connect(this, &PackageManagerGui::languageChanged,
        m_core, &PackageManagerCore::languageChanged, Qt::QueuedConnection);
    connect(this, &PackageManagerGui::languageChanged,
        this, &PackageManagerGui::onLanguageChanged, Qt::QueuedConnection);
    connect(m_core, &PackageManagerCore::setAutomatedPageSwitchEnabled,
        this, &PackageManagerGui::setAutomatedPageSwitchEnabled);
    connect(this, &QWizard::customButtonClicked, this, &PackageManagerGui::onCustomButtonClicked);
    connect(m_core, &PackageManagerCore::wizardPageInsertionRequested,
        this, &PackageManagerGui::wizardPageInsertionRequested);
    connect(m_core, &PackageManagerCore::wizardPageRemovalRequested,
        this, &PackageManagerGui::wizardPageRemovalRequested);
    connect(m_core, &PackageManagerCore::wizardWidgetInsertionRequested,
        this, &PackageManagerGui::wizardWidgetInsertionRequested);
    connect(m_core, &PackageManagerCore::wizardWidgetRemovalRequested,
        this, &PackageManagerGui::wizardWidgetRemovalRequested);
    connect(m_core, &PackageManagerCore::wizardPageWarningInsertionRequested,
        this, &PackageManagerGui::wizardPageWarningInsertionRequested);
    connect(m_core, &PackageManagerCore::wizardPageWarningRemovalRequested,
        this, &PackageManagerGui::wizardPageWarningRemovalRequested);
    // Queued, unlike the insertions and removals above: a hide or show takes effect once control
    // is back in the event loop, so later code in the same call still finds the old set of pages.
    connect(m_core, &PackageManagerCore::wizardPageVisibilityChangeRequested,
        this, &PackageManagerGui::wizardPageVisibilityChangeRequested, Qt::QueuedConnection);
    connect(m_core, &PackageManagerCore::setValidatorForCustomPageRequested,
        this, &PackageManagerGui::setValidatorForCustomPageRequested);

    // Read before the engine gets to know the window. Where the menu bar is not native, the Help
    // button's recorded text is the About label set above.
    d->recordDefaultButtonTexts();
    m_core->setGuiObject(this);

    // The window as context: a window gone by then never runs it.
    QTimer::singleShot(30, this, &PackageManagerGui::setMaxSize);
}

PackageManagerGui::~PackageManagerGui()
{
    // Done first, so the engine holds no pointer to a window that is being taken apart.
    m_core->setGuiObject(nullptr);
    // A hidden page is out of the wizard, which no longer deletes it.
    for (auto it = d->m_hiddenPages.cbegin(); it != d->m_hiddenPages.cend(); ++it) {
        // A page that was shown again is back in the wizard, which deletes it, and a page with a
        // parent goes with that parent. Deleting either here would free it twice.
        if (page(it.key()) != it.value() && !it.value()->parent())
            delete it.value();
    }
}

// Names are compared exactly, letter case included. An unknown name gives the modern style instead
// of an error.
QWizard::WizardStyle PackageManagerGui::getStyle(const QString &name)
{
    if (name == QLatin1String("Classic"))
        return QWizard::ClassicStyle;
    if (name == QLatin1String("Modern"))
        return QWizard::ModernStyle;
    if (name == QLatin1String("Mac"))
        return QWizard::MacStyle;
    if (name == QLatin1String("Aero"))
        return QWizard::AeroStyle;
    return QWizard::ModernStyle;
}

// Silence hides the window as well. The flag is stored separately, so isSilent does not depend on
// whether the window happens to be visible.
void PackageManagerGui::setSilent(bool silent)
{
    d->m_silent = silent;
    setVisible(!silent);
}

bool PackageManagerGui::isSilent() const
{
    return d->m_silent;
}

// Limits the window to the usable part of its screen. A maximum size counts without the frame, so
// the frame's height is taken off: with 1040 pixels available, a frame geometry 630 high and a
// content 600 high, the limit is 1040 - 30 = 1010. The constructor calls this after a delay
// because the two heights are equal until the window system has added a frame.
void PackageManagerGui::setMaxSize()
{
    const QRect available = screen()->availableGeometry();
    const int frame = frameGeometry().height() - geometry().height();
    setMaximumSize(available.width(), available.height() - frame);
}

// Builds the side list anew from the pages now in the wizard. An entry's text is the page's list
// title, else its title, else a text made from its object name. The method has to run after each
// change of pages and after m_currentId is set, since that id decides which entry is bold.
void PackageManagerGui::updatePageListWidget()
{
    if (!m_pageListWidget)
        return;
    m_pageListWidget->clear();
    const QList<int> ids = pageIds();
    for (int id : ids) {
        PackageManagerPage *const page = d->page(id);
        if (!page || !page->showOnPageList())
            continue;

        QString text = page->pageListTitle();
        if (text.isEmpty() && !page->title().isEmpty()) {
            // A title may hold markup, which a list item would show literally: "<b>Ready</b>" has
            // to become "Ready". A title with markup but no text ends up empty and falls through
            // to the object name.
            QTextDocument document;
            document.setHtml(page->title());
            text = document.toPlainText().trimmed();
        }
        if (text.isEmpty())
            text = pageListTextFromObjectName(page->objectName());

        auto *item = new QListWidgetItem(text, m_pageListWidget);
        item->setSizeHint(QSize(m_pageListWidget->width(), 30));
        if (id == d->m_currentId) {
            QFont font = item->font();
            font.setWeight(QFont::Bold);
            item->setFont(font);
            m_pageListWidget->scrollToItem(item);
        } else {
            // Disabled entries are drawn grey, so the current page stands out by being both
            // enabled and bold.
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        }
    }
}

// Handles a page change in a fixed order: the old page is told it is left, the id is updated, the
// new page prepares itself, and only then do the script and other listeners hear of it. On the
// first call the old id is -1, and a page removed in the meantime is not found either; both skip
// the first block.
void PackageManagerGui::onCurrentIdChanged(int newId)
{
    const int oldId = d->m_currentId;
    if (PackageManagerPage *const oldPage = d->page(oldId)) {
        oldPage->leaving();
        emit oldPage->left();
    }
    // Set before updatePageListWidget runs, which would otherwise mark the page just left.
    d->m_currentId = newId;
    if (PackageManagerPage *const newPage = d->page(newId)) {
        newPage->entering();
        updatePageListWidget();
        emit newPage->entered();
    }
    // Runs after entering(), so the callback finds the page prepared and may change it or click
    // its buttons.
    executeControlScript(newId);
    emit currentPageChanged(oldId, newId);
}

// Decides how a cancel ends: at once where nothing is at stake, by a question otherwise, and
// through the engine when a flow is running. Nothing closes here while a running flow is
// interrupted; the window stays until the engine is done.
void PackageManagerGui::cancelButtonClicked()
{
    const int id = currentId();
    const auto *page = qobject_cast<const PackageManagerPage *>(currentPage());
    // A run whose page stays to show its details has ended: nothing is left to cancel.
    const bool runEnded = id == PackageManagerCore::PerformInstallation && page
        && !page->isInterruptible();
    if (id == PackageManagerCore::InstallationFinished || id == PackageManagerCore::Introduction
        || runEnded) {
        m_core->setNeedsHardRestart(false);
        QDialog::reject();
        return;
    }

    const PackageManagerCore::Status status = m_core->status();
    // A page may still count as interruptible after the run was canceled or has failed. The status
    // check keeps a second cancel from interrupting it again, and the user is asked about quitting
    // instead.
    const bool interrupt = page && page->isInterruptible()
        && status != PackageManagerCore::Canceled && status != PackageManagerCore::Failure;
    QString question;
    if (interrupt) {
        question = m_core->isUninstaller() ? tr("Do you want to cancel the removal process?")
                                           : tr("Do you want to cancel the installation process?");
    } else if (m_core->isUninstaller()) {
        question = tr("Do you want to quit the uninstaller application?");
    } else if (m_core->isMaintainer()) {
        question = tr("Do you want to quit the maintenance application?");
    } else {
        question = tr("Do you want to quit the installer application?");
    }

    MessageBoxHandler *const boxes = MessageBoxHandler::instance();
    // Forgets a question left from an earlier box, so what is taken after this one can only come
    // from it.
    boxes->takeUnattendedQuestion();
    const QMessageBox::StandardButton answer = MessageBoxHandler::question(
        MessageBoxHandler::currentBestSuitParent(), QStringLiteral("cancelInstallation"),
        tr("%1 Question").arg(m_core->value(QStringLiteral("Title"))), question,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Empty when a person answered. It is taken before the answer is looked at, so it does not
    // linger for the next caller either way.
    const QString unanswered = boxes->takeUnattendedQuestion();
    if (answer != QMessageBox::Yes) {
        // Nothing runs that could end by itself, and nobody can ever say Yes: the
        // wizard would wait for ever.
        if (!interrupt && !unanswered.isEmpty() && !d->m_ending) {
            endUnanswerable(QStringLiteral(". It asked %1").arg(unanswered));
        }
        return;
    }
    // A running flow ends through the engine, which rolls back what it did.
    if (interrupt)
        emit interrupted();
    else
        QDialog::reject();
}

// QDialog and QWizard lead the Escape key, the close button of the window and the Cancel button
// here, so all of them ask first.
void PackageManagerGui::reject()
{
    cancelButtonClicked();
}

// Skips the override above and its question, but still emits rejected, which cancels the engine.
void PackageManagerGui::rejectWithoutPrompt()
{
    QDialog::reject();
}

void PackageManagerGui::endRun(int exitCode)
{
    d->m_ending = true;
    QCoreApplication::exit(exitCode);
}

void PackageManagerGui::showFinishedPage()
{
    // Queued: a walk may have gone on or closed the window in the meantime.
    if (d->m_automatedPageSwitch) {
        // Both checks are needed: a second call, or one arriving after the user went on, would
        // otherwise skip a page.
        if (isVisible() && currentId() == PackageManagerCore::PerformInstallation)
            next();
    } else {
        // The run is over but its page stays, so there is nothing for Cancel to stop.
        button(QWizard::CancelButton)->setEnabled(false);
    }
}

void PackageManagerGui::setModified(bool value)
{
    d->m_modified = value;
}

void PackageManagerGui::setAutomatedPageSwitchEnabled(bool request)
{
    d->m_automatedPageSwitch = request;
}

void PackageManagerGui::onLanguageChanged()
{
    d->recordDefaultButtonTexts();
}

QString PackageManagerGui::defaultButtonText(int wizardButton) const
{
    return d->m_defaultButtonTexts.value(wizardButton);
}

bool PackageManagerGui::event(QEvent *event)
{
    // Emitted before the base class handles the event; the connections in the constructor are
    // queued to make up for that.
    if (event->type() == QEvent::LanguageChange)
        emit languageChanged();
    return QWizard::event(event);
}

void PackageManagerGui::showEvent(QShowEvent *event)
{
    // A spontaneous event comes from the window system, for example when a minimized window is
    // restored. Setting the sizes again then would undo what the user chose.
    if (!event->spontaneous()) {
        if (wizardStyle() == QWizard::ClassicStyle || wizardStyle() == QWizard::ModernStyle) {
            const QList<int> ids = pageIds();
            for (int id : ids) {
                // These two styles draw their header only for a page with a subtitle. The single
                // space gives each page the header without showing text in it.
                if (page(id)->subTitle().isEmpty())
                    page(id)->setSubTitle(QStringLiteral(" "));
            }
        }
        const Settings &settings = m_core->settings();
        // A setting of 0 means none was given, and the present size becomes the minimum.
        setMinimumSize(settings.wizardMinimumWidth() ? settings.wizardMinimumWidth() : width(),
            settings.wizardMinimumHeight() ? settings.wizardMinimumHeight() : height());
        // A default applies only above the minimum: with a minimum width of 600, a default of 800
        // resizes the window and one of 500 is ignored. Width and height are handled apart, so
        // either can be given alone.
        if (settings.wizardDefaultWidth() > minimumWidth())
            resize(settings.wizardDefaultWidth(), height());
        if (settings.wizardDefaultHeight() > minimumHeight())
            resize(width(), settings.wizardDefaultHeight());
    }
    QWizard::showEvent(event);
    // Queued so that the window is on screen before the check opens a box over it and perhaps
    // closes it.
    QMetaObject::invokeMethod(this, &PackageManagerGui::dependsOnLocalInstallerBinary,
        Qt::QueuedConnection);
}

// Refuses to go on when the settings demand a local installer and it was started from elsewhere.
// The box has only an OK button, so the window closes without the cancel question.
void PackageManagerGui::dependsOnLocalInstallerBinary()
{
    if (!m_core->settings().dependsOnLocalInstallerBinary() || m_core->localInstallerBinaryUsed())
        return;
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
        QStringLiteral("Installer_Needs_To_Be_Local_Error"), tr("Error"),
        tr("It is not possible to install from network location.\n"
           "Please copy the installer to a local drive"),
        QMessageBox::Ok, QMessageBox::NoButton);
    rejectWithoutPrompt();
}

// Fills a row of twelve fixed slots from the wizard's options; a slot left at NoButton shows
// nothing. Help takes slot 0 or 11 and Cancel 5 or 10, depending on the side the options name. It
// has to be called again after an option that adds or moves a button changes.
void PackageManagerGui::updateButtonLayout()
{
    QList<QWizard::WizardButton> layout(12, QWizard::NoButton);
    if (options() & QWizard::HaveHelpButton)
        layout[options() & QWizard::HelpButtonOnRight ? 11 : 0] = QWizard::HelpButton;

    // The stretch pushes the buttons after it to the right. With the settings button shown, that
    // button takes slot 1 and the stretch moves to slot 2, so the button stays at the left edge.
    layout[1] = QWizard::Stretch;
    if (options() & QWizard::HaveCustomButton1) {
        layout[1] = QWizard::CustomButton1;
        layout[2] = QWizard::Stretch;
    }
    if (options() & QWizard::HaveCustomButton2)
        layout[3] = QWizard::CustomButton2;
    if (options() & QWizard::HaveCustomButton3)
        layout[4] = QWizard::CustomButton3;

    if (!(options() & QWizard::NoCancelButton))
        layout[options() & QWizard::CancelButtonOnLeft ? 5 : 10] = QWizard::CancelButton;

    // All four have a slot at all times; QWizard itself shows those that fit the current page.
    layout[6] = QWizard::BackButton;
    layout[7] = QWizard::NextButton;
    layout[8] = QWizard::CommitButton;
    layout[9] = QWizard::FinishButton;

    setOption(QWizard::NoBackButtonOnLastPage, true);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setButtonLayout(layout);
}

void PackageManagerGui::showSettingsButton(bool show)
{
    // Stores "1" or "0". Even a false leaves a text that is not empty, which is how
    // requestSettingsButtonByInstaller knows that a choice was made.
    m_core->setValue(QStringLiteral("ShowSettingsButton"), QString::number(show));
    d->setSettingsButtonShown(show);
}

void PackageManagerGui::requestSettingsButtonByInstaller(bool request)
{
    // A script's explicit choice wins.
    if (m_core->value(QStringLiteral("ShowSettingsButton")).isEmpty())
        d->setSettingsButtonShown(request);
}

void PackageManagerGui::setSettingsButtonEnabled(bool enable)
{
    if (QAbstractButton *const settingsButton = button(QWizard::CustomButton1))
        settingsButton->setEnabled(enable);
}

// Reacts to the first custom button only, and only while it serves as the settings button.
void PackageManagerGui::onCustomButtonClicked(int which)
{
    if (which == QWizard::CustomButton1 && d->m_settingsButtonShown)
        emit settingsButtonClicked();
}

void PackageManagerGui::loadControlScript(const QString &scriptPath)
{
    // Callbacks are later looked up in this context. Loading another script replaces it.
    d->m_controlScriptContext = m_core->controlScriptEngine()->loadInContext(
        QStringLiteral("Controller"), scriptPath);
    qCDebug(lcInstallerInstallLog) << "Loaded control script" << scriptPath;
}

// Calls one method of the control script and does nothing without a script. An Error thrown by the
// call stops here: it is printed and the run is ended, so page changes can call this without a
// handler of their own.
void PackageManagerGui::callControlScriptMethod(const QString &methodName)
{
    if (d->m_controlScriptContext.isUndefined())
        return;
    try {
        const QJSValue result = m_core->controlScriptEngine()->callScriptMethod(
            d->m_controlScriptContext, methodName);
        if (result.isUndefined())
            qCDebug(lcDeveloperBuild) << "Control script callback" << methodName << "does not exist.";
    } catch (const Error &e) {
        qCritical().noquote() << e.message();
        d->endRunAfterScriptError();
    }
}

void PackageManagerGui::executeControlScript(int pageId)
{
    // The name is the page's object name plus a suffix: "ComponentSelectionPage" calls
    // "ComponentSelectionPageCallback". An id without a page of ours calls nothing.
    if (PackageManagerPage *const page = d->page(pageId))
        callControlScriptMethod(page->objectName() + QLatin1String("Callback"));
}

} // namespace Tessel

namespace Tessel {

QWizardPage *PackageManagerGui::pageById(int id) const
{
    return page(id);
}

// Searches only the pages now in the wizard, so a hidden page gives null. With equal names the
// first one found wins.
QWizardPage *PackageManagerGui::pageByObjectName(const QString &name) const
{
    const QList<int> ids = pageIds();
    for (int id : ids) {
        if (page(id)->objectName() == name)
            return page(id);
    }
    qCDebug(lcDeveloperBuild) << "No page found for object name" << name;
    return nullptr;
}

QWizardPage *PackageManagerGui::currentPageWidget() const
{
    return currentPage();
}

QWidget *PackageManagerGui::pageWidgetByObjectName(const QString &name) const
{
    QWizardPage *const found = pageByObjectName(name);
    if (!found) {
        qCDebug(lcDeveloperBuild) << "No page found for object name" << name;
        return nullptr;
    }
    // A dynamic page only wraps a component's form. Callers get the form itself, because the
    // fields they look for are its children.
    if (auto *const dynamicPage = qobject_cast<DynamicInstallerPage *>(found))
        return dynamicPage->widget();
    return found;
}

// Goes through Private::wizardButton, so a click on Finish lands on Cancel where that button ends
// the program. An unknown id is logged and nothing is clicked.
void PackageManagerGui::clickButton(int wizardButton, int delayInMs)
{
    if (QAbstractButton *const button = d->wizardButton(wizardButton))
        d->clickLater(button, delayInMs);
    else
        qCWarning(lcDeveloperBuild) << "Button with type: " << Private::buttonTypeName(wizardButton) << "not found!";
}

// Searches the whole window by object name, so it also reaches push buttons inside pages, which
// have no wizard id.
void PackageManagerGui::clickButton(const QString &objectName, int delayInMs) const
{
    if (auto *const button = findChild<QPushButton *>(objectName))
        d->clickLater(button, delayInMs);
    else
        qCWarning(lcDeveloperBuild) << "Button with objectname: " << objectName << "not found!";
}

// Maps the id as clickButton does, so the answer is about the button a click would reach. A
// missing button counts as disabled.
bool PackageManagerGui::isButtonEnabled(int wizardButton)
{
    if (QAbstractButton *const button = d->wizardButton(wizardButton))
        return button->isEnabled();
    qCWarning(lcDeveloperBuild) << "Button with type: " << Private::buttonTypeName(wizardButton) << "not found!";
    return false;
}

void PackageManagerGui::setWizardPageButtonText(int pageId, int buttonId, const QString &buttonText)
{
    // The wizard indexes its buttons by the id without a check.
    if (buttonId < QWizard::BackButton || buttonId > QWizard::CustomButton3) {
        qCWarning(lcDeveloperBuild) << "Button with type: " << Private::buttonTypeName(buttonId) << "not found!";
        return;
    }
    if (QWizardPage *const target = page(pageId))
        target->setButtonText(QWizard::WizardButton(buttonId), buttonText);
}

// Fills a combo box or an item view with plain strings. Both casts give null for a null object, so
// that case ends in the warning as well.
void PackageManagerGui::setTextItems(QObject *object, const QStringList &items)
{
    auto *const comboBox = qobject_cast<QComboBox *>(object);
    auto *const view = qobject_cast<QAbstractItemView *>(object);
    if (!comboBox && !view) {
        qCWarning(lcDeveloperBuild) << "Cannot set text items on object of type"
            << (object ? object->metaObject()->className() : "null") << ".";
        return;
    }
    // A widget never owns a model it was given: the model is the widget's child, and a
    // model set here earlier is filled again instead of piling up.
    QAbstractItemModel *const current = comboBox ? comboBox->model() : view->model();
    // The parent test tells a model made by this method from a string list model set by others,
    // whose contents must stay untouched.
    if (auto *const model = qobject_cast<QStringListModel *>(current); model && model->parent() == object) {
        model->setStringList(items);
        return;
    }
    auto *const model = new QStringListModel(items, object);
    if (comboBox)
        comboBox->setModel(model);
    else
        view->setModel(model);
}

// Hides a page by taking it out of the wizard and keeping the pointer, and shows it by putting it
// back under its old id. Hiding an unknown id or showing a page that is already there changes
// nothing but the rebuilt list.
void PackageManagerGui::wizardPageVisibilityChangeRequested(bool visible, int id)
{
    // The run happens on that page: without it the wizard would report an
    // installation that never took place.
    if (!visible && id == PackageManagerCore::PerformInstallation) {
        qCWarning(lcDeveloperBuild) << "The page that performs the installation cannot be hidden.";
        return;
    }
    if (!visible) {
        if (QWizardPage *const hidden = page(id)) {
            // Kept before the removal, because removePage does not delete the page and this is
            // then the only way back to it.
            d->m_hiddenPages.insert(id, hidden);
            removePage(id);
        }
    } else if (!page(id) && d->m_hiddenPages.contains(id)) {
        // Reached only while the id is free: a dynamic page may have taken it in the meantime, and
        // setPage does not accept an id in use.
        setPage(id, d->m_hiddenPages.value(id));
    }
    updatePageListWidget();
}

} // namespace Tessel

// Pages, widgets and warnings that component scripts ask the engine for.
namespace Tessel {

// Returns the pages in the wizard plus the hidden ones. Removal of a widget needs both, or a page
// shown again later would still hold a pointer to it.
QList<PackageManagerPage *> PackageManagerGui::Private::allPages() const
{
    QList<PackageManagerPage *> pages;
    const QList<int> ids = q->pageIds();
    for (int id : ids) {
        if (PackageManagerPage *const found = page(id))
            pages.append(found);
    }
    for (auto it = m_hiddenPages.cbegin(); it != m_hiddenPages.cend(); ++it) {
        auto *const hidden = qobject_cast<PackageManagerPage *>(it.value());
        // A page that was hidden and shown again is found in both places and must be listed once.
        if (hidden && !pages.contains(hidden))
            pages.append(hidden);
    }
    return pages;
}

// Registers the object with the control script engine and the component script engine, so either
// kind of script can reach it. Each call needs its counterpart below before the object is deleted.
void PackageManagerGui::Private::addToScriptGlobals(QObject *object)
{
    q->m_core->controlScriptEngine()->addToGlobalObject(object);
    q->m_core->componentScriptEngine()->addToGlobalObject(object);
}

void PackageManagerGui::Private::removeFromScriptGlobals(QObject *object)
{
    q->m_core->controlScriptEngine()->removeFromGlobalObject(object);
    q->m_core->componentScriptEngine()->removeFromGlobalObject(object);
}

// Puts the custom widgets into the page's layout in the order of m_customWidgets. The caller must
// have inserted the widget there already: a size of 1 means that it is alone and can simply be
// appended.
void PackageManagerGui::Private::addAndOrderCustomWidgets(PackageManagerPage *page, QWidget *widget)
{
    QLayout *layout = page->layout();
    if (!layout)
        layout = new QVBoxLayout(page);
    if (page->m_customWidgets.size() < 2) {
        layout->addWidget(widget);
        return;
    }
    // A layout only appends, so a widget meant for an earlier position would land last. All custom
    // widgets are taken out and added again in order; the page's own items are not touched and
    // stay in front.
    for (QWidget *custom : std::as_const(page->m_customWidgets))
        layout->removeWidget(custom);
    for (QWidget *custom : std::as_const(page->m_customWidgets))
        layout->addWidget(custom);
}

void PackageManagerGui::Private::removeDynamicPages(const QWidget *widget)
{
    // A copy of the ids, so that removing pages inside the loop does not disturb it.
    const QList<int> ids = q->pageIds();
    for (int id : ids) {
        auto *const dynamicPage = qobject_cast<DynamicInstallerPage *>(q->page(id));
        if (!dynamicPage || dynamicPage->widget() != widget)
            continue;
        // Only taken out: the page keeps the form, and the form stays its component's.
        q->removePage(id);
        // Also drops an entry left from an earlier hide under this id, so a later request to show
        // it does not bring the removed page back.
        m_hiddenPages.remove(id);
        removeFromScriptGlobals(dynamicPage);
    }
}

// A run driven by a script that failed would wait for clicks that never come.
void PackageManagerGui::Private::endRunAfterScriptError()
{
    // Cleared first: the exit below is queued, and page changes until then would call into the
    // failed script again.
    m_controlScriptContext = QJSValue();
    qCCritical(lcInstallerInstallLog) << "The control script failed; the run ends.";
    // Queued: the first callback runs before the event loop does.
    QTimer::singleShot(0, q, [] { QCoreApplication::exit(1); });
}

// QWizard calls this before it leaves a page forward. With a person at the window a refusal simply
// stays on the page; in an unattended window it ends the run, because nobody can correct what the
// page complains about.
bool PackageManagerGui::validateCurrentPage()
{
    MessageBoxHandler *const boxes = MessageBoxHandler::instance();
    boxes->takeUnattendedQuestion();
    if (QWizard::validateCurrentPage())
        return true;
    // A page left by a cancel (the window closed during its fetch) ends as canceled.
    if (!boxes->unattendedWindow() || d->m_ending || m_core->status() == PackageManagerCore::Canceled)
        return false;
    const QString question = boxes->takeUnattendedQuestion();
    // A question answered for nobody is the better explanation, as the refusal followed from it.
    // Without one, the engine's last error has to serve.
    endUnanswerable(!question.isEmpty()
            ? QStringLiteral(". It asked %1").arg(question)
            : QStringLiteral(", which cannot be left: %1").arg(m_core->error()));
    return false;
}

void PackageManagerGui::endUnanswerable(const QString &why)
{
    // The reason follows the closing quote directly, so callers start it with their own
    // punctuation, such as ". It asked". Both values go into one arg() call, so a "%2" inside the
    // page name is not replaced.
    qCCritical(lcInstallerInstallLog).noquote() << QStringLiteral("Nobody can answer the "
        "window here, so the run ends on the page \"%1\"%2")
        .arg(currentPage() ? currentPage()->objectName() : QString(), why);
    // Queued: the click or question that led here is still being handled.
    QTimer::singleShot(0, this, [] { QCoreApplication::exit(1); });
}

// Puts a component's form on a page of its own in front of the given one. The form is first taken
// off any page it has in the wizard, so that it never sits on two, which also frees that id for
// the search.
void PackageManagerGui::wizardPageInsertionRequested(QWidget *widget, PackageManagerCore::WizardPage page)
{
    d->removeDynamicPages(widget);
    // Takes the nearest free id below the target: for a page with the value 40 it tries 39, then
    // 38 if 39 is taken. A second form for the same target therefore comes before the first.
    int id = int(page) - 1;
    while (id >= 0 && this->page(id))
        --id;
    // The wizard takes no negative ids.
    if (id < 0)
        return;
    setPage(id, new DynamicInstallerPage(widget, m_core));
    updatePageListWidget();
}

void PackageManagerGui::wizardPageRemovalRequested(QWidget *widget)
{
    d->removeDynamicPages(widget);
    updatePageListWidget();
}

void PackageManagerGui::wizardWidgetInsertionRequested(QWidget *widget,
    PackageManagerCore::WizardPage page, int position)
{
    PackageManagerPage *const target = d->page(page);
    if (!target)
        return;
    // Inserted before the call below, which works from this container and not from the position.
    target->m_customWidgets.insert(position, widget);
    d->addAndOrderCustomWidgets(target, widget);
    d->addToScriptGlobals(target);
}

// Takes the widget off whichever page holds it, hidden ones included, without being told which.
void PackageManagerGui::wizardWidgetRemovalRequested(QWidget *widget)
{
    const QList<PackageManagerPage *> pages = d->allPages();
    for (PackageManagerPage *const page : pages)
        page->removeCustomWidget(widget);
    // Without a parent the widget no longer goes when the page is deleted. It is not deleted here,
    // unlike a warning label, which the window creates itself.
    widget->setParent(nullptr);
    d->removeFromScriptGlobals(widget);
}

// Adds a warning label to a page under an id chosen by the caller. The id becomes part of the
// object name, which makes it the key for both the duplicate check here and the later removal; a
// second request with the same id keeps the first message.
void PackageManagerGui::wizardPageWarningInsertionRequested(const QString &message,
    PackageManagerCore::WizardPage page, const QString &id, int position)
{
    const QString name = QLatin1String("LabelWithPixmap_") + id;
    if (findChild<LabelWithPixmap *>(name)) {
        qCDebug(lcDeveloperBuild) << "Warning label with id " << id << "already added";
        return;
    }
    PackageManagerPage *const target = d->page(page);
    if (!target)
        return;
    // Made only once the target is known, as it has no parent until the page's layout takes it in.
    auto *const label = new LabelWithPixmap(message, QStringLiteral(":/warning.png"));
    label->setObjectName(name);
    target->m_customWidgets.insert(position, label);
    d->addAndOrderCustomWidgets(target, label);
    d->addToScriptGlobals(label);
}

void PackageManagerGui::wizardPageWarningRemovalRequested(const QString &id)
{
    auto *const label = findChild<LabelWithPixmap *>(QLatin1String("LabelWithPixmap_") + id);
    if (!label)
        return;
    const QList<PackageManagerPage *> pages = d->allPages();
    for (PackageManagerPage *const page : pages)
        page->removeCustomWidget(label);
    // Takes the label out of the window at once, while its deletion waits for the event loop. A
    // warning with the same id can thus be added right away without findChild still finding this
    // one.
    label->setParent(nullptr);
    d->removeFromScriptGlobals(label);
    // The window made the label and nobody else holds it.
    label->deleteLater();
}

// Names the script function that validates a component's own page. The callback name is stored
// even when no page matches; the page is only linked to the component if it is in the wizard now.
void PackageManagerGui::setValidatorForCustomPageRequested(Component *component, const QString &name,
    const QString &callbackName)
{
    // A script may pass null.
    if (!component)
        return;
    component->setValidatorCallbackName(callbackName);
    // The object name of a dynamic page is expected to carry this prefix: the name "Options" looks
    // for "DynamicOptions".
    const QString pageName = QLatin1String("Dynamic") + name;
    const QList<int> ids = pageIds();
    for (int id : ids) {
        PackageManagerPage *const found = d->page(id);
        if (found && found->objectName() == pageName) {
            found->setValidatePageComponent(component);
            return;
        }
    }
}

} // namespace Tessel
