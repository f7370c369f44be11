// The road of one capture through the real window, as a user walks it: type
// a project name, keep the capture job, pick the tape range and the files,
// start the work, let the capture end by itself and read the report.
#include "app/TlmScnLV.h"

#include "capture/EngineRun.h"
#include "AvRead.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TRegistry.h"
#include "support/WizardFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QApplication>
#include <QDomDocument>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <QtEndian>

#include <csignal>
#include <map>
#include <random>
#include <set>

using namespace std::chrono_literals;

namespace {

const QString kProgramKey = QStringLiteral("\\Software\\Tolmar\\TapeHarvest");

class WizardRoad : public wizard_test::WizardFixture {
protected:
    void SetUp() override
    {
        WizardFixture::SetUp();
        std::string out;
        ASSERT_TRUE(e2e::RegisterWriter(&out)) << out;
        tape = dir.file("tape.dv");
        ASSERT_TRUE(e2e::MakeTape(tape, e2e::FiveScenes(), &out)) << out;
        TRegIniFile(kProgramKey).WriteString(QStringLiteral("Projects"), QStringLiteral("ProjectsPath"), projects);
        // Every question the wizard asks on this road is a fault: record it and say no.
        dialogs = std::make_unique<wizard_test::DialogRecorder>(mrCancel);
        dialogs->onMessage = [this] {
            asked << dialogs->messages.back().name + QStringLiteral(": ") + dialogs->messages.back().text;
        };
        dialogs->other = [this](QDialog& d) {
            asked << d.objectName() + QStringLiteral(": ") + d.windowTitle();
            return int(mrCancel);
        };
    }

    void TearDown() override
    {
        dialogs.reset();
        WizardFixture::TearDown();
        th::dv::removeCamcorder();
    }

    QPushButton* next() { return form->findChild<QPushButton*>(QStringLiteral("NextBtn")); }

    // Walks from Select Project to the Capture page with the given choices.
    void WalkToCapture(const QString& name, const char* range, bool multipleFiles, bool type1 = false)
    {
        makeForm().FormCreate();
        form->show();
        ASSERT_EQ(form->ActivePage(), form->ProjectsTab);
        auto* edit = form->findChild<QLineEdit*>(QStringLiteral("NewProjectEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(name);
        next()->click();
        ASSERT_EQ(form->ActivePage(), form->JobsTab) << asked.join(QStringLiteral("; ")).toStdString();
        auto* job = form->findChild<QCheckBox*>(QStringLiteral("CaptureCheckBox"));
        if (!job->isChecked())
            job->click();
        next()->click();
        ASSERT_EQ(form->ActivePage(), form->CaptureSetupTab);
        auto* choice = form->findChild<QRadioButton*>(QString::fromLatin1(range));
        ASSERT_NE(choice, nullptr);
        ASSERT_TRUE(choice->isEnabled()) << "the camcorder is a video recorder: every range is open";
        choice->click();
        form->findChild<QRadioButton*>(multipleFiles ? QStringLiteral("CapScenesMultRadio")
                                                     : QStringLiteral("CapScenesWholeRadio"))
            ->click();
        form->findChild<QRadioButton*>(type1 ? QStringLiteral("CapType1Radio") : QStringLiteral("CapType2Radio"))->click();
        next()->click();
        ASSERT_EQ(form->ActivePage(), form->StartWorkTab) << asked.join(QStringLiteral("; ")).toStdString();
        next()->click();
        ASSERT_EQ(form->ActivePage(), form->CaptureTab) << asked.join(QStringLiteral("; ")).toStdString();
    }

    bool WaitForFinish(std::chrono::milliseconds timeout)
    {
        return th::test::waitUntil([this] { return form->ActivePage() == form->FinishTab; }, timeout);
    }

    std::unique_ptr<wizard_test::DialogRecorder> dialogs;
    std::string tape;
    QStringList asked;
};

} // namespace

TEST_F(WizardRoad, ToTheEndOfTheRecordingIntoOneFileWithItsScenes)
{
    ASSERT_TRUE(e2e::Camcorder(tape, 4.0));
    WalkToCapture(QStringLiteral("Summer 2003"), "CapFromNtoXRadio", false);
    ASSERT_TRUE(WaitForFinish(60s)) << asked.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QStringLiteral("; ")).toStdString();

    // The capture ended where the recording went back in time: the fourth scene was recorded first.
    const QString folder = projects + QStringLiteral("/Summer 2003");
    const QString capture = folder + QStringLiteral("/Video/Summer 2003.avi");
    EXPECT_TRUE(QFile::exists(capture));
    QFile sceneFile(ChangeFileExt(capture, QStringLiteral(".thf")));
    ASSERT_TRUE(sceneFile.open(QIODevice::ReadOnly));
    QDomDocument scenes;
    ASSERT_TRUE(scenes.setContent(&sceneFile));
    const int count = scenes.documentElement().firstChildElement(QStringLiteral("scenes"))
                          .elementsByTagName(QStringLiteral("scene")).count();
    EXPECT_GE(count, 3);
    EXPECT_LE(count, 4);

    ASSERT_NE(form->FProject, nullptr);
    EXPECT_EQ(form->FProject->Files, QStringList{capture});
    ASSERT_EQ(form->FProject->Report.size(), 1);
    EXPECT_TRUE(form->FProject->Report[0].startsWith(QStringLiteral("TapeHarvest finished a capture task.")));
    EXPECT_EQ(form->ResultLabel->text().trimmed(), form->FProject->Report[0] +
                                                       QStringLiteral("\nThe video was captured to the file \"%1\".")
                                                           .arg(capture));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/Summer 2003.thp")));

    // The project is in the list, and the finished file stays as it is when the camcorder comes back.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kProgramKey + QStringLiteral("\\Projects\\Project1"), false));
    EXPECT_EQ(reg.ReadString(QStringLiteral("FileName")), folder + QStringLiteral("/Summer 2003.thp"));
    const qint64 size = QFileInfo(capture).size();
    th::dv::unplugCamcorder();
    th::test::waitUntil([] { return false; }, 500ms);
    th::dv::plugCamcorder();
    th::test::waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(QFileInfo(capture).size(), size);
}

TEST_F(WizardRoad, TheWholeTapeIntoOneFilePerScene)
{
    ASSERT_TRUE(e2e::Camcorder(tape, 4.0));
    WalkToCapture(QStringLiteral("Tape one"), "CapFromBtoERadio", true);
    ASSERT_TRUE(WaitForFinish(90s)) << asked.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QStringLiteral("; ")).toStdString();

    ASSERT_NE(form->FProject, nullptr);
    const QStringList files = form->FProject->Files;
    ASSERT_EQ(files.size(), 5) << files.join(QStringLiteral(", ")).toStdString();
    const auto scenes = e2e::FiveScenes();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(files[i].endsWith(e2e::Stamp(scenes[i]) + QStringLiteral(".avi"))) << files[i].toStdString();
        EXPECT_TRUE(QFile::exists(files[i]));
    }
    // The deck plays before the graph runs; still the tape's first frame is
    // the first file's first, and nothing was lost on the way.
    const auto tapeFrames = e2e::TapeFrames(tape);
    int inFiles = 0;
    for (int i = 0; i < 5; ++i) {
        const e2e::FileSlots inFile = e2e::ReadSlots(files[i], tapeFrames);
        ASSERT_FALSE(inFile.tape.empty()) << files[i].toStdString();
        if (i == 0) {
            EXPECT_EQ(inFile.tape.front(), 0);
        }
        EXPECT_EQ(inFile.placeholders(), 0) << files[i].toStdString();
        inFiles += int(inFile.tape.size());
    }
    EXPECT_EQ(inFiles, e2e::TotalFrames(scenes));

    // The scenes list of the next visit is built from these files.
    form->LoadScenesList();
    EXPECT_EQ(form->CaptureScenesListView->count(), 5);

    // Every stop turns the project into a manual one; the saved file keeps the chosen range.
    EXPECT_EQ(form->FProject->TapeOption, toManual);
    ASSERT_EQ(form->FProject->Report.size(), 1);
    EXPECT_TRUE(form->FProject->Report[0].endsWith(QStringLiteral("There are 5 scenes was detected.")))
        << form->FProject->Report[0].toStdString();
}

// A reopened project: choosing one file per scene and going to the Capture
// page leaves the earlier one-file capture and its scenes as they are; a
// second one-file capture through "Rename" goes to a free name, and the save
// dialog asks before it would replace the earlier file.
TEST_F(WizardRoad, AReopenedProjectLosesNeitherTheEarlierCaptureNorItsScenes)
{
    ASSERT_TRUE(e2e::Camcorder(tape, 4.0));
    WalkToCapture(QStringLiteral("Family Tapes"), "CapFromNtoXRadio", false);
    ASSERT_TRUE(WaitForFinish(60s)) << asked.join(QStringLiteral("; ")).toStdString();
    const QString folder = projects + QStringLiteral("/Family Tapes");
    const QString first = folder + QStringLiteral("/Video/Family Tapes.avi");
    const QString firstScenes = ChangeFileExt(first, QStringLiteral(".thf"));
    const auto readAll = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray scenesBefore = readAll(firstScenes);
    ASSERT_FALSE(scenesBefore.isEmpty());
    const qint64 sizeBefore = QFileInfo(first).size();
    const int sceneCount = int(scenesBefore.count("<scene>"));
    form.reset();

    form = std::make_unique<TMainForm>();
    form->FormCreate();
    form->show();
    form->OpenProjectRadio->click();
    QTreeWidgetItem* listed = nullptr;
    for (int i = 0; i < form->ProjectsListBox->topLevelItemCount(); ++i)
        if (form->ProjectsListBox->topLevelItem(i)->text(1) == folder + QStringLiteral("/Family Tapes.thp"))
            listed = form->ProjectsListBox->topLevelItem(i);
    ASSERT_NE(listed, nullptr);
    form->ProjectsListBox->setCurrentItem(listed);
    next()->click();
    ASSERT_EQ(form->ActivePage(), form->JobsTab) << asked.join(QStringLiteral("; ")).toStdString();
    next()->click();
    ASSERT_EQ(form->ActivePage(), form->CaptureSetupTab);
    form->findChild<QRadioButton*>(QStringLiteral("CapFromManualRadio"))->click();
    form->findChild<QRadioButton*>(QStringLiteral("CapScenesMultRadio"))->click();
    next()->click();
    next()->click();
    ASSERT_EQ(form->ActivePage(), form->CaptureTab) << asked.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(readAll(firstScenes), scenesBefore) << "the scene file stays when a name is set";
    EXPECT_EQ(form->CaptureScenesListView->count(), sceneCount) << "the earlier capture shows its scenes";

    // Back to one file, and "Rename": the dialog offers a free name, and
    // typing the earlier file's name asks before replacing it.
    auto* prev = form->findChild<QPushButton*>(QStringLiteral("PrevBtn"));
    prev->click();
    prev->click();
    ASSERT_EQ(form->ActivePage(), form->CaptureSetupTab);
    form->findChild<QRadioButton*>(QStringLiteral("CapFromNtoXRadio"))->click();
    form->findChild<QRadioButton*>(QStringLiteral("CapScenesWholeRadio"))->click();
    QString proposed, replaceQuestion;
    SetModalHook([&](QDialog& d) -> int {
        if (auto* box = qobject_cast<QMessageBox*>(&d)) {
            asked << box->text();
            return 1; // Rename
        }
        auto* save = qobject_cast<QFileDialog*>(&d);
        if (!save)
            return int(QDialog::Rejected);
        proposed = save->selectedFiles().value(0);
        // The dialog's own question comes while its accept runs: say No.
        auto* answer = new QTimer(save);
        QObject::connect(answer, &QTimer::timeout, [&replaceQuestion, answer] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible() && box->button(QMessageBox::No)) {
                    answer->stop();
                    replaceQuestion = box->text();
                    box->button(QMessageBox::No)->click();
                    return;
                }
            }
        });
        answer->start(20);
        auto* typed = save->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!typed)
            return int(QDialog::Rejected);
        typed->setText(ExtractFileName(first));
        QMetaObject::invokeMethod(save, "accept", Qt::DirectConnection);
        if (!save->isVisible())
            return save->result();
        // No: the dialog stays, and the user takes the name it offered.
        typed->clearFocus();
        save->selectFile(proposed);
        QMetaObject::invokeMethod(save, "accept", Qt::DirectConnection);
        return save->isVisible() ? int(QDialog::Rejected) : save->result();
    });
    next()->click();
    ASSERT_EQ(form->ActivePage(), form->StartWorkTab) << asked.join(QStringLiteral("; ")).toStdString();
    const QString second = folder + QStringLiteral("/Video/Family Tapes (2).avi");
    EXPECT_EQ(proposed, second);
    EXPECT_TRUE(replaceQuestion.contains(QStringLiteral("already exists"))) << replaceQuestion.toStdString();
    SetModalHook([this](QDialog& d) {
        asked << d.objectName() + QStringLiteral(": ") + d.windowTitle();
        return int(mrCancel);
    });
    asked.clear();
    next()->click();
    ASSERT_EQ(form->ActivePage(), form->CaptureTab) << asked.join(QStringLiteral("; ")).toStdString();
    ASSERT_TRUE(WaitForFinish(60s)) << asked.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QStringLiteral("; ")).toStdString();

    EXPECT_EQ(QFileInfo(first).size(), sizeBefore);
    EXPECT_EQ(readAll(firstScenes), scenesBefore);
    EXPECT_GT(QFileInfo(second).size(), 100000);
    EXPECT_TRUE(QFile::exists(ChangeFileExt(second, QStringLiteral(".thf"))));
    EXPECT_EQ(form->FProject->Files, (QStringList{first, second}));
}

// A capture killed at real time (kill -9, as a crash or a power loss ends
// it), with frames lost on the way (dropouts on the tape), in
// one file and one file per scene of both types: the next open makes whole
// exactly the files the capture wrote, with every frame that reached the
// disk and each lost frame's place, and leaves the other programs' files in
// the folder (an AVI cut short, a temporary file, a file whose sizes wrap)
// byte for byte as they were. TH_KILL_RUNS kills each mode that many times,
// at random moments.
TEST_F(WizardRoad, AKilledCaptureIsMadeWholeWhenTheProjectIsOpenedAgain)
{
    const auto tapeFrames = e2e::TapeFrames(tape);
    // Dropouts in every scene: the deck loses those frames, and their places stay.
    for (const auto& [from, to] : {std::pair{12, 14}, {61, 62}, {100, 105}, {140, 142}, {181, 184}})
        e2e::DamageFrames(tape, from, to);
    const QByteArray role = qgetenv("TH_KILLED_CAPTURE");
    if (!role.isEmpty()) {
        // The process that is killed: it captures until it is.
        projects = qEnvironmentVariable("TH_KILLED_PROJECTS");
        TRegIniFile(kProgramKey).WriteString(QStringLiteral("Projects"), QStringLiteral("ProjectsPath"), projects);
        ASSERT_TRUE(e2e::Camcorder(tape, 1.0));
        WalkToCapture(QStringLiteral("Killed ") + QString::fromLatin1(role), "CapFromBtoERadio",
                      role.startsWith("scenes"), role.endsWith("1"));
        th::test::waitUntil([] { return false; }, 120s);
        FAIL() << "not killed";
    }
    const auto readAll = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The video chunks a file holds whole, as the disk has them.
    const auto chunksOnDisk = [&](const QString& path) {
        const QByteArray d = readAll(path);
        int chunks = 0;
        for (qsizetype pos = d.indexOf("movi") + 4; pos >= 4 && pos + 8 <= d.size();) {
            const QByteArray id = d.mid(pos, 4);
            const quint32 size = qFromLittleEndian<quint32>(d.constData() + pos + 4);
            if (id == "RIFF" || id == "LIST") {
                pos += 12;
                continue;
            }
            if (pos + 8 + qsizetype(size) > d.size())
                break;
            chunks += id.startsWith("00") && size > 0;
            pos += 8 + size + (size & 1);
        }
        return chunks;
    };
    const int runs = std::max(1, qEnvironmentVariableIntValue("TH_KILL_RUNS"));
    std::mt19937 random(std::random_device{}());
    const QStringList modes = runs > 1 ? QStringList{"one", "one1", "scenes", "scenes1"}
                                       : QStringList{"one", "scenes", "scenes1"};
    for (const QString& mode : modes)
        for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE((mode + QStringLiteral(" run %1").arg(run)).toStdString());
        const bool perScene = mode.startsWith(QStringLiteral("scenes"));
        const bool type1 = mode.endsWith(QLatin1Char('1'));
        const QString name = QStringLiteral("Killed ") + mode;
        const QString folder = projects + QLatin1Char('/') + name;
        const QString video = folder + QStringLiteral("/Video");
        QDir(folder).removeRecursively();
        th::test::TempDir registry;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TH_KILLED_CAPTURE"), mode);
        env.insert(QStringLiteral("TH_KILLED_PROJECTS"), projects);
        env.insert(QStringLiteral("THARVEST_REGISTRY_DIR"), registry.qpath());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=WizardRoad.AKilledCaptureIsMadeWholeWhenTheProjectIsOpenedAgain")});
        ASSERT_TRUE(child.waitForStarted());
        const auto written = [&] {
            qint64 bytes = 0;
            for (const QFileInfo& f : QDir(video).entryInfoList({QStringLiteral("*.avi")}, QDir::Files))
                bytes += f.size();
            return bytes / 152000;
        };
        // Once: killed in the third scene, two finished before it. Many: anywhere.
        const int at = runs > 1 ? std::uniform_int_distribution<int>(5, 200)(random) : 110;
        const bool reached =
            th::test::waitUntil([&] { return child.state() != QProcess::Running || written() >= at; }, 120s);
        ASSERT_EQ(child.state(), QProcess::Running) << "the capture ended before it was killed";
        ASSERT_TRUE(reached);
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(30000));

        std::map<QString, int> onDisk;
        for (const QString& file : QDir(video).entryList({QStringLiteral("*.avi")}, QDir::Files))
            onDisk[video + QLatin1Char('/') + file] = chunksOnDisk(video + QLatin1Char('/') + file);
        // Other programs' files beside the captures: ffmpeg's AVI whole, without
        // its index and cut short, a temporary file that says AVI, a header
        // whose size wraps, and an AVI that ffmpeg is still writing.
        const auto ffmpeg = [](std::vector<std::string> args, bool live = false) {
            std::vector<std::string> all{"-nostdin", "-v", "error", "-y"};
            if (live)
                all.push_back("-re");
            for (const char* a : {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-c:v", "rawvideo"})
                all.push_back(a);
            all.insert(all.end(), args.begin(), args.end());
            return all;
        };
        std::string out;
        ASSERT_EQ(th::test::runProgram("ffmpeg", ffmpeg({"-frames:v", "25", (video + "/download.avi").toStdString()}),
                                       &out), 0) << out;
        const QByteArray whole = readAll(video + QStringLiteral("/download.avi"));
        QProcess recording;
        const QString recorded = video + QStringLiteral("/recording.avi");
        QStringList live;
        for (const std::string& a : ffmpeg({"-frames:v", "75", recorded.toStdString()}, true))
            live << QString::fromStdString(a);
        recording.start(QStringLiteral("ffmpeg"), live);
        ASSERT_TRUE(recording.waitForStarted());
        const QMap<QString, QByteArray> foreign{
            {video + QStringLiteral("/download.avi"), whole},
            {video + QStringLiteral("/unindexed.avi"), whole.left(whole.lastIndexOf("idx1"))},
            {video + QStringLiteral("/cut.avi"), whole.left(whole.size() * 2 / 3)},
            {video + QStringLiteral("/editor.tmp"), whole.left(5000)},
            {video + QStringLiteral("/wrapped.avi"),
             QByteArray("RIFF\x5c\0\0\0AVI LIST\x50\0\0\0hdrlavih\xf8\xff\xff\xff", 32) + QByteArray(68, '\0')}};
        for (auto f = foreign.begin(); f != foreign.end(); ++f) {
            QFile file(f.key());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(f.value());
        }
        th::test::waitUntil([&] { return QFileInfo(recorded).size() > 100000; });

        // The next open makes the files whole and says so, once.
        QStringList told;
        SetModalHook([&](QDialog& d) {
            auto* box = qobject_cast<QMessageBox*>(&d);
            told << (box ? box->text() : d.objectName());
            return int(mrOk);
        });
        const QString projectFile = folder + QLatin1Char('/') + name + QStringLiteral(".thp");
        form = std::make_unique<TMainForm>();
        form->FormCreate();
        ASSERT_TRUE(form->OpenProjectFile(projectFile));
        ASSERT_LE(told.size(), 1) << told.join(QStringLiteral("; ")).toStdString();
        EXPECT_TRUE(QDir(video).entryList({QStringLiteral("Killed*.tmp")}, QDir::Files).isEmpty());
        for (auto f = foreign.begin(); f != foreign.end(); ++f)
            EXPECT_EQ(readAll(f.key()), f.value()) << f.key().toStdString();
        // The file ffmpeg was writing is left to it, and ends whole.
        ASSERT_TRUE(recording.state() == QProcess::NotRunning || recording.waitForFinished(30000));
        const avread::File recordedAv = avread::Read(recorded.toStdString());
        ASSERT_TRUE(recordedAv.opened) << recordedAv.error;
        EXPECT_EQ(recordedAv.streams.at(0).packets, 75);
        EXPECT_EQ(recordedAv.streams.at(0).indexEntries, 75);

        const QStringList files = form->FProject->Files;
        std::set<QString> kept;
        for (const auto& [file, chunks] : onDisk)
            if (chunks > 0)
                kept.insert(file);
        EXPECT_EQ(std::set<QString>(files.begin(), files.end()), kept) << told.join(QStringLiteral("; ")).toStdString();
        int places = 0, lost = 0, soundOff = 0;
        for (const QString& file : files) {
            SCOPED_TRACE(file.toStdString());
            const e2e::FileSlots held = e2e::ReadSlots(file, tapeFrames);
            places += int(held.tape.size());
            lost += held.placeholders();
            if (!type1)
                soundOff = std::max(soundOff, int(std::abs(held.audioSamples - std::int64_t(held.tape.size()) * 1920)));
            ASSERT_FALSE(held.tape.empty());
            EXPECT_EQ(held.headerFrames, std::int64_t(held.tape.size()));
            EXPECT_EQ(int(held.tape.size()) - held.placeholders(), onDisk[file]) << "every frame on the disk is kept";
            // Frame for frame as on the tape; a frame lost is a placeholder in its slot.
            for (std::size_t k = 0, real = SIZE_MAX; k < held.tape.size(); ++k) {
                ASSERT_NE(held.tape[k], -2) << "slot " << k << " holds no frame of the tape";
                if (held.tape[k] < 0)
                    continue;
                if (real != SIZE_MAX) {
                    ASSERT_EQ(held.tape[k] - held.tape[real], int(k - real)) << "slot " << k;
                }
                real = k;
            }
            if (!type1) {
                // The sound as long as the picture, at its rate, and the headers saying so.
                EXPECT_NEAR(double(held.audioSamples), double(held.tape.size()) * 1920.0, 3 * 1920.0);
                EXPECT_EQ(held.audioLength, held.audioSamples);
                EXPECT_EQ(held.audioIndexed, held.audioSamples);
            }
            if (!perScene) {
                const auto scenes = e2e::ReadScenes(ChangeFileExt(file, QStringLiteral(".thf")));
                ASSERT_FALSE(scenes.empty());
                EXPECT_EQ(scenes.back().end, int(held.tape.size())) << "the last scene ends where the file does";
            }
        }
        if (runs > 1) // the campaign's record of each kill
            std::fprintf(stderr, "kill %s %d: after %d frames; %lld files, %d places, %d of them lost frames, "
                                 "sound off by at most %d samples; told: %s\n",
                         qPrintable(mode), run, at, (long long)files.size(), places, lost, soundOff,
                         qPrintable(told.value(0).left(120)));
        // A second open finds nothing to do.
        told.clear();
        form.reset();
        form = std::make_unique<TMainForm>();
        form->FormCreate();
        ASSERT_TRUE(form->OpenProjectFile(projectFile));
        EXPECT_TRUE(told.isEmpty()) << told.join(QStringLiteral("; ")).toStdString();
        form.reset();
        SetModalHook({});
    }
}
