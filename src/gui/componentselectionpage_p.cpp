/*
 * Builds the selection page's widgets and keeps them in step with the component models. The tree
 * shows a proxy over either the general or the updater model; a change of check states in either
 * one arrives in onModelStateChanged, which recalculates the components and updates labels,
 * completeness and the space display. Typing in the search field filters the proxy and opens the
 * branches that lead to hits. Fetching categories or package files switches a two-page stack to
 * the progress display, and backToSelection must follow to bring back the tree and the wizard
 * buttons.
 */
#include "componentselectionpage_p.h"

#include "categorycombobox.h"
#include "clickablelabel.h"
#include "component.h"
#include "componentselectionpage.h"
#include "componentsortfilterproxymodel.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "repositorycategory.h"
#include "settings.h"
#include "spacewidget.h"
#include "utils.h"

#include <QtCore/QStandardPaths>
#include <QtWidgets/QAbstractButton>
#include <QtGui/QAction>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

namespace Tessel {

namespace {

// The loops that store and restore the resize modes address sections 0 to 5, so the model shown
// needs at least six columns.
constexpr int HeaderSections = 6;

} // namespace

// Creates all widgets except the category box, which showRepositoryCategories adds on demand. The
// general model is only a starting value; updateTreeView chooses the real one and attaches it to
// the view.
ComponentSelectionPagePrivate::ComponentSelectionPagePrivate(ComponentSelectionPage *qq,
    PackageManagerCore *core)
    : q(qq)
    , m_core(core)
    , m_treeView(new QTreeView(q))
    , m_allModel(m_core->defaultComponentModel())
    , m_updaterModel(m_core->updaterComponentModel())
    , m_currentModel(m_allModel)
    , m_proxyModel(m_core->componentSortFilterProxyModel())
{
    m_treeView->setObjectName(QStringLiteral("ComponentsTreeView"));
    // Lets the view measure one row instead of all of them, which holds as long as the rows are
    // equally high.
    m_treeView->setUniformRowHeights(true);

    // Both models stay connected, so updateTreeView can switch between them without touching these
    // connections.
    connect(m_allModel, &ComponentModel::checkStateChanged,
        this, &ComponentSelectionPagePrivate::onModelStateChanged);
    connect(m_updaterModel, &ComponentModel::checkStateChanged,
        this, &ComponentSelectionPagePrivate::onModelStateChanged);

    // Created without a parent; the grid takes it over when it is added further down.
    m_descriptionVLayout = new QVBoxLayout;
    m_descriptionVLayout->setObjectName(QStringLiteral("DescriptionLayout"));

    QFont titleFont = m_treeView->font();
    titleFont.setPixelSize(16);

    auto *detailsLabel = new QLabel(tr("Details"), q);
    detailsLabel->setFont(titleFont);
    m_descriptionVLayout->addWidget(detailsLabel);

    auto *descriptionScrollArea = new QScrollArea(q);
    // The label follows the width of the scroll area, so its text wraps instead of scrolling
    // sideways.
    descriptionScrollArea->setWidgetResizable(true);
    descriptionScrollArea->setFrameShape(QFrame::NoFrame);
    descriptionScrollArea->setObjectName(QStringLiteral("DescriptionScrollArea"));

    m_descriptionLabel = new QLabel(descriptionScrollArea);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse
        | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_descriptionLabel->setOpenExternalLinks(true);
    m_descriptionLabel->setObjectName(QStringLiteral("ComponentDescriptionLabel"));
    m_descriptionLabel->setAlignment(Qt::AlignTop);
    descriptionScrollArea->setWidget(m_descriptionLabel);
    m_descriptionVLayout->addWidget(descriptionScrollArea);

    m_advancedTitle = new QLabel(tr("Advanced"), q);
    m_advancedTitle->setFont(titleFont);
    // Stays hidden until setAdvancedTitleVisibility finds one of the two buttons below it shown.
    m_advancedTitle->setVisible(false);
    m_descriptionVLayout->addWidget(m_advancedTitle);

    m_createOfflinePushButton = new QPushButton(q);
    m_createOfflinePushButton->setVisible(false);
    m_createOfflinePushButton->setText(ComponentSelectionPage::tr("Create Offline Installer"));
    m_createOfflinePushButton->setToolTip(ComponentSelectionPage::tr("Create offline installer "
        "from selected components, instead of installing now."));
    m_createOfflinePushButton->setObjectName(QStringLiteral("CreateOfflineInstallerButton"));
    m_descriptionVLayout->addWidget(m_createOfflinePushButton);
    connect(m_createOfflinePushButton, &QAbstractButton::clicked,
        this, &ComponentSelectionPagePrivate::createOfflineButtonClicked);
    // Building an offline installer needs a valid selection just as Next does, so the button
    // follows the page's completeness.
    connect(q, &QWizardPage::completeChanged, this,
        [this] { m_createOfflinePushButton->setEnabled(q->isComplete()); });

    m_vorbButton = new QPushButton(q);
    m_vorbButton->setVisible(false);
    m_vorbButton->setText(ComponentSelectionPage::tr("Browse &Vorb files"));
    m_vorbButton->setToolTip(ComponentSelectionPage::tr("Select a Vorb Board Support Package file "
        "to install additional content that is not directly available from the online "
        "repositories."));
    m_vorbButton->setObjectName(QStringLiteral("BrowseVorbButton"));
    m_descriptionVLayout->addWidget(m_vorbButton);
    connect(m_vorbButton, &QAbstractButton::clicked,
        this, &ComponentSelectionPagePrivate::vorbButtonClicked);

    m_topRowLayout = new QHBoxLayout;
    m_topRowLayout->addWidget(new QLabel(tr("Select"), q));

    m_checkAll = new ClickableLabel(tr("All"), QStringLiteral("SelectAll"), q);
    m_checkAll->setToolTip(tr("Select all components in the tree view."));
    connect(m_checkAll, &ClickableLabel::clicked, this, &ComponentSelectionPagePrivate::selectAll);
    m_topRowLayout->addWidget(m_checkAll);
    m_topRowLayout->addWidget(new QLabel(QStringLiteral("|"), q));

    m_uncheckAll = new ClickableLabel(tr("None"), QStringLiteral("SelectNone"), q);
    m_uncheckAll->setToolTip(tr("Deselect all components in the tree view."));
    connect(m_uncheckAll, &ClickableLabel::clicked, this, &ComponentSelectionPagePrivate::deselectAll);
    m_topRowLayout->addWidget(m_uncheckAll);
    m_topRowLayout->addWidget(new QLabel(QStringLiteral("|"), q));

    // Name and tooltip differ by mode, but both labels lead to selectDefault. The object name
    // differs too, so a lookup by name has to know the mode.
    if (m_core->isInstaller()) {
        m_checkDefault = new ClickableLabel(tr("Default"), QStringLiteral("Default"), q);
        m_checkDefault->setToolTip(tr("Select default components in the tree view."));
    } else {
        m_checkDefault = new ClickableLabel(tr("Reset"), QStringLiteral("Reset"), q);
        m_checkDefault->setToolTip(tr("Reset all components to their original selection state in "
            "the tree view."));
    }
    connect(m_checkDefault, &ClickableLabel::clicked,
        this, &ComponentSelectionPagePrivate::selectDefault);
    m_topRowLayout->addWidget(m_checkDefault);

    m_searchLineEdit = new QLineEdit(q);
    m_searchLineEdit->setPlaceholderText(ComponentSelectionPage::tr("Search"));
    m_searchLineEdit->setObjectName(QStringLiteral("SearchLineEdit"));
    m_searchLineEdit->setClearButtonEnabled(true);
    QString searchIcon = QStringLiteral(":/search.png");
    // Has to run before the icon is created, which uses the path this call leaves in the string.
    replaceHighDpiImage(searchIcon);
    m_searchAction = new QAction(QIcon(searchIcon), QString(), this);
    m_searchLineEdit->addAction(m_searchAction, QLineEdit::TrailingPosition);
    connect(m_searchLineEdit, &QLineEdit::textChanged,
        this, &ComponentSelectionPagePrivate::setSearchPattern);
    // A search does not outlive the visit: if there was text, clearing it emits textChanged, and
    // setSearchPattern then removes the filter.
    connect(q, &PackageManagerPage::entered, m_searchLineEdit, &QLineEdit::clear);
    m_topRowLayout->addWidget(m_searchLineEdit);

    auto *treeViewLayout = new QVBoxLayout;
    treeViewLayout->setObjectName(QStringLiteral("TreeviewLayout"));
    treeViewLayout->addWidget(m_treeView, 3);
    m_spaceWidget = new SpaceWidget(m_core, false, q);
    treeViewLayout->addWidget(m_spaceWidget);

    auto *mainWidget = new QWidget;
    m_mainGLayout = new QGridLayout(mainWidget);
    m_mainGLayout->setSpacing(10);
    m_mainGLayout->addLayout(m_topRowLayout, 0, 0);
    m_mainGLayout->addLayout(treeViewLayout, 1, 0);
    // A row span of -1 reaches to the bottom of the grid, so the description stands beside both
    // the top row and the tree.
    m_mainGLayout->addLayout(m_descriptionVLayout, 0, 1, -1, 1);
    // A default width of 800 gives the description at least 200 pixels; one of 300 would give 75
    // and is raised to 100. With stretch 0 against 3, extra width goes to the tree.
    m_mainGLayout->setColumnMinimumWidth(1,
        qMax(m_core->settings().wizardDefaultWidth() / 4, 100));
    m_mainGLayout->setColumnStretch(0, 3);
    m_mainGLayout->setColumnStretch(1, 0);
    removeLeftMarginBesidePageList(m_core, m_mainGLayout);

    auto *progressStackedWidget = new QWidget;
    auto *layout = new QVBoxLayout(progressStackedWidget);
    layout->addSpacing(20);
    m_progressLabel = new QLabel(progressStackedWidget);
    layout->addWidget(m_progressLabel);
    m_progressBar = new QProgressBar(progressStackedWidget);
    // An equal minimum and maximum of 0 shows a busy indicator until setTotalProgress sets a real
    // range.
    m_progressBar->setRange(0, 0);
    m_progressBar->setObjectName(QStringLiteral("CompressedInstallProgressBar"));
    layout->addWidget(m_progressBar);
    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Below the stack, so that warnings and widgets added to the page show in either state.
    auto *pageLayout = new QVBoxLayout(q);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_stackedLayout = new QStackedLayout;
    pageLayout->addLayout(m_stackedLayout);
    // The order fixes the indexes used by updateWidgetVisibility and backToSelection: 0 is the
    // selection, 1 the progress display.
    m_stackedLayout->addWidget(mainWidget);
    m_stackedLayout->addWidget(progressStackedWidget);
    m_stackedLayout->setCurrentIndex(0);

    // These connections last as long as this object, so signals from jobs run for other pages
    // arrive here too; setMessage sorts those out.
    connect(m_core, &PackageManagerCore::metaJobProgress,
        this, &ComponentSelectionPagePrivate::onProgressChanged);
    connect(m_core, &PackageManagerCore::metaJobInfoMessage,
        this, &ComponentSelectionPagePrivate::setMessage);
    connect(m_core, &PackageManagerCore::metaJobTotalProgress,
        this, &ComponentSelectionPagePrivate::setTotalProgress);
}

ComponentSelectionPagePrivate::~ComponentSelectionPagePrivate() = default;

// Stores the permission only. The button follows at the next call of
// showCreateOfflineInstallerButton, which the page makes on entering.
void ComponentSelectionPagePrivate::setAllowCreateOfflineInstaller(bool allow)
{
    m_allowCreateOfflineInstaller = allow;
}

void ComponentSelectionPagePrivate::showCompressedRepositoryButton()
{
    if (m_core->allowCompressedRepositoryInstall())
        m_vorbButton->setVisible(true);
    // Must come after the button's own change, because the title is derived from the hidden flags
    // of the buttons.
    setAdvancedTitleVisibility();
}

void ComponentSelectionPagePrivate::hideCompressedRepositoryButton()
{
    m_vorbButton->setVisible(false);
    setAdvancedTitleVisibility();
}

// The request alone is not enough: with show and the permission both true, an installer that is
// offline only still hides the button.
void ComponentSelectionPagePrivate::showCreateOfflineInstallerButton(bool show)
{
    m_createOfflinePushButton->setVisible(show && m_allowCreateOfflineInstaller
        && m_core->isInstaller() && !m_core->isOfflineOnly());
    setAdvancedTitleVisibility();
}

void ComponentSelectionPagePrivate::setAdvancedTitleVisibility()
{
    // Asked of the buttons themselves, not of isVisible(): the page may be hidden.
    m_advancedTitle->setVisible(!m_createOfflinePushButton->isHidden()
        || !m_vorbButton->isHidden());
}

// Builds the box at the first call and returns early afterwards, so a later visit keeps the user's
// check marks and adds no second set of connections.
void ComponentSelectionPagePrivate::showRepositoryCategories()
{
    if (m_categoryComboBox)
        return;
    m_categoryComboBox = new CategoryComboBox(tr("Show"), q);
    m_topRowLayout->addWidget(m_categoryComboBox);
    m_categoryComboBox->setObjectName(QStringLiteral("CategoryGroupBox"));

    const QMap<QString, RepositoryCategory> categories
        = m_core->settings().organizedRepositoryCategories();
    for (const RepositoryCategory &category : categories)
        m_categoryComboBox->addCheckableItem(category.displayname(), category.tooltip(),
            category.isEnabled());
    // Done before connecting, so neither filling the box nor this reset reaches updateCheckbox.
    m_categoryComboBox->setCurrentIndex(-1);
    connect(m_categoryComboBox, &QComboBox::currentIndexChanged,
        m_categoryComboBox, &CategoryComboBox::updateCheckbox);
    // A pick runs through both connections: updateCheckbox toggles the item, then its signal
    // starts a fetch at once.
    connect(m_categoryComboBox, &CheckableComboBox::currentIndexesChanged,
        this, &ComponentSelectionPagePrivate::fetchRepositoryCategories);
}

// Attaches the model for the running mode and sets up columns, expansion and the current row. The
// page calls it at every entry, so it has to cope with a view that is already set up.
void ComponentSelectionPagePrivate::updateTreeView()
{
    m_checkDefault->setEnabled(m_core->isInstaller() || m_core->isPackageManager());
    // Setting the same proxy again keeps the selection model. Without this disconnect each visit
    // would add a connection, and one change of row would be handled several times.
    if (m_treeView->selectionModel()) {
        disconnect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged,
            this, &ComponentSelectionPagePrivate::currentSelectedChanged);
    }

    // Chosen before expandDefault runs, since that maps indexes of m_currentModel through the
    // proxy; the two must belong together.
    m_currentModel = m_core->isUpdater() ? m_updaterModel : m_allModel;
    m_proxyModel->setSourceModel(m_currentModel);
    m_treeView->setModel(m_proxyModel);
    expandDefault();

    const bool actionColumnVisible = m_core->settings().installActionColumnVisible();
    if (!actionColumnVisible)
        m_treeView->hideColumn(1);

    QHeaderView *header = m_treeView->header();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    const int columns = m_currentModel->columnCount();
    // An installer shows the first column and, if wanted, the action column, without a header. In
    // the other modes the header is visible and the columns start at the width of their contents;
    // with the action column shown, the user can drag the first two.
    if (m_core->isInstaller()) {
        m_treeView->setHeaderHidden(true);
        for (int i = 2; i < columns; ++i)
            m_treeView->hideColumn(i);
        if (actionColumnVisible) {
            header->setStretchLastSection(false);
            header->setSectionResizeMode(0, QHeaderView::Stretch);
            header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        }
    } else {
        header->setStretchLastSection(true);
        if (actionColumnVisible) {
            header->setSectionResizeMode(0, QHeaderView::Interactive);
            header->setSectionResizeMode(1, QHeaderView::Interactive);
        }
        for (int i = 0; i < columns; ++i)
            m_treeView->resizeColumnToContents(i);
    }

    // The expand arrows at the top level are dropped when no top-level row has children, so a flat
    // list is not indented for nothing. The loop ends at the first row that has some.
    bool hasChildren = false;
    const int rows = m_currentModel->rowCount();
    for (int row = 0; row < rows && !hasChildren; ++row)
        hasChildren = m_currentModel->hasChildren(m_currentModel->index(row, 0));
    m_treeView->setRootIsDecorated(hasChildren);

    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged,
        this, &ComponentSelectionPagePrivate::currentSelectedChanged);
    // Comes after the connection above, so that the change of the current row fills in the
    // description.
    m_treeView->setCurrentIndex(m_proxyModel->index(0, 0));
}

// Opens the first top-level row and every component marked as expanded by default. A component the
// filter hides maps to an invalid index, which the view ignores.
void ComponentSelectionPagePrivate::expandDefault()
{
    m_treeView->expand(m_proxyModel->index(0, 0));
    const QList<Component *> components = m_core->components(PackageManagerCore::ComponentTypes(0xf));
    for (const Component *component : components) {
        if (component->isExpandedByDefault()) {
            const QModelIndex index = m_proxyModel->mapFromSource(
                m_currentModel->indexFromComponentName(component->treeName()));
            m_treeView->expand(index);
        }
    }
}

// Opens the ancestors of each direct hit, not the hit itself. After collapseAll, an ancestor found
// open was opened by an earlier hit whose walk went on to the top, so the walk can stop there.
// With hits A/B/C and A/B/D, the first opens B and A, and the second stops at B.
void ComponentSelectionPagePrivate::expandSearchResults()
{
    storeHeaderResizeModes();
    const QModelIndexList indexes = m_proxyModel->directlyAcceptedIndexes();
    for (const QModelIndex &index : indexes) {
        QModelIndex ancestor = index.parent();
        while (ancestor.isValid() && !m_treeView->isExpanded(ancestor)) {
            m_treeView->expand(ancestor);
            ancestor = ancestor.parent();
        }
    }
    restoreHeaderResizeModes();
}

// Must be paired with restoreHeaderResizeModes: a second call in between would store the temporary
// Fixed mode as the one to return to.
void ComponentSelectionPagePrivate::storeHeaderResizeModes()
{
    QHeaderView *header = m_treeView->header();
    m_headerStretchLastSection = header->stretchLastSection();
    for (int i = 0; i < HeaderSections; ++i)
        m_headerResizeModes.insert(i, header->sectionResizeMode(i));
    // Sizing every column again for each expanded row would make a search slow.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
}

void ComponentSelectionPagePrivate::restoreHeaderResizeModes()
{
    QHeaderView *header = m_treeView->header();
    header->setStretchLastSection(m_headerStretchLastSection);
    for (int i = 0; i < HeaderSections; ++i)
        header->setSectionResizeMode(i, m_headerResizeModes.value(i, QHeaderView::Interactive));
}

// Holds the result of the last recalculation in onModelStateChanged; the page's isComplete relies
// on it.
bool ComponentSelectionPagePrivate::componentsResolved() const
{
    return m_componentsResolved;
}

void ComponentSelectionPagePrivate::currentSelectedChanged(const QModelIndex &current)
{
    if (!current.isValid())
        return;
    // The description is the tooltip of column 0, so a click in another column is first moved to
    // the start of its row.
    const QModelIndex first = m_proxyModel->index(current.row(), 0, current.parent());
    m_descriptionLabel->setText(m_proxyModel->data(first, Qt::ToolTipRole).toString());
}

// Works on the source model rather than the proxy, so an active search does not narrow it. Labels
// and completeness follow when the model reports checkStateChanged.
void ComponentSelectionPagePrivate::selectAll()
{
    m_currentModel->setCheckedState(ComponentModel::AllChecked);
}

void ComponentSelectionPagePrivate::deselectAll()
{
    m_currentModel->setCheckedState(ComponentModel::AllUnchecked);
}

// Serves the Default label and the Reset label alike; what the default state is lies with the
// model.
void ComponentSelectionPagePrivate::selectDefault()
{
    m_currentModel->setCheckedState(ComponentModel::DefaultChecked);
}

// True shows the progress display, not the selection. Next and Back are disabled here but not
// enabled again by passing false; backToSelection has the wizard do that.
void ComponentSelectionPagePrivate::updateWidgetVisibility(bool show)
{
    m_stackedLayout->setCurrentIndex(show ? 1 : 0);
    m_vorbButton->setEnabled(!show);
    setAdvancedTitleVisibility();
    if (show) {
        if (QWizard *wizard = q->wizard()) {
            if (QAbstractButton *next = wizard->button(QWizard::NextButton))
                next->setEnabled(false);
            if (QAbstractButton *back = wizard->button(QWizard::BackButton))
                back->setEnabled(false);
        }
    }
    // Paints at once instead of waiting for the event loop, because the callers start the fetch
    // right after this.
    q->repaint();
}

// Reports the core's error and returns; the caller goes on to backToSelection, so the page stays
// usable after a failure.
void ComponentSelectionPagePrivate::fetchFailed()
{
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
        QLatin1String("FailToFetchPackages"), tr("Error"), m_core->error(), QMessageBox::Ok,
        QMessageBox::NoButton);
}

// Ends a fetch whether it succeeded or not. vorbButtonClicked also calls it when no fetch was
// started.
void ComponentSelectionPagePrivate::backToSelection()
{
    m_stackedLayout->setCurrentIndex(0);
    m_vorbButton->setEnabled(true);
    setAdvancedTitleVisibility();
    q->repaint();
    // The fetch disabled Next and Back; whatever its outcome the wizard asks the
    // page again, so it is never left with Cancel alone.
    emit q->completeChanged();
}

// Transfers all check marks to the core before fetching, so the fetch works with the complete
// choice. The names passed on are the item texts, which are the display names of the categories.
void ComponentSelectionPagePrivate::fetchRepositoryCategories()
{
    updateWidgetVisibility(true);
    const QStringList checked = m_categoryComboBox->checkedItems();
    for (const QString &name : checked)
        m_core->enableRepositoryCategory(name, true);
    const QStringList unchecked = m_categoryComboBox->uncheckedItems();
    for (const QString &name : unchecked)
        m_core->enableRepositoryCategory(name, false);

    if (!m_core->fetchRemotePackagesTree(QStringList()))
        fetchFailed();
    backToSelection();
    // The expansion is set up again after the fetch: an active search opens its hits, otherwise
    // the defaults apply.
    if (!m_searchLineEdit->text().isEmpty())
        expandSearchResults();
    else
        expandDefault();
}

// The mode has to be set before the click, because click() runs the wizard's step, including
// validatePage, before it returns. A disabled Next button ignores the click.
void ComponentSelectionPagePrivate::createOfflineButtonClicked()
{
    m_core->setOfflineGenerator();
    if (QWizard *wizard = q->wizard())
        wizard->button(QWizard::NextButton)->click();
}

void ComponentSelectionPagePrivate::vorbButtonClicked()
{
    const QStringList fileNames = QFileDialog::getOpenFileNames(nullptr,
        ComponentSelectionPage::tr("Open File"),
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
        QStringLiteral("Vorb or 7z Files (*.vorb *.7z)"));
    // The tree is fetched when the core accepts the chosen files; otherwise the progress display
    // is never shown.
    if (m_core->addVorbRepositories(fileNames)) {
        updateWidgetVisibility(true);
        if (!m_core->fetchCompressedPackagesTree())
            fetchFailed();
    }
    backToSelection();
}

void ComponentSelectionPagePrivate::onProgressChanged(int progress)
{
    m_progressBar->setValue(progress);
}

// Ignores messages while another page is current. The page is recognized by the object name set in
// its constructor, so the two strings have to stay equal.
void ComponentSelectionPagePrivate::setMessage(const QString &msg)
{
    const QWizard *wizard = q->wizard();
    if (wizard && wizard->currentPage()
        && wizard->currentPage()->objectName() == QLatin1String("ComponentSelectionPage")) {
        m_progressLabel->setText(msg);
    }
}

// A positive total turns the busy indicator into a real bar; a total of 0 brings the busy
// indicator back.
void ComponentSelectionPagePrivate::setTotalProgress(int totalProgress)
{
    m_progressBar->setRange(0, totalProgress);
}

// Handles changes of check states from either model, and the page also calls it on entering with
// the current state. The order matters: the recalculation sets the resolved flag before
// setModified reports the page's completeness.
void ComponentSelectionPagePrivate::onModelStateChanged(ComponentModel::ModelState state)
{
    // This value carries no usable flags, so the three labels are disabled and the rest,
    // completeness included, stays as it was.
    if (state == ComponentModel::ModelState(-1)) {
        m_checkAll->setEnabled(false);
        m_uncheckAll->setEnabled(false);
        m_checkDefault->setEnabled(false);
        return;
    }

    m_componentsResolved = m_core->recalculateAllComponents();
    if (!m_componentsResolved) {
        // An install error takes precedence; the uninstall error is shown when there is none.
        const QString error = !m_core->componentsToInstallError().isEmpty()
            ? m_core->componentsToInstallError() : m_core->componentsToUninstallError();
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("CalculateComponentsError"), tr("Error"), error, QMessageBox::Ok,
            QMessageBox::NoButton);
    }

    // The default selection counts as unmodified. On entering, the page replaces this value with
    // the result of isComplete.
    q->setModified(!state.testFlag(ComponentModel::DefaultChecked));

    // When the checked components are exactly the uncheckable ones, None has nothing left to clear
    // and is treated as already reached. With a single forced component checked and listed as
    // uncheckable, the label None is disabled although the model does not report AllUnchecked.
    if (!PackageManagerCore::noForceInstallation()
        && m_currentModel->checked() == m_currentModel->uncheckable()) {
        state |= ComponentModel::AllUnchecked;
    }
    m_checkAll->setEnabled(!state.testFlag(ComponentModel::AllChecked));
    m_uncheckAll->setEnabled(!state.testFlag(ComponentModel::AllUnchecked));
    // The updater and the uninstaller offer no way back to the defaults.
    m_checkDefault->setEnabled(!state.testFlag(ComponentModel::DefaultChecked)
        && (m_core->isInstaller() || m_core->isPackageManager()));

    // The view has no selection model until updateTreeView has attached the proxy, and the models
    // can report changes before that.
    if (m_treeView->selectionModel())
        currentSelectedChanged(m_treeView->selectionModel()->currentIndex());
    m_spaceWidget->updateSpaceRequiredText();
}

// Filters first, then collapses everything, so that what is opened afterwards depends on the new
// pattern alone and not on the previous search.
void ComponentSelectionPagePrivate::setSearchPattern(const QString &text)
{
    m_proxyModel->setFilterWildcard(text);
    m_treeView->collapseAll();
    if (text.isEmpty()) {
        // Opens the current item and all its ancestors, so the row the user picked among the hits
        // remains visible in the full tree.
        QModelIndex index = m_treeView->currentIndex();
        while (index.isValid()) {
            m_treeView->expand(index);
            index = index.parent();
        }
        expandDefault();
        m_treeView->scrollTo(m_treeView->currentIndex(), QAbstractItemView::EnsureVisible);
        // The search icon shares the trailing edge with the clear button, which appears when there
        // is text, so the icon is shown for an empty field and taken away during a search.
        m_searchLineEdit->addAction(m_searchAction, QLineEdit::TrailingPosition);
    } else {
        expandSearchResults();
        m_searchLineEdit->removeAction(m_searchAction);
    }
}

} // namespace Tessel
