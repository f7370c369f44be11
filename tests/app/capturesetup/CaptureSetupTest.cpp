// The Capture Setup page without a camcorder: the choices and what they
// store, the page with no device, the disk-space estimate, leaving the page
// and the choice of the capture file name.
#include "SetupFixture.h"

#include "platform/dv/FireWireDiagnosis.h"
#include "platform/win/Drives.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QToolButton>
#include <QUrl>
#include <QSettings>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString FreeText(std::int64_t Free)
{
    // The label text is the formatted byte count plus the time that many bytes hold at 3866695
    // bytes per second. Integer division drops any part second, so 3866694 free bytes reads as 0
    // sec. and 0 bytes reads "0 bytes; about 0 sec. of video".
    return FormatBytes(QString(), true, Free) + "; about " + FormatDuration(1, Free / 3866695) + " of video";
}

// Reads the free space of the same path the estimate looks at, so the test can build the expected
// text itself; a failed query gives 0, the same as a volume with nothing free.
std::int64_t FreeBytes(const QString& Path)
{
    std::uint64_t free = 0;
    if (!GetDiskFreeSpaceEx(QFile::encodeName(Path).constData(), &free, nullptr, nullptr))
        return 0;
    return std::int64_t(free);
}

// Types a name into a shown file dialog, as the user would; the dialog keeps
// what is typed in a focused name field.
void Pick(QFileDialog& Dialog, const QString& Path)
{
    if (QWidget* focused = Dialog.focusWidget())
        focused->clearFocus();
    // A relative name resolves against the dialog's current directory: "Plain/Sub" typed in dir
    // becomes dir/Plain/Sub.
    Dialog.selectFile(Path);
}

// Parent folders are made first so a file can be placed anywhere below the test folder. The four
// bytes give the file content, not just a name. An ASSERT failing here returns from Touch only,
// and the calling test goes on.
void Touch(const QString& Path)
{
    QDir().mkpath(QFileInfo(Path).path());
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
}

} // namespace

// --- Choices -------------------------------------------------------------------------

TEST_F(SetupFixture, TheFormStartsWithItsDefaultChoicesAndEachGroupHoldsOne)
{
    // A fresh form checks its defaults, and the camera monitoring timer stays idle until the page
    // is entered. The timer ticks once every 1000 ms.
    EXPECT_TRUE(form->CapFromXtoNRadio->isChecked());
    EXPECT_TRUE(form->CapType2Radio->isChecked());
    EXPECT_TRUE(form->CapPreviewCheckBox->isChecked());
    EXPECT_TRUE(form->CapScenesWholeRadio->isChecked());
    EXPECT_FALSE(form->CapSetupCameraMonitoringTimer->isActive());
    EXPECT_EQ(form->CapSetupCameraMonitoringTimer->interval(), 1000);
    // The spin ranges are 0–23 hours, 0–59 minutes and seconds, and 0–24 frames.
    EXPECT_EQ(form->CapFromHSpin->maximum(), 23);
    EXPECT_EQ(form->CapToMSpin->maximum(), 59);
    EXPECT_EQ(form->CapFromSSpin->maximum(), 59);
    EXPECT_EQ(form->CapToFSpin->maximum(), 24);
    // The trailing space belongs to the caption as the form sets it.
    EXPECT_EQ(form->CapScenesMult->text(), QStringLiteral("Detect and write scenes in multiple files. "));
    // "from:", "to:", eight unit labels and eight spins.
    EXPECT_EQ(form->IntervalControls.size(), 18u);

    // Picking one choice of a group lets go of the other, action and control alike.
    form->CapFromBtoERadio->click();
    // Clicking the radio moves the matching action too, so the action and the control always
    // agree.
    EXPECT_TRUE(form->CapFromBtoE->isChecked());
    EXPECT_FALSE(form->CapFromXtoN->isChecked());
    EXPECT_FALSE(form->CapFromXtoNRadio->isChecked());
    form->CapType1Radio->click();
    EXPECT_FALSE(form->CapType2->isChecked());
    form->CapScenesMultRadio->click();
    EXPECT_FALSE(form->CapScenesWhole->isChecked());
}

TEST_F(SetupFixture, EachPickIsStoredInTheProjectAtOnce)
{
    TTHProject& p = NewProject();
    p.SetFileType(1);
    p.SetShowPreview(true);
    p.SetSplitFiles(false);
    p.SetRewindTape(false);
    // Modified is cleared after the setters so that the first click alone is shown to mark the
    // project changed.
    p.Modified = false;

    // The radio named 1 stores file type 0, and the one named 2 stores type 1.
    form->CapType1Radio->click();
    EXPECT_EQ(p.FileType, 0);
    EXPECT_TRUE(p.Modified);
    form->CapType2Radio->click();
    EXPECT_EQ(p.FileType, 1);
    form->CapPreviewCheckBox->click();
    EXPECT_FALSE(p.ShowPreview);
    form->CapPreviewCheckBox->click();
    EXPECT_TRUE(p.ShowPreview);
    form->CapScenesMultRadio->click();
    EXPECT_TRUE(p.SplitFiles);
    form->CapScenesWholeRadio->click();
    EXPECT_FALSE(p.SplitFiles);
    form->CapRewindTapeCheckBox->click();
    EXPECT_TRUE(p.RewindTape);
    form->CapRewindTapeCheckBox->click();
    EXPECT_FALSE(p.RewindTape);

    // The interval choice stores its option; without a device the refresh
    // that follows the pick turns the project to manual capture at once.
    form->CapSetupRadio->click();
    EXPECT_EQ(p.TapeOption, toManual);
    EXPECT_TRUE(form->CapFromManualRadio->isChecked());
}

// --- No device ---------------------------------------------------------------------------

TEST_F(SetupFixture, WithoutADeviceOnlyManualCaptureIsOfferedAndTheBalloonSaysWhy)
{
    // The project asks for an automatic range, shutdown and rewind. Entering the page without a
    // device must turn it to manual capture and drop shutdown. The rewind choice is only greyed,
    // and it keeps showing what the project holds.
    TTHProject& p = NewProject();
    p.SetTapeOption(toXtoX);
    p.SetShutdown(true);
    p.SetRewindTape(true);
    EnterSetup();

    EXPECT_EQ(p.TapeOption, toManual);
    EXPECT_FALSE(p.Shutdown);
    EXPECT_EQ(ShownRange(), int(toManual));
    for (QRadioButton* r : {form->CapFromXtoNRadio, form->CapFromNtoXRadio, form->CapFromBtoERadio, form->CapSetupRadio})
        EXPECT_FALSE(r->isEnabled()) << r->objectName().toStdString();
    EXPECT_TRUE(form->CapFromManualRadio->isEnabled());
    EXPECT_FALSE(form->CapRewindTapeCheckBox->isEnabled());
    EXPECT_TRUE(form->CapRewindTapeCheckBox->isChecked()) << "shows the project's choice";
    for (QWidget* w : form->IntervalControls)
        EXPECT_FALSE(w->isEnabled());
    EXPECT_EQ(form->CapToFSpin->maximum(), 24);
    // Entering starts the once-a-second monitoring, hooks OnDeviceLost and sets AutoStart on
    // DVCapture. Leaving, below, must undo all three.
    EXPECT_TRUE(form->CapSetupCameraMonitoringTimer->isActive());
    EXPECT_TRUE(bool(form->DVCapture->OnDeviceLost));
    EXPECT_TRUE(form->DVCapture->AutoStart());
    EXPECT_EQ(form->TitleLabel->text(), QStringLiteral("Capture setup"));

    ASSERT_TRUE(form->CaptureBalloonHint->Shown());
    EXPECT_EQ(form->CaptureBalloonHint->Title(), QStringLiteral("Not found any DV devices."));
    // Then what the system can tell of why there is no device (no FireWire driver on a test machine).
    const std::string why = th::dv::noDeviceExplanation();
    ASSERT_FALSE(why.empty());
    // The description is two fixed sentences, a blank line, and then the system's explanation word
    // for word.
    EXPECT_EQ(form->CaptureBalloonHint->Description(),
              QStringLiteral("To get full power of TapeHarvest connect your camcorder to the PC,\ncheck your "
                             "camcorder is in VCR mode and select one of automatic modes listed above.\n\n")
                  + QString::fromStdString(why));
    EXPECT_EQ(form->CaptureBalloonHint->Anchor(), static_cast<QWidget*>(form->SetupTapeBox));
    // The balloon hides by itself after 20000 ms, that is 20 seconds.
    EXPECT_EQ(form->CaptureBalloonHint->HideAfterMs(), 20000);
    EXPECT_EQ(form->CaptureBalloonHint->Images(), &form->x32ImageList);

    // Leaving hides the balloon and clears FShowNoDeviceHint. Because that flag is cleared, a
    // later ShowNoDeviceHint call shows nothing.
    form->LeaveCaptureSetupPage();
    EXPECT_FALSE(form->CaptureBalloonHint->Shown());
    EXPECT_FALSE(form->FShowNoDeviceHint);
    EXPECT_FALSE(form->CapSetupCameraMonitoringTimer->isActive());
    EXPECT_FALSE(form->DVCapture->AutoStart());
    EXPECT_FALSE(bool(form->DVCapture->OnDeviceLost));
    // No balloon outside the page's showing.
    form->ShowNoDeviceHint();
    EXPECT_FALSE(form->CaptureBalloonHint->Shown());
}

TEST_F(SetupFixture, EnteringShowsTheProjectsOptions)
{
    TTHProject& p = NewProject();
    p.SetFileType(0);
    p.SetShowPreview(false);
    p.SetSplitFiles(true);
    // Entering copies FileType, ShowPreview and SplitFiles from the project into the controls.
    EnterSetup();
    EXPECT_TRUE(form->CapType1Radio->isChecked());
    EXPECT_FALSE(form->CapType2Radio->isChecked());
    EXPECT_FALSE(form->CapPreviewCheckBox->isChecked());
    EXPECT_TRUE(form->CapScenesMultRadio->isChecked());
    EXPECT_FALSE(form->CapScenesWholeRadio->isChecked());
    form->LeaveCaptureSetupPage();

    // A file type that names neither choice shows neither.
    p.FileType = 7;
    EnterSetup();
    EXPECT_FALSE(form->CapType1Radio->isChecked());
    EXPECT_FALSE(form->CapType2Radio->isChecked());
    form->LeaveCaptureSetupPage();
}

// --- Disk space ----------------------------------------------------------------------------

TEST_F(SetupFixture, TheEstimateOfAnIntervalReadsTheRequiredAndMissingSpace)
{
    TTHProject& p = NewProject();
    p.SetTapeOption(toXtoX);
    // A volume with nothing free: every byte required is missing.
    p.CaptureFolder = QStringLiteral("/proc");
    // Ten minutes is 600 s × 3866695 = 2,320,017,000 bytes, shown as 2.16 GB. With 0 free, the
    // missing space equals the required space. Only the missing text says "about" before its
    // duration.
    SetFields(MakeTimecode(0, 0, 0, 0), MakeTimecode(0, 10, 0, 0));
    form->UpdateDiskSpaceEstimate();
    EXPECT_EQ(form->CaptureFolderLabel->toolTip(), QStringLiteral("/proc"));
    EXPECT_EQ(form->CapFreeDiskSpaceLabel->text(), QStringLiteral("0 bytes; about 0 sec. of video"));
    EXPECT_EQ(form->CapReqDiskSpaceLabel->text(), QStringLiteral("about 2.16 GB; 10 min. of video"));
    EXPECT_FALSE(form->CapReqDiskSpaceLabel->isHidden());
    EXPECT_FALSE(form->CapReqDiskSpaceTitleLabel->isHidden());
    EXPECT_EQ(form->CapMissDiskSpaceLabel->text(), QStringLiteral("about 2.16 GB; about 10 min. of video"));
    EXPECT_FALSE(form->CapMissDiskSpaceLabel->isHidden());
    EXPECT_FALSE(form->CapMissDiskSpaceTitleLabel->isHidden());

    // Backwards gives the same length.
    SetFields(MakeTimecode(0, 10, 0, 0), MakeTimecode(0, 0, 0, 0));
    form->UpdateDiskSpaceEstimate();
    EXPECT_EQ(form->CapReqDiskSpaceLabel->text(), QStringLiteral("about 2.16 GB; 10 min. of video"));

    // Frames below a second need no space.
    SetFields(MakeTimecode(0, 0, 0, 3), MakeTimecode(0, 0, 0, 20));
    // From frame 3 to frame 20 is 17 frames, with no whole second between them. That gives 0
    // bytes, and since 0 bytes fits even in 0 free, the missing line hides.
    form->UpdateDiskSpaceEstimate();
    EXPECT_EQ(form->CapReqDiskSpaceLabel->text(), QStringLiteral("about 0 bytes; 0 sec. of video"));
    EXPECT_TRUE(form->CapMissDiskSpaceLabel->isHidden());
}

TEST_F(SetupFixture, TheMissingSpaceIsTheRequiredLessWhatTheVolumeHasFree)
{
    // A disk of its own where it can be mounted: the free space of a shared
    // one moves while other tests write.
    th::test::SmallDisk disk(th::test::SmallDisk::Kind::Full, 64 * 1024 * 1024, false);
    TTHProject& p = NewProject();
    p.SetTapeOption(toXtoX);
    p.SetCaptureFolder((disk.mounted() ? disk.qpath() : dir.qpath()) + "/Video");
    // Nearly a day of video: more than the disk holds.
    SetFields(MakeTimecode(0, 0, 0, 0), MakeTimecode(23, 59, 59, 24));
    // Going from 00:00:00:00 to 23:59:59:24 counts 86399 whole seconds; the 24 frames add nothing.
    // That is 86399 × 3866695 = 334,078,581,305 bytes, far beyond the disk.
    const std::int64_t required = std::int64_t(86399) * 3866695;
    const std::int64_t before = FreeBytes(p.CaptureFolder);
    form->UpdateDiskSpaceEstimate();
    const std::int64_t after = FreeBytes(p.CaptureFolder);
    const QString shown = form->CapFreeDiskSpaceLabel->text();
    const QString missing = form->CapMissDiskSpaceLabel->text();
    if (disk.mounted()) {
        // On its own mounted disk nothing else writes, so both readings agree and stay within the
        // disk's 64 MiB.
        EXPECT_EQ(before, after);
        EXPECT_LE(before, 64 * 1024 * 1024);
    }
    EXPECT_TRUE(shown == FreeText(before) || shown == FreeText(after)) << shown.toStdString();
    // Missing is required less free, so either free reading may be the one the form used.
    EXPECT_TRUE(missing == "about " + FreeText(required - before) || missing == "about " + FreeText(required - after))
        << missing.toStdString();
    // The duration drops the seconds: 86399 s reads "23 h. 59 min.".
    EXPECT_EQ(form->CapReqDiskSpaceLabel->text(), "about " + FormatBytes(QString(), true, required) + "; 23 h. 59 min. of video");
    EXPECT_FALSE(form->CapMissDiskSpaceLabel->isHidden());

    // A second fits: nothing is missing.
    SetFields(MakeTimecode(0, 0, 0, 0), MakeTimecode(0, 0, 1, 0));
    form->UpdateDiskSpaceEstimate();
    EXPECT_TRUE(form->CapMissDiskSpaceLabel->isHidden());
}

TEST_F(SetupFixture, OnlyTheRangesThatAreMeasuredShowTheRequiredSpace)
{
    TTHProject& p = NewProject();
    p.CaptureFolder = QStringLiteral("/proc");
    SetFields(MakeTimecode(0, 0, 0, 0), MakeTimecode(0, 10, 0, 0));
    // Only ranges measured between both fields show an estimate. For these three options, all four
    // labels stay hidden.
    for (TTapeOption option : {toNtoX, toBtoE, toManual}) {
        p.SetTapeOption(option);
        form->UpdateDiskSpaceEstimate();
        EXPECT_TRUE(form->CapReqDiskSpaceLabel->isHidden()) << int(option);
        EXPECT_TRUE(form->CapReqDiskSpaceTitleLabel->isHidden()) << int(option);
        EXPECT_TRUE(form->CapMissDiskSpaceLabel->isHidden()) << int(option);
        EXPECT_TRUE(form->CapMissDiskSpaceTitleLabel->isHidden()) << int(option);
    }
    // Up to the current position without a time code: not "0 bytes", which
    // would say there is nothing to capture.
    p.SetTapeOption(toXtoN);
    // The end is the tape's position, and without a device there is no time code to measure to. So
    // the required line shows a reason and no number, and the missing line stays hidden.
    form->UpdateDiskSpaceEstimate();
    EXPECT_FALSE(form->CapReqDiskSpaceLabel->isHidden());
    EXPECT_EQ(form->CapReqDiskSpaceLabel->text(), QStringLiteral("unknown: the tape gives no time code where it stands"));
    EXPECT_TRUE(form->CapMissDiskSpaceLabel->isHidden());
}

TEST_F(SetupFixture, LeavingAReleasingOrAKeyInASpinRenewsTheEstimate)
{
    TTHProject& p = NewProject();
    p.SetTapeOption(toXtoX);
    p.CaptureFolder = QStringLiteral("/proc");
    // Both fields start at zero, so the first estimate is 0 bytes.
    form->UpdateDiskSpaceEstimate();
    EXPECT_EQ(form->CapReqDiskSpaceLabel->text(), QStringLiteral("about 0 bytes; 0 sec. of video"));

    // Changing the value does not renew the estimate on its own. Only the focus-out that follows
    // does, reading 10 minutes.
    form->CapToMSpin->setValue(10);
    EXPECT_EQ(form->CapReqDiskSpaceLabel->text(), QStringLiteral("about 0 bytes; 0 sec. of video"))
        << "typing alone changes nothing";
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(form->CapToMSpin, &out);
    EXPECT_EQ(form->CapReqDiskSpaceLabel->text(), QStringLiteral("about 2.16 GB; 10 min. of video"));

    // The end becomes 1:10:00, which is 4200 s × 3866695 = 16,240,119,000 bytes, or 15.12 GB.
    form->CapToHSpin->setValue(1);
    QKeyEvent key(QEvent::KeyRelease, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
    QCoreApplication::sendEvent(form->CapToHSpin, &key);
    EXPECT_EQ(form->CapReqDiskSpaceLabel->text(), QStringLiteral("about 15.12 GB; 1 h. 10 min. of video"));

    form->CapToHSpin->setValue(0);
    // A mouse release arrives at the spin's inner line edit, not the spin itself, so the event is
    // sent there.
    auto* edit = form->CapToHSpin->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &up);
    EXPECT_EQ(form->CapReqDiskSpaceLabel->text(), QStringLiteral("about 2.16 GB; 10 min. of video"));
    EXPECT_EQ(p.StartTime, MakeTimecode(0, 0, 0, 0)) << "the fields are stored only when the page is left";
    EXPECT_EQ(p.EndTime, MakeTimecode(0, 0, 0, 0));
}

// --- Capture folder ------------------------------------------------------------------

TEST_F(SetupFixture, BrowsingForAFolderStoresItAndBuildsTheFileNameAnew)
{
    TTHProject& p = NewProject();
    p.SetCaptureFolder(dir.qpath() + "/First");
    // No Tape.avi exists in the folder, so the default name is taken: the folder plus "/Tape.avi".
    form->ChooseCaptureFileName();
    EXPECT_EQ(form->FCaptureFileName, dir.qpath() + "/First/Tape.avi");
    // Qt remembers a folder of a pseudo file system from an earlier dialog,
    // where reading a file can block for good (/proc/kmsg).
    {
        // The block ends the QSettings object so the value is written out before the dialog opens
        // and reads it.
        QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
        qt.setValue(QStringLiteral("FileDialog/lastVisited"), QUrl::fromLocalFile(QStringLiteral("/proc/sys")).toString());
    }

    // Cancelled: nothing changes.
    QString opened;
    bool back = true;
    // The hook plays the user. It receives each modal dialog, and its return value becomes that
    // dialog's result.
    SetModalHook([&](QDialog& d) {
        auto* f = qobject_cast<QFileDialog*>(&d);
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(f->fileMode(), QFileDialog::Directory);
            opened = f->directory().absolutePath();
            // A disabled back button means the dialog has no history, so it opened straight at the
            // project's folder and not at the remembered one.
            if (auto* button = f->findChild<QToolButton*>(QStringLiteral("backButton")))
                back = button->isEnabled();
        }
        return int(QDialog::Rejected);
    });
    form->CapFolderBtnClick();
    EXPECT_EQ(opened, dir.qpath() + "/First");
    EXPECT_FALSE(back) << "the dialog was somewhere before its start folder";
    EXPECT_EQ(p.CaptureFolder, dir.qpath() + "/First");

    const QString second = dir.qpath() + "/Second";
    ASSERT_TRUE(QDir().mkpath(second));
    SetModalHook([&](QDialog& d) {
        // In directory mode, the folder the dialog stands in when accepted is the choice.
        static_cast<QFileDialog&>(d).setDirectory(second);
        return int(QDialog::Accepted);
    });
    form->CapFolderBtnClick();
    EXPECT_EQ(p.CaptureFolder, second);
    EXPECT_EQ(form->CaptureFolderLabel->toolTip(), second);
    // The file name is rebuilt from the folder now stored in the project, not kept from before.
    form->ChooseCaptureFileName();
    EXPECT_EQ(form->FCaptureFileName, second + "/Tape.avi") << "the capture follows the folder chosen";
}

TEST_F(SetupFixture, AFolderThatCannotBeMadeKeepsTheOldOne)
{
    TTHProject& p = NewProject();
    p.SetCaptureFolder(dir.qpath() + "/First");
    form->ChooseCaptureFileName();
    // A folder below a plain file cannot be made (not even by root). The
    // dialog stays in a folder that exists; the name is typed relative to it.
    Touch(dir.qpath() + "/Plain");
    QString chosen;
    SetModalHook([&](QDialog& d) {
        auto& f = static_cast<QFileDialog&>(d);
        f.setDirectory(dir.qpath());
        Pick(f, QStringLiteral("Plain/Sub"));
        // This records what the dialog itself resolved the typed name to, to check that the
        // refusal concerns that path.
        chosen = f.selectedFiles().value(0);
        return int(QDialog::Accepted);
    });
    try {
        // Creating the folder fails, so the click raises "Invalid project path." Both the project
        // folder and the chosen file name stay as they were.
        form->CapFolderBtnClick();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid project path."));
    }
    EXPECT_EQ(chosen, dir.qpath() + "/Plain/Sub");
    EXPECT_EQ(p.CaptureFolder, dir.qpath() + "/First");
    EXPECT_EQ(form->FCaptureFileName, dir.qpath() + "/First/Tape.avi");
}

// --- Leaving ------------------------------------------------------------------------------

TEST_F(SetupFixture, LeavingStoresTheRangeOfTheOptionAndStopsThePage)
{
    TTHProject& p = NewProject();
    EnterSetup();
    SetFields(MakeTimecode(0, 1, 2, 3), MakeTimecode(1, 4, 5, 6));

    // The option is set after entering, so leaving stores the fields by the option current at that
    // moment. For from-to it stores both time codes.
    p.SetTapeOption(toXtoX);
    form->LeaveCaptureSetupPage();
    EXPECT_EQ(Text(p.StartTime), "00:01:02:03");
    EXPECT_EQ(Text(p.EndTime), "01:04:05:06");
    EXPECT_FALSE(form->CapSetupCameraMonitoringTimer->isActive());
    EXPECT_FALSE(form->DVCapture->Active());
    EXPECT_FALSE(form->DVCapture->AutoStart());
    EXPECT_FALSE(bool(form->DVCapture->OnDeviceLost));

    // For the whole tape and manual capture, leaving resets both stored time codes to zero,
    // whatever the project held before.
    for (TTapeOption option : {toBtoE, toManual}) {
        p.SetStartTime(MakeTimecode(0, 0, 1, 0));
        p.SetEndTime(MakeTimecode(0, 0, 2, 0));
        EnterSetup();
        p.SetTapeOption(option);
        form->LeaveCaptureSetupPage();
        EXPECT_EQ(Text(p.StartTime), "00:00:00:00") << int(option);
        EXPECT_EQ(Text(p.EndTime), "00:00:00:00") << int(option);
    }
}

TEST_F(SetupFixture, AnIntervalThatEndsAtOrBeforeItsStartIsRefused)
{
    TTHProject& p = NewProject();
    EnterSetup();
    p.SetTapeOption(toXtoX);
    // One end lies before the start and one equals it. Both must be refused, each with its own
    // sentence, and time codes are printed as 00h00m05s00f.
    const std::pair<TTimecode, const char*> ends[] = {
        {MakeTimecode(0, 0, 5, 0), "The interval ends at 00h00m05s00f, before it starts at 00h00m12s00f."},
        {MakeTimecode(0, 0, 12, 0), "The interval starts and ends at 00h00m12s00f, so it holds no video."}};
    for (const auto& [end, words] : ends) {
        SetFields(MakeTimecode(0, 0, 12, 0), end);
        try {
            form->LeaveCaptureSetupPage();
            FAIL() << "no exception for " << words;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(QString::fromLatin1(words))) << e.Message().toStdString();
        }
        // The refusal comes before anything is stored, so EndTime keeps the zero of the new
        // project, and the page is not stopped.
        EXPECT_EQ(Text(p.EndTime), "00:00:00:00") << "nothing stored";
        EXPECT_TRUE(form->CapSetupCameraMonitoringTimer->isActive()) << "the page stays entered";
    }
    // Going back is not refused, and stores nothing.
    form->PageControl->setCurrentWidget(form->CaptureSetupTab);
    form->PreviosPage->trigger();
    EXPECT_EQ(form->ActivePage(), form->JobsTab);
    EXPECT_EQ(Text(p.EndTime), "00:00:00:00");
}

TEST_F(SetupFixture, LeavingARangeFromThePositionWithoutATimecodeRaisesAndStoresNothing)
{
    TTHProject& p = NewProject();
    // Both options take one end from the tape's position, and without a device there is no time
    // code there.
    for (TTapeOption option : {toXtoN, toNtoX}) {
        EnterSetup();
        p.SetStartTime(MakeTimecode(0, 0, 1, 0));
        p.SetEndTime(MakeTimecode(0, 0, 2, 0));
        p.SetTapeOption(option);
        try {
            form->LeaveCaptureSetupPage();
            FAIL() << "no exception for option " << int(option);
        } catch (const ETlmTHInfo&) {
            FAIL() << "an error, not information";
        } catch (const Exception& e) {
            // What to do about it follows.
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot get timecode from a DV device. ")))
                << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("Rewind the tape"))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("\"I going to capturing manually.\"")));
        }
        EXPECT_EQ(Text(p.StartTime), "00:00:01:00");
        EXPECT_EQ(Text(p.EndTime), "00:00:02:00");
        EXPECT_TRUE(form->CapSetupCameraMonitoringTimer->isActive()) << "the page stays entered";
        EXPECT_TRUE(bool(form->DVCapture->OnDeviceLost));
        // Manual capture lets the page be left, which stops it before the next round enters it
        // again.
        p.SetTapeOption(toManual);
        form->LeaveCaptureSetupPage();
    }
}

// --- The capture file ------------------------------------------------------------------

class FileName : public SetupFixture {
protected:
    void SetUp() override
    {
        // Each test gets a new project whose capture folder is Video below the test folder. The
        // folder is not made here; Touch makes it when a test needs the file to exist.
        SetupFixture::SetUp();
        TTHProject& p = NewProject();
        p.SetCaptureFolder(dir.qpath() + "/Video");
        Default = dir.qpath() + "/Video/Tape.avi";
    }

    // Answers the file question with Answer (and the save dialog with Save
    // when given); counts the dialogs.
    void Answer(int Answer, std::function<int(QFileDialog&)> Save = {})
    {
        // Every dialog is counted. A message box has its text, button captions, default and escape
        // recorded and returns Answer. As the tests show, 1 is Rename, 2 is Rewrite and 3 is
        // Cancel. A file dialog runs Save, or is rejected when no Save is given.
        SetModalHook([this, Answer, Save](QDialog& d) -> int {
            ++Dialogs;
            if (auto* box = qobject_cast<QMessageBox*>(&d)) {
                Question = box->text();
                QStringList captions;
                for (QAbstractButton* b : box->buttons())
                    captions << b->text();
                Captions = captions.join(',');
                DefaultCaption = box->defaultButton() ? box->defaultButton()->text() : QString();
                EscapeCaption = box->escapeButton() ? box->escapeButton()->text() : QString();
                return Answer;
            }
            auto* f = qobject_cast<QFileDialog*>(&d);
            EXPECT_NE(f, nullptr);
            return f && Save ? Save(*f) : int(QDialog::Rejected);
        });
    }

    void ExpectRefused()
    {
        // A refusal must come as ETlmTHInfo with this text. Any other exception leaves the helper
        // and fails the test.
        try {
            form->ChooseCaptureFileName();
            FAIL() << "no exception";
        } catch (const ETlmTHInfo& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("You have to select a file name to capture."));
        }
    }

    QString Default;
    int Dialogs = 0;
    QString Question, Captions, DefaultCaption, EscapeCaption;
};

TEST_F(FileName, TheDefaultNameIsTakenWithoutAQuestionWhenNoSuchFileExists)
{
    // Cancel would refuse if the question came. Zero dialogs proves it did not.
    Answer(3);
    form->ChooseCaptureFileName();
    EXPECT_EQ(form->FCaptureFileName, Default);
    EXPECT_EQ(Dialogs, 0);
}

TEST_F(FileName, OneFilePerSceneAsksNothingEvenWhenTheFileExists)
{
    Touch(Default);
    // With one file per scene, an existing file does not stop the default name.
    form->FProject->SetSplitFiles(true);
    Answer(3);
    form->ChooseCaptureFileName();
    EXPECT_EQ(form->FCaptureFileName, Default);
    EXPECT_EQ(Dialogs, 0);
}

TEST_F(FileName, RewriteKeepsTheNameOfTheExistingFile)
{
    Touch(Default);
    Answer(2);
    form->ChooseCaptureFileName();
    EXPECT_EQ(form->FCaptureFileName, Default);
    // The single dialog is the question, and Rewrite ends it without a save dialog.
    EXPECT_EQ(Dialogs, 1);
    EXPECT_EQ(Question, "The file \"" + Default +
                            "\" is exsists. To capture to the file with a different file name click the \"Rename\" "
                            "button. Or click the \"Rewrite\" button to overwrite the targeted file.");
    EXPECT_EQ(Captions, QStringLiteral("Rename,Rewrite,Cancel"));
    EXPECT_EQ(DefaultCaption, QStringLiteral("Rename"));
    EXPECT_EQ(EscapeCaption, QStringLiteral("Cancel"));
}

TEST_F(FileName, RenameTakesTheChosenFileWithoutAskingAgain)
{
    Touch(Default);
    const QString other = dir.qpath() + "/Video/Other.avi";
    Touch(other);
    QString title, filter, folder, proposed;
    Answer(1, [&](QFileDialog& f) {
        title = f.windowTitle();
        filter = f.nameFilters().join(';');
        folder = f.directory().absolutePath();
        proposed = f.selectedFiles().value(0);
        EXPECT_EQ(f.acceptMode(), QFileDialog::AcceptSave);
        // The picked file exists too, yet the save dialog's answer is taken with no second
        // question.
        Pick(f, other);
        return int(QDialog::Accepted);
    });
    form->ChooseCaptureFileName();
    EXPECT_EQ(form->FCaptureFileName, other);
    EXPECT_EQ(Dialogs, 2);
    EXPECT_EQ(title, QStringLiteral("Capture to"));
    EXPECT_EQ(filter, QStringLiteral("AVI files (*.avi)"));
    EXPECT_EQ(folder, dir.qpath() + "/Video");
    // The save dialog proposes the default stem with a number, in the project's folder.
    EXPECT_EQ(proposed, dir.qpath() + "/Video/Tape (2).avi");

    // The chosen name stays for the project's later captures.
    Dialogs = 0;
    // FCaptureFileName now holds Other.avi. Since that file exists, the question and the save
    // dialog both come again.
    form->ChooseCaptureFileName();
    EXPECT_EQ(form->FCaptureFileName, other);
    EXPECT_EQ(Dialogs, 2) << "it exists too, so the question (and the save dialog) come again";

    // A name typed without an extension is an AVI file.
    Answer(1, [&](QFileDialog& f) {
        // A bare name is placed in the dialog's folder and gets ".avi" added.
        Pick(f, QStringLiteral("Second"));
        return int(QDialog::Accepted);
    });
    form->ChooseCaptureFileName();
    EXPECT_EQ(form->FCaptureFileName, dir.qpath() + "/Video/Second.avi");
}

TEST_F(FileName, CancelOrACancelledSaveDialogRefusesToGoOn)
{
    Touch(Default);
    Answer(3);
    ExpectRefused();
    EXPECT_EQ(form->FCaptureFileName, Default);

    Answer(1, [](QFileDialog&) { return int(QDialog::Rejected); });
    ExpectRefused();
    // Three dialogs in all: the first question, then the second question and its rejected save
    // dialog. Both refusals keep the old name.
    EXPECT_EQ(Dialogs, 3);
    EXPECT_EQ(form->FCaptureFileName, Default);
}

TEST_F(FileName, ARefusalOnThePageEntersThePageAgain)
{
    Touch(Default);
    // The page is entered and left first, so the refusal has a stopped page to enter again.
    EnterSetup();
    form->LeaveCaptureSetupPage();
    Answer(3);
    ExpectRefused();
    // A refusal puts the page back as entering would: timer, device hooks and the no-device hint
    // flag.
    EXPECT_TRUE(form->CapSetupCameraMonitoringTimer->isActive());
    EXPECT_TRUE(bool(form->DVCapture->OnDeviceLost));
    EXPECT_TRUE(form->DVCapture->AutoStart());
    EXPECT_TRUE(form->FShowNoDeviceHint);
    // And it can be left again as usual.
    form->LeaveCaptureSetupPage();
    EXPECT_FALSE(form->CapSetupCameraMonitoringTimer->isActive());
}

TEST_F(FileName, NextAndPreviousStayOnThePageWhenItsStepsRefuse)
{
    TTHProject& p = *form->FProject;
    // GoToPage enters the page the way the wizard does, so Next and Previous run their page steps.
    form->GoToPage(form->CaptureSetupTab);
    ASSERT_EQ(form->ActivePage(), form->CaptureSetupTab);

    // Without a time code Next refuses, but Previous always goes back,
    // storing no range.
    p.SetTapeOption(toXtoN);
    p.SetEndTime(MakeTimecode(0, 0, 2, 0));
    // Next runs the leaving step, which throws, so the page stays current.
    EXPECT_THROW(form->NextPageExecute(), Exception);
    EXPECT_EQ(form->ActivePage(), form->CaptureSetupTab);
    // Previous stores no range, stops the page, and clears FGoingBack once it is done.
    form->PreviosPageExecute();
    EXPECT_EQ(form->ActivePage(), form->JobsTab);
    EXPECT_EQ(Text(p.EndTime), "00:00:02:00");
    EXPECT_FALSE(form->CapSetupCameraMonitoringTimer->isActive());
    EXPECT_FALSE(form->FGoingBack);
    form->GoToPage(form->CaptureSetupTab);

    p.SetTapeOption(toManual);
    Touch(Default);
    Answer(3);
    // With manual capture the range passes. The existing file and Cancel then refuse, and the page
    // is entered again.
    EXPECT_THROW(form->NextPageExecute(), ETlmTHInfo);
    EXPECT_EQ(form->ActivePage(), form->CaptureSetupTab);
    EXPECT_TRUE(form->CapSetupCameraMonitoringTimer->isActive()) << "the page is entered again";

    Answer(2);
    // Rewrite keeps the default name, and Next goes on to the start page with its job line.
    form->NextPageExecute();
    EXPECT_EQ(form->ActivePage(), form->StartWorkTab);
    EXPECT_FALSE(form->CapSetupCameraMonitoringTimer->isActive());
    EXPECT_EQ(form->FCaptureFileName, Default);
    EXPECT_EQ(form->JobsListLabel->text(),
              QStringLiteral("\u2022 Manual capture from a DV device and write video to the single file in the DV AVI "
                             "type-2 format."));
}

TEST_F(SetupFixture, EveryStepWithoutAProjectLeavesThePageAlone)
{
    EnterSetup();
    int dialogs = 0;
    // Any dialog opened here would be counted, so zero below shows that none was opened.
    SetModalHook([&](QDialog&) {
        ++dialogs;
        return int(QDialog::Rejected);
    });
    // With no project, the estimate leaves the labels untouched, and the free-space label stays
    // empty.
    form->UpdateDiskSpaceEstimate();
    EXPECT_TRUE(form->CapFreeDiskSpaceLabel->text().isEmpty());
    form->LeaveCaptureSetupPage();
    form->ChooseCaptureFileName();
    EXPECT_TRUE(form->FCaptureFileName.isEmpty());
    form->CapFolderBtnClick();
    EXPECT_EQ(dialogs, 0) << "no folder or file is asked for without a project";
}
