/*
 * Declares the widget struct of the installation summary and the object that fills it. The page
 * calls entering() on each visit; that picks the sections for the current mode, creates or
 * refreshes their models and reports whether the run may start.
 */
#ifndef TESSEL_READYFORINSTALLATIONPAGE_P_H
#define TESSEL_READYFORINSTALLATIONPAGE_P_H

#include <QtCore/QObject>

// Qt can be built inside a namespace of its own; these macros place the forward declarations
// there.
QT_BEGIN_NAMESPACE
class QLabel;
class QScrollArea;
class QSortFilterProxyModel;
class QSpacerItem;
class QTreeView;
class QVBoxLayout;
class QWidget;
QT_END_NAMESPACE

namespace Tessel {

class ComponentSelectedProxyModel;
class PackageManagerCore;
class ReadyForInstallationPage;
class SpaceWidget;

// The layout of the summary.
class Ui_ComponentSummaryForm
{
public:
    // The pointers are null until setupUi() has run. The widgets are then owned through the form's
    // object tree, not by this class.
    QVBoxLayout *mainVLayout = nullptr;
    QScrollArea *ComponentSummaryScrollArea = nullptr;
    QWidget *scrollAreaWidgetContents = nullptr;
    QVBoxLayout *ScrollAreaLayout = nullptr;
    QLabel *RemoveAllMsgLabel = nullptr;
    QWidget *InstallComponentsWidget = nullptr;
    QVBoxLayout *verticalLayout_2 = nullptr;
    QLabel *InstallMsgLabel = nullptr;
    QTreeView *InstallComponentsTreeview = nullptr;
    QWidget *UninstallComponentsWidget = nullptr;
    QVBoxLayout *verticalLayout_3 = nullptr;
    QLabel *UninstallMsgLabel = nullptr;
    QTreeView *UninstallComponentsTreeview = nullptr;
    QSpacerItem *verticalSpacer = nullptr;

    void setupUi(QWidget *form);
    void retranslateUi(QWidget *form);
};

// What the run will do, in the summary's widgets.
class ReadyForInstallationPagePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReadyForInstallationPagePrivate)

public:
    ReadyForInstallationPagePrivate(ReadyForInstallationPage *page, PackageManagerCore *core);
    ~ReadyForInstallationPagePrivate() override;

    // False keeps the page incomplete.
    bool entering();

private:
    void initializeTitleLabel(QLabel *label);
    void initializeInstallTree(const QString &text);
    void initializeUninstallTree();
    void initializeUninstaller();
    void showSpaceWidget(bool show);
    // For later visits, when the tree already has its model; initializeTree() serves the first
    // one.
    void updateView(QSortFilterProxyModel *model, QTreeView *tree, QWidget *container);
    void initializeTree(QSortFilterProxyModel *model, QTreeView *tree, QWidget *container);
    void decorateTreeView(QTreeView *tree);
    void adjustTreeWidgetHeight(QTreeView *tree);

    // Owned, and deleted in the destructor.
    Ui_ComponentSummaryForm *m_ui;
    // Not owned; the page owns this object and outlives it.
    ReadyForInstallationPage *m_page;
    PackageManagerCore *m_core;
    // Null until it is first shown; it then sits in the page's layout.
    SpaceWidget *m_spaceWidget = nullptr;
    // A null model marks a tree that has not been set up yet.
    ComponentSelectedProxyModel *m_installModel = nullptr;
    ComponentSelectedProxyModel *m_uninstallModel = nullptr;
};

} // namespace Tessel

#endif // TESSEL_READYFORINSTALLATIONPAGE_P_H
