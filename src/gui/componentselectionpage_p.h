/*
 * Gathers what the component selection page needs in one helper object: its widgets, its layouts,
 * two component models with a pointer to the current one, and a sort and filter proxy. The page
 * class is a friend and works on these members directly, so fields and page code have to change
 * together. The public slots take selection, progress and model state changes as well as button
 * clicks.
 */
#ifndef TESSEL_COMPONENTSELECTIONPAGE_P_H
#define TESSEL_COMPONENTSELECTIONPAGE_P_H

#include "componentmodel.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtWidgets/QHeaderView>

// These declarations sit between the Qt namespace macros so that they also match a Qt built inside
// a namespace of its own.
QT_BEGIN_NAMESPACE
class QAction;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QTreeView;
class QVBoxLayout;
QT_END_NAMESPACE

namespace Tessel {

// Only pointers to these classes appear below, so naming them is enough. ComponentModel needs its
// full header because a slot takes its nested ModelState by value.
class CategoryComboBox;
class ClickableLabel;
class ComponentSelectionPage;
class ComponentSortFilterProxyModel;
class PackageManagerCore;
class SpaceWidget;

// The widgets and the behaviour of the component selection page.
class ComponentSelectionPagePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ComponentSelectionPagePrivate)

public:
    ComponentSelectionPagePrivate(ComponentSelectionPage *qq, PackageManagerCore *core);
    ~ComponentSelectionPagePrivate() override;

    void setAllowCreateOfflineInstaller(bool allow);
    void showCompressedRepositoryButton();
    void hideCompressedRepositoryButton();
    void showCreateOfflineInstallerButton(bool show);
    void setAdvancedTitleVisibility();
    void showRepositoryCategories();
    void updateTreeView();
    void expandDefault();
    void expandSearchResults();
    void storeHeaderResizeModes();
    void restoreHeaderResizeModes();
    bool componentsResolved() const;

public Q_SLOTS:
    void currentSelectedChanged(const QModelIndex &current);
    void selectAll();
    void deselectAll();
    void updateWidgetVisibility(bool show);
    void fetchRepositoryCategories();
    void createOfflineButtonClicked();
    void vorbButtonClicked();
    void onProgressChanged(int progress);
    void setMessage(const QString &msg);
    void setTotalProgress(int totalProgress);
    void selectDefault();
    // The parameter type carries its namespace because moc records it as text, and connections
    // made by name compare that text.
    void onModelStateChanged(Tessel::ComponentModel::ModelState state);
    void setSearchPattern(const QString &text);

private:
    void fetchFailed();
    void backToSelection();

    friend class ComponentSelectionPage;

    ComponentSelectionPage *q;
    PackageManagerCore *m_core;
    QTreeView *m_treeView;
    QLabel *m_descriptionLabel;
    QPushButton *m_createOfflinePushButton;
    QPushButton *m_vorbButton;
    QLabel *m_progressLabel;
    QProgressBar *m_progressBar;
    QGridLayout *m_mainGLayout;
    QHBoxLayout *m_topRowLayout;
    QVBoxLayout *m_descriptionVLayout;
    bool m_allowCreateOfflineInstaller = false;
    ComponentModel *m_allModel;
    ComponentModel *m_updaterModel;
    ComponentModel *m_currentModel;
    QStackedLayout *m_stackedLayout;
    ComponentSortFilterProxyModel *m_proxyModel;
    QLineEdit *m_searchLineEdit;
    bool m_componentsResolved = false;
    // Null until the box is created, unlike the plain pointers around it, which hold no defined
    // value before the constructor sets them.
    CategoryComboBox *m_categoryComboBox = nullptr;
    ClickableLabel *m_checkAll;
    ClickableLabel *m_uncheckAll;
    ClickableLabel *m_checkDefault;
    QLabel *m_advancedTitle;
    SpaceWidget *m_spaceWidget;
    QAction *m_searchAction;
    bool m_headerStretchLastSection = false;
    // One resize mode for each int key; storing a key again replaces its earlier mode.
    QHash<int, QHeaderView::ResizeMode> m_headerResizeModes;
};

} // namespace Tessel

#endif // TESSEL_COMPONENTSELECTIONPAGE_P_H
