// The wizard's navigation: which page follows which, the hooks that run on the
// way, the buttons' states, and the Select Jobs page.
#include "app/Main.h"

#include "platform/rtl/SysUtils.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>


namespace {

// Each job is made a checkable action so that the check box linked to it in makeJobBox can carry
// its on and off state.
QAction* makeJobAction(TMainForm* form, const char* name, const QString& caption)
{
    QAction* action = NewAction(form, name, caption);
    action->setCheckable(true);
    return action;
}

// The box is appended to the layout when it is made, so the order of the calls in CreateJobsPage
// is the order of the jobs on the page.
QCheckBox* makeJobBox(QWidget* page, QVBoxLayout* layout, const char* name, QAction* action)
{
    auto* box = new QCheckBox(page);
    box->setObjectName(QString::fromLatin1(name));
    LinkAction(box, action);
    layout->addWidget(box);
    return box;
}

// The 22-pixel left margin sets the hint in under its check box, and the 12-pixel bottom margin
// parts it from the next job's box.
QLabel* makeHintLabel(QWidget* page, QVBoxLayout* layout, const char* name, const QString& text)
{
    auto* label = new QLabel(text, page);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setContentsMargins(22, 0, 0, 12);
    layout->addWidget(label);
    return label;
}

} // namespace

// The page is added to PageControl here, so its index among the stacked pages is the default that
// NextPageExecute and PreviosPageExecute step from. Only the capture job can be used: Edit is
// shown but disabled, and Compress and Write are both disabled and hidden, together with their
// hint labels.
void TMainForm::CreateJobsPage()
{
    JobsTab = new QWidget;
    JobsTab->setObjectName(QStringLiteral("JobsTab"));
    PageControl->addWidget(JobsTab);

    CaptureJob = makeJobAction(this, "CaptureJob", QStringLiteral("Capture video from a DV camcorder or other DV device."));
    Bind(CaptureJob, &QAction::triggered, &TMainForm::CaptureJobExecute);
    EditJob = makeJobAction(this, "EditJob",
                            QStringLiteral("Edit captured video. (This option will be available in the future)"));
    EditJob->setEnabled(false);
    Bind(EditJob, &QAction::triggered, &TMainForm::EditJobExecute);
    CompressJob = makeJobAction(this, "CompressJob", QStringLiteral("Compress video"));
    CompressJob->setEnabled(false);
    CompressJob->setVisible(false);
    Bind(CompressJob, &QAction::triggered, &TMainForm::CompressJobExecute);
    WriteJob = makeJobAction(this, "WriteJob", QStringLiteral("Write video to CD or DVD"));
    WriteJob->setEnabled(false);
    WriteJob->setVisible(false);
    Bind(WriteJob, &QAction::triggered, &TMainForm::WriteJobExecute);

    auto* layout = new QVBoxLayout(JobsTab);
    CaptureCheckBox = makeJobBox(JobsTab, layout, "CaptureCheckBox", CaptureJob);
    CaptureHintLabel = makeHintLabel(
        JobsTab, layout, "CaptureHintLabel",
        QStringLiteral("With TapeHarvest you can capture DV video with scenes detection from a camcorder or other "
                       "DV device to the single file or to the multiple files. TapeHarvest supports both Type-1 and "
                       "Type-2 AVI file formats."));
    EditCheckBox = makeJobBox(JobsTab, layout, "EditCheckBox", EditJob);
    EditHintLabel = makeHintLabel(
        JobsTab, layout, "EditHintLabel",
        QStringLiteral("After capturing you can easy add, mix or delete some scenes. This option will disable "
                       "automatic video processing. After capturing TapeHarvest stops and waits for your commands."));
    // The hint is greyed together with its disabled job.
    EditHintLabel->setEnabled(false);
    CompressCheckBox = makeJobBox(JobsTab, layout, "CompressCheckBox", CompressJob);
    CompressHintLabel = makeHintLabel(JobsTab, layout, "CompressHintLabel", QString());
    CompressHintLabel->setEnabled(false);
    CompressHintLabel->setVisible(false);
    WriteCheckBox = makeJobBox(JobsTab, layout, "WriteCheckBox", WriteJob);
    WriteHintLabel = makeHintLabel(JobsTab, layout, "WriteHintLabel", QString());
    WriteHintLabel->setEnabled(false);
    WriteHintLabel->setVisible(false);
    // The stretch takes up the spare height, which keeps the jobs packed at the top of the page.
    layout->addStretch(1);
}

// Each row gives a page's tab, its enter, show and leave hooks, and its help file. EnterPage and
// LeavePage skip a null hook, but GoToPage calls Show without a check, so every row needs a Show.
// The row order does not set the order of the pages.
std::vector<TMainForm::TWizardPage> TMainForm::WizardPages() const
{
    return {
        {ProjectsTab, &TMainForm::EnterProjectsPage, &TMainForm::ProjectsTabShow, &TMainForm::LeaveProjectsPage,
         "htm/openproject.htm"},
        {JobsTab, &TMainForm::EnterJobsPage, &TMainForm::JobsTabShow, &TMainForm::LeaveJobsPage,
         "htm/selecttask.htm"},
        {CaptureSetupTab, &TMainForm::EnterCaptureSetupPage, &TMainForm::CaptureSetupTabShow,
         &TMainForm::LeaveCaptureSetupPage, "htm/capturesetup.htm"},
        {StartWorkTab, nullptr, &TMainForm::StartWorkTabShow, nullptr, "htm/runntasks.htm"},
        {CaptureTab, &TMainForm::EnterCapturePage, &TMainForm::CaptureTabShow, &TMainForm::LeaveCapturePage,
         "htm/capturerun.htm"},
        {FinishTab, nullptr, &TMainForm::FinishTabShow, &TMainForm::LeaveFinishPage, "htm/finishtask.htm"},
    };
}

// A linear search of FWizardPages. A null Page matches no row, so it yields nullptr.
const TMainForm::TWizardPage* TMainForm::FindWizardPage(QWidget* Page) const
{
    for (const TWizardPage& p : FWizardPages)
        if (Page && p.Tab == Page)
            return &p;
    return nullptr;
}

void TMainForm::LeavePage(QWidget* Page)
{
    if (const TWizardPage* p = FindWizardPage(Page); p && p->Leave)
        (this->*(p->Leave))();
}

// Without an open project no capture job counts as chosen, and the skipping branches take the
// non-capture path.
bool TMainForm::CaptureJobChosen() const
{
    return FProject && FProject->CaptureJob;
}

// The Enter hook runs on every call, even when Page is already shown. It runs before the switch,
// so ActivePage() still returns the old page while it runs. Show runs only when the page actually
// changes.
void TMainForm::GoToPage(QWidget* Page)
{
    // The countdown belongs to the Finish page: whatever way leads off it
    // ends the countdown.
    if (FShownPage == FinishTab && Page != FinishTab)
        CancelShutDownExecute();
    EnterPage(Page);
    if (Page != FShownPage) {
        PageControl->setCurrentWidget(Page);
        FShownPage = Page;
        if (const TWizardPage* p = FindWizardPage(Page))
            (this->*(p->Show))();
    }
    // The buttons are updated last, after FShownPage and the current widget agree.
    AfterPageChange();
}

void TMainForm::EnterPage(QWidget* Page)
{
    if (const TWizardPage* p = FindWizardPage(Page); p && p->Enter)
        (this->*(p->Enter))();
}

void TMainForm::AfterPageChange()
{
    UpdateNavigation();
}

// Previous is off on the first page and Next is off on Finish; the branches below then override
// this per page.
void TMainForm::UpdateNavigation()
{
    QWidget* page = ActivePage();
    PreviosPage->setEnabled(page != ProjectsTab);
    NextPage->setEnabled(page != FinishTab);
    // Finish links NextBtn to NewProjectPage, so any other page links it back to NextPage.
    if (LinkedAction(NextBtn) != NextPage)
        LinkAction(NextBtn, NextPage);

    // Next needs a choice. For a new project, a name that is not blank after trimming ("  " counts
    // as empty). For opening, DelProject must be enabled. With neither radio checked, Next stays
    // off.
    if (page == ProjectsTab) {
        const bool newChoice = NewProject && NewProject->isChecked();
        const bool openChoice = OpenProject && OpenProject->isChecked();
        bool enabled = false;
        if (newChoice)
            enabled = NewProjectEdit && !Trim(NewProjectEdit->text()).isEmpty();
        else if (openChoice)
            enabled = DelProject && DelProject->isEnabled();
        NextPage->setEnabled(enabled);
    } else if (page == CaptureTab && FProject) {
        // An automatic capture leaves the page by itself.
        const bool manual = FProject->TapeOption == toManual;
        NextPage->setEnabled(manual);
        PreviosPage->setEnabled(manual);
    } else if (page == FinishTab) {
        LinkAction(NextBtn, NewProjectPage);
    }
}

// The Leave hook runs before the target is chosen. From JobsTab, LeaveJobsPage stores the box's
// state in the project, so CaptureJobChosen already sees it. That sends the wizard to
// CaptureSetupTab, or straight to StartWorkTab when capture is off.
void TMainForm::NextPageExecute()
{
    QWidget* page = ActivePage();
    const int at = PageControl->indexOf(page);
    // The last page has no page after it: its button runs New Project.
    if (at < 0 || at + 1 >= PageControl->count())
        return;
    QWidget* target = PageControl->widget(at + 1);
    LeavePage(page);

    if (page == ProjectsTab) {
        target = JobsTab;
    } else if (page == JobsTab) {
        target = CaptureJobChosen() ? CaptureSetupTab : StartWorkTab;
        if (FProject)
            FProject->RememberChoices({TProjectChoice::CaptureJob});
    } else if (page == CaptureSetupTab) {
        ChooseCaptureFileName();
        if (FProject)
            FProject->RememberChoices(
                {TProjectChoice::RewindTape, TProjectChoice::ShowPreview, TProjectChoice::SplitFiles});
        target = StartWorkTab;
    } else if (page == StartWorkTab) {
        // Without capture, the capture page is skipped and the wizard goes on to Finish.
        target = CaptureJobChosen() ? CaptureTab : FinishTab;
        // What the page showed is what happens: a choice from the history
        // that the page offered disabled or unchecked shuts nothing down.
        if (FProject && (!ShutdownJob->isEnabled() || !ShutdownJob->isChecked()))
            FProject->SetShutdown(false);
        if (FProject)
            FProject->RememberChoices({TProjectChoice::Shutdown});
    } else if (page == CaptureTab) {
        target = FinishTab;
    }
    GoToPage(target);
}

// Going back mirrors the forward skips. StartWork returns to CaptureSetup or Jobs, and Finish
// returns to Capture or StartWork; every other page steps back one index.
void TMainForm::PreviosPageExecute()
{
    QWidget* page = ActivePage();
    const int at = PageControl->indexOf(page);
    if (at <= 0)
        return;
    QWidget* target = PageControl->widget(at - 1);
    {
        // Cleared also when the hook raises.
        struct Back {
            bool& flag;
            ~Back() { flag = false; }
        } back{FGoingBack};
        // FGoingBack is true only while the Leave hook runs, so a hook can tell a step back from a
        // step forward.
        FGoingBack = true;
        LeavePage(page);
    }

    if (page == StartWorkTab)
        target = CaptureJobChosen() ? CaptureSetupTab : JobsTab;
    else if (page == FinishTab)
        target = CaptureJobChosen() ? CaptureTab : StartWorkTab;
    GoToPage(target);
}

// Nothing happens without an open project. If CloseProject fails, the wizard stays on its current
// page and the name edit keeps its text.
void TMainForm::NewProjectPageExecute()
{
    if (!FProject)
        return;
    // Cancelled while the project is still open, so that it is closed (and
    // saved) without the choice, as going back from the page leaves it.
    if (ActivePage() == FinishTab)
        CancelShutDownExecute();
    if (!CloseProject())
        return;
    if (NewProjectEdit)
        NewProjectEdit->clear();
    // The radio follows its action.
    if (NewProject && !NewProject->isChecked()) {
        NewProject->setChecked(true);
        NewProjectExecute();
    }
    // Leaving Finish this way also passes through the countdown check in GoToPage.
    GoToPage(ProjectsTab);
}

// Before PageControl exists this returns nullptr, which matches no page in UpdateNavigation.
QWidget* TMainForm::ActivePage() const
{
    return PageControl ? PageControl->currentWidget() : nullptr;
}

// An unknown or null page gives an empty keyword.
QString TMainForm::HelpKeyword(QWidget* Page) const
{
    const TWizardPage* p = FindWizardPage(Page);
    return p ? QString::fromLatin1(p->HelpKeyword) : QString();
}

// Both the action and the box are set from the project so that they agree whatever way their link
// runs. Without a project, both keep their state.
void TMainForm::EnterJobsPage()
{
    if (!FProject)
        return;
    CaptureJob->setChecked(FProject->CaptureJob);
    CaptureCheckBox->setChecked(FProject->CaptureJob);
}

// The box, not the action, is the source that is stored.
void TMainForm::LeaveJobsPage()
{
    if (FProject)
        FProject->SetCaptureJob(CaptureCheckBox->isChecked());
}

void TMainForm::JobsTabShow()
{
    TitleLabel->setText(QStringLiteral("Select TapeHarvest tasks"));
    DescriptionLabel->setText(QStringLiteral(
        "TapeHarvest can execute all tasks automaticly but some of the tasks can disable automatic video "
        "processing. Read description under each checkbox listed below. Select one or more tasks and press the Next "
        "button."));
}

// The project follows the box at each toggle, not only when the page is left.
void TMainForm::CaptureJobExecute()
{
    if (FProject)
        FProject->SetCaptureJob(CaptureCheckBox->isChecked());
}
