// The Finish page: the report, the one-minute countdown and the shutdown it
// ends in. The countdown is driven tick by tick; the machine is asked through
// a recording backend, never for real.
#include "platform/win/Shutdown.h"
#include "support/WizardFixture.h"

#include <QAction>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <QCheckBox>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace {

// Stands in for the machine's shutdown: each call is appended to the shared log and answered true,
// so the whole shutdown path runs and its order can be checked against the close entries.
class RecordingBackend final : public th::win::ShutdownBackend {
public:
    explicit RecordingBackend(QStringList& Log) : log(Log) {}
    bool canPowerOff() override
    {
        log << QStringLiteral("canPowerOff");
        return true;
    }
    bool powerOff() override
    {
        log << QStringLiteral("powerOff");
        return true;
    }

private:
    QStringList& log;
};

// Notes the window's close in the log, with what the project file held then.
class CloseWatcher final : public QObject {
public:
    // Holds references, not copies: a test can set savedFile after the watcher is installed, and
    // the next close still sees it.
    CloseWatcher(QStringList& Log, QString& FileName) : log(Log), fileName(FileName) {}

protected:
    // On a close it reloads the project from disk, so the log shows the Shutdown flag the saved
    // file held at that moment, not the one in memory. Returning false lets the close go on as
    // usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            QString entry = QStringLiteral("close");
            if (!fileName.isEmpty()) {
                auto saved = TTHProject::CreateFromFile(fileName);
                entry += saved->Shutdown ? QStringLiteral(" saved-with-shutdown") : QStringLiteral(" saved-without-shutdown");
            }
            log << entry;
        }
        return false;
    }

private:
    QStringList& log;
    QString& fileName;
};

class FinishPage : public wizard_test::WizardFixture {
protected:
    void SetUp() override
    {
        WizardFixture::SetUp();
        // Installed before the form is made, so the form never reaches the real shutdown.
        th::win::SetShutdownBackend(std::make_unique<RecordingBackend>(log));
        // Any question the shell or the project list asks is answered No.
        dialogs = std::make_unique<wizard_test::DialogRecorder>(mrNo);
        dialogs->onMessage = [this] { log << QStringLiteral("dialog"); };
        dialogs->other = [this](QDialog&) -> int {
            log << QStringLiteral("dialog");
            return mrNo;
        };
        makeForm();
        // The tests tick by hand; the running timer only shows that it is
        // armed, and a real tick while events are processed would count twice.
        form->ShutDownTimer->blockSignals(true);
        // The watcher logs into the same list as the backend, so one list shows the order of
        // close, canPowerOff and powerOff.
        watcher = std::make_unique<CloseWatcher>(log, savedFile);
        form->installEventFilter(watcher.get());
    }

    // The window goes while its questions are still answered.
    void TearDown() override
    {
        form.reset();
        dialogs.reset();
        WizardFixture::TearDown();
        // Cleared last, so no backend outlives the log it writes into.
        th::win::SetShutdownBackend(nullptr);
    }

    // The form owns the project and this returns a reference into it. A test that resets FProject
    // must not use that reference afterwards. The tests expect SetShutdown(true) to set both
    // Shutdown and ShutdownChoice.
    TTHProject& OpenProject(bool ShutdownChoice)
    {
        form->FProject = TTHProject::CreateNew(dir.qpath(), QStringLiteral("Tape"));
        form->FProject->SetShutdown(ShutdownChoice);
        return *form->FProject;
    }

    // The bar's value is not part of this check, so a count already under way still passes.
    // Disarmed also asks for the bar back at 0.
    bool Armed() const
    {
        return form->ShutdownTitleLabel->isEnabled() && form->ShutdownProgressBar->isEnabled() &&
               form->CancelShutdownBtn->isEnabled() && form->ShutDownTimer->isActive();
    }
    bool Disarmed() const
    {
        return !form->ShutdownTitleLabel->isEnabled() && !form->ShutdownProgressBar->isEnabled() &&
               !form->CancelShutdownBtn->isEnabled() && !form->ShutDownTimer->isActive() &&
               form->ShutdownProgressBar->value() == 0;
    }

    // Calls the timer's slot directly. Signals are blocked in SetUp, so these are the only ticks,
    // and each adds 1000 to the bar: Tick(5) leaves 5000.
    void Tick(int Times)
    {
        for (int i = 0; i < Times; ++i)
            form->ShutDownTimerTimer();
    }

    // One ordered record of backend calls, window closes and dialogs answered.
    QStringList log;
    // Left empty, the watcher logs a bare "close" without reading any file.
    QString savedFile;
    std::unique_ptr<wizard_test::DialogRecorder> dialogs;
    std::unique_ptr<CloseWatcher> watcher;
};

} // namespace

// A 0..60000 bar and a 1000 ms interval give 60 ticks to a full bar, which is the one minute the
// label names.
TEST_F(FinishPage, StartsDisarmedWithItsControls)
{
    EXPECT_EQ(form->FinishTab->objectName(), QStringLiteral("FinishTab"));
    EXPECT_EQ(form->ShutdownGroupBox->title(), QStringLiteral("Shutdown the PC"));
    EXPECT_EQ(form->ShutdownTitleLabel->text(),
              QStringLiteral("TapeHarvest will shutdown the PC in 1 minute. To abort click the Cancel Shutdown button."));
    EXPECT_EQ(form->ShutdownProgressBar->minimum(), 0);
    EXPECT_EQ(form->ShutdownProgressBar->maximum(), 60000);
    EXPECT_EQ(form->ShutDownTimer->interval(), 1000);
    EXPECT_EQ(form->CancelShutdownBtn->text(), QStringLiteral("Cancel Shutdown"));
    EXPECT_EQ(form->findChild<QAction*>(QStringLiteral("CancelShutDown")), form->CancelShutDown);
    EXPECT_TRUE(Disarmed());
}

TEST_F(FinishPage, ShowsTheReportOneLinePerCapture)
{
    TTHProject& project = OpenProject(false);
    project.Report << QStringLiteral("First capture.") << QStringLiteral("Second capture.");
    form->FinishTabShow();

    EXPECT_EQ(form->TitleLabel->text(), QStringLiteral("Finish"));
    EXPECT_TRUE(form->DescriptionLabel->text().startsWith(QStringLiteral("TapeHarvest finished all tasks")));
    EXPECT_EQ(form->ResultLabel->text().trimmed().split(QLatin1Char('\n')),
              QStringList({QStringLiteral("First capture."), QStringLiteral("Second capture.")}));
    // Plain text, so report lines are never read as markup.
    EXPECT_EQ(form->ResultLabel->textFormat(), Qt::PlainText);
    EXPECT_TRUE(Disarmed());
}

TEST_F(FinishPage, ABlankReportMeansNothingWasDone)
{
    TTHProject& project = OpenProject(false);
    form->FinishTabShow();
    EXPECT_EQ(form->ResultLabel->text(), QStringLiteral("TapeHarvest did nothing."));

    // Empty and whitespace-only lines count as no report, and the stale text is still replaced.
    project.Report << QString() << QStringLiteral("   ") << QStringLiteral("\t\r");
    form->ResultLabel->setText(QStringLiteral("stale"));
    form->FinishTabShow();
    EXPECT_EQ(form->ResultLabel->text(), QStringLiteral("TapeHarvest did nothing."));
}

TEST_F(FinishPage, WithoutAProjectTheReportAndTheCountdownAreLeftAlone)
{
    OpenProject(true);
    // Armed first, so the later show can be checked for leaving a live count untouched when there
    // is no project.
    form->FinishTabShow();
    Tick(3);
    form->FProject.reset();
    form->ResultLabel->setText(QStringLiteral("earlier report"));

    form->FinishTabShow();
    EXPECT_EQ(form->ResultLabel->text(), QStringLiteral("earlier report"));
    EXPECT_TRUE(Armed());
    EXPECT_EQ(form->ShutdownProgressBar->value(), 3000);
}

TEST_F(FinishPage, TheChoiceArmsTheCountdownEvenAfterTheProjectTurnedManual)
{
    // A capture stop turns the project into a manual one, which clears the
    // saved flag but not the user's choice.
    TTHProject& project = OpenProject(true);
    // Arming follows ShutdownChoice: Shutdown is false here and the count still starts.
    project.SetTapeOption(toManual);
    ASSERT_FALSE(project.Shutdown);
    form->FinishTabShow();
    EXPECT_EQ(form->ResultLabel->text(), QStringLiteral("TapeHarvest did nothing."));
    EXPECT_TRUE(Armed());
}

TEST_F(FinishPage, AManualProjectLeftBeginWorkWithTheOptionDisabledCountsNothingDown)
{
    // The choice history said "Shutdown"; the page offered it disabled.
    TTHProject& project = OpenProject(true);
    project.SetCaptureJob(true);
    project.SetTapeOption(toManual);
    form->PageControl->setCurrentWidget(form->StartWorkTab);
    form->StartWorkTabShow();
    ASSERT_FALSE(form->ShutdownJobCheckBox->isEnabled());
    // Two steps: Begin Work to Capture, then Capture to Finish. The disabled box keeps the choice
    // from arming the count.
    form->NextPageExecute();
    ASSERT_EQ(form->ActivePage(), form->CaptureTab);
    form->NextPageExecute();
    ASSERT_EQ(form->ActivePage(), form->FinishTab);
    EXPECT_TRUE(Disarmed());
    EXPECT_FALSE(log.contains(QStringLiteral("shutdown"))) << log.join(QStringLiteral(", ")).toStdString();
}

TEST_F(FinishPage, ShowingThePageAgainKeepsTheCountWhereItIs)
{
    OpenProject(true);
    form->FinishTabShow();
    Tick(5);
    // A second show must not restart the count: 5 ticks still read 5000.
    form->FinishTabShow();
    EXPECT_TRUE(Armed());
    EXPECT_EQ(form->ShutdownProgressBar->value(), 5000);
}

TEST_F(FinishPage, TheTimerAdvancesTheBar)
{
    OpenProject(true);
    // Only this test lets the real QTimer tick. It cancels at the end so no shutdown runs during
    // teardown.
    form->ShutDownTimer->blockSignals(false);
    form->FinishTabShow();
    EXPECT_TRUE(th::test::waitUntil([&] { return form->ShutdownProgressBar->value() >= 1000; }, std::chrono::seconds(5)));
    form->CancelShutDownExecute();
}

TEST_F(FinishPage, ShutsDownOnTheSixtiethTickWithTheBarFull)
{
    TTHProject& project = OpenProject(true);
    project.Save();
    savedFile = project.FileName;
    ASSERT_TRUE(TTHProject::CreateFromFile(savedFile)->Shutdown);
    form->FinishTabShow();
    QSignalSpy bar(form->ShutdownProgressBar, &QProgressBar::valueChanged);

    // 59 ticks take the bar to 59000 without a close or any backend call. The shutdown waits for
    // the 60th tick.
    Tick(59);
    EXPECT_EQ(form->ShutdownProgressBar->value(), 59000);
    EXPECT_TRUE(Armed());
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char(',')).toStdString();

    Tick(1);
    ASSERT_GE(bar.count(), 2);
    // The last tick first shows the full 60000, then resets the bar to 0 as it disarms.
    EXPECT_EQ(bar.at(bar.count() - 2).at(0).toInt(), 60000);
    EXPECT_EQ(bar.at(bar.count() - 1).at(0).toInt(), 0);
    EXPECT_TRUE(Disarmed());

    // Saved with the flag cleared, then closed, then the machine asked to
    // switch off (ExitWindowsEx refuses every other action before it asks).
    log.removeAll(QStringLiteral("dialog"));
    EXPECT_EQ(log, QStringList({QStringLiteral("close saved-without-shutdown"), QStringLiteral("canPowerOff"),
                                QStringLiteral("powerOff")}));
    EXPECT_FALSE(TTHProject::CreateFromFile(savedFile)->ShutdownChoice);
    // Checked only if the form still holds a project after its close.
    if (form->FProject) {
        EXPECT_FALSE(form->FProject->Shutdown);
        EXPECT_FALSE(form->FProject->ShutdownChoice);
        EXPECT_FALSE(form->FProject->Modified);
    }
}

TEST_F(FinishPage, CancelStopsTheCountAndClearsTheChoice)
{
    TTHProject& project = OpenProject(true);
    project.Save();
    form->FinishTabShow();
    Tick(20);

    // Cancel clears both flags and marks the project Modified, so the cleared choice can be saved.
    form->CancelShutdownBtn->click();
    EXPECT_TRUE(Disarmed());
    EXPECT_FALSE(project.Shutdown);
    EXPECT_FALSE(project.ShutdownChoice);
    EXPECT_TRUE(project.Modified);

    // Nothing re-arms it, and the disarmed button runs nothing.
    form->FinishTabShow();
    EXPECT_TRUE(Disarmed());
    form->CancelShutdownBtn->click();
    EXPECT_TRUE(Disarmed());
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(FinishPage, LeavingThePageCancelsTheCount)
{
    TTHProject& project = OpenProject(true);
    form->FinishTabShow();
    Tick(30);
    // Leaving the page clears the choice just as Cancel does.
    form->LeaveFinishPage();
    EXPECT_TRUE(Disarmed());
    EXPECT_FALSE(project.ShutdownChoice);
    EXPECT_FALSE(project.Shutdown);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(FinishPage, AProjectThatCannotBeSavedStopsTheShutdownBeforeTheClose)
{
    OpenProject(true);
    // A plain file where the project's folder has to go.
    QFile blocker(dir.qpath() + QStringLiteral("/Tape"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    form->FinishTabShow();
    Tick(59);
    // The 60th tick throws, and the count is already disarmed with no close and no backend call,
    // so a failed save never shuts the machine down. The project stays open with its choice
    // cleared.
    EXPECT_THROW(form->ShutDownTimerTimer(), std::exception);
    EXPECT_TRUE(Disarmed());
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char(',')).toStdString();
    ASSERT_TRUE(form->FProject);
    EXPECT_FALSE(form->FProject->ShutdownChoice);
}

TEST_F(FinishPage, ACountWhoseProjectWasClosedShutsDownWithoutSaving)
{
    OpenProject(true);
    form->FinishTabShow();
    Tick(10);
    // The count goes on without a project: 10 + 50 ticks reach 60. With savedFile empty the close
    // logs a bare entry and nothing is saved.
    form->FProject.reset();
    Tick(50);
    log.removeAll(QStringLiteral("dialog"));
    EXPECT_EQ(log, QStringList({QStringLiteral("close"), QStringLiteral("canPowerOff"), QStringLiteral("powerOff")}));
    EXPECT_FALSE(form->ShutDownTimer->isActive());
    EXPECT_EQ(form->ShutdownProgressBar->value(), 0);
}

// Through the wizard's own navigation.
TEST_F(FinishPage, PreviousDuringTheCountCancelsIt)
{
    TTHProject& project = OpenProject(true);
    // GoToPage arms the count at once, as the assert below checks.
    project.SetCaptureJob(false);
    form->GoToPage(form->FinishTab);
    ASSERT_EQ(form->ActivePage(), form->FinishTab);
    ASSERT_TRUE(Armed());
    Tick(10);
    // Going back from Finish disarms the count and clears the choice.
    form->PreviosPage->trigger();
    EXPECT_NE(form->ActivePage(), form->FinishTab);
    EXPECT_TRUE(Disarmed());
    EXPECT_FALSE(project.ShutdownChoice);
}

TEST_F(FinishPage, NewProjectDuringTheCountCancelsIt)
{
    TTHProject& project = OpenProject(true);
    project.SetCaptureJob(false);
    project.Save();
    savedFile = project.FileName;
    form->GoToPage(form->FinishTab);
    ASSERT_EQ(form->ActivePage(), form->FinishTab);
    Tick(10);
    // The saved file read back has Shutdown cleared, so the cancel reached the disk before the new
    // project page took over.
    form->NewProjectPage->trigger();
    EXPECT_EQ(form->ActivePage(), form->ProjectsTab);
    EXPECT_TRUE(Disarmed());
    EXPECT_FALSE(TTHProject::CreateFromFile(savedFile)->Shutdown) << "closed without the choice";
}
