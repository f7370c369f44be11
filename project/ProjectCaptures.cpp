// The captures a crash left behind: which files are the project's own, and
// making the unfinished ones whole. Only the project's files are touched: a
// capture folder is often a shared one (~/Videos), where other programs keep
// files of the same kinds.

#include "project/Project.h"

#include "platform/riff/AviRepair.h"
#include "platform/riff/CaptureMark.h"
#include "platform/rtl/SysUtils.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <map>

namespace {

std::string Path(const QString& file)
{
    return QFile::encodeName(file).toStdString();
}

// The scenes of a one-file capture were saved as they were found, ahead of
// the frames still on their way to the disk: those the file does not hold
// go, and the last scene ends where the file does.
void EndScenesAt(const QString& capture, std::int64_t frames)
{
    const QString sceneFile = ChangeFileExt(capture, QStringLiteral(".thf"));
    QFile file(sceneFile);
    QDomDocument doc;
    if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file))
        return;
    file.close();
    QDomElement scenes = doc.documentElement().firstChildElement(QStringLiteral("scenes"));
    bool changed = false;
    QDomElement last = scenes.lastChildElement(QStringLiteral("scene"));
    while (!last.isNull() && last.firstChildElement(QStringLiteral("start")).text().toLongLong() >= frames &&
           frames > 0) {
        QDomElement previous = last.previousSiblingElement(QStringLiteral("scene"));
        scenes.removeChild(last);
        last = previous;
        changed = true;
    }
    if (!last.isNull()) {
        QDomElement end = last.firstChildElement(QStringLiteral("end"));
        if (end.isNull() || end.text().toLongLong() > frames) {
            if (!end.isNull())
                last.removeChild(end);
            end = doc.createElement(QStringLiteral("end"));
            end.appendChild(doc.createTextNode(QString::number(frames)));
            last.appendChild(end);
            changed = true;
        }
    }
    if (!changed)
        return;
    try {
        SaveFileSafely(sceneFile, doc.toByteArray(-1));
    } catch (const std::exception&) {
        // The capture is whole; its scenes are rebuilt from what the file says.
    }
}

} // namespace

QString TTHProject::MarkFolder() const
{
    return MarkFolderOf(FileName.isEmpty() ? DefaultFileName() : FileName);
}

QString TTHProject::MarkFolderOf(const QString& ProjectFile)
{
    const QFileInfo info(ProjectFile);
    return info.absolutePath() + QStringLiteral("/.") + info.completeBaseName() + QStringLiteral(".captures");
}

void TTHProject::ForgetListedMarks()
{
    for (const th::riff::CaptureMark& mark : th::riff::ReadCaptureMarks(Path(MarkFolder())))
        if (mark.said.empty() && Files.contains(QFile::decodeName(mark.file.c_str())))
            th::riff::RemoveCaptureMark(mark);
}

std::vector<TTHProject::TRecoveredCapture> TTHProject::RecoverCaptures()
{
    std::vector<TRecoveredCapture> result;
    const std::string folder = Path(MarkFolder());
    std::map<QString, th::riff::CaptureMark> marks;
    for (th::riff::CaptureMark& mark : th::riff::ReadCaptureMarks(folder))
        marks.emplace(QFile::decodeName(mark.file.c_str()), std::move(mark));
    QStringList candidates = Files;
    for (const auto& [file, mark] : marks)
        if (!candidates.contains(file))
            candidates << file;

    bool changed = false;
    for (const QString& file : candidates) {
        const bool listed = Files.contains(file);
        const auto marked = marks.find(file);
        th::riff::CaptureMark* mark = marked == marks.end() ? nullptr : &marked->second;
        const std::string path = Path(file);
        const std::string journal = th::riff::RepairJournalPath(folder, path);
        if (!listed && !th::riff::MarkedFileIsThere(*mark)) {
            // Gone, or a file of that name that the writers did not make.
            th::riff::RemoveCaptureMark(*mark);
            ::remove(journal.c_str());
            continue;
        }
        if (!FileExists(file))
            continue; // a listed file that is missing: the missing-file check's
        // A repair that was cut off goes back first.
        th::riff::UndoAviRepair(path, journal);
        if (th::riff::AviInUse(path)) {
            result.push_back({TRecoveredCapture::rcInUse, file, 0, {}});
            continue;
        }
        const th::riff::AviCheck check = th::riff::CheckAvi(path);
        std::int64_t frames = check.frames;
        if (check.state == th::riff::AviState::Unreadable) {
            // A listed file that is no AVI is not this check's business; one
            // made and killed before its first header reached the disk holds nothing.
            if (!listed) {
                QFile::remove(file);
                th::riff::RemoveCaptureMark(*mark);
            }
            continue;
        }
        if (check.state == th::riff::AviState::Unfinished) {
            const std::optional<std::string> stamp = th::riff::FileStamp(path);
            if (mark && stamp && mark->said == *stamp)
                continue; // said before, and unchanged since
            const th::riff::AviRepair repaired = th::riff::RepairAvi(path, journal);
            if (repaired.inUse) {
                result.push_back({TRecoveredCapture::rcInUse, file, 0, {}});
                continue;
            }
            if (!repaired.ok) {
                th::riff::CaptureMark said = mark ? *mark : th::riff::CaptureMark{};
                said.file = path;
                said.said = stamp.value_or(std::string());
                th::riff::WriteCaptureMark(folder, said);
                result.push_back({TRecoveredCapture::rcFailed, file, 0, QString::fromStdString(repaired.error)});
                continue;
            }
            frames = repaired.frames;
            if (listed || frames > 0)
                result.push_back({TRecoveredCapture::rcRepaired, file, frames, {}});
            EndScenesAt(file, frames);
        } else if (!listed && frames > 0) {
            result.push_back({TRecoveredCapture::rcFound, file, frames, {}});
        }
        if (mark && !mark->said.empty()) {
            // Whole again: what was said of it no longer holds.
            mark->said.clear();
            th::riff::WriteCaptureMark(folder, *mark);
        }
        if (listed)
            continue;
        if (frames == 0) {
            QFile::remove(file);
            th::riff::RemoveCaptureMark(*mark);
            continue;
        }
        Files.append(file);
        Modified = true;
        changed = true;
    }
    try {
        if (changed)
            Save();
        else
            ForgetListedMarks();
    } catch (const std::exception&) {
        // The project stays modified, and the marks of what it found stay
        // until a save lists the files.
    }
    return result;
}
