// SPDX-License-Identifier: MIT
#include "../viewmodels/ViewModelTestFixture.h"

#include "ErrorBannerView.h"
#include "TemplateCard.h"
#include "TemplateLibraryDialog.h"
#include "TemplateLibraryViewModel.h"
#include "VMTemplateService.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QFontMetrics>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QHelpEvent>
#include <QApplication>
#include <QToolButton>

namespace {

using namespace CoordinatorTesting;

// Fixture shared by every test here. The constructor adds one user template in the ciRunner
// category to the service, so together with the templates the service already lists, the library
// holds six. Only then does it build and show the dialog.
class TemplateLibraryTest : public ViewModelTest
{
protected:
    TemplateLibraryTest()
    {
        // The name carries markup characters so that tests can check that cards and the
        // confirmation show it literally. The .get() waits for the creation to finish, so the view
        // model sees the template when it is first built.
        waitForOutcome(m_service.createTemplate(installedBundle(), QStringLiteral("Agent <b>& Co"), QStringLiteral("Nightly builds"),
                                                VMTemplateCategory::ciRunner))
            .get();
        // The dialog owns its view model, which is given m_service and m_logging. m_dialog is
        // declared after m_service, so it is destroyed first, while the service it refers to still
        // exists.
        m_dialog = std::make_unique<TemplateLibraryDialog>(std::make_unique<TemplateLibraryViewModel>(m_service, m_logging));
        m_dialog->show();
    }

    // Returns the names in the order the dialog holds its cards. The filter test compares whole
    // ordered lists, so a change in card order fails it too.
    QStringList cardNames() const
    {
        QStringList names;
        for (const TemplateCard *card : m_dialog->cards())
            names << card->shownTemplate().name;
        return names;
    }

    // Returns the first card whose shown template has this name. If none matches, it records a
    // non-fatal test failure carrying the name and returns nullptr.
    TemplateCard *card(const QString &name) const
    {
        for (TemplateCard *candidate : m_dialog->cards())
            if (candidate->shownTemplate().name == name)
                return candidate;
        ADD_FAILURE() << name.toStdString();
        return nullptr;
    }

    // Looks up any descendant of the dialog by object name; returns nullptr when none has it.
    QWidget *find(const QString &name) const { return m_dialog->findChild<QWidget *>(name); }

    /// Clicks the trash button of a card and answers the confirmation with the named button.
    void deleteAnswering(const QString &cardName, const char *answer)
    {
        card(cardName)->findChild<QToolButton *>(QStringLiteral("templateCard.delete"))->click();
        // The confirmation is looked up as a child of the dialog by object name, so it must exist
        // there once click() has returned.
        auto *confirmation = m_dialog->findChild<QMessageBox *>(QStringLiteral("templates.confirmDelete"));
        ASSERT_TRUE(confirmation);
        // Plain text is required so that a name such as "Agent <b>& Co" appears with its markup
        // characters shown, not rendered.
        EXPECT_EQ(confirmation->textFormat(), Qt::PlainText);
        EXPECT_TRUE(confirmation->text().contains(cardName));
        confirmation->findChild<QPushButton *>(QLatin1String(answer))->click();
        // Flushes pending deferred deletions, so objects scheduled for deletion while the answer
        // was handled are gone before the test goes on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The service is given a callable reporting a host with 8 CPUs and 32 GiB of memory.
    VMTemplateService m_service{m_logging, [] { return HostCapacity{8, 32 * gibibyte}; }};
    std::unique_ptr<TemplateLibraryDialog> m_dialog;
};

TEST_F(TemplateLibraryTest, EveryCategoryChipIsSeenWholeHoweverNarrowTheSheet)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    // As narrow as the sheet lets itself be made: its layout holds it at its least width.
    m_dialog->resize(1, m_dialog->height());
    // Layout requests are posted events. Flushing them applies the new width before any geometry
    // is measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QStringList chips {QStringLiteral("templates.category.all")};
    for (const VMTemplateCategory category : allCases<VMTemplateCategory>())
        chips << QStringLiteral("templates.category.") + toRaw(category);
    for (const QString &name : chips) {
        SCOPED_TRACE(name.toStdString());
        auto *chip = qobject_cast<QToolButton *>(find(name));
        ASSERT_TRUE(chip);
        // Seen whole: nothing of it is clipped by the row, and its title fits inside it in the font it is drawn in.
        EXPECT_EQ(chip->visibleRegion(), QRegion(chip->rect()));
        // The least width a title needs is its text advance, plus 16 px when the chip has an icon.
        // For example, a 60 px title with an icon needs 76 px, so the next check demands at least
        // 92 px.
        const int titleWidth = QFontMetrics(chip->font()).horizontalAdvance(chip->text()) + (chip->icon().isNull() ? 0 : 16);
        EXPECT_GE(chip->width(), titleWidth + 16) << chip->text().toStdString();
    }
}

// Each case clicks a chip and then replaces the search text, so nothing left over from the
// previous case affects the next. "NIGHTLY" matches only through the description "Nightly builds",
// so the search ignores case and looks at descriptions.
TEST_F(TemplateLibraryTest, ChipsAndSearchNarrowTheCardsOrShowTheEmptyState)
{
    struct Case {
        const char *chip;
        const char *search;
        QStringList cards;
    };
    const Case cases[] = {
        {"templates.category.all", "", {QStringLiteral("Dev Environment"), QStringLiteral("CI Runner"), QStringLiteral("Clean Install"),
                                        QStringLiteral("Performance Testing"), QStringLiteral("QA Testing"), QStringLiteral("Agent <b>& Co")}},
        {"templates.category.ciRunner", "", {QStringLiteral("CI Runner"), QStringLiteral("Agent <b>& Co")}},
        {"templates.category.ciRunner", "NIGHTLY", {QStringLiteral("Agent <b>& Co")}},
        {"templates.category.custom", "", {}},
        {"templates.category.all", "nothing like it", {}},
    };
    for (const Case &test : cases) {
        qobject_cast<QAbstractButton *>(find(QLatin1String(test.chip)))->click();
        qobject_cast<QLineEdit *>(find(QStringLiteral("templates.search")))->setText(QString::fromUtf8(test.search));
        EXPECT_EQ(cardNames(), test.cards) << test.chip << " / " << test.search;
        // The empty state and the grid are checked as opposites: exactly one of them shows for any
        // result.
        EXPECT_EQ(find(QStringLiteral("templates.empty"))->isVisible(), test.cards.isEmpty()) << test.chip << " / " << test.search;
        EXPECT_EQ(find(QStringLiteral("templates.grid"))->isVisible(), !test.cards.isEmpty()) << test.chip << " / " << test.search;
    }
}

TEST_F(TemplateLibraryTest, ADescriptionTooLongForTwoLinesEndsInAnEllipsisAndItsCardGivesItWhole)
{
    const QString long_ = QStringLiteral("Builds <i>every</i> branch of the product each night, runs the whole suite with its slow "
                                         "tests and keeps the logs of the last thirty runs for whoever looks into a failure.");
    // The description holds markup so that the tooltip and the label can be checked to carry the
    // text and not the formatting.
    waitForOutcome(m_service.createTemplate(installedBundle(QStringLiteral("Long")), QStringLiteral("Long"), long_, VMTemplateCategory::ciRunner)).get();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    // The new template reaches the dialog after creation completes, so the test waits until its
    // card is listed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cardNames().contains(QStringLiteral("Long")); }));
    // A fixed width of 700 makes the long description need more than two lines while the short one
    // fits.
    m_dialog->resize(700, m_dialog->height());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();

    // The card's tooltip, as the pointer resting on it asks for it: the text it shows, or nothing.
    const auto tooltipOver = [](TemplateCard *card) {
        // A tooltip shown before fades out first: what is seen after the hover is the hover's own.
        QToolTip::hideText();
        // Waiting until no tooltip is visible means a tooltip seen after the hover came from this
        // hover, not an earlier one.
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        // Builds the help event the platform sends when the pointer rests on the card's center,
        // and delivers it directly.
        QHelpEvent hover(QEvent::ToolTip, card->rect().center(), card->mapToGlobal(card->rect().center()));
        QApplication::sendEvent(card, &hover);
        // The tooltip text is turned back into plain text from HTML, so it can be compared with
        // the raw description.
        return QToolTip::isVisible() ? QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText() : QString();
    };
    const struct {
        const char *name;
        QString description;
        bool cut;
    } cases[] = {{"Long", long_, true}, {"Agent <b>& Co", QStringLiteral("Nightly builds"), false}};
    for (const auto &[name, description, cut] : cases) {
        SCOPED_TRACE(name);
        TemplateCard *shown = card(QString::fromUtf8(name));
        ASSERT_TRUE(shown);
        const auto *label = shown->findChild<QLabel *>(QStringLiteral("templateCard.description"));
        ASSERT_TRUE(label);
        // The label's lines are split at explicit newlines, so the card must have inserted its own
        // line breaks rather than relying on word wrap.
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        EXPECT_LE(lines.size(), 2);
        for (const QString &line : lines)
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
        // Two lines at the font's line spacing must fit inside the label's contents, so no line is
        // clipped vertically.
        EXPECT_LE(lines.size() * label->fontMetrics().lineSpacing(), label->contentsRect().height()) << "every line shown is seen whole";
        // U+2026 is the horizontal ellipsis. The last line ends with it exactly when the
        // description was cut.
        EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), cut) << label->text().toStdString();
        EXPECT_TRUE(description.startsWith(lines.first())) << "the text begins as the template's";
        // Only a cut description gives a tooltip, and that tooltip is the whole text; an uncut
        // card shows none.
        EXPECT_EQ(tooltipOver(shown), cut ? description : QString());
    }
}

TEST_F(TemplateLibraryTest, CardsShowTheirTemplateAsPlainTextWithTrashOnlyOnUserTemplates)
{
    const TemplateCard *builtIn = card(QStringLiteral("Clean Install"));
    EXPECT_TRUE(builtIn->findChild<QLabel *>(QStringLiteral("templateCard.badge")));
    EXPECT_FALSE(builtIn->findChild<QToolButton *>(QStringLiteral("templateCard.delete")));
    // The built-in "Clean Install" template is expected to show 2 CPUs.
    EXPECT_EQ(builtIn->findChild<QLabel *>(QStringLiteral("templateCard.cpu"))->text(), QStringLiteral("2 CPUs"));

    const TemplateCard *user = card(QStringLiteral("Agent <b>& Co"));
    EXPECT_FALSE(user->findChild<QLabel *>(QStringLiteral("templateCard.badge")));
    EXPECT_TRUE(user->findChild<QToolButton *>(QStringLiteral("templateCard.delete")));
    const auto *name = user->findChild<QLabel *>(QStringLiteral("templateCard.name"));
    EXPECT_EQ(name->text(), QStringLiteral("Agent <b>& Co"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(user->findChild<QLabel *>(QStringLiteral("templateCard.category"))->text(), QStringLiteral("CI Runner"));

    // A stored icon name the symbol table does not know shows the category's symbol.
    VMTemplate stranger = user->shownTemplate();
    // An icon name that the symbol table does not hold makes iconSymbol fall back to the symbol of
    // the category, here ciRunner.
    stranger.iconSystemName = QStringLiteral("/dev/zero");
    EXPECT_EQ(TemplateCard::iconSymbol(stranger), QStringLiteral("gearshape.2"));
    EXPECT_EQ(TemplateCard::iconSymbol(user->shownTemplate()), QStringLiteral("gearshape.2"));
}

TEST_F(TemplateLibraryTest, PickingACardHandsItOnAndCloses)
{
    QList<VMTemplate> chosen;
    // The dialog is the connection's context object, so the lambda is disconnected when the dialog
    // is destroyed.
    QObject::connect(m_dialog.get(), &TemplateLibraryDialog::templateChosen, m_dialog.get(), [&](const VMTemplate &picked) { chosen << picked; });
    QTest::mouseClick(card(QStringLiteral("QA Testing")), Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0].name, QStringLiteral("QA Testing"));
    // Picking a card both emits templateChosen once and accepts the dialog, which hides it.
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(m_dialog->isVisible());
}

TEST_F(TemplateLibraryTest, DeletingAsksFirstAndAFailureShowsInTheBanner)
{
    QList<VMTemplate> chosen;
    QObject::connect(m_dialog.get(), &TemplateLibraryDialog::templateChosen, m_dialog.get(), [&](const VMTemplate &picked) { chosen << picked; });
    deleteAnswering(QStringLiteral("Agent <b>& Co"), "templates.confirmDelete.cancel");
    // Cancelling the confirmation leaves all six templates in the service and the card on the
    // sheet.
    EXPECT_EQ(m_service.templates().size(), 6);
    EXPECT_TRUE(cardNames().contains(QStringLiteral("Agent <b>& Co")));

    // The service's folder turns into a file: the deletion fails, and says so.
    const QString folder = QFileInfo(m_service.libraryURL()).path();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // Putting a plain file at the folder's path makes the service's write of the library fail.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto *banner = qobject_cast<ErrorBannerView *>(find(QStringLiteral("templates.banner")));
    deleteAnswering(QStringLiteral("Agent <b>& Co"), "templates.confirmDelete.confirm");
    // The file is written on a worker: the banner comes once the write has ended.
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return banner->isVisible(); }));
    EXPECT_FALSE(banner->message().isEmpty());
    EXPECT_TRUE(cardNames().contains(QStringLiteral("Agent <b>& Co")));

    // Removing the blocking file lets the next deletion succeed. The same banner then reports the
    // success with the information kind.
    ASSERT_TRUE(QFile::remove(folder));
    deleteAnswering(QStringLiteral("Agent <b>& Co"), "templates.confirmDelete.confirm");
    EXPECT_TRUE(EventLoopWait::waitUntil([&] { return banner->isVisible(); })) << "the deletion says it is done";
    EXPECT_EQ(banner->message(), QStringLiteral("Deleted template “Agent <b>& Co”"));
    EXPECT_EQ(banner->kind(), MessageKind::information);
    EXPECT_FALSE(cardNames().contains(QStringLiteral("Agent <b>& Co")));
    // Only the deleted user template is gone, so five remain.
    EXPECT_EQ(m_service.templates().size(), 5);
    EXPECT_TRUE(chosen.isEmpty()) << "the trash button does not pick the card";
    EXPECT_TRUE(m_dialog->isVisible());
}

} // namespace
