#ifndef TESSEL_SETTINGSDIALOG_H
#define TESSEL_SETTINGSDIALOG_H

#include "repository.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtWidgets/QDialog>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTreeWidgetItem>

QT_BEGIN_NAMESPACE
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QWidget;
QT_END_NAMESPACE

namespace Tessel {

class PackageManagerCore;
class Settings;

// The widgets of the settings dialog, named so that a style sheet can address them.
struct Ui_SettingsDialog
{
    QTabWidget *tabWidget = nullptr;
    QWidget *m_network = nullptr;
    QRadioButton *m_noProxySettings = nullptr;
    QRadioButton *m_systemProxySettings = nullptr;
    QRadioButton *m_manualProxySettings = nullptr;
    QWidget *m_rootWidget = nullptr;
    QLabel *m_httpProxyLabel = nullptr;
    QLineEdit *m_httpProxy = nullptr;
    QLabel *m_httpProxyPortLabel = nullptr;
    QSpinBox *m_httpProxyPort = nullptr;
    QWidget *m_httpAuthWidget = nullptr;
    QLabel *m_ftpProxyLabel = nullptr;
    QLineEdit *m_ftpProxy = nullptr;
    QLabel *m_ftpProxyPortLabel = nullptr;
    QSpinBox *m_ftpProxyPort = nullptr;
    QWidget *m_ftpAuthWidget = nullptr;
    QWidget *m_repositories = nullptr;
    QLabel *m_httpAuthLabel = nullptr;
    QTreeWidget *m_repositoriesView = nullptr;
    QCheckBox *m_useTmpRepositories = nullptr;
    QPushButton *m_addRepository = nullptr;
    QPushButton *m_removeRepository = nullptr;
    QPushButton *m_testRepository = nullptr;
    QPushButton *m_selectAll = nullptr;
    QPushButton *m_deselectAll = nullptr;
    QPushButton *m_showPasswords = nullptr;
    QWidget *m_localCache = nullptr;
    QLabel *m_cacheDescriptionLabel = nullptr;
    QLabel *m_cachePathLabel = nullptr;
    QLineEdit *m_cachePathLineEdit = nullptr;
    QLabel *m_clearCacheProgressLabel = nullptr;
    QProgressBar *m_clearCacheProgressBar = nullptr;
    QPushButton *m_clearPushButton = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

// One row of the repository tree, or one of its three group items.
class RepositoryItem : public QTreeWidgetItem
{
public:
    enum { Type = QTreeWidgetItem::UserType };

    explicit RepositoryItem(const QString &label);
    explicit RepositoryItem(const Repository &repository);

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;

    Repository repository() const { return m_repository; }
    void setRepository(const Repository &repository) { m_repository = repository; }

    // The repositories of the direct children that are repository rows.
    QSet<Repository> repositories() const;

private:
    Repository m_repository;
};

// Shows a password column masked: every non-empty password as the same fixed
// mask, so that the view tells nothing about its length.
class PasswordDelegate : public QStyledItemDelegate
{
public:
    explicit PasswordDelegate(QObject *parent = nullptr);

    void showPasswords(bool show) { m_showPasswords = show; }
    void disableEditing(bool disable) { m_disabledEditor = disable; }

    static QString mask();

    QString displayText(const QVariant &value, const QLocale &locale) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;

private:
    bool m_showPasswords = true;
    bool m_disabledEditor = true;
};

// The dialog behind the wizard's Settings button: proxy, repositories and the
// metadata cache. It changes nothing itself; on OK it emits the new settings
// when they differ from the engine's in a field it manages.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsDialog)

public:
    explicit SettingsDialog(PackageManagerCore *core, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    void showClearCacheProgress(bool show);

Q_SIGNALS:
    void networkSettingsChanged(const Tessel::Settings &settings);
    void clearLocalCacheClicked();

public Q_SLOTS:
    void accept() override;

private Q_SLOTS:
    void addRepository();
    void testRepository();
    void updatePasswords();
    void removeRepository();
    void useTmpRepositoriesOnly(bool use);
    void currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void selectAll();
    void deselectAll();

private:
    void setupRepositoriesTreeWidget();
    void insertRepositories(const QSet<Repository> &repositories, QTreeWidgetItem *rootItem);
    void checkSubTree(QTreeWidgetItem *item, Qt::CheckState state);
    void onClearCacheClicked();
    void onCachePathChanged(const QString &path);

    Ui_SettingsDialog m_ui;
    PasswordDelegate *m_passwordDelegate = nullptr;
    PackageManagerCore *m_core;
    bool m_showPasswords = false;
    bool m_cacheCleared = false;
    QList<QTreeWidgetItem *> m_rootItems;
};

} // namespace Tessel

#endif // TESSEL_SETTINGSDIALOG_H
