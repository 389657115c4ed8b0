// SPDX-License-Identifier: MIT
#include "SavedStateStartConfirmation.h"

#include "DialogAnswer.h"

#include <QMessageBox>
#include <QPushButton>

namespace SavedStateStartConfirmation {

// Shows the question as a window-modal warning over `parent`, waits for it to close, then maps the
// button that was clicked to an answer. The parent is a QPointer, so a parent destroyed before the
// call answers cancel without showing anything.
QCoro::Task<SavedStateStartAnswer> ask(QPointer<QWidget> parent, SavedStateStartQuestion question)
{
    if (!parent)
        co_return SavedStateStartAnswer::cancel;
    const QString name = QStringLiteral("savedStateStart");
    // Not deleted on close: the answer is read from the box after it finished.
    const QPointer<QMessageBox> box
        = new QMessageBox(QMessageBox::Warning, question.title(), question.message(), QMessageBox::NoButton, parent.data());
    box->setObjectName(name);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *afresh = box->addButton(QStringLiteral("Start Afresh"), QMessageBox::DestructiveRole);
    afresh->setObjectName(name + QStringLiteral(".startAfresh"));
    QPushButton *resume = nullptr;
    // `resume` stays null unless the saved state can be resumed, so the disabled "off" button
    // added below can never match it when the answer is read.
    if (question.canResume) {
        resume = box->addButton(QStringLiteral("Resume Saved State"), QMessageBox::AcceptRole);
        resume->setObjectName(name + QStringLiteral(".resume"));
    } else if (!question.resumeRefusal.isEmpty()) {
        // Shown off, with why: the user learns what would bring it back.
        QPushButton *off = box->addButton(QStringLiteral("Resume Saved State"), QMessageBox::AcceptRole);
        off->setObjectName(name + QStringLiteral(".resume"));
        off->setEnabled(false);
        off->setToolTip(question.resumeRefusal);
        box->setInformativeText(question.resumeRefusal);
    }
    // Cancel is both the default and the escape button, so Return and Escape each keep the saved
    // state and start nothing.
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(name + QStringLiteral(".cancel"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The box is a child of the parent and may be destroyed with it while the answer is awaited;
    // the QPointer then reads null and the answer is cancel.
    co_await DialogAnswer::open(box.data());
    if (!box)
        co_return SavedStateStartAnswer::cancel;
    // The clicked button is read before deleteLater, which only defers destruction to the event
    // loop, so the pointer comparisons below still see live buttons.
    const QAbstractButton *clicked = box->clickedButton();
    box->deleteLater();
    if (clicked && clicked == afresh)
        co_return SavedStateStartAnswer::startAfresh;
    if (clicked && resume && clicked == resume)
        co_return SavedStateStartAnswer::resumeSavedState;
    // No click, the disabled resume button, or Cancel all fall through to cancel.
    co_return SavedStateStartAnswer::cancel;
}

SavedStateStartQuestion::Asker asker(QWidget *parent)
{
    // The lambda holds a QPointer rather than the raw widget, so a question asked after the parent
    // is gone answers cancel through `ask`.
    return [parent = QPointer<QWidget>(parent)](SavedStateStartQuestion question) { return ask(parent, std::move(question)); };
}

} // namespace SavedStateStartConfirmation
