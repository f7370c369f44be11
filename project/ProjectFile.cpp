// The ".thp" file: one XML document, every value the text of its element.
//
// <project><name/><capture><docapture/>
//   <tapeoptions><tapeoption/><rewindtape/><starttime>(hour minute second frame)</starttime><endtime>...</endtime></tapeoptions>
//   <filetype/><showpreview/><splitfiles/><capturefolder/><files><file><name/></file>...</files>
// </capture><shutdown/></project>

#include "project/Project.h"
#include "project/XmlDocument.h"

#include "platform/rtl/SysUtils.h"


using th::xml::XmlDocument;
using th::xml::XmlNode;

namespace {

// Booleans are written as the words "True" and "False"; LoadFromFile reads them back through
// asBoolean.
QString boolText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

void addValue(XmlNode parent, const char* name, const QString& text)
{
    parent.addChild(QString::fromLatin1(name)).setText(text);
}

void addValue(XmlNode parent, const char* name, bool value) { addValue(parent, name, boolText(value)); }

// Byte fields such as TapeOption and FileType widen to unsigned here, so tape option 4 is written
// as the text "4".
void addNumber(XmlNode parent, const char* name, unsigned value)
{
    addValue(parent, name, QString::number(value));
}

// The four parts become child elements in the order hour, minute, second, frame. readTimecode
// looks each one up by name, so their order in the file does not matter when reading.
void addTimecode(XmlNode parent, const char* name, const TTimecode& tc)
{
    XmlNode node = parent.addChild(QString::fromLatin1(name));
    addNumber(node, "hour", tc.Hours);
    addNumber(node, "minute", tc.Minutes);
    addNumber(node, "second", tc.Seconds);
    addNumber(node, "frame", tc.Frames);
}

XmlNode child(const XmlNode& parent, const char* name) { return parent.childNamed(QString::fromLatin1(name)); }

// Every numeric field is one byte: only the lowest byte of the number counts.
std::uint8_t byteOf(const XmlNode& node) { return static_cast<std::uint8_t>(node.asInteger() & 0xFF); }

// Each part is cut to its lowest byte before MakeTimecode sees it. For example, an hour text of
// "300" gives 300 & 0xFF = 44.
TTimecode readTimecode(const XmlNode& node)
{
    const std::uint8_t hours = byteOf(child(node, "hour"));
    const std::uint8_t minutes = byteOf(child(node, "minute"));
    const std::uint8_t seconds = byteOf(child(node, "second"));
    const std::uint8_t frames = byteOf(child(node, "frame"));
    return MakeTimecode(hours, minutes, seconds, frames);
}

} // namespace

// The file is written before FileName, Modified and IsNew change. A raise from saveToFile
// therefore leaves all three as they were, and a new project keeps an empty FileName.
void TTHProject::Save()
{
    const QString path = FileName.isEmpty() ? DefaultFileName() : FileName;

    // A folder that cannot be made shows up as the failure of the write.
    const QString folder = ExtractFileDir(path);
    if (!folder.isEmpty() && !DirectoryExists(folder))
        ForceDirectories(folder);

    XmlDocument doc = XmlDocument::create(QStringLiteral("UTF-8"));
    XmlNode project = doc.addRoot(QStringLiteral("project"));
    addValue(project, "name", Name);
    XmlNode capture = project.addChild(QStringLiteral("capture"));
    addValue(capture, "docapture", CaptureJob);
    XmlNode tapeOptions = capture.addChild(QStringLiteral("tapeoptions"));
    addNumber(tapeOptions, "tapeoption", TapeOption);
    addValue(tapeOptions, "rewindtape", RewindTape);
    addTimecode(tapeOptions, "starttime", StartTime);
    addTimecode(tapeOptions, "endtime", EndTime);
    addNumber(capture, "filetype", FileType);
    addValue(capture, "showpreview", ShowPreview);
    addValue(capture, "splitfiles", SplitFiles);
    addValue(capture, "capturefolder", CaptureFolder);
    XmlNode files = capture.addChild(QStringLiteral("files"));
    for (const QString& file : Files)
        addValue(files.addChild(QStringLiteral("file")), "name", file);
    addValue(project, "shutdown", Shutdown);

    // Any raise from here skips every line below it.
    doc.saveToFile(path);

    FileName = path;
    Modified = false;
    IsNew = false;
    // This runs after FileName is set because MarkFolder derives the mark folder from FileName.
    // Called earlier, a first save would look beside DefaultFileName instead.
    ForgetListedMarks();
}

void TTHProject::LoadFromFile(const QString& FileName)
{
    if (FileName == this->FileName)
        return;
    this->FileName = FileName;

    // FileName already holds the new path at this point. A second call with the same path returns
    // at the check above even if this load raised.
    const XmlDocument doc = XmlDocument::loadFromFile(FileName);
    const XmlNode project = doc.rootNamed(QStringLiteral("project"));
    const XmlNode capture = child(project, "capture");
    const XmlNode tapeOptions = child(capture, "tapeoptions");

    // Name is assigned directly rather than through SetName. It is therefore neither validated nor
    // allowed to reset the CaptureFolder that is read below.
    Name = child(project, "name").asString();
    SetCaptureJob(child(capture, "docapture").asBoolean());
    // A byte outside the enum is cast in and kept as it is.
    SetTapeOption(static_cast<TTapeOption>(byteOf(child(tapeOptions, "tapeoption"))));
    SetRewindTape(child(tapeOptions, "rewindtape").asBoolean());
    SetFileType(byteOf(child(capture, "filetype")));
    SetShowPreview(child(capture, "showpreview").asBoolean());
    SetSplitFiles(child(capture, "splitfiles").asBoolean());
    // SetCaptureFolder creates a missing folder, and a folder that cannot be made raises out of
    // the load.
    SetCaptureFolder(child(capture, "capturefolder").asString());
    SetStartTime(readTimecode(child(tapeOptions, "starttime")));
    SetEndTime(readTimecode(child(tapeOptions, "endtime")));
    // The entries keep their order; the name of each entry element does not
    // matter, only its own "name" child.
    for (const XmlNode& entry : child(capture, "files").children())
        Files.append(child(entry, "name").asString());
    SetShutdown(child(project, "shutdown").asBoolean());

    // Every setter above that changed a value set Modified, so it is cleared only after all of
    // them have run. CheckFiles may then set it again when it drops or changes entries.
    Modified = false;
    IsNew = false;
    CheckFiles();
}
