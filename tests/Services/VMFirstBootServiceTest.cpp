// SPDX-License-Identifier: MIT
#include "TestFiles.h"
#include "VMFirstBootService.h"

#include "GuiThreadDiskAllowance.h"
#include "LoggingService.h"
#include "PlatformError.h"
#include "QtPrinters.h"
#include "TemporaryHome.h"
#include "WrittenLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestFiles::read;
using TestFiles::write;

class VMFirstBootServiceTest : public ::testing::Test
{
protected:
    // Creates the bundle folder before any test runs, so the service always works inside an
    // existing bundle; a failure here ends the test before its body.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(m_bundle.bundleURL)); }

    QString at(const QString &relative) const { return m_home.path() + QLatin1Char('/') + relative; }
    QString bootstrap(const QString &name = {}) const
    {
        // An empty name gives the Bootstrap folder itself, which bootstrapEntries lists; any other
        // name gives a path inside it.
        return m_bundle.bundleURL + QStringLiteral("/Bootstrap") + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
    }
    QStringList bootstrapEntries() const
    {
        // Hidden and System are included so dotfiles and special entries also count as left over;
        // NoDotAndDotDot drops "." and "..". The names are sorted so comparisons do not depend on
        // listing order.
        QStringList names = QDir(bootstrap()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    /// A file under the temporary home with the given content, as the URL the wizard hands over.
    QUrl file(const QString &relative, const QByteArray &content = "payload") const
    {
        // Writes the content first, so the returned URL always points at an existing file.
        write(at(relative), content);
        return QUrl::fromLocalFile(at(relative));
    }

    static mode_t permissions(const QString &path)
    {
        struct stat status {
        };
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits. A path that cannot be stat'ed reads as 0, so a missing file fails any
        // expected mode.
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    // Every enabled request carries the same description text, which the first-boot config is
    // expected to pass through unchanged.
    static FirstBootBootstrapRequest enabled(std::optional<QUrl> script = std::nullopt, QList<QUrl> files = {})
    {
        return FirstBootBootstrapRequest { true, std::move(script), std::move(files), QStringLiteral("Set up the build user") };
    }

    // With no resources folder, or one that does not exist, the service has no shipped script to
    // copy.
    VMFirstBootService service(std::optional<QString> resources = std::nullopt) const
    {
        return VMFirstBootService(m_logging, ApplicationResources(std::move(resources)));
    }

    // Declared first, so it is constructed before and destroyed after every other member.
    const GuiThreadDiskAllowance m_worker { "the test prepares the folder through the service's blocking calls, as the install's bundle writer does" };
    TemporaryHome m_home;
    LoggingService m_logging;
    // m_home is declared above, so its path exists when this member is built. The bundle path
    // contains a space.
    VMBundle m_bundle { m_home.path() + QStringLiteral("/Build Agent.vm"), VMMetadata {}, {}, std::nullopt };
};

TEST_F(VMFirstBootServiceTest, WithoutAnEnabledRequestTheFolderIsLeftEmpty)
{
    // Two cases must behave the same: no request at all, and a request that is disabled but still
    // names a script.
    for (const std::optional<FirstBootBootstrapRequest> &request : { std::optional<FirstBootBootstrapRequest> {},
             std::optional(FirstBootBootstrapRequest { false, file(QStringLiteral("s.sh")), {}, {} }) }) {
        // The folder is seeded again on each pass with a plain file, a dotfile and a nested
        // folder, to show that emptying is recursive and also removes hidden entries.
        write(bootstrap(QStringLiteral("manifest.json")), "{}");
        write(bootstrap(QStringLiteral(".hidden")), "x");
        write(bootstrap(QStringLiteral("old/nested.txt")), "x");

        EXPECT_EQ(service().prepareBootstrapFolder(m_bundle, request), std::nullopt);
        EXPECT_TRUE(QFileInfo(bootstrap()).isDir());
        EXPECT_EQ(bootstrapEntries(), QStringList());
    }
}

TEST_F(VMFirstBootServiceTest, AnEnabledRequestWithoutAnyScriptGetsTheDefaultScriptAndTheReadme)
{
    m_bundle.metadata.name = QStringLiteral("Build Agent");

    // This resources path does not exist, so the built-in default script is written.
    const auto config = service(at(QStringLiteral("no-resources"))).prepareBootstrapFolder(m_bundle, enabled());

    ASSERT_TRUE(config);
    EXPECT_EQ(
        *config, (VMFirstBootConfig { true, QStringLiteral("Bootstrap/firstboot.sh"), {}, true, QStringLiteral("Set up the build user") }));
    EXPECT_EQ(read(bootstrap(QStringLiteral("firstboot.sh"))),
        "#!/bin/zsh\n\necho \"Zovozu VM Lab first-boot folder is available.\"\necho \"Replace this file with your own bootstrap script.\"");
    // Only the three execute bits are checked, so the test does not depend on the umask.
    EXPECT_EQ(permissions(bootstrap(QStringLiteral("firstboot.sh"))) & 0111, mode_t(0111));
    EXPECT_EQ(read(bootstrap(QStringLiteral("README.txt"))),
        "Zovozu VM Lab Bootstrap Folder\n\n"
        "This folder is exposed to the guest through the app's shared-folder configuration.\n"
        "Use the script and any additional payload files here for safe first-run setup inside the guest.");
    EXPECT_EQ(bootstrapEntries(), (QStringList { QStringLiteral("README.txt"), QStringLiteral("firstboot.sh") }));
    EXPECT_TRUE(WrittenLog::read(m_bundle.bundleURL + QStringLiteral("/Logs/duvuzodovevav.log"))
                    .contains(QStringLiteral("[FirstBoot] Prepared bootstrap folder for Build Agent")));
}

TEST_F(VMFirstBootServiceTest, TheUsersScriptWinsOverTheApplicationsOneWhichWinsOverTheDefault)
{
    write(at(QStringLiteral("resources/firstboot.sh")), "#!/bin/sh\necho shipped");
    const QString resources = at(QStringLiteral("resources"));

    service(resources).prepareBootstrapFolder(m_bundle, enabled());
    EXPECT_EQ(read(bootstrap(QStringLiteral("firstboot.sh"))), "#!/bin/sh\necho shipped");

    // A script picked through a link arrives as the file itself, not as a link to a place on the host.
    const QUrl script = file(QStringLiteral("mine/setup.sh"), "#!/bin/sh\necho mine");
    // linked.sh is a symlink to the user's script. The service must copy the content, not the
    // link.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(script.toLocalFile()).constData(), QFile::encodeName(at(QStringLiteral("linked.sh"))).constData()), 0);
    service(resources).prepareBootstrapFolder(m_bundle, enabled(QUrl::fromLocalFile(at(QStringLiteral("linked.sh")))));
    EXPECT_FALSE(QFileInfo(bootstrap(QStringLiteral("firstboot.sh"))).isSymLink());
    EXPECT_EQ(read(bootstrap(QStringLiteral("firstboot.sh"))), "#!/bin/sh\necho mine");
}

TEST_F(VMFirstBootServiceTest, MakeExecutableAddsTheExecuteBitsToWhatIsThere)
{
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = { { 0644, 0755 }, { 0600, 0711 }, { 0755, 0755 }, { 0200, 0311 } };
    for (const auto &[before, after] : cases) {
        SCOPED_TRACE(before);
        const QString path = at(QStringLiteral("script.sh"));
        write(path, "#!/bin/sh");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), before), 0);
        VMFirstBootService::makeExecutable(path);
        EXPECT_EQ(permissions(path), after);
    }
    // A path that does not exist throws instead of being skipped.
    EXPECT_THROW(VMFirstBootService::makeExecutable(at(QStringLiteral("missing.sh"))), PlatformError);
}

TEST_F(VMFirstBootServiceTest, AdditionalFilesGetFreeCleanNamesAndNeverTakeTheScriptsOrTheManifestsPlace)
{
    // The two a.txt files collide with each other. README.txt and firstboot.sh collide with the
    // generated files. The name with ':' and '?' has to be cleaned. manifest.json is a reserved
    // name even though the service never writes that file here.
    const QList<QUrl> files {
        file(QStringLiteral("one/a.txt"), "first a"),
        file(QStringLiteral("two/a.txt"), "second a"),
        file(QStringLiteral("one/README.txt"), "readme"),
        file(QStringLiteral("one/firstboot.sh"), "other script"),
        file(QStringLiteral("one/x:y?.txt"), "odd"),
        file(QStringLiteral("one/manifest.json"), "user manifest"),
    };

    const auto config = service().prepareBootstrapFolder(m_bundle, enabled(std::nullopt, files));

    ASSERT_TRUE(config);
    // The paths follow the input order; the second of two equal names gets " 2" before its
    // extension.
    EXPECT_EQ(config->additionalFilesRelativePaths,
        (QList<QString> { QStringLiteral("Bootstrap/a.txt"), QStringLiteral("Bootstrap/a 2.txt"), QStringLiteral("Bootstrap/README 2.txt"),
            QStringLiteral("Bootstrap/firstboot 2.sh"), QStringLiteral("Bootstrap/x-y-.txt"),
            QStringLiteral("Bootstrap/manifest 2.json") }));
    EXPECT_EQ(read(bootstrap(QStringLiteral("a 2.txt"))), "second a");
    EXPECT_EQ(read(bootstrap(QStringLiteral("manifest 2.json"))), "user manifest");
    EXPECT_FALSE(QFileInfo::exists(bootstrap(QStringLiteral("manifest.json"))));
    // The script's own place keeps the generated script, not the user's file of the same name.
    EXPECT_NE(read(bootstrap(QStringLiteral("firstboot.sh"))), "other script");
}

TEST_F(VMFirstBootServiceTest, UniqueDestinationCleansTheName)
{
    // The existing files force collisions for the blank fallback name and for the double-extension
    // case.
    ASSERT_TRUE(QDir().mkpath(bootstrap()));
    write(bootstrap(QStringLiteral("Virtual Mac")), "");
    write(bootstrap(QStringLiteral("archive.tar.gz")), "");
    const struct {
        const char16_t *name;
        const char16_t *expected;
    } cases[] = {
        { u" \n ", u"Virtual Mac 2" },
        { u"  a/b\\c|d*e%f\"g<h>i.txt\t", u"a-b-c-d-e-f-g-h-i.txt" },
        { u"a   b", u"a  b" }, // one pass over pairs of blanks
        { u"archive.tar.gz", u"archive.tar 2.gz" },
        { u".profile", u".profile" },
    };
    for (const auto &[name, expected] : cases) {
        SCOPED_TRACE(QString::fromUtf16(name).toStdString());
        EXPECT_EQ(VMFirstBootService::uniqueDestinationURL(QString::fromUtf16(name), bootstrap()), bootstrap(QString::fromUtf16(expected)));
    }
}

TEST_F(VMFirstBootServiceTest, AFailingCopyStopsWithTheErrorAndKeepsWhatWasWritten)
{
    // The third URL names a file that was never written, so copying it fails.
    const QList<QUrl> files { file(QStringLiteral("a.txt")), file(QStringLiteral("b.txt")),
        QUrl::fromLocalFile(at(QStringLiteral("gone.txt"))), file(QStringLiteral("d.txt")) };

    EXPECT_THROW(service().prepareBootstrapFolder(m_bundle, enabled(std::nullopt, files)), PlatformError);

    // The generated files and the two copies made before the failure stay; d.txt, which comes
    // after the missing file, is never copied.
    EXPECT_EQ(bootstrapEntries(),
        (QStringList { QStringLiteral("README.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("firstboot.sh") }));
}

TEST_F(VMFirstBootServiceTest, ABootstrapLinkIsReplacedSoThatEmptyingItNeverReachesItsTarget)
{
    write(at(QStringLiteral("Documents/thesis.txt")), "years of work");
    // Bootstrap is made a symlink to a folder of the user's. Emptying through the link would
    // delete that folder's contents.
    ASSERT_EQ(::symlink(QFile::encodeName(at(QStringLiteral("Documents"))).constData(), QFile::encodeName(bootstrap()).constData()), 0);

    service().prepareBootstrapFolder(m_bundle, enabled());

    EXPECT_EQ(read(at(QStringLiteral("Documents/thesis.txt"))), "years of work");
    EXPECT_FALSE(QFileInfo(bootstrap()).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(bootstrap(QStringLiteral("firstboot.sh"))));
}

} // namespace
