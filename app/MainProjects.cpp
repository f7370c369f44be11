// The Select Project page: a new project's name or a known project from the
// registry's project list, and the operations through which the window
// creates, opens, renames and closes its one project.
#include "app/Main.h"

#include "app/DelProject.h"
#include "app/Dialogs.h"
#include "app/TlmScnLV.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TRegistry.h"

#include <QActionGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QDir>
#include <QDomDocument>
#include <memory>
#include <QFile>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Each project is a subkey of this key, holding the Name and FileName string values.
const QString kProjectsKey = QStringLiteral("\\Software\\Tolmar\\TapeHarvest\\Projects");
const QString kNameValue = QStringLiteral("Name");
const QString kFileNameValue = QStringLiteral("FileName");
// The folder the project-file dialog was first given, as its initial folder.
const char* const kInitialDirProperty = "thInitialDir";

// The has-flags tell a value that is absent apart from one that is present but empty.
struct ProjectEntry {
    bool hasName = false;
    QString name;
    bool hasFileName = false;
    QString fileName;
};

// One subkey of the list; raises the registry's error for a value of the wrong type.
ProjectEntry readEntry(const QString& key)
{
    ProjectEntry entry;
    TRegistry reg;
    // A subkey that cannot be opened gives an entry with both flags false.
    if (!reg.OpenKeyReadOnly(kProjectsKey + QLatin1Char('\\') + key))
        return entry;
    entry.hasName = reg.ValueExists(kNameValue);
    if (entry.hasName)
        entry.name = reg.ReadString(kNameValue);
    entry.hasFileName = reg.ValueExists(kFileNameValue);
    if (entry.hasFileName)
        entry.fileName = reg.ReadString(kFileNameValue);
    return entry;
}

// The list key is created when absent, and reg is left open on it, so callers can act on subkeys
// by their relative names. The list comes back empty when the key cannot be opened.
QStringList projectKeys(TRegistry& reg)
{
    QStringList keys;
    if (reg.OpenKey(kProjectsKey, true))
        reg.GetKeyNames(keys);
    return keys;
}

// Items in the order of their captions as text, as a sorted report list
// keeps them: letter case decides only between otherwise equal captions.
class ProjectItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QString a = text(column);
        const QString b = other.text(column);
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        // For example, "apple" sorts before "Banana" because case is ignored first. "ABC" and
        // "abc" compare equal that way, so plain comparison decides and "ABC" comes first.
        return c != 0 ? c < 0 : a < b;
    }
};

// The name edit's focus and mouse events, for the first click that selects
// its whole text.
class NameEditWatcher : public QObject {
public:
    // The watcher is parented to the edit, so it is deleted with it.
    NameEditWatcher(TMainForm* form, QLineEdit* edit) : QObject(edit), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            // The window or a menu giving the focus back is no entering.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Focus arriving any other way, such as by Tab or a click, counts as entering the
            // edit.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                form_->Guarded([this] { form_->NewProjectEditEnter(); });
        }
        else if (event->type() == QEvent::MouseButtonRelease)
            form_->Guarded([this] { form_->NewProjectEditMouseUp(); });
        return QObject::eventFilter(watched, event);
    }

private:
    TMainForm* form_;
};

// The enabled states that follow the page's choice.
void showChoice(TMainForm& f, bool newChoice)
{
    f.NewProjectEdit->setEnabled(newChoice);
    f.ChangeFolderProject->setEnabled(newChoice);
    f.ProjectFolderLabel->setEnabled(newChoice);
    f.ProjectFolderTitleLabel->setEnabled(newChoice);
    // The list is enabled exactly when the name edit and folder controls are not.
    f.ProjectsListBox->setEnabled(!newChoice);
}

void settleChoice(TMainForm& f)
{
    // Enabled relative to the page, so the answer follows showChoice even while the page itself is
    // hidden.
    const bool listEnabled = f.ProjectsListBox->isEnabledTo(f.ProjectsTab);
    if (!listEnabled)
        f.ProjectsListBox->clearSelection();
    f.AddProject->setEnabled(listEnabled);
    f.UpdateDeleteAction();
    f.UpdateNavigation();
}

} // namespace

void TMainForm::CreateProjectsPage()
{
    ProjectsTab = new QWidget;
    ProjectsTab->setObjectName(QStringLiteral("ProjectsTab"));
    PageControl->addWidget(ProjectsTab);

    // The icon is added only to an empty list, so each list item can use index 0.
    if (x16ImageList.Count() == 0)
        x16ImageList.AddStandard(QStringLiteral("video-x-generic"), QColor(0x2f, 0x6f, 0xb7));

    NewProject = NewAction(this, "NewProject", QStringLiteral("Enter a ne&w project name"));
    OpenProject = NewAction(this, "OpenProject", QStringLiteral("Or &select an existing project from the list"));
    auto* choices = new QActionGroup(this);
    choices->setObjectName(QStringLiteral("ProjectChoiceGroup"));
    choices->setExclusive(true);
    for (QAction* a : {NewProject, OpenProject}) {
        a->setCheckable(true);
        choices->addAction(a);
        // Both choices run NewProjectExecute, which reads which of the two is now checked.
        Bind(a, &QAction::triggered, &TMainForm::NewProjectExecute);
    }
    NewProject->setChecked(true);
    AddProject = NewAction(this, "AddProject", QStringLiteral("Browse..."));
    Bind(AddProject, &QAction::triggered, &TMainForm::AddProjectExecute);
    DelProject = NewAction(this, "DelProject", QStringLiteral("Delete"));
    Bind(DelProject, &QAction::triggered, &TMainForm::DelProjectExecute);
    ChangeFolderProject = NewAction(this, "ChangeFolderProject", QStringLiteral("Change..."));
    Bind(ChangeFolderProject, &QAction::triggered, &TMainForm::ChangeFolderProjectExecute);

    auto* layout = new QVBoxLayout(ProjectsTab);

    NewProjectRadio = new QRadioButton(ProjectsTab);
    NewProjectRadio->setObjectName(QStringLiteral("NewProjectRadio"));
    LinkAction(NewProjectRadio, NewProject);
    layout->addWidget(NewProjectRadio);

    auto* newBox = new QVBoxLayout;
    newBox->setContentsMargins(24, 0, 0, 0);
    NewProjectEdit = new QLineEdit(ProjectsTab);
    NewProjectEdit->setObjectName(QStringLiteral("NewProjectEdit"));
    Bind(NewProjectEdit, &QLineEdit::textChanged, &TMainForm::NewProjectEditChange);
    NewProjectEdit->installEventFilter(new NameEditWatcher(this, NewProjectEdit));
    newBox->addWidget(NewProjectEdit);
    auto* folderRow = new QHBoxLayout;
    ProjectFolderTitleLabel = new QLabel(QStringLiteral("Folder:"), ProjectsTab);
    ProjectFolderTitleLabel->setObjectName(QStringLiteral("ProjectFolderTitleLabel"));
    ProjectFolderLabel = new QLabel(ProjectsTab);
    ProjectFolderLabel->setObjectName(QStringLiteral("ProjectFolderLabel"));
    QFont bold = ProjectFolderLabel->font();
    bold.setBold(true);
    ProjectFolderLabel->setFont(bold);
    ProjectFolderLabel->setMinimumWidth(100);
    // The ignored width lets a long folder path be cut off instead of widening the window.
    ProjectFolderLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ChangeProjectFolderBtn = new QPushButton(ProjectsTab);
    ChangeProjectFolderBtn->setObjectName(QStringLiteral("ChangeProjectFolderBtn"));
    LinkAction(ChangeProjectFolderBtn, ChangeFolderProject);
    folderRow->addWidget(ProjectFolderTitleLabel);
    folderRow->addWidget(ProjectFolderLabel, 1);
    folderRow->addWidget(ChangeProjectFolderBtn);
    newBox->addLayout(folderRow);
    layout->addLayout(newBox);

    OpenProjectRadio = new QRadioButton(ProjectsTab);
    OpenProjectRadio->setObjectName(QStringLiteral("OpenProjectRadio"));
    LinkAction(OpenProjectRadio, OpenProject);
    layout->addWidget(OpenProjectRadio);

    auto* listRow = new QHBoxLayout;
    listRow->setContentsMargins(24, 0, 0, 0);
    ProjectsListBox = new QTreeWidget(ProjectsTab);
    ProjectsListBox->setObjectName(QStringLiteral("ProjectsListBox"));
    ProjectsListBox->setColumnCount(2);
    ProjectsListBox->setHeaderLabels({QStringLiteral("Project Name"), QStringLiteral("Path")});
    ProjectsListBox->setColumnWidth(0, 240);
    ProjectsListBox->setColumnWidth(1, 100);
    ProjectsListBox->setRootIsDecorated(false);
    ProjectsListBox->setItemsExpandable(false);
    ProjectsListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    ProjectsListBox->setSelectionBehavior(QAbstractItemView::SelectRows);
    ProjectsListBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ProjectsListBox->setIconSize(QSize(x16ImageList.Width(), x16ImageList.Height()));
    ProjectsListBox->setSortingEnabled(true);
    // Rows are ordered by name through ProjectItem's comparison. Header clicks are off, so the
    // order cannot be changed.
    ProjectsListBox->sortByColumn(0, Qt::AscendingOrder);
    ProjectsListBox->header()->setSectionsClickable(false);
    ProjectsListBox->header()->setSortIndicatorShown(false);
    // The selection stays as visible without the focus as with it.
    QPalette palette = ProjectsListBox->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    ProjectsListBox->setPalette(palette);
    Bind(ProjectsListBox, &QTreeWidget::itemSelectionChanged, &TMainForm::ProjectsListBoxSelectItem);
    listRow->addWidget(ProjectsListBox, 1);
    auto* listButtons = new QVBoxLayout;
    AddProjectBtn = new QPushButton(ProjectsTab);
    AddProjectBtn->setObjectName(QStringLiteral("AddProjectBtn"));
    LinkAction(AddProjectBtn, AddProject);
    DelProjectBtn = new QPushButton(ProjectsTab);
    DelProjectBtn->setObjectName(QStringLiteral("DelProjectBtn"));
    LinkAction(DelProjectBtn, DelProject);
    listButtons->addWidget(AddProjectBtn);
    listButtons->addWidget(DelProjectBtn);
    listButtons->addStretch(1);
    listRow->addLayout(listButtons);
    layout->addLayout(listRow, 1);

    // The state of the new-project choice, without the navigation: the
    // other pages do not exist yet.
    showChoice(*this, true);
    // The list starts disabled, so Browse and Delete start off with it.
    AddProject->setEnabled(false);
    DelProject->setEnabled(false);
}

// --- The project list ---------------------------------------------------------------------

void TMainForm::RefreshProjectList()
{
    ProjectsListBox->clear();
    TRegistry reg;
    const QStringList keys = projectKeys(reg);
    // Holds only the keys not reported before. FSkippedProjectKeys lasts across refreshes, so each
    // unreadable key is reported once.
    QStringList untold;
    for (const QString& key : keys) {
        ProjectEntry entry;
        try {
            entry = readEntry(key);
        } catch (const ERegistryException& e) {
            // An entry that cannot be read is neither listed nor taken for
            // dead, and it stands in no one's way: it is told once and left
            // for the user to mend.
            if (!FSkippedProjectKeys.contains(key)) {
                FSkippedProjectKeys << key;
                untold << QStringLiteral("%1 (%2)").arg(key, e.Message());
            }
            continue;
        }
        // A readable entry whose file is not found has its subkey removed from the registry,
        // rather than being listed.
        if (FileExists(entry.fileName)) {
            auto* item = new ProjectItem;
            // An entry without a Name value is still listed when its file exists.
            item->setText(0, entry.hasName ? entry.name : QStringLiteral("Error"));
            item->setText(1, entry.hasFileName ? entry.fileName : QStringLiteral("Unable to show project file."));
            item->setIcon(0, x16ImageList.Icon(0));
            ProjectsListBox->addTopLevelItem(item);
        } else {
            // The key is relative to the list key that projectKeys left open on reg.
            reg.DeleteKey(key);
        }
    }
    // Emptying the list drops its selection without telling.
    UpdateDeleteAction();
    if (!untold.isEmpty())
        MessageDlg(QStringLiteral("The projects list skips the entry %1 under HKEY_CURRENT_USER%2 in the registry "
                                  "folder %3: it cannot be read, so it is left as it is.")
                       .arg(untold.join(QStringLiteral(", ")), kProjectsKey,
                            QString::fromStdString(th::registry::RegistryFolder())),
                   TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK);
}

// Scans every subkey and returns the first whose FileName equals the given path exactly, including
// letter case. It returns an empty string when none matches.
QString TMainForm::FindProjectKey(const QString& FileName)
{
    TRegistry reg;
    for (const QString& key : projectKeys(reg)) {
        ProjectEntry entry;
        try {
            entry = readEntry(key);
        } catch (const ERegistryException&) {
            continue; // cannot name any file
        }
        if (entry.hasFileName && entry.fileName == FileName)
            return key;
    }
    return {};
}

// Returns the first unused name of the form ProjectN counting from 1. For example, with Project1
// and Project3 present it returns Project2.
QString TMainForm::NewProjectKey()
{
    TRegistry reg;
    reg.OpenKey(kProjectsKey, true);
    for (int number = 1;; ++number) {
        const QString key = QStringLiteral("Project%1").arg(number);
        if (!reg.KeyExists(key))
            return key;
    }
}

// Reuses the subkey already naming this file, or takes a new one, and writes the project's name
// and path. It throws when the subkey cannot be created, and refreshes the list after writing.
void TMainForm::RegisterProjectFile(const QString& FileName)
{
    QString name;
    {
        // Loaded only for its name: what the missing-file check changes is dropped.
        const std::unique_ptr<TTHProject> loaded = TTHProject::CreateFromFile(FileName);
        // The loaded project is freed at the end of this block.
        name = loaded->Name;
    }
    QString key = FindProjectKey(FileName);
    if (key.isEmpty())
        key = NewProjectKey();
    TRegistry reg;
    const QString path = kProjectsKey + QLatin1Char('\\') + key;
    if (!reg.OpenKey(path, true))
        throw ERegistryException(QStringLiteral("Failed to create key %1").arg(path));
    reg.WriteString(kNameValue, name);
    reg.WriteString(kFileNameValue, FileName);
    reg.CloseKey();
    RefreshProjectList();
}

// --- The open project ---------------------------------------------------------------------

bool TMainForm::CloseProject()
{
    // Having no project counts as closed.
    if (!FProject) {
        UpdateCaption();
        return true;
    }
    // A project that already has a file is saved without asking; only a modified project then
    // leads to the question.
    if (!FProject->IsNew)
        FProject->Save();
    if (FProject->Modified) {
        const int answer = MessageDlg(QStringLiteral("Do you wish to save project %1?").arg(FProject->Name),
                                      TMsgDlgType::mtConfirmation,
                                      {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}, TMsgDlgBtn::mbYes);
        if (answer == mrYes) {
            FProject->Save();
            // Registering puts the saved file into the projects list.
            RegisterProjectFile(FProject->FileName);
        } else if (answer != mrNo) {
            return false; // Cancel, Escape or the dialog closed: nothing is lost
        }
    }
    // The state is dropped only once the user has not cancelled.
    FProject.reset();
    FCaptureFileName.clear();
    FReplaceFileName.clear();
    FCapturedFiles.clear();
    FReportFiles.clear();
    UpdateCaption();
    return true;
}

bool TMainForm::CreateNewProject(const QString& Folder, const QString& Name)
{
    // False means the user kept the current project open.
    if (!CloseProject())
        return false;
    return CreateProject(Folder, Name);
}

bool TMainForm::OpenProjectFile(const QString& FileName)
{
    if (!CloseProject())
        return false;
    return LoadProject(FileName);
}

bool TMainForm::CreateProject(const QString& Folder, const QString& Name)
{
    // A project is created only when none is open; the result tells whether this call made it.
    bool made = false;
    if (!FProject) {
        FProject = TTHProject::CreateNew(Folder, Name);
        made = true;
        FProject->IsValid();
    }
    // The scenes list may not exist yet while pages are still being built.
    if (CaptureScenesListView)
        CaptureScenesListView->Clear();
    UpdateCaption();
    return made;
}

bool TMainForm::LoadProject(const QString& FileName)
{
    bool made = false;
    if (!FProject) {
        // A missing file raises before anything is loaded.
        if (!FileExists(FileName))
            throw Exception(QStringLiteral("Project %1 not found.").arg(FileName));
        FProject = TTHProject::CreateFromFile(FileName);
        made = true;
        // Recovery runs right after each load, before the project is used.
        RepairUnfinishedCaptures();
    }
    if (CaptureScenesListView)
        CaptureScenesListView->Clear();
    UpdateCaption();
    return made;
}

void TMainForm::RepairUnfinishedCaptures()
{
    if (!FProject)
        return;
    // Which files are the project's, and what a crash left of them, is the
    // project's knowledge; the window tells the user.
    QStringList told;
    // unfinished is set by any repaired or failed capture; madeWhole only by a repaired one.
    // Captures that were found or in use add sentences without the heading.
    bool unfinished = false, madeWhole = false;
    for (const TTHProject::TRecoveredCapture& r : FProject->RecoverCaptures()) {
        switch (r.Kind) {
        case TTHProject::TRecoveredCapture::rcRepaired:
            unfinished = madeWhole = true;
            told << QStringLiteral("\"%1\" holds %2 frames.").arg(r.File).arg(r.Frames);
            break;
        case TTHProject::TRecoveredCapture::rcFound:
            told << QStringLiteral("\"%1\" holds %2 frames and was not yet in the project's list; it is now.")
                        .arg(r.File)
                        .arg(r.Frames);
            break;
        case TTHProject::TRecoveredCapture::rcInUse:
            told << QStringLiteral("\"%1\" is being written by another program, so TapeHarvest left it as it is.")
                        .arg(r.File);
            break;
        case TTHProject::TRecoveredCapture::rcFailed:
            unfinished = true;
            told << QStringLiteral("\"%1\" could not be made whole (%2); it is left as it was.").arg(r.File, r.Reason);
            break;
        }
    }
    // When nothing was recovered, no dialog appears.
    if (told.isEmpty())
        return;
    // For example, one repaired capture and one in use give the heading, its "made whole"
    // sentence, and then both file sentences.
    const QString heading =
        unfinished ? QStringLiteral("A capture of this project was not finished: TapeHarvest or the computer stopped "
                                    "while it ran.%1 ")
                         .arg(madeWhole ? QStringLiteral(" TapeHarvest made what was captured whole.") : QString())
                   : QString();
    MessageDlg(heading + told.join(QLatin1Char(' ')), TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK},
               TMsgDlgBtn::mbOK);
}

// --- The page -----------------------------------------------------------------------------

void TMainForm::EnterProjectsPage()
{
    SuggestProjectName();
    SelectOpenProject();
}

void TMainForm::LeaveProjectsPage()
{
    CaptureBalloonHint->HideHint();
    if (NewProject->isChecked()) {
        const QString name = NewProjectEdit->text();
        // With no project open, leaving the page creates one from the folder and the typed name.
        if (!FProject) {
            CreateNewProject(FProjectsFolder, name);
        } else {
            // The new project of an earlier visit takes the folder and name in place.
            FProject->SetProjectsPath(FProjectsFolder);
            FProject->SetName(name);
            UpdateCaption();
        }
        return;
    }
    const QList<QTreeWidgetItem*> selected = ProjectsListBox->selectedItems();
    if (selected.isEmpty())
        return;
    // Column 1 holds the project file path. The file is opened only when it differs from the open
    // project's.
    const QString file = selected.first()->text(1);
    if (!FProject || FProject->FileName != file)
        OpenProjectFile(file);
}

void TMainForm::ProjectsTabShow()
{
    TitleLabel->setText(QStringLiteral("Welcome to the Tolmar TapeHarvest"));
    DescriptionLabel->setText(QStringLiteral(
        "Tolmar® TapeHarvest™ is a easy to use powerfull tool for capturing and processing DV video. Type the "
        "new project name or select a project from the list and press the Next button."));
}

void TMainForm::NewProjectExecute()
{
    // By the time this runs, the action group has already moved the check to the action the user
    // chose.
    const bool chosenNew = NewProject->isChecked();
    // The choice goes back when the project cannot be let go, so that the
    // page never shows a choice that does not hold the open project.
    const auto switchBack = [&] { (chosenNew ? OpenProject : NewProject)->setChecked(true); };
    bool closed = false;
    try {
        closed = CloseProject();
    } catch (...) {
        switchBack();
        throw;
    }
    if (!closed)
        switchBack();

    // Read again because switchBack may have changed it.
    const bool newChoice = NewProject->isChecked();
    showChoice(*this, newChoice);
    if (newChoice)
        SuggestProjectName();
    else
        SelectOpenProject();
    // The hint is hidden only when it points at the name edit, which the list choice disables.
    if (!newChoice && CaptureBalloonHint->Anchor() == NewProjectEdit)
        CaptureBalloonHint->HideHint();
    settleChoice(*this);
}

void TMainForm::SuggestProjectName()
{
    // A unique name is offered only for a blank or whitespace name and a known folder, so a typed
    // name is kept.
    if (NewProject->isChecked() && Trim(NewProjectEdit->text()).isEmpty() && !FProjectsFolder.isEmpty())
        NewProjectEdit->setText(UniqueProjectName(FProjectsFolder));
}

void TMainForm::SelectOpenProject()
{
    // A project that already has a file moves the page to the list choice, because only the list
    // can show it.
    if (FProject && !FProject->IsNew && !OpenProject->isChecked()) {
        // Checked through the group: the open project stays open.
        OpenProject->setChecked(true);
        showChoice(*this, false);
        settleChoice(*this);
    }
    SelectProjectInList();
}

void TMainForm::SelectProjectInList()
{
    if (!FProject)
        return;
    // Every row is checked; if two rows hold the same path, the later one becomes current. Making
    // a row current selects it, which updates the Delete action.
    for (int i = 0; i < ProjectsListBox->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ProjectsListBox->topLevelItem(i);
        if (item->text(1) == FProject->FileName) {
            ProjectsListBox->setCurrentItem(item);
            ProjectsListBox->scrollToItem(item);
        }
    }
}

void TMainForm::UpdateDeleteAction()
{
    // Delete is enabled only when the list choice is active and a row is selected.
    DelProject->setEnabled(ProjectsListBox->isEnabledTo(ProjectsTab) && !ProjectsListBox->selectedItems().isEmpty());
    UpdateNavigation();
}

void TMainForm::DelProjectExecute()
{
    // The open project is let go first; if the user cancels, nothing is deleted.
    if (!CloseProject())
        return;
    const QList<QTreeWidgetItem*> selected = ProjectsListBox->selectedItems();
    if (selected.isEmpty())
        return;
    // The delete form is made on first use and then reused.
    if (!DeleteProjectForm)
        DeleteProjectForm = new TDeleteProjectForm(this);
    // The form is given the selected row's name and path before it runs.
    DeleteProjectForm->ProjectName = selected.first()->text(0);
    DeleteProjectForm->FileName = selected.first()->text(1);
    ExecModal(*DeleteProjectForm);
}

void TMainForm::AddProjectExecute()
{
    // Made on first use: a file dialog starts a thread that watches the file
    // system, which a window that never browses does not need.
    if (!AddProjectDialog) {
        AddProjectDialog = NewFileDialog(this, "AddProjectDialog", QString(), FProjectsFolder);
        AddProjectDialog->setFileMode(QFileDialog::ExistingFile);
        AddProjectDialog->setAcceptMode(QFileDialog::AcceptOpen);
        AddProjectDialog->setNameFilters(
            {QStringLiteral("Tolmar TapeHarvest project (*.thp)"), QStringLiteral("All files (*)")});
    }
    // The initial folder is set only once, the first time a projects folder is known. Later runs
    // keep the reused dialog's own last folder.
    if (AddProjectDialog->property(kInitialDirProperty).toString().isEmpty() && !FProjectsFolder.isEmpty()) {
        AddProjectDialog->setProperty(kInitialDirProperty, FProjectsFolder);
        AddProjectDialog->setDirectory(FProjectsFolder);
    }
    if (ExecModal(*AddProjectDialog) != QDialog::Accepted)
        return;
    const QStringList files = AddProjectDialog->selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return;
    RegisterProjectFile(files.first());
    RefreshProjectList();
}

void TMainForm::ChangeFolderProjectExecute()
{
    // The folder dialog is made for each use and freed on return.
    const std::unique_ptr<QFileDialog> dialog(NewFileDialog(this, "SelectFolder", QString(), FProjectsFolder));
    QFileDialog& select = *dialog;
    select.setFileMode(QFileDialog::Directory);
    select.setOption(QFileDialog::ShowDirsOnly);
    if (ExecModal(select) != QDialog::Accepted)
        return;
    const QStringList chosen = select.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    SetProjectsFolder(chosen.first());
}

void TMainForm::NewProjectEditChange()
{
    UpdateNavigation();
}

void TMainForm::NewProjectEditEnter()
{
    // The flag holds until the next mouse release in the edit.
    FEditEntered = true;
    CaptureBalloonHint->HideHint();
}

void TMainForm::NewProjectEditMouseUp()
{
    // Only the first click after entering selects all, and only when nothing is selected already.
    // Later clicks place the cursor as usual.
    if (!NewProjectEdit->hasSelectedText() && FEditEntered)
        NewProjectEdit->selectAll();
    FEditEntered = false;
}

void TMainForm::ProjectsListBoxSelectItem()
{
    UpdateDeleteAction();
}
