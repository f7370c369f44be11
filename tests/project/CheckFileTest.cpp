// The missing-file check of a loaded project and its dialog, answered
// through the dialog's own buttons.
#include "project/CheckFile.h"
#include "project/Project.h"

#include "ProjectTestUtil.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using th::test::closeBox;
using th::test::DialogScript;
using th::test::pickAndOk;
using th::test::pressIgnore;
using th::test::pressIgnoreAll;
using th::test::TempDir;
using th::test::writeFile;

namespace {

// Fixture for the missing-file check: every file lives under a fresh temporary folder, and each
// test loads a saved project so that the check runs as part of loading.
class MissingFiles : public ::testing::Test {
protected:
    TempDir dir;
    // Joins with a forward slash. The expected lists below are built with this helper, so they
    // compare equal to what the project stores.
    QString path(const QString& rel) const { return dir.qpath() + QStringLiteral("/") + rel; }
    QString touch(const QString& rel)
    {
        // An empty file is enough, because the check only asks whether a file exists.
        writeFile(path(rel), "");
        return path(rel);
    }

    // Saves a project that lists these files and loads it again.
    std::unique_ptr<TTHProject> saveAndLoad(const QStringList& files)
    {
        auto p = TTHProject::CreateNew(path(QStringLiteral("Projects")), QStringLiteral("Trip"));
        p->Files = files;
        p->Save();
        // The tests expect the check and any dialog to happen during this reload, so each test
        // creates its DialogScript before calling saveAndLoad.
        return TTHProject::CreateFromFile(p->FileName);
    }
};

// When every file exists, the loaded list keeps its order and nothing marks the project as
// modified.
TEST_F(MissingFiles, AllPresentMeansNoDialogAndNoChange)
{
    const QStringList files = {touch(QStringLiteral("v/a.avi")), touch(QStringLiteral("v/b.avi"))};
    DialogScript script;
    auto p = saveAndLoad(files);
    EXPECT_TRUE(script.asked.isEmpty());
    EXPECT_EQ(p->Files, files);
    EXPECT_FALSE(p->Modified);
}

TEST_F(MissingFiles, DuplicatesGoAndTheFirstStays)
{
    const QString a = touch(QStringLiteral("v/a.avi"));
    const QString b = touch(QStringLiteral("v/b.avi"));
    const QString upper = touch(QStringLiteral("V/A.AVI")); // another file on this file system
    DialogScript script;
    // From {a, b, a, upper, b, a}, the first a and the first b stay in place and later repeats are
    // dropped, giving {a, b, upper}. Dropping entries marks the project modified.
    auto p = saveAndLoad({a, b, a, upper, b, a});
    EXPECT_TRUE(script.asked.isEmpty());
    EXPECT_EQ(p->Files, QStringList({a, b, upper}));
    EXPECT_TRUE(p->Modified);

    QStringList list = {b, a, b};
    p->Modified = false;
    // Called on a separate list, {b, a, b} becomes {b, a}, and the project's Modified flag is
    // still set.
    p->RemoveDuplicates(list);
    EXPECT_EQ(list, QStringList({b, a}));
    EXPECT_TRUE(p->Modified);
}

TEST_F(MissingFiles, FilesOfAMovedFolderAreFoundAfterTheFirstAnswer)
{
    const QStringList old = {path(QStringLiteral("old/A.avi")), path(QStringLiteral("old/B.avi")),
                             path(QStringLiteral("old/C.avi"))};
    const QStringList moved = {touch(QStringLiteral("new/A.avi")), touch(QStringLiteral("new/B.avi")),
                               touch(QStringLiteral("new/C.avi"))};
    // Only one answer is scripted. The test expects the folder of the picked file to be searched
    // for the other two missing names, so A and B are found without asking.
    DialogScript script({pickAndOk(moved[2])});
    auto p = saveAndLoad(old);
    EXPECT_EQ(script.asked, QStringList{old[2]}); // the last entry is asked about first
    EXPECT_EQ(p->Files, moved);
    EXPECT_TRUE(p->Modified);
}

TEST_F(MissingFiles, IgnoreDropsOneFileAndAsksAboutTheNext)
{
    const QString a = touch(QStringLiteral("v/A.avi"));
    const QString b = path(QStringLiteral("v/B.avi"));
    const QString c = path(QStringLiteral("v/C.avi"));
    // Each Ignore drops one entry. C is asked about before B, and only the existing A is left.
    DialogScript script({pressIgnore(), pressIgnore()});
    auto p = saveAndLoad({a, b, c});
    EXPECT_EQ(script.asked, QStringList({c, b}));
    EXPECT_EQ(p->Files, QStringList{a});
    EXPECT_TRUE(p->Modified);
}

TEST_F(MissingFiles, TheCloseBoxCountsAsIgnore)
{
    const QString b = path(QStringLiteral("v/B.avi"));
    const QString c = path(QStringLiteral("v/C.avi"));
    DialogScript script({closeBox(), closeBox()});
    auto p = saveAndLoad({b, c});
    EXPECT_EQ(script.asked, QStringList({c, b}));
    EXPECT_TRUE(p->Files.isEmpty());
}

// The first answer replaces C with new/C.avi. Ignore All on B then drops both B and A without
// asking, even though new/A.avi exists in the last folder used. The present D stays first.
TEST_F(MissingFiles, IgnoreAllStopsAskingAndSearching)
{
    const QString a = path(QStringLiteral("old/A.avi"));
    const QString b = path(QStringLiteral("old/B.avi"));
    const QString c = path(QStringLiteral("old/C.avi"));
    const QString newC = touch(QStringLiteral("new/C.avi"));
    touch(QStringLiteral("new/A.avi")); // would be found in the last folder
    const QString present = touch(QStringLiteral("here/D.avi"));
    DialogScript script({pickAndOk(newC), pressIgnoreAll()});
    auto p = saveAndLoad({present, a, b, c});
    EXPECT_EQ(script.asked, QStringList({c, b}));
    EXPECT_EQ(p->Files, QStringList({present, newC}));
}

TEST_F(MissingFiles, AnyPickedFileReplacesTheEntry)
{
    const QString other = touch(QStringLiteral("elsewhere/renamed.dv"));
    DialogScript script({pickAndOk(other)});
    auto p = saveAndLoad({path(QStringLiteral("v/C.avi"))});
    EXPECT_EQ(p->Files, QStringList{other});
}

// y is missing and is replaced by the existing x, which gives {x, z, x}. The final duplicate pass
// then reduces this to {x, z}.
TEST_F(MissingFiles, AReplacedEntryEqualToAnotherIsRemovedByTheFinalPass)
{
    const QString x = touch(QStringLiteral("v/X.avi"));
    const QString y = path(QStringLiteral("v/Y.avi"));
    const QString z = touch(QStringLiteral("v/Z.avi"));
    DialogScript script({pickAndOk(x)});
    auto p = saveAndLoad({x, z, y});
    EXPECT_EQ(p->Files, QStringList({x, z}));
    EXPECT_TRUE(p->Modified);
}

// A directory that carries the file's name is not treated as the file, so the dialog is shown once
// and Ignore empties the list.
TEST_F(MissingFiles, AFolderIsNotAFileForTheCheck)
{
    QDir().mkpath(path(QStringLiteral("v/folder.avi")));
    DialogScript script({pressIgnore()});
    auto p = saveAndLoad({path(QStringLiteral("v/folder.avi"))});
    EXPECT_EQ(script.asked.size(), 1);
    EXPECT_TRUE(p->Files.isEmpty());
}

TEST_F(MissingFiles, BareNamesAreLookedForInTheCurrentDirectoryFirst)
{
    // The current directory is saved because the test changes it.
    const QString cwd = QDir::currentPath();
    QDir().mkpath(path(QStringLiteral("work")));
    ASSERT_TRUE(QDir::setCurrent(path(QStringLiteral("work"))));
    touch(QStringLiteral("work/A.avi"));
    DialogScript script;
    // CheckFiles is called directly rather than through saveAndLoad, so the file is looked up
    // while the working directory is in effect.
    auto p = TTHProject::CreateNew(path(QStringLiteral("Projects")), QStringLiteral("Trip"));
    p->Files = {path(QStringLiteral("gone/A.avi"))};
    p->CheckFiles();
    // Restored before the expectations, so later tests run from the original directory whatever
    // the outcome.
    QDir::setCurrent(cwd);
    EXPECT_TRUE(script.asked.isEmpty());
    // Recorded where it was found, not as a bare name.
    EXPECT_EQ(p->Files, QStringList{path(QStringLiteral("work/A.avi"))});
}

class CheckFileDialog : public ::testing::Test {
protected:
    TempDir dir;
};

// Drives one form by hand: FormActivate and UpdateControls refresh the labels, and the static
// browse hook stands in for the file dialog.
TEST_F(CheckFileDialog, ControlsAndTextsBeforeAndAfterABrowse)
{
    const QString missing = dir.qpath() + QStringLiteral("/old/holiday.avi");
    const QString found = dir.qpath() + QStringLiteral("/new/holiday.avi");
    writeFile(found, "");

    TCheckFileForm form;
    form.MissingFileName = missing;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Cannot find the file"));
    EXPECT_EQ(form.size(), QSize(530, 259));
    for (const char* name : {"Image1", "TitleLabel", "FileNameLabel", "MainHintLabel", "OtherHintLabel"})
        EXPECT_NE(form.findChild<QLabel*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(form.findChild<QPushButton*>(QStringLiteral("BrowseBtn"))->text(), QStringLiteral("Browse..."));
    EXPECT_EQ(form.findChild<QPushButton*>(QStringLiteral("IgnoreBtn"))->text(), QStringLiteral("Ignore"));
    EXPECT_EQ(form.findChild<QPushButton*>(QStringLiteral("IgnoreAllBtn"))->text(), QStringLiteral("Ignore All"));
    EXPECT_EQ(form.findChild<QPushButton*>(QStringLiteral("OkBtn"))->text(), QStringLiteral("OK"));
    EXPECT_NE(form.findChild<QFileDialog*>(QStringLiteral("OpenDialog")), nullptr);
    EXPECT_EQ(form.TitleLabel->text(), QStringLiteral("TapeHarvest cannot find the file:"));
    // Before any button is pressed, the result is Ignore.
    EXPECT_EQ(form.CheckResult, TCheckFileForm::IgnoreResult);

    // Activation sets the Browse hint, disables OK because no new file is chosen yet, and puts the
    // full missing path in the label's tooltip.
    form.FormActivate(&form);
    EXPECT_EQ(form.MainHintLabel->text(), QStringLiteral("You can click the Browse button to find the file yourself."));
    EXPECT_FALSE(form.OkBtn->isEnabled());
    EXPECT_EQ(form.FileNameLabel->toolTip(), missing);

    // A browse that is cancelled changes nothing.
    TCheckFileForm::SetBrowseHook([&](QFileDialog& open) {
        EXPECT_EQ(open.nameFilters().size(), 3);
        EXPECT_EQ(open.nameFilters().at(0), QStringLiteral("holiday.avi (holiday.avi)"));
        return std::optional<QString>();
    });
    form.BrowseBtn->click();
    EXPECT_TRUE(form.NewFileName.isEmpty());
    EXPECT_FALSE(form.OkBtn->isEnabled());

    TCheckFileForm::SetBrowseHook([&](QFileDialog&) { return std::optional<QString>(found); });
    form.BrowseBtn->click();
    // The hook is static, so it is cleared here to stop it from reaching other tests.
    TCheckFileForm::SetBrowseHook({});
    EXPECT_EQ(form.NewFileName, found);
    EXPECT_TRUE(form.OkBtn->isEnabled());
    EXPECT_EQ(form.MainHintLabel->text(),
              QStringLiteral("You can click the OK button to replace the \"%1\" to \"%2\".").arg(missing, found));

    // The picked file vanished meanwhile: OK does not replace.
    QFile::remove(found);
    form.FormActivate(&form);
    EXPECT_FALSE(form.OkBtn->isEnabled());
    form.OkBtnClick(form.OkBtn);
    EXPECT_EQ(form.CheckResult, TCheckFileForm::IgnoreResult);
}

// The label is elided from the left with a leading ellipsis (U+2026). The last folder and the file
// name stay whole, and the text fits the label's width.
TEST_F(CheckFileDialog, ALongPathKeepsItsFolderReadable)
{
    TCheckFileForm form;
    const QString folder = QStringLiteral("/Summer 2003/Video/");
    form.MissingFileName = QStringLiteral("/home/someone/a folder of videos/TapeHarvest") + folder +
                           QStringLiteral("Summer 2003 (2).avi");
    form.UpdateControls();
    const QString shown = form.FileNameLabel->text();
    EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(folder + QStringLiteral("Summer 2003 (2).avi"))) << shown.toStdString();
    EXPECT_LE(QFontMetrics(form.FileNameLabel->font()).horizontalAdvance(shown), form.FileNameLabel->width());
    EXPECT_EQ(form.FileNameLabel->toolTip(), form.MissingFileName);
    // A name too long on its own is shortened in its middle.
    form.MissingFileName = QStringLiteral("/start/") + QString(300, u'x') + QStringLiteral("end.avi");
    form.UpdateControls();
    EXPECT_TRUE(form.FileNameLabel->text().endsWith(QStringLiteral("end.avi")));
    EXPECT_LE(QFontMetrics(form.FileNameLabel->font()).horizontalAdvance(form.FileNameLabel->text()),
              form.FileNameLabel->width());
}

TEST_F(CheckFileDialog, FilterOffersTheNameTheExtensionAndEverything)
{
    // An extension with no registered type becomes its upper-case letters plus " File". An empty
    // extension gives only " File".
    EXPECT_EQ(TCheckFileForm::ShellTypeName(QStringLiteral(".zzqx")), QStringLiteral("ZZQX File"));
    EXPECT_EQ(TCheckFileForm::ShellTypeName(QString()), QStringLiteral(" File"));
    // The name for .avi depends on the system, so only a non-empty result is required.
    const QString avi = TCheckFileForm::ShellTypeName(QStringLiteral(".avi"));
    EXPECT_FALSE(avi.isEmpty());

    // Names with blanks or brackets still match only themselves.
    EXPECT_EQ(TCheckFileForm::OpenDialogNameFilters(QStringLiteral("/v/scene (1).zzqx")),
              QStringList({QStringLiteral("scene (1).zzqx (scene??1?.zzqx)"), QStringLiteral("ZZQX File (*.zzqx)"),
                           QStringLiteral("All files (*)")}));
}

// For each answer, exec has to end with the form hidden and CheckResult set. The close box gives
// the same result as Ignore.
TEST_F(CheckFileDialog, ButtonsSetTheResultAndClose)
{
    const QString found = dir.qpath() + QStringLiteral("/f.avi");
    writeFile(found, "");
    struct Case {
        std::function<void(TCheckFileForm&)> answer;
        qint32 result;
    };
    const std::vector<Case> cases = {
        {pressIgnore(), TCheckFileForm::IgnoreResult},
        {pressIgnoreAll(), TCheckFileForm::IgnoreAllResult},
        {pickAndOk(found), TCheckFileForm::ReplaceResult},
        {closeBox(), TCheckFileForm::IgnoreResult},
    };
    for (const Case& c : cases) {
        TCheckFileForm form;
        form.MissingFileName = dir.qpath() + QStringLiteral("/gone.avi");
        // The answer hook is set just before exec and cleared right after, so only this case's
        // form receives it.
        TCheckFileForm::SetAnswerHook(c.answer);
        form.exec();
        TCheckFileForm::SetAnswerHook({});
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.CheckResult, c.result);
    }
}

} // namespace
