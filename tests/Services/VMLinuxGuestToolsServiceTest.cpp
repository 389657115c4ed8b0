// SPDX-License-Identifier: MIT
#include "TestFiles.h"
#include "VMLinuxGuestToolsService.h"

#include "ClipboardText.h"
#include "FileViewer.h"
#include "GuiThreadDiskAllowance.h"
#include "HostSecurityScopedAccess.h"
#include "JSONCoding.h"
#include "LinuxGuestSandbox.h"
#include "LoggingService.h"
#include "QtPrinters.h"
#include "TemporaryHome.h"
#include "VMGuestAutomationHeartbeat.h"
#include "VMGuestAutomationService.h"
#include "WrittenLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <ios>

namespace {

using TestFiles::read;
using TestFiles::write;

// A FileViewer whose revealItem does nothing and never calls the failure handler, so that
// VMGuestAutomationService can be built without showing anything on the host.
class NoViewer final : public FileViewer
{
public:
    void revealItem(const QString &, FailureHandler) override { }
};

// lstat is used so that a link reports its own mode and not its target's. The 07777 mask keeps the
// permission, setuid, setgid and sticky bits and drops the file-type bits. A path that cannot be
// read gives 0, so a missing script fails the 0111 checks below instead of passing them.
mode_t permissions(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Every bundle here carries the same VM name, and the README header check and the staging log line
// rely on that name.
VMBundle bundleAt(const QString &folder) { return LinuxGuestSandbox::linuxBundleAt(folder, QStringLiteral("Fedora Workstation")); }

// Members are built in declaration order. The disk allowance exists before anything touches the
// disk, m_logging exists before the service that holds it, and m_home exists before m_bundle takes
// its path.
class VMLinuxGuestToolsServiceTest : public ::testing::Test
{
protected:
    // An empty name gives the Automation folder itself, which the directory-listing test reads.
    // Any other name gives a path inside that folder.
    QString automation(const QString &name = {}) const
    {
        return m_bundle.bundleURL + QStringLiteral("/Automation") + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
    }

    const GuiThreadDiskAllowance m_worker { "the test stages the tools through the service's blocking call, as the bundle writer does" };
    TemporaryHome m_home;
    LoggingService m_logging;
    VMLinuxGuestToolsService m_service { m_logging };
    // The bundle sits under the temporary home, so each test starts with no Automation folder
    // until stageLinuxGuestTools makes one.
    VMBundle m_bundle = bundleAt(m_home.path() + QStringLiteral("/Fedora.vm"));
};

// A single staging call must create the three exchange folders and an empty marker. It must also
// write the six tool files, with execute bits on exactly the three scripts and the fixed unit and
// autostart texts with no final line break.
TEST_F(VMLinuxGuestToolsServiceTest, StagingWritesTheSixFilesTheFoldersAndTheMarker)
{
    m_service.stageLinuxGuestTools(m_bundle);

    for (const char *folder : { "Requests", "Responses", "Clipboard" })
        EXPECT_TRUE(QFileInfo(automation(QString::fromLatin1(folder))).isDir()) << folder;
    EXPECT_EQ(read(automation(QStringLiteral("DuvuzodOvevavAutomationRoot.marker"))), QByteArray());
    // All three execute bits (0111) must be set; owner-only execution would not satisfy this
    // check.
    for (const char *script : { "install-linux-tools.sh", "duvuzodovevav-linux-agent.sh", "duvuzodovevav-linux-clipboard.sh" })
        EXPECT_EQ(permissions(automation(QString::fromLatin1(script))) & 0111, mode_t(0111)) << script;
    for (const char *text : { "duvuzodovevav-agent.service", "duvuzodovevav-clipboard.desktop", "README-Linux.txt" })
        EXPECT_EQ(permissions(automation(QString::fromLatin1(text))) & 0111, mode_t(0)) << text;

    // The expected unit text ends without a newline, which matches the final line break being
    // dropped during staging.
    EXPECT_EQ(read(automation(QStringLiteral("duvuzodovevav-agent.service"))),
        "[Unit]\nDescription=Zovozu VM Lab Linux Guest Agent\nAfter=network.target local-fs.target\n\n"
        "[Service]\nType=simple\nExecStart=/usr/local/libexec/duvuzodovevav/duvuzodovevav-linux-agent.sh\nRestart=always\n"
        "RestartSec=5\nStandardOutput=journal\nStandardError=journal\n\n[Install]\nWantedBy=multi-user.target");
    EXPECT_EQ(read(automation(QStringLiteral("duvuzodovevav-clipboard.desktop"))),
        "[Desktop Entry]\nType=Application\nName=Zovozu VM Lab Clipboard Sync\n"
        "Comment=Starts clipboard synchronization for Zovozu VM Lab Linux guests\n"
        "Exec=/usr/local/libexec/duvuzodovevav/duvuzodovevav-linux-clipboard.sh\nTerminal=false\nNoDisplay=true\n"
        "X-GNOME-Autostart-enabled=true");
    const QByteArray readme = read(automation(QStringLiteral("README-Linux.txt")));
    // The header names the VM that bundleAt gave the bundle, so the VM-name placeholder must have
    // been filled in.
    EXPECT_TRUE(readme.startsWith("Kestrum Tools for Linux\n=======================\n\nVM: Fedora Workstation\n"));
    EXPECT_FALSE(readme.endsWith('\n'));
    // The staged agent must be byte-for-byte the UTF-8 form of agentScript(), which is the same
    // text the later tests compare against.
    EXPECT_EQ(read(automation(QStringLiteral("duvuzodovevav-linux-agent.sh"))), VMLinuxGuestToolsService::agentScript().toUtf8());
    // Staging also writes a line into the bundle's own log under the Logs folder, tagged
    // LinuxTools.
    EXPECT_TRUE(WrittenLog::read(m_bundle.bundleURL + QStringLiteral("/Logs/duvuzodovevav.log"))
                    .contains(QStringLiteral("[LinuxTools] Staged Linux guest tools for Fedora Workstation")));
}

TEST_F(VMLinuxGuestToolsServiceTest, StagingAgainRewritesTheSameFilesAndKeepsAnExistingMarker)
{
    m_service.stageLinuxGuestTools(m_bundle);
    // The marker is given non-empty contents, so a recreated marker (which would be empty) can be
    // told apart from the one that was kept.
    write(automation(QStringLiteral("DuvuzodOvevavAutomationRoot.marker")), "kept");
    // The agent is overwritten to see whether restaging restores the tools even when a file
    // already exists.
    write(automation(QStringLiteral("duvuzodovevav-linux-agent.sh")), "tampered");
    // The installer's first staged bytes serve as the reference, so a second staging must produce
    // exactly the same text.
    const QByteArray installer = read(automation(QStringLiteral("install-linux-tools.sh")));

    m_service.stageLinuxGuestTools(m_bundle);

    EXPECT_EQ(read(automation(QStringLiteral("DuvuzodOvevavAutomationRoot.marker"))), "kept");
    EXPECT_EQ(read(automation(QStringLiteral("duvuzodovevav-linux-agent.sh"))), VMLinuxGuestToolsService::agentScript().toUtf8());
    EXPECT_EQ(read(automation(QStringLiteral("install-linux-tools.sh"))), installer);

    // Once the marker is gone, staging again must create it, so the marker is only ever left alone
    // when it already exists.
    QFile::remove(automation(QStringLiteral("DuvuzodOvevavAutomationRoot.marker")));
    m_service.stageLinuxGuestTools(m_bundle);
    EXPECT_TRUE(QFileInfo(automation(QStringLiteral("DuvuzodOvevavAutomationRoot.marker"))).isFile());
}

/*
 * A guest restored from its saved state may hold any staged file open; a
 * start that put a new file in its place would take that file from it. So a
 * file that holds its text stays the very same file, and only one whose
 * text differs (or a link in its place) is replaced.
 */
TEST_F(VMLinuxGuestToolsServiceTest, StagingAgainKeepsEachFileThatHoldsItsTextAndReplacesTheOthers)
{
    m_service.stageLinuxGuestTools(m_bundle);
    const QString unit = automation(QStringLiteral("duvuzodovevav-agent.service"));
    const QString readme = automation(QStringLiteral("README-Linux.txt"));
    const QString agent = automation(QStringLiteral("duvuzodovevav-linux-agent.sh"));
    const QString installer = automation(QStringLiteral("install-linux-tools.sh"));
    const QByteArray unitText = read(unit);
    // This returns the file's inode without following links, or 0 when lstat fails. The same inode
    // after restaging means the same file was kept, not replaced.
    const auto inode = [](const QString &path) {
        struct stat status {
        };
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : ino_t(0);
    };
    // These inodes are recorded before any change. The README is left alone and the installer only
    // gets its mode changed, so both should keep their inodes.
    const ino_t readmeInode = inode(readme);
    const ino_t installerInode = inode(installer);

    // Dropping the last byte gives a file whose text differs only by being shorter.
    write(unit, unitText.left(unitText.size() - 1));
    // Appending a comment keeps the correct text as a prefix. A comparison that only checks the
    // start would wrongly accept this file.
    write(agent, VMLinuxGuestToolsService::agentScript().toUtf8() + "\n# and more");
    ::chmod(QFile::encodeName(installer).constData(), 0600);
    // The correct desktop text is copied outside the bundle, and a link to that copy replaces the
    // staged entry. The path's contents then read correctly, but the entry is still a link.
    write(m_home.path() + QStringLiteral("/elsewhere.desktop"), read(automation(QStringLiteral("duvuzodovevav-clipboard.desktop"))));
    const QString desktop = automation(QStringLiteral("duvuzodovevav-clipboard.desktop"));
    ASSERT_TRUE(QFile::remove(desktop));
    ASSERT_TRUE(QFile::link(m_home.path() + QStringLiteral("/elsewhere.desktop"), desktop));
    const ino_t shortenedInode = inode(unit);

    m_service.stageLinuxGuestTools(m_bundle);

    EXPECT_EQ(inode(readme), readmeInode) << "an unchanged file stays the same file";
    EXPECT_EQ(inode(installer), installerInode) << "an unchanged script stays the same file";
    // The installer's text was unchanged, so it keeps its inode, but its mode was set to 0600, so
    // restaging must restore the execute bits in place.
    EXPECT_EQ(permissions(installer) & 0111, mode_t(0111)) << "and is made executable again";
    // The shortened unit must be a new file holding the full text again, not the old file patched
    // in place.
    EXPECT_NE(inode(unit), shortenedInode);
    EXPECT_EQ(read(unit), unitText);
    EXPECT_EQ(read(agent), VMLinuxGuestToolsService::agentScript().toUtf8()) << "a longer file is no match";
    EXPECT_FALSE(QFileInfo(desktop).isSymLink()) << "a link is replaced, not kept for its target's text";
}

/*
 * What a guest receives: exactly the tools' files of the repository, each as
 * it stands there (less its final line break; the README names the VM), the
 * scripts executable and the rest not, and nothing else beside the
 * automation folders and the marker. An edit of a tool reaches the guest as
 * it was made, without a figure to copy into this test.
 */
TEST_F(VMLinuxGuestToolsServiceTest, TheGuestReceivesEachToolFileAsTheRepositoryHoldsItWithItsMode)
{
    // The umask is fixed at 022 so that the exact modes 0755 and 0644 do not depend on the mask
    // the tests happen to run under. It is restored right after staging.
    const mode_t previousMask = ::umask(022);
    m_service.stageLinuxGuestTools(m_bundle);
    ::umask(previousMask);

    // The full expected mode of each tool: the three scripts 0755 and the three text files 0644.
    const struct {
        const char *name;
        mode_t mode;
    } expected[] = {
        { "install-linux-tools.sh", 0755 },
        { "duvuzodovevav-linux-agent.sh", 0755 },
        { "duvuzodovevav-linux-clipboard.sh", 0755 },
        { "duvuzodovevav-agent.service", 0644 },
        { "duvuzodovevav-clipboard.desktop", 0644 },
        { "README-Linux.txt", 0644 },
    };
    // The expected listing starts with the three folders and the marker. Each tool name is added
    // in the loop below, then the list is sorted to match the name-ordered listing.
    QStringList names { QStringLiteral("Clipboard"), QStringLiteral("DuvuzodOvevavAutomationRoot.marker"), QStringLiteral("Requests"),
        QStringLiteral("Responses") };
    for (const auto &file : expected) {
        const QString name = QString::fromLatin1(file.name);
        names << name;
        // The source file is read from the folder given by ZOVOZU_GUEST_TOOLS_DIR, so any edit
        // there is checked as written, with no copy of it kept in this test.
        QByteArray source = read(QStringLiteral(ZOVOZU_GUEST_TOOLS_DIR "/") + name);
        // The source must end in a line break, because one is chopped off before comparing, just
        // as staging drops it.
        ASSERT_TRUE(source.endsWith('\n')) << file.name;
        source.chop(1);
        // Only the README holds the placeholder, but replacing it in every file is harmless. For
        // example, "VM: @VM_NAME@" becomes "VM: Fedora Workstation".
        source.replace("@VM_NAME@", m_bundle.metadata.name.toUtf8());
        EXPECT_EQ(read(automation(name)), source) << file.name;
        // The whole mode is compared, not just the execute bits, and it is printed in octal when
        // the check fails.
        EXPECT_EQ(permissions(automation(name)), file.mode) << file.name << " is 0" << std::oct << permissions(automation(name));
    }
    names.sort();
    // Hidden and system entries are listed too, so any extra file, including a dot-file, fails the
    // check.
    EXPECT_EQ(QDir(automation()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name), names);
}

/*
 * The installer copies the scripts and the unit from its own folder by name,
 * and the unit and the autostart entry start the scripts where it puts them:
 * every name one file gives another is one the guest receives.
 */
TEST_F(VMLinuxGuestToolsServiceTest, EveryToolNamesTheOthersAsTheGuestReceivesThem)
{
    m_service.stageLinuxGuestTools(m_bundle);
    const QString installer = QString::fromUtf8(read(automation(QStringLiteral("install-linux-tools.sh"))));
    // This captures the INSTALL_DIR value, which must be a double-quoted assignment on a line of
    // its own.
    const QRegularExpressionMatch folder = QRegularExpression(QStringLiteral("\nINSTALL_DIR=\"([^\"]+)\"\n")).match(installer);
    ASSERT_TRUE(folder.hasMatch());
    const QString installed = folder.captured(1);

    QStringList copied;
    // This collects every quoted "$SCRIPT_DIR/name" reference in the installer. After duplicates
    // are removed and the names sorted, it must be exactly these four: the installer itself and
    // the README are never copied.
    QRegularExpressionMatchIterator copies = QRegularExpression(QStringLiteral("\"\\$SCRIPT_DIR/([^\"]+)\"")).globalMatch(installer);
    while (copies.hasNext())
        copied << copies.next().captured(1);
    copied.removeDuplicates();
    copied.sort();
    EXPECT_EQ(copied,
        QStringList({ QStringLiteral("duvuzodovevav-agent.service"), QStringLiteral("duvuzodovevav-clipboard.desktop"),
            QStringLiteral("duvuzodovevav-linux-agent.sh"), QStringLiteral("duvuzodovevav-linux-clipboard.sh") }));
    // Each name the installer copies must have been staged, or the copy would fail inside the
    // guest.
    for (const QString &name : std::as_const(copied))
        EXPECT_TRUE(QFileInfo(automation(name)).isFile()) << name.toStdString() << " is copied by the installer but not staged";

    // This returns the value after "key=" on the first line that starts with that key in the
    // staged file, or an empty string if no line does.
    const auto line = [this](const char *file, const char *key) {
        const QString text = QString::fromUtf8(read(automation(QString::fromLatin1(file))));
        return QRegularExpression(QStringLiteral("(?m)^") + QString::fromLatin1(key) + QStringLiteral("=(.*)$")).match(text).captured(1);
    };
    // The unit and the autostart entry must start each script from the folder the installer copies
    // it into.
    EXPECT_EQ(line("duvuzodovevav-agent.service", "ExecStart"), installed + QStringLiteral("/duvuzodovevav-linux-agent.sh"));
    EXPECT_EQ(line("duvuzodovevav-clipboard.desktop", "Exec"), installed + QStringLiteral("/duvuzodovevav-linux-clipboard.sh"));
    // The installer enables the unit by the name it is staged under.
    EXPECT_TRUE(installer.contains(QStringLiteral("systemctl enable --now duvuzodovevav-agent.service")));
}

// The agent and the clipboard script each carry their own copy of the shell helpers, and the two
// copies must match byte for byte.
TEST(LinuxGuestToolsTextsTest, TheAgentAndTheClipboardScriptHoldTheSameHelpers)
{
    // From the first helper to the end of the last one.
    const auto helpers = [](const QString &script) {
        // The block runs from the newline before "timestamp() {" to the closing "\n}\n" of
        // write_json_file; the +3 takes in that closing. For example, with first at 100 and the
        // closing brace's newline at 500, mid(100, 403) ends just after index 502. If either
        // marker is missing, the result is empty.
        const qsizetype first = script.indexOf(QStringLiteral("\ntimestamp() {\n"));
        const qsizetype last = script.indexOf(QStringLiteral("\nwrite_json_file() {\n"));
        const qsizetype end = last < 0 ? -1 : script.indexOf(QStringLiteral("\n}\n"), last);
        return first < 0 || end < 0 ? QString() : script.mid(first, end + 3 - first);
    };
    const QString agent = helpers(VMLinuxGuestToolsService::agentScript());
    // A non-empty agent block is required so that two missing blocks, which are both empty, cannot
    // pass the comparison.
    ASSERT_FALSE(agent.isEmpty());
    // The block must contain read_json_field, so it spans more than the two ends that delimit it.
    EXPECT_TRUE(agent.contains(QStringLiteral("\nread_json_field() {\n")));
    EXPECT_EQ(helpers(VMLinuxGuestToolsService::clipboardScript()), agent);
}

// bash -n parses each staged script without running it. The output channels are merged so that any
// syntax error appears in the failure message.
TEST_F(VMLinuxGuestToolsServiceTest, EveryStagedScriptIsValidBash)
{
    m_service.stageLinuxGuestTools(m_bundle);
    for (const char *script : { "install-linux-tools.sh", "duvuzodovevav-linux-agent.sh", "duvuzodovevav-linux-clipboard.sh" }) {
        QProcess bash;
        bash.setProcessChannelMode(QProcess::MergedChannels);
        bash.start(QStringLiteral("/bin/bash"), { QStringLiteral("-n"), automation(QString::fromLatin1(script)) });
        // A script that does not finish within the sandbox's patience fails the test instead of
        // hanging it.
        ASSERT_TRUE(bash.waitForFinished(LinuxGuestSandbox::scriptPatience)) << script;
        EXPECT_EQ(bash.exitCode(), 0) << script << ": " << bash.readAll().toStdString();
    }
}

// ---- The staged scripts, run for one pass as a guest would run them ----------------------------

/// A Linux guest's view of a staged bundle, made inside a sandbox; the host's own service reads what the guest wrote.
class LinuxGuestScriptsTest : public ::testing::Test
{
protected:
    // Without user namespaces the run goes on, with a note on stderr. Without python3 or jq the
    // test is skipped. The tools are staged before each test, and hostname is replaced by a
    // command that prints a name with quotes and a backslash, to test how the scripts escape JSON.
    void SetUp() override
    {
        if (!LinuxGuestSandbox::namespacesAvailable())
            std::fprintf(stderr, "No user namespaces here: the scripts run with their places rewritten into the sandbox.\n");
        if (!m_sandbox.hasJSONReader())
            GTEST_SKIP() << "neither python3 nor jq is installed";
        m_tools.stageLinuxGuestTools(m_bundle);
        m_sandbox.addTool(QStringLiteral("hostname"), "printf '%s\\n' 'guest \"quoted\" \\ box'");
    }

    QString automation(const QString &name = {}) const
    {
        return m_bundle.bundleURL + QStringLiteral("/Automation") + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
    }
    // The calls log is filled by the tool scripts added to the sandbox, which append each command
    // line they receive.
    QString calls() const { return QString::fromUtf8(m_sandbox.read(QStringLiteral("calls.log"))); }

    const GuiThreadDiskAllowance m_worker { "the test stages the tools and answers the guest through the services' blocking calls, as the host's "
                                            "workers do" };
    TemporaryHome m_home;
    LoggingService m_logging;
    HostSecurityScopedAccess m_access;
    NoViewer m_viewer;
    LinuxGuestSandbox m_sandbox;
    // The bundle lives inside the sandbox, so the guest scripts see it as "Guest.vm" while the
    // host services reach it through the host path.
    VMBundle m_bundle = bundleAt(m_sandbox.hostPath(QStringLiteral("Guest.vm")));
    VMLinuxGuestToolsService m_tools { m_logging };
    // The host's automation service reads what the guest scripts write in the same bundle, and it
    // also queues requests for them and writes the host clipboard for them.
    VMGuestAutomationService m_automation { m_logging, m_access, m_viewer, ApplicationResources(std::nullopt) };
};

TEST_F(LinuxGuestScriptsTest, TheAgentMountsTheShareWritesItsStatusAndAnswersEveryRequest)
{
    // Each case sets whether growpart is present and whether the size reported by df changes after
    // resize2fs. It also gives the response the disk-expansion request must then receive.
    const struct {
        const char *name;
        bool growpart;
        bool fileSystemGrows;
        bool success;
        QString message;
    } cases[] = {
        { "grows", true, true, true, QStringLiteral("Linux filesystem expanded successfully.") },
        { "tools succeed but nothing grows", true, false, false,
            QStringLiteral("Could not expand filesystem automatically. Try: sudo growpart /dev/vda 1 && sudo resize2fs /dev/vda1") },
        { "no growpart", false, false, false,
            QStringLiteral("Could not expand filesystem automatically because growpart is not installed; install it (package "
                           "cloud-guest-utils or cloud-utils-growpart) and try again.") },
    };
    // The sandbox's mount records its arguments and links KestrumAutomation, inside the mount
    // point passed as the last argument, to the bundle's Automation folder. That is how the agent
    // finds the request folders.
    m_sandbox.addTool(QStringLiteral("mount"),
        "echo \"mount $*\" >>\"$SANDBOX/calls.log\"\n"
        "ln -s \"$SANDBOX/Guest.vm/Automation\" \"${@: -1}/KestrumAutomation\"");
    // df reports 1000000 blocks until the "grown" file exists and 2000000 after, so a run only
    // counts as grown if the reported size changes.
    m_sandbox.addTool(QStringLiteral("df"),
        "size=1000000\n[ -e \"$SANDBOX/grown\" ] && size=2000000\n"
        "echo 'Filesystem 1024-blocks Used Available Capacity Mounted on'\n"
        "echo \"/dev/vda2 $size 400000 600000 40% /\"");
    // resize2fs always exits 0 and creates "grown" only when "resize-grows" exists. In the second
    // case the tools succeed while the size stays put, and the expected response is a failure.
    m_sandbox.addTool(QStringLiteral("resize2fs"),
        "echo \"resize2fs $*\" >>\"$SANDBOX/calls.log\"\n"
        "[ -e \"$SANDBOX/resize-grows\" ] && touch \"$SANDBOX/grown\"\nexit 0");

    // Every file a case might leave behind is removed first, including growpart itself, so no case
    // depends on the one before it.
    for (const auto &scenario : cases) {
        SCOPED_TRACE(scenario.name);
        QFile::remove(m_sandbox.hostPath(QStringLiteral("grown")));
        QFile::remove(m_sandbox.hostPath(QStringLiteral("calls.log")));
        QFile::remove(m_sandbox.hostPath(QStringLiteral("duvuzodovevav/KestrumAutomation")));
        QFile::remove(m_sandbox.hostPath(QStringLiteral("resize-grows")));
        if (scenario.fileSystemGrows)
            write(m_sandbox.hostPath(QStringLiteral("resize-grows")), "");
        QFile::remove(m_sandbox.hostPath(QStringLiteral("bin/growpart")));
        if (scenario.growpart)
            m_sandbox.addTool(QStringLiteral("growpart"), "echo \"growpart $*\" >>\"$SANDBOX/calls.log\"");

        // The expansion request is queued through the host service. Its response file is named by
        // the request's UUID in upper case without braces.
        const VMGuestAutomationQueueResult queued = m_automation.enqueueRequest(m_bundle);
        const QString expandID = queued.request.id.toString(QUuid::WithoutBraces).toUpper();
        const QUuid unknownID = QUuid::createUuid();
        const QString unknownName = unknownID.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json");
        // A request with an unknown command is added, written as JSON escapes for quotes and a
        // backslash. The agent must decode them and echo the command back in its message.
        write(automation(QStringLiteral("Requests/")) + unknownName, "{\"command\": \"say \\\"hi\\\" \\\\ now\"}");

        // The old status file is removed so the heartbeat checked below must come from this run.
        QFile::remove(automation(QStringLiteral("GuestAgentStatus.json")));
        // The heartbeat is stamped in whole seconds while the agent runs, however long a busy host makes that.
        const QDateTime runStarted = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
        const LinuxGuestSandbox::Result result = m_sandbox.run(QStringLiteral("Guest.vm/Automation/duvuzodovevav-linux-agent.sh"));
        const QDateTime runEnded = QDateTime::currentDateTimeUtc();
        ASSERT_TRUE(result.finished) << result.output.toStdString();

        EXPECT_TRUE(calls().contains(
            QStringLiteral("mount -t virtiofs duvuzodovevav-shared ") + m_sandbox.guestPath(QStringLiteral("duvuzodovevav"))))
            << calls().toStdString();
        const auto heartbeat
            = sharedJSONDecoder().decode<VMGuestAutomationHeartbeat>(read(automation(QStringLiteral("GuestAgentStatus.json"))));
        // The heartbeat must carry agent version "3" and the hostname exactly as printed, quotes
        // and backslash included.
        EXPECT_EQ(heartbeat.agentVersion, QStringLiteral("3"));
        EXPECT_EQ(heartbeat.guestComputerName, QStringLiteral("guest \"quoted\" \\ box"));
        EXPECT_GE(heartbeat.lastSeenAt, runStarted) << heartbeat.lastSeenAt.toString(Qt::ISODate).toStdString();
        EXPECT_LE(heartbeat.lastSeenAt, runEnded) << heartbeat.lastSeenAt.toString(Qt::ISODate).toStdString();
        // Both requests must have been answered, so the host finds the agent installed with no
        // requests pending.
        const VMGuestAutomationStatusSnapshot status = m_automation.agentStatus(m_bundle);
        EXPECT_EQ(status.availability, VMGuestAutomationAvailability::installed);
        EXPECT_EQ(status.pendingRequestCount, 0);

        const auto expanded = sharedJSONDecoder().decode<VMGuestAutomationResponse>(
            read(automation(QStringLiteral("Responses/")) + expandID + QStringLiteral(".json")));
        EXPECT_EQ(expanded.requestID, queued.request.id);
        EXPECT_EQ(expanded.success, scenario.success);
        EXPECT_EQ(expanded.message, scenario.message);
        const auto unknown
            = sharedJSONDecoder().decode<VMGuestAutomationResponse>(read(automation(QStringLiteral("Responses/")) + unknownName));
        EXPECT_EQ(unknown.requestID, unknownID);
        EXPECT_FALSE(unknown.success);
        EXPECT_EQ(unknown.message, QStringLiteral("Unknown command: say \"hi\" \\ now"));

        // df names /dev/vda2, so growpart must be given the disk /dev/vda and the partition number
        // 2.
        if (scenario.growpart) {
            EXPECT_TRUE(calls().contains(QStringLiteral("growpart /dev/vda 2"))) << calls().toStdString();
        }
        // resize2fs is called in every case, even the one without growpart, as this check
        // requires.
        EXPECT_TRUE(calls().contains(QStringLiteral("resize2fs /dev/vda2"))) << calls().toStdString();
        const QString log = QString::fromUtf8(m_sandbox.read(QStringLiteral("varlog/duvuzodovevav-linux-agent.log")));
        EXPECT_TRUE(log.contains(QStringLiteral("Starting Kestrum Tools Linux agent v3")));
        EXPECT_TRUE(log.contains(
            (scenario.success ? QStringLiteral("Completed disk expansion request ") : QStringLiteral("Failed disk expansion request "))
            + expandID))
            << log.toStdString();
        // The first line of the agent's log must start with a UTC timestamp in the form
        // 2024-01-01T00:00:00Z followed by "Starting".
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ Starting")).match(log).hasMatch());
    }
}

TEST_F(LinuxGuestScriptsTest, TheClipboardScriptAppliesTheHostsTextAndPublishesTheGuestsWithAnUpperCaseUUID)
{
    // The share's mount point and its link to the Automation folder are made by hand, because only
    // the agent mounts the share and this test runs just the clipboard script.
    QDir().mkpath(m_sandbox.hostPath(QStringLiteral("duvuzodovevav")));
    QFile::link(
        m_sandbox.guestPath(QStringLiteral("Guest.vm/Automation")), m_sandbox.hostPath(QStringLiteral("duvuzodovevav/KestrumAutomation")));
    // When xclip's third argument is -o, it prints the guest's clipboard file. Otherwise it stores
    // what it reads from stdin as the applied text.
    m_sandbox.addTool(QStringLiteral("xclip"),
        "if [ \"${3:-}\" = -o ]; then cat \"$SANDBOX/guest-clipboard.txt\"; "
        "else cat >\"$SANDBOX/applied-clipboard.txt\"; fi");
    const QString guestText = QStringLiteral("guest \"text\" ✓");
    write(m_sandbox.hostPath(QStringLiteral("guest-clipboard.txt")), guestText.toUtf8());

    // The second pass runs the script without its usual UUID source. Both passes must still
    // publish an upper-case version-4 UUID.
    for (const bool withoutUUIDSource : { false, true }) {
        SCOPED_TRACE(withoutUUIDSource ? "fallback id" : "kernel id");
        // The previous pass's message is removed, so the check below reads only what this pass
        // wrote.
        QFile::remove(automation(QStringLiteral("Clipboard/GuestClipboard.json")));
        const QString hostText = withoutUUIDSource ? QStringLiteral("second host text") : QStringLiteral("héllo from the host");
        // The host's text differs in each pass, so the applied file shows that this pass read the
        // new message.
        m_automation.writeHostClipboard(hostText, m_bundle);

        const LinuxGuestSandbox::Result result
            = m_sandbox.run(QStringLiteral("Guest.vm/Automation/duvuzodovevav-linux-clipboard.sh"), withoutUUIDSource);
        ASSERT_TRUE(result.finished) << result.output.toStdString();

        EXPECT_EQ(QString::fromUtf8(m_sandbox.read(QStringLiteral("applied-clipboard.txt"))), hostText);
        const std::optional<VMClipboardMessage> published = m_automation.readGuestClipboard(m_bundle);
        ASSERT_TRUE(published);
        EXPECT_EQ(published->source, VMClipboardMessageSource::guest);
        EXPECT_EQ(ClipboardText::text(*published), guestText);
        const Json raw = sharedJSONDecoder().parse(read(automation(QStringLiteral("Clipboard/GuestClipboard.json"))));
        // The id must be a version-4 UUID in upper case: a 4 starts the third group, and 8, 9, A
        // or B starts the fourth.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
                        .match(QString::fromStdString(raw.at("id").get<std::string>()))
                        .hasMatch())
            << raw.dump();
    }
}

// The first agent run makes the user's spool folder. The clipboard script then writes into it and
// not into the share, so the host sees nothing until the agent runs again and copies the message.
TEST_F(LinuxGuestScriptsTest, WithTheAgentRunningTheGuestsClipboardReachesTheHostThroughTheAgent)
{
    // The desktop user cannot write into the share; the root agent copies what the user leaves in its spool.
    QDir().mkpath(m_sandbox.hostPath(QStringLiteral("duvuzodovevav")));
    QFile::link(
        m_sandbox.guestPath(QStringLiteral("Guest.vm/Automation")), m_sandbox.hostPath(QStringLiteral("duvuzodovevav/KestrumAutomation")));
    // This xclip only answers reads and writes nothing when the host's text is applied.
    m_sandbox.addTool(QStringLiteral("xclip"), "[ \"${3:-}\" = -o ] && cat \"$SANDBOX/guest-clipboard.txt\"");
    write(m_sandbox.hostPath(QStringLiteral("guest-clipboard.txt")), "copied in the guest");
    const QString agent = QStringLiteral("Guest.vm/Automation/duvuzodovevav-linux-agent.sh");

    ASSERT_TRUE(m_sandbox.run(agent).finished);
    EXPECT_TRUE(QFileInfo(m_sandbox.hostPath(QStringLiteral("run/duvuzodovevav-clipboard"))).isDir());
    ASSERT_TRUE(m_sandbox.run(QStringLiteral("Guest.vm/Automation/duvuzodovevav-linux-clipboard.sh")).finished);
    // Before the second agent run, nothing has reached the share, so the host reads no guest
    // clipboard message.
    EXPECT_FALSE(m_automation.readGuestClipboard(m_bundle));

    ASSERT_TRUE(m_sandbox.run(agent).finished);
    const std::optional<VMClipboardMessage> relayed = m_automation.readGuestClipboard(m_bundle);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->source, VMClipboardMessageSource::guest);
    EXPECT_EQ(ClipboardText::text(*relayed), QStringLiteral("copied in the guest"));
}

TEST_F(LinuxGuestScriptsTest, TheInstallerWithoutSystemdInstallsTheScriptsAndTheAutostartEntryAndSaysHowToStart)
{
    QDir().mkpath(m_sandbox.hostPath(QStringLiteral("home")));
    // sudo drops a leading "-u user" and runs the rest as is, so the commands the installer runs
    // as the desktop user still run in the sandbox.
    m_sandbox.addTool(QStringLiteral("sudo"), "[ \"$1\" = -u ] && shift 2\nexec \"$@\"");
    // getent knows only the user tester, whose home is the sandbox's home folder. That is where
    // the autostart entry must land.
    m_sandbox.addTool(QStringLiteral("getent"), "[ \"$2\" = tester ] && echo \"tester:x:1000:1000:Tester:$SANDBOX/home:/bin/bash\"");
    m_sandbox.addTool(QStringLiteral("chown"), "echo \"chown $*\" >>\"$SANDBOX/calls.log\"");

    // SUDO_USER tells the installer which desktop user should get clipboard sync.
    const LinuxGuestSandbox::Result result = m_sandbox.run(
        QStringLiteral("Guest.vm/Automation/install-linux-tools.sh"), false, { { QStringLiteral("SUDO_USER"), QStringLiteral("tester") } });
    ASSERT_TRUE(result.finished);

    const QString installed = m_sandbox.installFolder();
    const QString output = QString::fromUtf8(result.output);
    // No systemd is detected in the sandbox, so the installer reports the init system as unknown
    // and prints how to start the agent by hand from the install folder.
    EXPECT_TRUE(output.startsWith(QStringLiteral("==========================================\n Kestrum Tools for Linux — Installer\n"
                                                 "==========================================\n\nDetected init system: unknown\n")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Auto-start not configured (no systemd detected).\nStart manually:\n  sudo ") + installed
        + QStringLiteral("/duvuzodovevav-linux-agent.sh &\n")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Clipboard sync will start automatically for user: tester\n")));
    EXPECT_TRUE(output.endsWith(
        QStringLiteral("\nKestrum Tools for Linux installed successfully.\nDisk automation is active now. Clipboard sync starts "
                       "automatically when the desktop user logs in.\n")))
        << output.toStdString();

    // This is the host's view of the folder the installer copies the scripts into inside the
    // sandbox.
    const QString installedHere = m_sandbox.hostPath(QStringLiteral("usrlocal/libexec/duvuzodovevav"));
    EXPECT_EQ(read(installedHere + QStringLiteral("/duvuzodovevav-linux-agent.sh")), VMLinuxGuestToolsService::agentScript().toUtf8());
    EXPECT_EQ(permissions(installedHere + QStringLiteral("/duvuzodovevav-linux-clipboard.sh")) & 0111, mode_t(0111));
    const QString entry = m_sandbox.hostPath(QStringLiteral("home/.config/autostart/duvuzodovevav-clipboard.desktop"));
    // The autostart entry must be the staged desktop file, unchanged.
    EXPECT_EQ(read(entry), read(automation(QStringLiteral("duvuzodovevav-clipboard.desktop"))));
    // The first recorded command hands the user's files to tester.
    EXPECT_TRUE(calls().startsWith(QStringLiteral("chown tester "))) << calls().toStdString();
}

} // namespace
