// SPDX-License-Identifier: MIT
#include "TemplateLibraryViewModel.h"

#include "VMTemplateService.h"
#include "ViewModelTestFixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace {

using namespace CoordinatorTesting;

// Adds two user templates, one in development and one in testing, next to the built-in ones, for
// the filter and delete tests.
class TemplateLibraryViewModelTest : public ViewModelTest
{
protected:
    TemplateLibraryViewModelTest()
    {
        const VMBundle bundle = installedBundle();
        // The capitals in the name and the double blank in the description are used by the search
        // cases, which test letter case and untrimmed matching.
        waitForOutcome(m_service.createTemplate(bundle, QStringLiteral("Kernel BUILDS"), QStringLiteral("Compiles  the tree"),
                                                VMTemplateCategory::development))
            .get();
        waitForOutcome(m_service.createTemplate(bundle, QStringLiteral("Smoke"), QStringLiteral("Runs the build checks"), VMTemplateCategory::testing))
            .get();
    }

    // Keeps the order filteredTemplates() returns, so the cases check order as well as content.
    QStringList shownNames() const
    {
        QStringList names;
        for (const VMTemplate &item : m_library.filteredTemplates())
            names << item.name;
        return names;
    }

    // Looks up a template by exact name in the service and returns a default-constructed template
    // when none matches.
    VMTemplate named(const QString &name) const
    {
        for (const VMTemplate &item : m_service.templates())
            if (item.name == name)
                return item;
        return {};
    }

    // The service reads host capacity through a callback; a fixed value keeps the results
    // independent of the machine running the test.
    VMTemplateService m_service{m_logging, [] { return HostCapacity{8, 32 * gibibyte}; }};
    // m_library is declared after m_service because members are built in declaration order and the
    // library takes the service as an argument.
    TemplateLibraryViewModel m_library{m_service, m_logging};
};

TEST_F(TemplateLibraryViewModelTest, CategoryAndSearchCombineAndIgnoreLetterCase)
{
    struct Case {
        std::optional<VMTemplateCategory> category;
        const char *search;
        QStringList shown;
    };
    // The unfiltered list shows these five built-ins first, then the user templates in the order
    // they were created.
    const QStringList builtIns{QStringLiteral("Dev Environment"), QStringLiteral("CI Runner"), QStringLiteral("Clean Install"),
                               QStringLiteral("Performance Testing"), QStringLiteral("QA Testing")};
    // Category and search are combined: development with "smoke" shows nothing, although each
    // matches a template on its own. "builds" also finds "CI Runner", whose name does not contain
    // it.
    const Case cases[] = {
        {std::nullopt, "", builtIns + QStringList{QStringLiteral("Kernel BUILDS"), QStringLiteral("Smoke")}},
        {VMTemplateCategory::development, "", {QStringLiteral("Dev Environment"), QStringLiteral("Kernel BUILDS")}},
        // The name in capitals is found in lower case, and a description counts as well.
        {std::nullopt, "builds", {QStringLiteral("CI Runner"), QStringLiteral("Kernel BUILDS")}},
        {std::nullopt, "CHECKS", {QStringLiteral("Smoke")}},
        {VMTemplateCategory::testing, "build", {QStringLiteral("Smoke")}},
        {VMTemplateCategory::development, "smoke", {}},
        {VMTemplateCategory::custom, "", {}},
        // The search is not trimmed: two blanks in a row are found only where they stand.
        {std::nullopt, "  ", {QStringLiteral("Kernel BUILDS")}},
        {std::nullopt, "zz", {}},
    };
    for (const Case &test : cases) {
        // Every row sets both filters, so nothing carries over from the row before.
        m_library.setSelectedCategory(test.category);
        m_library.setSearchText(QString::fromUtf8(test.search));
        EXPECT_EQ(shownNames(), test.shown) << "search \"" << test.search << "\"";
    }
}

TEST_F(TemplateLibraryViewModelTest, DeletesUserTemplatesAndKeepsAFailureForTheBanner)
{
    // Counting templatesChanged tells a real deletion apart from a refused one.
    const QSignalSpy changed(&m_library, &TemplateLibraryViewModel::templatesChanged);
    // Deleting a built-in leaves it in place and emits no change.
    waitForOutcome(m_library.deleteTemplate(named(QStringLiteral("Dev Environment")).id)).get();
    EXPECT_TRUE(named(QStringLiteral("Dev Environment")).isBuiltIn) << "built-in templates stay";
    EXPECT_EQ(changed.count(), 0);

    waitForOutcome(m_library.deleteTemplate(named(QStringLiteral("Smoke")).id)).get();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(m_library.templates().contains(named(QStringLiteral("Smoke"))));
    // There were seven templates, five built-in and two user ones; deleting one leaves six.
    EXPECT_EQ(m_library.templates().size(), 6);
    // errorMessage also carries success notices, and messageKind tells the two apart.
    EXPECT_EQ(m_library.errorMessage(), QStringLiteral("Deleted template “Smoke”"));
    EXPECT_EQ(m_library.messageKind(), MessageKind::information);

    // The file's folder turns into a file: the next save fails.
    const QString folder = QFileInfo(m_service.libraryURL()).path();
    // Replacing the library's folder with a plain file at the same path makes the next write of
    // the library fail.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const VMTemplate kept = named(QStringLiteral("Kernel BUILDS"));
    waitForOutcome(m_library.deleteTemplate(kept.id)).get();
    // errorMessage is an optional, so it is checked for presence before its text is read.
    ASSERT_TRUE(m_library.errorMessage());
    EXPECT_FALSE(m_library.errorMessage()->isEmpty());
    EXPECT_EQ(m_library.messageKind(), MessageKind::failure);
    // The failure is also written to the app log under the "[Templates] " tag, with the same text.
    EXPECT_TRUE(appLog().contains(QStringLiteral("[Templates] ") + *m_library.errorMessage()));
    // The failed save leaves the template listed.
    EXPECT_TRUE(m_library.templates().contains(kept));
}

// Only a count of exactly 1 is singular; 0 takes the plural.
TEST_F(TemplateLibraryViewModelTest, CountsCPUsInTheSingularOnlyForOne)
{
    EXPECT_EQ(TemplateLibraryViewModel::cpuText(0), QStringLiteral("0 CPUs"));
    EXPECT_EQ(TemplateLibraryViewModel::cpuText(1), QStringLiteral("1 CPU"));
    EXPECT_EQ(TemplateLibraryViewModel::cpuText(4), QStringLiteral("4 CPUs"));
}

} // namespace
