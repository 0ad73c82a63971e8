/*
 * Lets the user name the menu folder for the shortcuts, by typing or by picking an existing
 * folder. The constructor lists the folder names and settles the base path; a picked row is copied
 * into the line edit, and leaving() joins base path and edit text into the value it stores in the
 * core.
 */
#include "startmenudirectorypage.h"

#include "packagemanagercore.h"
#include "settings.h"

#include <QtCore/QDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QVBoxLayout>

namespace Tessel {

StartMenuDirectoryPage::StartMenuDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("StartMenuDirectoryPage"));
    setColoredTitle(tr("Choose a Start Menu folder"));
    setPageListTitle(tr("Start Menu Folder"));

    auto *layout = new QVBoxLayout(this);
    removeLeftMarginBesidePageList(core, layout);

    auto *msgLabel = new QLabel(this);
    msgLabel->setWordWrap(true);
    msgLabel->setText(tr("Select the Start Menu folder in which you would like to create the "
                         "program\u2019s shortcuts. You can also enter a name to create a new "
                         "directory"));
    layout->addWidget(msgLabel);

    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setText(core->value(QStringLiteral("StartMenuDir"), productName()));
    m_lineEdit->setObjectName(QStringLiteral("StartMenuPathLineEdit"));
    layout->addWidget(m_lineEdit);

    m_listWidget = new QListWidget(this);
    layout->addWidget(m_listWidget);

    const QDir::Filters folders = QDir::Dirs | QDir::NoDotAndDotDot;
    m_startMenuPath = core->value(QStringLiteral("UserStartMenuProgramsPath"));
    QStringList names = QDir(m_startMenuPath).entryList(folders, QDir::Unsorted);
    // For an all-users run the base path moves to the shared folder, yet the user's own folder
    // names stay in the list. Picking one of those gives a folder of that name under the shared
    // path.
    if (core->value(QStringLiteral("AllUsers")) == QLatin1String("true")) {
        m_startMenuPath = core->value(QStringLiteral("AllUsersStartMenuProgramsPath"));
        names += QDir(m_startMenuPath).entryList(folders, QDir::Unsorted);
    }
    // A folder present in both places is listed once.
    names.removeDuplicates();
    m_listWidget->addItems(names);

    // Connected after the list is filled, so the initial text of the line edit stays until a row
    // is picked.
    connect(m_listWidget, &QListWidget::currentItemChanged,
        this, &StartMenuDirectoryPage::currentItemChanged);
}

QString StartMenuDirectoryPage::startMenuDir() const
{
    return m_lineEdit->text().trimmed();
}

void StartMenuDirectoryPage::setStartMenuDir(const QString &startMenuDir)
{
    m_lineEdit->setText(startMenuDir.trimmed());
}

// Stores a full path, not just the name: "C:/Menu" and " My Tools " become "C:/Menu/My Tools".
void StartMenuDirectoryPage::leaving()
{
    packageManagerCore()->setValue(QStringLiteral("StartMenuDir"),
        m_startMenuPath + QLatin1Char('/') + startMenuDir());
}

void StartMenuDirectoryPage::currentItemChanged(QListWidgetItem *current)
{
    // There is no current item when the selection's row goes away; the typed text is then kept.
    if (current)
        setStartMenuDir(current->text());
}

} // namespace Tessel
