/*
 * Shows and edits the proxy, repository and cache settings of a PackageManagerCore. The
 * constructor builds the widgets, fills them from the core's settings and connects the signals, in
 * an order the first button states depend on. Repositories live in a tree with three fixed groups
 * in m_rootItems: default at 0, temporary at 1, user defined at 2. A RepositoryItem keeps a
 * Repository and turns cell edits into changes of it. Edits stay in the dialog until accept()
 * gathers them into a new Settings object, compares it with the current one and emits
 * networkSettingsChanged() if they differ.
 */
#include "settingsdialog.h"

#include "packagemanagercore.h"
#include "settings.h"
#include "testrepository.h"

#include <QtCore/QMetaType>
#include <QtCore/QRegularExpression>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace Tessel {

namespace {

// The repository test's error text may quote the address it fetched; neither
// the user info of that address nor a password typed into the tree is shown.
QString withoutCredentials(QString text, const Repository &repository)
{
    // The full address goes first, while it can still be found as one string; masking a password
    // inside it beforehand would keep this replace from matching.
    const QUrl url = repository.url();
    if (!url.userInfo().isEmpty())
        text.replace(url.toString(), url.toString(QUrl::RemoveUserInfo));
    // Whole tokens only: a short password is also a part of ordinary words.
    const QStringList secrets { url.userInfo(QUrl::FullyEncoded), url.userInfo(QUrl::FullyDecoded),
        repository.password(), url.password(QUrl::FullyDecoded), url.password(QUrl::FullyEncoded) };
    // The list runs from the whole user info to the bare password, so user:pw becomes one mask and
    // not a user name followed by a mask. Encoded and decoded spellings are both listed because
    // the text may hold either.
    for (const QString &secret : secrets) {
        // An empty secret would give a pattern that matches between non-word characters and
        // scatter masks through the text.
        if (secret.isEmpty())
            continue;
        // With the password art, the pattern leaves start and party alone and masks art when it
        // stands by itself. escape() makes a dot or star in a password match literally, and the
        // Unicode option lets accented letters count as part of a word.
        const QRegularExpression token(QLatin1String("(?<!\\w)") + QRegularExpression::escape(secret)
                + QLatin1String("(?!\\w)"), QRegularExpression::UseUnicodePropertiesOption);
        text.replace(token, PasswordDelegate::mask());
    }
    return text;
}

// Starts disabled, as the other manual proxy fields do: setupUi() leaves No proxy checked, and
// toggled() fires on a change only, so nothing would switch the field off at first.
QLabel *disabledLabel(const QString &name, QWidget *parent)
{
    auto *const label = new QLabel(parent);
    label->setObjectName(name);
    label->setEnabled(false);
    return label;
}

QLineEdit *disabledLineEdit(const QString &name, QWidget *parent)
{
    auto *const edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEnabled(false);
    return edit;
}

QSpinBox *portSpinBox(const QString &name, QWidget *parent)
{
    auto *const spinBox = new QSpinBox(parent);
    spinBox->setObjectName(name);
    // QSpinBox stops at 99 by default, which would clamp a port such as 8080. The range 0 to 65535
    // also lets accept() cast the value to quint16 without loss.
    spinBox->setMaximum(65535);
    spinBox->setEnabled(false);
    return spinBox;
}

QWidget *authContainer(const QString &name, const QString &layoutName, QWidget *parent)
{
    auto *const widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setEnabled(false);
    auto *const layout = new QGridLayout(widget);
    layout->setObjectName(layoutName);
    layout->setContentsMargins(layout->contentsMargins().left(), 0, 0, 0);
    return widget;
}

// Changes the enabled bit alone and keeps the item's other flags, such as checkable and editable.
// Called on a group, it reaches the repositories too, since QTreeWidgetItem hands the enabled
// state down to its children.
void setItemEnabled(QTreeWidgetItem *item, bool enabled)
{
    Qt::ItemFlags flags = item->flags();
    flags.setFlag(Qt::ItemIsEnabled, enabled);
    item->setFlags(flags);
}

QPushButton *pushButton(const QString &name, QWidget *parent, QHBoxLayout *row)
{
    auto *const button = new QPushButton(parent);
    button->setObjectName(name);
    row->addWidget(button);
    return button;
}

} // namespace

// -- Ui_SettingsDialog

void Ui_SettingsDialog::setupUi(QDialog *dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("SettingsDialog"));
    dialog->resize(543, 443);
    auto *const verticalLayout_3 = new QVBoxLayout(dialog);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    tabWidget = new QTabWidget(dialog);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));

    // Pages are created without a parent; addTab() reparents them into the tab widget, which then
    // owns them.
    m_network = new QWidget;
    m_network->setObjectName(QStringLiteral("m_network"));
    auto *const verticalLayout_2 = new QVBoxLayout(m_network);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    m_noProxySettings = new QRadioButton(m_network);
    m_noProxySettings->setObjectName(QStringLiteral("m_noProxySettings"));
    m_noProxySettings->setChecked(true);
    verticalLayout_2->addWidget(m_noProxySettings);
    m_systemProxySettings = new QRadioButton(m_network);
    m_systemProxySettings->setObjectName(QStringLiteral("m_systemProxySettings"));
    verticalLayout_2->addWidget(m_systemProxySettings);
    m_manualProxySettings = new QRadioButton(m_network);
    m_manualProxySettings->setObjectName(QStringLiteral("m_manualProxySettings"));
    verticalLayout_2->addWidget(m_manualProxySettings);

    m_rootWidget = new QWidget(m_network);
    m_rootWidget->setObjectName(QStringLiteral("m_rootWidget"));
    auto *const gridLayout_3 = new QGridLayout(m_rootWidget);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    m_httpProxyLabel = disabledLabel(QStringLiteral("m_httpProxyLabel"), m_rootWidget);
    gridLayout_3->addWidget(m_httpProxyLabel, 0, 0);
    m_httpProxy = disabledLineEdit(QStringLiteral("m_httpProxy"), m_rootWidget);
    gridLayout_3->addWidget(m_httpProxy, 0, 1);
    m_httpProxyPortLabel = disabledLabel(QStringLiteral("m_httpProxyPortLabel"), m_rootWidget);
    gridLayout_3->addWidget(m_httpProxyPortLabel, 0, 2);
    m_httpProxyPort = portSpinBox(QStringLiteral("m_httpProxyPort"), m_rootWidget);
    gridLayout_3->addWidget(m_httpProxyPort, 0, 3);
    m_httpAuthWidget = authContainer(QStringLiteral("m_httpAuthWidget"), QStringLiteral("gridLayout_2"),
        m_rootWidget);
    gridLayout_3->addWidget(m_httpAuthWidget, 1, 0);
    m_ftpProxyLabel = disabledLabel(QStringLiteral("m_ftpProxyLabel"), m_rootWidget);
    gridLayout_3->addWidget(m_ftpProxyLabel, 2, 0);
    m_ftpProxy = disabledLineEdit(QStringLiteral("m_ftpProxy"), m_rootWidget);
    gridLayout_3->addWidget(m_ftpProxy, 2, 1);
    m_ftpProxyPortLabel = disabledLabel(QStringLiteral("m_ftpProxyPortLabel"), m_rootWidget);
    gridLayout_3->addWidget(m_ftpProxyPortLabel, 2, 2);
    m_ftpProxyPort = portSpinBox(QStringLiteral("m_ftpProxyPort"), m_rootWidget);
    gridLayout_3->addWidget(m_ftpProxyPort, 2, 3);
    m_ftpAuthWidget = authContainer(QStringLiteral("m_ftpAuthWidget"), QStringLiteral("gridLayout"),
        m_rootWidget);
    gridLayout_3->addWidget(m_ftpAuthWidget, 3, 0);
    gridLayout_3->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 2);
    verticalLayout_2->addWidget(m_rootWidget);
    tabWidget->addTab(m_network, QString());

    m_repositories = new QWidget;
    m_repositories->setObjectName(QStringLiteral("m_repositories"));
    auto *const verticalLayout = new QVBoxLayout(m_repositories);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_httpAuthLabel = new QLabel(m_repositories);
    m_httpAuthLabel->setObjectName(QStringLiteral("m_httpAuthLabel"));
    verticalLayout->addWidget(m_httpAuthLabel);
    m_repositoriesView = new QTreeWidget(m_repositories);
    m_repositoriesView->setObjectName(QStringLiteral("m_repositoriesView"));
    verticalLayout->addWidget(m_repositoriesView);
    m_useTmpRepositories = new QCheckBox(m_repositories);
    m_useTmpRepositories->setObjectName(QStringLiteral("m_useTmpRepositories"));
    verticalLayout->addWidget(m_useTmpRepositories);
    auto *const horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    m_addRepository = pushButton(QStringLiteral("m_addRepository"), m_repositories, horizontalLayout);
    m_removeRepository = pushButton(QStringLiteral("m_removeRepository"), m_repositories, horizontalLayout);
    m_testRepository = pushButton(QStringLiteral("m_testRepository"), m_repositories, horizontalLayout);
    m_selectAll = pushButton(QStringLiteral("m_selectAll"), m_repositories, horizontalLayout);
    m_deselectAll = pushButton(QStringLiteral("m_deselectAll"), m_repositories, horizontalLayout);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_showPasswords = pushButton(QStringLiteral("m_showPasswords"), m_repositories, horizontalLayout);
    verticalLayout->addLayout(horizontalLayout);
    tabWidget->addTab(m_repositories, QString());

    m_localCache = new QWidget;
    m_localCache->setObjectName(QStringLiteral("m_localCache"));
    auto *const verticalLayout_5 = new QVBoxLayout(m_localCache);
    verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
    m_cacheDescriptionLabel = new QLabel(m_localCache);
    m_cacheDescriptionLabel->setObjectName(QStringLiteral("m_cacheDescriptionLabel"));
    m_cacheDescriptionLabel->setWordWrap(true);
    verticalLayout_5->addWidget(m_cacheDescriptionLabel);
    auto *const horizontalLayout_2 = new QHBoxLayout;
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    m_cachePathLabel = new QLabel(m_localCache);
    m_cachePathLabel->setObjectName(QStringLiteral("m_cachePathLabel"));
    horizontalLayout_2->addWidget(m_cachePathLabel);
    m_cachePathLineEdit = new QLineEdit(m_localCache);
    m_cachePathLineEdit->setObjectName(QStringLiteral("m_cachePathLineEdit"));
    horizontalLayout_2->addWidget(m_cachePathLineEdit);
    verticalLayout_5->addLayout(horizontalLayout_2);
    verticalLayout_5->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_clearCacheProgressLabel = new QLabel(m_localCache);
    m_clearCacheProgressLabel->setObjectName(QStringLiteral("m_clearCacheProgressLabel"));
    verticalLayout_5->addWidget(m_clearCacheProgressLabel);
    m_clearCacheProgressBar = new QProgressBar(m_localCache);
    m_clearCacheProgressBar->setObjectName(QStringLiteral("m_clearCacheProgressBar"));
    // With minimum and maximum both 0, QProgressBar shows a busy indicator instead of a
    // percentage, so showClearCacheProgress() has to do no more than show or hide it.
    m_clearCacheProgressBar->setMaximum(0);
    m_clearCacheProgressBar->setValue(-1);
    m_clearCacheProgressBar->setFormat(QStringLiteral("%p%"));
    verticalLayout_5->addWidget(m_clearCacheProgressBar);
    verticalLayout_5->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_clearPushButton = new QPushButton(m_localCache);
    m_clearPushButton->setObjectName(QStringLiteral("m_clearPushButton"));
    m_clearPushButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    verticalLayout_5->addWidget(m_clearPushButton);
    tabWidget->addTab(m_localCache, QString());
    verticalLayout_3->addWidget(tabWidget);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout_3->addWidget(buttonBox);

    // Needs the widgets and the tabs in place, because the tab titles are set through indexOf().
    retranslateUi(dialog);

    // The manual proxy fields are usable only while manual configuration is chosen.
    const QList<QWidget *> manualFields { m_httpProxyLabel, m_httpProxy, m_httpProxyPortLabel,
        m_httpProxyPort, m_httpAuthWidget, m_ftpProxyLabel, m_ftpProxy, m_ftpProxyPortLabel,
        m_ftpProxyPort, m_ftpAuthWidget };
    // Connected here, before the SettingsDialog constructor checks a radio button: with a stored
    // manual proxy, that setChecked(true) emits toggled(true) and these fields become usable
    // without further code.
    for (QWidget *field : manualFields)
        QObject::connect(m_manualProxySettings, &QRadioButton::toggled, field, &QWidget::setEnabled);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    tabWidget->setCurrentIndex(0);
}

void Ui_SettingsDialog::retranslateUi(QDialog *dialog)
{
    const auto tr = [](const char *text) { return SettingsDialog::tr(text); };
    dialog->setWindowTitle(tr("Settings"));
    m_noProxySettings->setText(tr("No proxy"));
    m_systemProxySettings->setText(tr("System proxy settings"));
    m_manualProxySettings->setText(tr("Manual proxy configuration"));
    m_httpProxyLabel->setText(tr("HTTP proxy:"));
    m_httpProxyPortLabel->setText(tr("Port:"));
    m_ftpProxyLabel->setText(tr("FTP proxy:"));
    m_ftpProxyPortLabel->setText(tr("Port:"));
    tabWidget->setTabText(tabWidget->indexOf(m_network), tr("Network"));
    m_httpAuthLabel->setText(tr("Add Username and Password for authentication if needed."));
    m_useTmpRepositories->setText(tr("Use temporary repositories only"));
    m_addRepository->setText(tr("Add"));
    m_removeRepository->setText(tr("Remove"));
    m_testRepository->setText(tr("Test"));
    m_selectAll->setText(tr("Select All"));
    m_deselectAll->setText(tr("Deselect All"));
    m_showPasswords->setText(tr("Show Passwords"));
    tabWidget->setTabText(tabWidget->indexOf(m_repositories), tr("Repositories"));
    m_cacheDescriptionLabel->setText(tr("The meta information from remote repositories is cached to disk to "
        "improve loading times. You may select another directory to store the cache or clear the contents of "
        "the current cache."));
    m_cachePathLabel->setText(tr("Path for cache:"));
    m_clearCacheProgressLabel->setText(tr("Clearing cache..."));
    m_clearPushButton->setToolTip(tr("Deletes the contents of the cache directory"));
    m_clearPushButton->setText(tr("Clear cache"));
    tabWidget->setTabText(tabWidget->indexOf(m_localCache), tr("Local cache"));
}

// -- RepositoryItem

RepositoryItem::RepositoryItem(const QString &label)
    : QTreeWidgetItem(QTreeWidgetItem::UserType)
    , m_repository(QUrl(), true, false)
{
    setText(0, label);
    m_repository.setEnabled(true);
}

RepositoryItem::RepositoryItem(const Repository &repository)
    : QTreeWidgetItem(QTreeWidgetItem::UserType)
    , m_repository(repository)
{
    // Default repositories get no editable flag, so their user name, password and address cannot
    // be typed over. The check box in column 1 works through a separate flag and stays usable.
    if (!repository.isDefault())
        setFlags(flags() | Qt::ItemIsEditable);
}

QVariant RepositoryItem::data(int column, int role) const
{
    const QVariant value = QTreeWidgetItem::data(column, role);

    // The check state and columns 2 to 4 are answered from m_repository, so the tree shows that
    // object and not the copy the base class stores. Other roles and columns fall back to the base
    // value.
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case 0:
            return value.toString().isEmpty() ? QVariant(QStringLiteral(" ")) : value;
        case 2:
            return m_repository.username();
        case 3:
            return m_repository.password();
        case 4:
        {
            // Credentials belong in their own columns, never in the shown address.
            const QString name = m_repository.displayname();
            // A displayname() equal to the address means there is no separate name, so user:pw@ is
            // cut from what is shown; a name of its own is passed through unchanged.
            return name == m_repository.url().toString() ? m_repository.url().toString(QUrl::RemoveUserInfo)
                                                         : name;
        }
        default:
            break;
        }
        break;
    case Qt::ToolTipRole:
        switch (column) {
        case 1:
            return SettingsDialog::tr("Check this to use repository during fetch.");
        case 2:
            return SettingsDialog::tr("Add the username to authenticate on the server.");
        case 3:
            return SettingsDialog::tr("Add the password to authenticate on the server.");
        case 4:
            return SettingsDialog::tr("The server's URL that contains a valid repository.");
        default:
            return QVariant();
        }
    case Qt::CheckStateRole:
        if (column == 1)
            return int(m_repository.isEnabled() ? Qt::Checked : Qt::Unchecked);
        break;
    case Qt::UserRole:
        if (column == 0)
            return m_repository.isDefault();
        break;
    default:
        break;
    }
    return value;
}

void RepositoryItem::setData(int column, int role, const QVariant &value)
{
    // m_repository is updated before the base class is called, because the base setData()
    // announces the change and a listener that then asks data() must already get the new value.
    switch (role) {
    case Qt::EditRole:
        switch (column) {
        case 2:
            m_repository.setUsername(value.toString());
            break;
        case 3:
            m_repository.setPassword(value.toString());
            break;
        case 4:
        {
            // The column shows the address without its user info, so an edit
            // that brings none keeps the one it had.
            QUrl url = QUrl::fromUserInput(value.toString());
            // The user info is taken over in encoded form, so that a colon or an at sign inside a
            // name or password stays escaped and is not read as a separator. Typed user info, as
            // in user:pw@ before the host, replaces the old one.
            if (url.userInfo().isEmpty())
                url.setUserInfo(m_repository.url().userInfo(QUrl::FullyEncoded));
            m_repository.setUrl(url);
            break;
        }
        default:
            break;
        }
        break;
    case Qt::CheckStateRole:
        // Compared with Checked, the value 2, so unchecked (0) and partially checked (1) both
        // switch the repository off.
        if (column == 1)
            m_repository.setEnabled(value.toInt() == Qt::Checked);
        break;
    default:
        break;
    }
    QTreeWidgetItem::setData(column, role, value);
}

// Gathers the repositories of a group from its direct children for accept(). Being a set, the
// result holds equal repositories once, and an empty group gives an empty set.
QSet<Repository> RepositoryItem::repositories() const
{
    QSet<Repository> set;
    for (int i = 0; i < childCount(); ++i) {
        // The type check comes before the cast, since static_cast does not verify what the child
        // really is.
        if (child(i)->type() == QTreeWidgetItem::UserType)
            set.insert(static_cast<const RepositoryItem *>(child(i))->repository());
    }
    return set;
}

// -- PasswordDelegate

PasswordDelegate::PasswordDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

// Eight black circles, whatever the password's length, so the mask gives no hint of it.
// withoutCredentials() puts the same mask into error texts.
QString PasswordDelegate::mask()
{
    return QString(8, QChar(0x25CF));
}

QString PasswordDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    const QString text = QStyledItemDelegate::displayText(value, locale);
    // An empty password stays empty on screen, so a row without one can be told from a masked row.
    if (m_showPasswords || text.isEmpty())
        return text;
    return mask();
}

QWidget *PasswordDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
    const QModelIndex &) const
{
    // A null editor tells the view to open none, which makes the column read-only whatever the
    // item's flags say.
    if (m_disabledEditor)
        return nullptr;
    auto *const editor = new QLineEdit(parent);
    editor->setEchoMode(m_showPasswords ? QLineEdit::Normal : QLineEdit::Password);
    return editor;
}

// -- SettingsDialog

SettingsDialog::SettingsDialog(PackageManagerCore *core, QWidget *parent)
    : QDialog(parent)
    , m_core(core)
{
    // Registered so that networkSettingsChanged() can carry a Settings object through a queued
    // connection.
    qRegisterMetaType<Tessel::Settings>("Tessel::Settings");
    m_ui.setupUi(this);
    // Fills the tree and m_rootItems, which the code below indexes, and creates the delegate that
    // updatePasswords() uses; it needs the widgets from setupUi().
    setupRepositoriesTreeWidget();

    const Settings &settings = m_core->settings();
    switch (settings.proxyType()) {
    case Settings::SystemProxy:
        m_ui.m_systemProxySettings->setChecked(true);
        break;
    case Settings::ManualProxy:
        m_ui.m_manualProxySettings->setChecked(true);
        break;
    default:
        m_ui.m_noProxySettings->setChecked(true);
        break;
    }
    // Host and port are filled in whatever the proxy type, so switching to manual configuration
    // shows the stored values.
    m_ui.m_ftpProxy->setText(settings.ftpProxy().hostName());
    m_ui.m_ftpProxyPort->setValue(settings.ftpProxy().port());
    m_ui.m_httpProxy->setText(settings.httpProxy().hostName());
    m_ui.m_httpProxyPort->setValue(settings.httpProxy().port());

    connect(m_ui.m_addRepository, &QPushButton::clicked, this, &SettingsDialog::addRepository);
    connect(m_ui.m_showPasswords, &QPushButton::clicked, this, &SettingsDialog::updatePasswords);
    connect(m_ui.m_removeRepository, &QPushButton::clicked, this, &SettingsDialog::removeRepository);
    // clicked() is used, not toggled(): it comes from the user alone, so the setChecked() calls in
    // the constructor and in removeRepository() do not run the slot, and those places enable or
    // disable the groups themselves.
    connect(m_ui.m_useTmpRepositories, &QCheckBox::clicked, this, &SettingsDialog::useTmpRepositoriesOnly);
    connect(m_ui.m_testRepository, &QPushButton::clicked, this, &SettingsDialog::testRepository);
    connect(m_ui.m_selectAll, &QPushButton::clicked, this, &SettingsDialog::selectAll);
    connect(m_ui.m_deselectAll, &QPushButton::clicked, this, &SettingsDialog::deselectAll);
    connect(m_ui.m_repositoriesView, &QTreeWidget::currentItemChanged, this,
        &SettingsDialog::currentRepositoryChanged);
    // The request first: the handler runs once the controller has cleared the cache.
    connect(m_ui.m_clearPushButton, &QPushButton::clicked, this, &SettingsDialog::clearLocalCacheClicked);
    connect(m_ui.m_clearPushButton, &QPushButton::clicked, this, &SettingsDialog::onClearCacheClicked);
    connect(m_ui.m_cachePathLineEdit, &QLineEdit::textChanged, this, &SettingsDialog::onCachePathChanged);

    // Replacement means that the temporary repositories are used instead of the others, so those
    // two groups are greyed out and the temporary group becomes the current row.
    const bool replace = settings.hasReplacementRepos();
    setItemEnabled(m_rootItems.at(0), !replace);
    setItemEnabled(m_rootItems.at(2), !replace);
    m_ui.m_useTmpRepositories->setChecked(replace);
    m_ui.m_useTmpRepositories->setEnabled(replace);
    // Runs after currentItemChanged() was connected, so this first selection also sets the states
    // of Test, Remove and Add.
    m_ui.m_repositoriesView->setCurrentItem(replace ? m_rootItems.at(1) : m_rootItems.at(0));

    if (!settings.repositorySettingsPageVisible()) {
        // The page leaves the tab bar but not the dialog: removeTab() does not delete it, and
        // accept() still reads the tree and the check box on it. hide() is needed because a child
        // widget would otherwise be shown along with the dialog.
        m_ui.tabWidget->removeTab(m_ui.tabWidget->indexOf(m_ui.m_repositories));
        m_ui.m_repositories->setParent(this);
        m_ui.m_repositories->hide();
    }

    m_ui.m_cachePathLineEdit->setText(settings.localCachePath());
    // Has to follow the setText() above, whose textChanged() runs onCachePathChanged() and enables
    // the button for an unchanged path; the core's verdict on the cache then has the last word.
    m_ui.m_clearPushButton->setEnabled(m_core->isValidCache());
    showClearCacheProgress(false);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::showClearCacheProgress(bool show)
{
    m_ui.m_clearCacheProgressLabel->setVisible(show);
    m_ui.m_clearCacheProgressBar->setVisible(show);
}

void SettingsDialog::accept()
{
    // The current settings are left untouched while a new object is filled from the widgets. Parts
    // are compared as soon as they are set, and changed adds up the results.
    const Settings &current = m_core->settings();
    Settings settings;

    settings.setDefaultRepositories(static_cast<RepositoryItem *>(m_rootItems.at(0))->repositories());
    bool changed = settings.defaultRepositories() != current.defaultRepositories();

    // The check box state is handed over with the set, which is why two comparisons follow: the
    // same repositories with a different replacement setting still count as a change.
    settings.setTemporaryRepositories(static_cast<RepositoryItem *>(m_rootItems.at(1))->repositories(),
        m_ui.m_useTmpRepositories->isChecked());
    changed |= settings.temporaryRepositories() != current.temporaryRepositories();
    changed |= settings.hasReplacementRepos() != current.hasReplacementRepos();

    settings.setUserRepositories(static_cast<RepositoryItem *>(m_rootItems.at(2))->repositories());
    changed |= settings.userRepositories() != current.userRepositories();

    Settings::ProxyType type = Settings::NoProxy;
    if (m_ui.m_systemProxySettings->isChecked())
        type = Settings::SystemProxy;
    else if (m_ui.m_manualProxySettings->isChecked())
        type = Settings::ManualProxy;
    settings.setProxyType(type);
    changed |= type != current.proxyType();

    // The fields are read and compared for manual configuration alone. If the user types a new
    // host and then picks No proxy, the host is dropped and just the changed type counts.
    if (type == Settings::ManualProxy) {
        settings.setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, m_ui.m_ftpProxy->text(),
            quint16(m_ui.m_ftpProxyPort->value())));
        settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, m_ui.m_httpProxy->text(),
            quint16(m_ui.m_httpProxyPort->value())));
        changed |= settings.ftpProxy() != current.ftpProxy() || settings.httpProxy() != current.httpProxy();
    }

    // A cleared cache is reported as a change although no field differs, and the flag is reset so
    // that accepting the dialog again does not report it twice.
    changed |= m_cacheCleared;
    m_cacheCleared = false;

    settings.setLocalCachePath(m_ui.m_cachePathLineEdit->text());
    changed |= settings.localCachePath() != current.localCachePath();

    // Emitted before the base class closes the dialog; with nothing changed, OK just closes it.
    if (changed)
        emit networkSettingsChanged(settings);
    QDialog::accept();
}

void SettingsDialog::addRepository()
{
    QTreeWidgetItem *const current = m_ui.m_repositoriesView->currentItem();
    if (!current)
        return;
    QTreeWidgetItem *parent = current;
    int index = 0;
    // On a group the new row goes to the top, at index 0. On a repository it takes that row's
    // place: with the third child current, index is 2 and the old third child moves down to 3.
    if (!m_rootItems.contains(current)) {
        parent = current->parent();
        if (!parent)
            return;
        index = parent->indexOfChild(current);
    }

    Repository repository;
    repository.setEnabled(true);
    auto *const item = new RepositoryItem(repository);
    parent->insertChild(index, item);
    m_ui.m_repositoriesView->editItem(item, 4);
    m_ui.m_repositoriesView->scrollToItem(item);
    m_ui.m_repositoriesView->setCurrentItem(item);

    // A first temporary repository makes the check box for using temporary ones alone available;
    // ticking it is left to the user.
    if (parent == m_rootItems.at(1))
        m_ui.m_useTmpRepositories->setEnabled(parent->childCount() > 0);
}

void SettingsDialog::testRepository()
{
    QTreeWidgetItem *const current = m_ui.m_repositoriesView->currentItem();
    // Groups are RepositoryItems with the same type value, so the type check alone would let them
    // through.
    if (!current || current->type() != QTreeWidgetItem::UserType || m_rootItems.contains(current))
        return;
    auto *const item = static_cast<RepositoryItem *>(current);

    // Locks the pages and buttons until the message box is answered. item is a plain pointer, and
    // Remove would delete the row while it is still needed below.
    m_ui.tabWidget->setEnabled(false);
    m_ui.buttonBox->setEnabled(false);

    TestRepository test(m_core);
    test.setRepository(item->repository());
    test.start();
    test.waitForFinished();
    item->setRepository(test.repository());

    QMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowModality(Qt::WindowModal);
    box.setDetailedText(withoutCredentials(test.errorString(), test.repository()));
    const bool failed = test.error() > 0;
    const bool enabled = item->data(1, Qt::CheckStateRole).toBool();
    box.setText(failed ? tr("An error occurred while testing this repository.")
                       : tr("The repository was tested successfully."));
    // The question is asked when state and result disagree: enabled and failed offers to disable,
    // disabled and passed offers to enable. In the other two cases there is nothing to change and
    // the box has just Close.
    if (enabled == failed) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setInformativeText(enabled ? tr("Do you want to disable the repository?")
                                       : tr("Do you want to enable the repository?"));
    } else {
        box.setStandardButtons(QMessageBox::Close);
        box.setDefaultButton(QMessageBox::Close);
    }
    // The box with just Close cannot return Yes, so it leaves the item as it is. Otherwise
    // setData() passes the new state on to both the repository and the check box.
    if (box.exec() == QMessageBox::Yes)
        item->setData(1, Qt::CheckStateRole, int(enabled ? Qt::Unchecked : Qt::Checked));

    m_ui.tabWidget->setEnabled(true);
    m_ui.buttonBox->setEnabled(true);
}

void SettingsDialog::updatePasswords()
{
    m_showPasswords = !m_showPasswords;
    m_passwordDelegate->showPasswords(m_showPasswords);
    m_ui.m_showPasswords->setText(m_showPasswords ? tr("Hide Passwords") : tr("Show Passwords"));
    // The delegate draws differently now but the data has not changed, so the view must be told to
    // repaint.
    m_ui.m_repositoriesView->viewport()->update();
}

void SettingsDialog::removeRepository()
{
    QTreeWidgetItem *const item = m_ui.m_repositoriesView->currentItem();
    if (!item || m_rootItems.contains(item))
        return;
    QTreeWidgetItem *const parent = item->parent();
    if (!parent)
        return;
    // takeChild() detaches the row without freeing it, so it is deleted here. parent was fetched
    // before, since item cannot be used afterwards.
    delete parent->takeChild(parent->indexOfChild(item));

    // Without temporary repositories there is nothing left to use exclusively, so the two other
    // groups open again and the box is unticked and locked.
    if (parent == m_rootItems.at(1) && parent->childCount() == 0) {
        setItemEnabled(m_rootItems.at(0), true);
        setItemEnabled(m_rootItems.at(2), true);
        m_ui.m_useTmpRepositories->setChecked(false);
        m_ui.m_useTmpRepositories->setEnabled(false);
    }
}

// Greys out the default and user defined groups while temporary repositories are used alone. Their
// rows stay in the tree, and accept() still collects them.
void SettingsDialog::useTmpRepositoriesOnly(bool use)
{
    setItemEnabled(m_rootItems.at(0), !use);
    setItemEnabled(m_rootItems.at(2), !use);
}

void SettingsDialog::currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *)
{
    // current is null when the view has no current row; the buttons then keep their last state.
    if (!current)
        return;
    const bool group = m_rootItems.contains(current);
    m_ui.m_testRepository->setEnabled(!group);
    m_ui.m_removeRepository->setEnabled(!current->data(0, Qt::UserRole).toBool());
    QTreeWidgetItem *const defaults = m_rootItems.at(0);
    // Neither the default group nor a row in it accepts new repositories; in the two other groups
    // Add works on the group row and on its children alike.
    m_ui.m_addRepository->setEnabled(current != defaults && current->parent() != defaults);
}

// Greyed-out groups are included, since checkSubTree() looks at the checkable flag and not at the
// enabled one.
void SettingsDialog::selectAll()
{
    for (int i = 0; i < m_ui.m_repositoriesView->topLevelItemCount(); ++i)
        checkSubTree(m_ui.m_repositoriesView->topLevelItem(i), Qt::Checked);
}

void SettingsDialog::deselectAll()
{
    for (int i = 0; i < m_ui.m_repositoriesView->topLevelItemCount(); ++i)
        checkSubTree(m_ui.m_repositoriesView->topLevelItem(i), Qt::Unchecked);
}

void SettingsDialog::setupRepositoriesTreeWidget()
{
    QTreeWidget *const view = m_ui.m_repositoriesView;
    view->header()->setVisible(true);
    view->setHeaderLabels({ QString(), tr("Use"), tr("Username"), tr("Password"), tr("Repository") });
    m_rootItems.append(new RepositoryItem(tr("Default repositories")));
    m_rootItems.append(new RepositoryItem(tr("Temporary repositories")));
    m_rootItems.append(new RepositoryItem(tr("User defined repositories")));
    // Has to come before insertRepositories(): setFirstColumnSpanned() has no effect on an item
    // that is not in a tree yet. The view takes ownership of the groups, and m_rootItems keeps
    // plain pointers.
    view->addTopLevelItems(m_rootItems);

    const Settings &settings = m_core->settings();
    insertRepositories(settings.userRepositories(), m_rootItems.at(2));
    insertRepositories(settings.defaultRepositories(), m_rootItems.at(0));
    insertRepositories(settings.temporaryRepositories(), m_rootItems.at(1));

    // The delegates first, so that the Password column is as wide as the mask it shows.
    view->setItemDelegateForColumn(0, new PasswordDelegate(view));
    view->setItemDelegateForColumn(1, new PasswordDelegate(view));
    m_passwordDelegate = new PasswordDelegate(view);
    m_passwordDelegate->showPasswords(false);
    m_passwordDelegate->disableEditing(false);
    view->setItemDelegateForColumn(3, m_passwordDelegate);

    // Expanded first, because column widths are measured on the rows laid out, and a collapsed
    // group would leave its repositories out.
    view->expandAll();
    for (int column = 0; column < view->columnCount(); ++column)
        view->resizeColumnToContents(column);
    view->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    view->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    // No column can be dragged narrower than the Use column is now.
    view->header()->setMinimumSectionSize(view->columnWidth(1));
}

void SettingsDialog::insertRepositories(const QSet<Repository> &repositories, QTreeWidgetItem *rootItem)
{
    rootItem->setFirstColumnSpanned(true);
    for (const Repository &repository : repositories)
        rootItem->addChild(new RepositoryItem(repository));
}

void SettingsDialog::checkSubTree(QTreeWidgetItem *item, Qt::CheckState state)
{
    // setCheckState() ends in RepositoryItem::setData(), so the repository itself is switched and
    // not just its box. The item is handled before its children, at whatever depth.
    if (item->flags().testFlag(Qt::ItemIsUserCheckable))
        item->setCheckState(1, state);
    for (int i = 0; i < item->childCount(); ++i)
        checkSubTree(item->child(i), state);
}

void SettingsDialog::onClearCacheClicked()
{
    // Disabled after one use: m_cacheCleared stays set until accept(), and onCachePathChanged()
    // does not enable the button again while it is.
    m_ui.m_clearPushButton->setEnabled(false);
    m_cacheCleared = true;
}

void SettingsDialog::onCachePathChanged(const QString &path)
{
    if (m_cacheCleared)
        return;
    // Clearing is meant for the cache in use, so the button works just while the field still names
    // it. With a stored path of /cache, typing /cache2 disables it and deleting the 2 enables it
    // again.
    m_ui.m_clearPushButton->setEnabled(path == m_core->settings().localCachePath());
}

} // namespace Tessel
