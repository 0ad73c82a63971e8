/*
 * Builds the summary shown before a run and decides whether the run may start. On each entry the
 * sections are hidden, and the current mode then chooses the component trees or the removal
 * warning and the commit label. Except for the uninstaller, the components are then recalculated
 * and the disk space is checked, and both results must be good. The trees, their proxy models and
 * the space widget are created when first needed and refreshed on later visits.
 */
#include "readyforinstallationpage_p.h"

#include "componentmodel.h"
#include "componentselectedproxymodel.h"
#include "consoleutils.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "readyforinstallationpage.h"
#include "settings.h"
#include "spacewidget.h"
#include "treeitemdelegate.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QFontInfo>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWizard>

#include <functional>

namespace Tessel {

void Ui_ComponentSummaryForm::setupUi(QWidget *form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("ComponentSummaryForm"));
    form->resize(546, 238);
    form->setWindowTitle(QStringLiteral("Form"));

    mainVLayout = new QVBoxLayout(form);
    mainVLayout->setObjectName(QStringLiteral("mainVLayout"));
    // A margin of -1 leaves that side at the style's default.
    mainVLayout->setContentsMargins(0, 0, -1, -1);

    ComponentSummaryScrollArea = new QScrollArea(form);
    ComponentSummaryScrollArea->setObjectName(QStringLiteral("ComponentSummaryScrollArea"));
    // Lets the contents follow the width of the viewport, so the word-wrapped labels break to fit
    // it.
    ComponentSummaryScrollArea->setWidgetResizable(true);
    scrollAreaWidgetContents = new QWidget;
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 538, 230));
    ScrollAreaLayout = new QVBoxLayout(scrollAreaWidgetContents);
    ScrollAreaLayout->setObjectName(QStringLiteral("ScrollAreaLayout"));
    ScrollAreaLayout->setContentsMargins(-1, 0, -1, -1);

    RemoveAllMsgLabel = new QLabel(scrollAreaWidgetContents);
    RemoveAllMsgLabel->setObjectName(QStringLiteral("RemoveAllMsgLabel"));
    RemoveAllMsgLabel->setWordWrap(true);
    ScrollAreaLayout->addWidget(RemoveAllMsgLabel);

    // Both trees show their full height and leave scrolling to the surrounding scroll area, hence
    // no vertical scroll bar of their own. Selection is off because the summary is for reading.
    const auto makeTree = [](QWidget *parent, const QString &name, QSizePolicy::Policy vertical) {
        auto *tree = new QTreeView(parent);
        tree->setObjectName(name);
        tree->setSizePolicy(QSizePolicy::Expanding, vertical);
        tree->setFrameShape(QFrame::NoFrame);
        tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tree->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
        tree->setAutoScroll(false);
        tree->setSelectionMode(QAbstractItemView::NoSelection);
        return tree;
    };

    InstallComponentsWidget = new QWidget(scrollAreaWidgetContents);
    InstallComponentsWidget->setObjectName(QStringLiteral("InstallComponentsWidget"));
    verticalLayout_2 = new QVBoxLayout(InstallComponentsWidget);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(0, -1, -1, -1);
    InstallMsgLabel = new QLabel(InstallComponentsWidget);
    InstallMsgLabel->setObjectName(QStringLiteral("InstallMsgLabel"));
    InstallMsgLabel->setWordWrap(true);
    verticalLayout_2->addWidget(InstallMsgLabel);
    InstallComponentsTreeview = makeTree(InstallComponentsWidget,
        QStringLiteral("InstallComponentsTreeview"), QSizePolicy::Minimum);
    verticalLayout_2->addWidget(InstallComponentsTreeview);
    ScrollAreaLayout->addWidget(InstallComponentsWidget);

    UninstallComponentsWidget = new QWidget(scrollAreaWidgetContents);
    UninstallComponentsWidget->setObjectName(QStringLiteral("UninstallComponentsWidget"));
    verticalLayout_3 = new QVBoxLayout(UninstallComponentsWidget);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setContentsMargins(0, -1, -1, -1);
    UninstallMsgLabel = new QLabel(UninstallComponentsWidget);
    UninstallMsgLabel->setObjectName(QStringLiteral("UninstallMsgLabel"));
    UninstallMsgLabel->setWordWrap(true);
    verticalLayout_3->addWidget(UninstallMsgLabel);
    UninstallComponentsTreeview = makeTree(UninstallComponentsWidget,
        QStringLiteral("UninstallComponentsTreeview"), QSizePolicy::Maximum);
    verticalLayout_3->addWidget(UninstallComponentsTreeview);
    ScrollAreaLayout->addWidget(UninstallComponentsWidget);

    // Takes up spare height, so the visible sections stay together at the top.
    verticalSpacer = new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    ScrollAreaLayout->addItem(verticalSpacer);

    // The scroll area takes ownership of the contents widget, which was created without a parent.
    ComponentSummaryScrollArea->setWidget(scrollAreaWidgetContents);
    mainVLayout->addWidget(ComponentSummaryScrollArea);

    retranslateUi(form);
    QMetaObject::connectSlotsByName(form);
}

void Ui_ComponentSummaryForm::retranslateUi(QWidget *)
{
    RemoveAllMsgLabel->setText(QString());
    InstallMsgLabel->setText(QCoreApplication::translate("ComponentSummaryForm", "You are installing"));
    UninstallMsgLabel->setText(QCoreApplication::translate("ComponentSummaryForm",
        "You are uninstalling"));
}

ReadyForInstallationPagePrivate::ReadyForInstallationPagePrivate(ReadyForInstallationPage *page,
    PackageManagerCore *core)
    : m_ui(new Ui_ComponentSummaryForm)
    , m_page(page)
    , m_core(core)
{
    // Runs while the page is still being constructed: its base class is ready to take a layout,
    // but its own d is not set yet, so nothing here may lead back into the page's entering() or
    // leaving().
    m_ui->setupUi(m_page);
    m_ui->UninstallComponentsWidget->hide();
    m_ui->InstallComponentsWidget->hide();
    initializeTitleLabel(m_ui->InstallMsgLabel);
    initializeTitleLabel(m_ui->UninstallMsgLabel);
    // Changes the top margin alone, from 0 to the style's default.
    if (m_core->settings().wizardShowPageList())
        m_ui->mainVLayout->setContentsMargins(0, -1, -1, -1);
}

ReadyForInstallationPagePrivate::~ReadyForInstallationPagePrivate()
{
    // Frees the struct of pointers; the widgets belong to the page.
    delete m_ui;
}

// Returns whether the page may be completed. The mode is asked anew on each visit, so everything a
// previous mode may have shown is hidden first.
bool ReadyForInstallationPagePrivate::entering()
{
    m_ui->RemoveAllMsgLabel->hide();
    m_ui->UninstallComponentsWidget->hide();
    m_ui->InstallComponentsWidget->hide();

    if (m_core->isUpdater()) {
        initializeInstallTree(tr("You are updating"));
        m_page->setButtonText(QWizard::CommitButton, tr("U&pdate"));
    } else if (m_core->isPackageManager()) {
        initializeInstallTree(tr("You are installing"));
        initializeUninstallTree();
        m_page->setButtonText(QWizard::CommitButton, tr("U&pdate"));
    } else if (m_core->isUninstaller()) {
        initializeUninstaller();
        m_page->setButtonText(QWizard::CommitButton, tr("U&ninstall"));
        showSpaceWidget(false);
        // Removal skips the component calculation and the space check below, so this branch leaves
        // the page complete in every case.
        return true;
    } else if (m_core->isOfflineGenerator()) {
        initializeInstallTree(tr("You are including following packages"));
        m_page->setButtonText(QWizard::CommitButton, tr("Create Offline Installer"));
    } else {
        initializeInstallTree(tr("You are installing"));
        m_page->setButtonText(QWizard::CommitButton, tr("&Install"));
    }

    const bool componentsOk = m_core->recalculateAllComponents();
    // The guard avoids converting the HTML text when debug output is off.
    if (lcInstallerInstallLog().isDebugEnabled())
        qCDebug(lcInstallerInstallLog).noquote() << htmlToString(m_core->componentResolveReasons());
    showSpaceWidget(true);
    // Called in a statement of its own, so the check also runs when the component calculation has
    // failed; inside the && below it would be skipped.
    const bool spaceOk = m_core->checkAvailableSpace();
    return componentsOk && spaceOk;
}

// Enlarges a heading by three pixels, for example from 13 to 16. QFontInfo supplies the size in
// use, because QFont::pixelSize() is -1 for a font set in points. Each call adds three more, so it
// is applied once per label.
void ReadyForInstallationPagePrivate::initializeTitleLabel(QLabel *label)
{
    QFont font = label->font();
    font.setPixelSize(QFontInfo(font).pixelSize() + 3);
    label->setFont(font);
}

// The first visit creates the proxy model and sets up the tree; later visits reuse both.
void ReadyForInstallationPagePrivate::initializeInstallTree(const QString &text)
{
    m_ui->InstallMsgLabel->setText(text);
    if (!m_installModel) {
        m_installModel = new ComponentSelectedProxyModel(m_core, Installation, this);
        initializeTree(m_installModel, m_ui->InstallComponentsTreeview, m_ui->InstallComponentsWidget);
        return;
    }
    // The updater and the other modes read different component models, and the mode may have
    // changed since the last visit, so the source is chosen again before the view is refreshed.
    m_installModel->setSourceModel(m_core->isUpdater() ? m_core->updaterComponentModel()
                                                       : m_core->defaultComponentModel());
    updateView(m_installModel, m_ui->InstallComponentsTreeview, m_ui->InstallComponentsWidget);
}

// Reached just in package manager mode after isUpdater() was false, so initializeTree() picks the
// default component model. Later visits keep that source and filter it again.
void ReadyForInstallationPagePrivate::initializeUninstallTree()
{
    if (!m_uninstallModel) {
        m_uninstallModel = new ComponentSelectedProxyModel(m_core, Uninstallation, this);
        initializeTree(m_uninstallModel, m_ui->UninstallComponentsTreeview,
            m_ui->UninstallComponentsWidget);
        return;
    }
    updateView(m_uninstallModel, m_ui->UninstallComponentsTreeview, m_ui->UninstallComponentsWidget);
}

// Both values go into one arg() call, so a product name that itself contains %2 is not expanded.
// The directory is shown absolute and with native separators, so C:/Tools/App reads C:\Tools\App
// on Windows.
void ReadyForInstallationPagePrivate::initializeUninstaller()
{
    m_ui->RemoveAllMsgLabel->show();
    m_ui->RemoveAllMsgLabel->setText(tr("All required information is now available to begin "
        "removing %1 from your computer.<br><font color=\"red\">The program directory %2 will be "
        "deleted completely</font>, including all content in that directory!")
        .arg(m_page->productName(),
            QDir::toNativeSeparators(QDir(m_core->value(QStringLiteral("TargetDir"))).absolutePath())));
}

// The widget is created the first time it has to be shown, below the scroll area. Hiding it before
// that does nothing, and a reused one gets its required space text refreshed.
void ReadyForInstallationPagePrivate::showSpaceWidget(bool show)
{
    if (!show) {
        if (m_spaceWidget)
            m_spaceWidget->hide();
        return;
    }
    if (m_spaceWidget) {
        m_spaceWidget->show();
        m_spaceWidget->updateSpaceRequiredText();
        return;
    }
    m_spaceWidget = new SpaceWidget(m_core, true, m_page);
    m_ui->mainVLayout->addWidget(m_spaceWidget);
}

// Filters again, because the selection may have changed since the last visit. An empty result
// hides the whole container, so no heading stands above an empty tree.
void ReadyForInstallationPagePrivate::updateView(QSortFilterProxyModel *model, QTreeView *tree,
    QWidget *container)
{
    model->invalidate();
    if (model->rowCount() > 0) {
        container->show();
        // Must come before the measuring, since rows under a collapsed parent have no visible
        // height.
        tree->expandAll();
        adjustTreeWidgetHeight(tree);
    } else {
        container->hide();
    }
}

// Sets up a tree on its first use. The model has to be attached before decorateTreeView(), because
// the header takes its sections from it. The container was hidden by entering() and is shown just
// when there are rows.
void ReadyForInstallationPagePrivate::initializeTree(QSortFilterProxyModel *model, QTreeView *tree,
    QWidget *container)
{
    model->setSourceModel(m_core->isUpdater() ? m_core->updaterComponentModel()
                                              : m_core->defaultComponentModel());
    tree->setModel(model);
    if (model->rowCount() > 0)
        container->show();
    decorateTreeView(tree);
    adjustTreeWidgetHeight(tree);
}

void ReadyForInstallationPagePrivate::decorateTreeView(QTreeView *tree)
{
    tree->setHeaderHidden(true);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setStretchLastSection(false);
    // Hides the model's further columns, leaving the name column 0 to stretch across the view.
    for (int column = 1; column <= 4; ++column)
        tree->hideColumn(column);
    tree->setIndentation(0);
    tree->setRootIsDecorated(false);
    tree->expandAll();
    // A view does not take ownership of its delegate, so this object is the parent. The method
    // runs once per tree, so revisiting the page adds no delegates.
    tree->setItemDelegate(new TreeItemDelegate(this));
}

// Adds the header's height and that of each row, going through the model depth first. A header
// height of 0 with one parent and two children of 20 pixels each gives 60. The view must be
// expanded beforehand, as hidden rows add 0.
void ReadyForInstallationPagePrivate::adjustTreeWidgetHeight(QTreeView *tree)
{
    const QAbstractItemModel *model = tree->model();
    int height = tree->header()->height();
    // A std::function rather than auto, because the lambda calls itself by name.
    const std::function<void(const QModelIndex &)> visit = [&](const QModelIndex &index) {
        height += tree->visualRect(index).height();
        const int rows = model->rowCount(index);
        for (int row = 0; row < rows; ++row)
            visit(model->index(row, 0, index));
    };
    const int rows = model->rowCount();
    for (int row = 0; row < rows; ++row)
        visit(model->index(row, 0));
    // With the height fixed to the full content, long lists make the outer scroll area scroll. It
    // has to be set again whenever the rows change.
    tree->setFixedHeight(height);
}

} // namespace Tessel
