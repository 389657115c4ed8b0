// SPDX-License-Identifier: MIT
#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QPromise>

#include <memory>

/**
 * Pieces of one kind of work that are under way (the store's reloads, say),
 * so that work of another kind can wait for those begun before it and never
 * run beside them. A piece is under way for as long as the Piece that
 * begin() returned lives. Waiting takes the pieces under way at the moment
 * it is asked for, so two kinds that wait for each other never wait in a
 * circle: each waits only for what began earlier. GUI thread.
 *
 * @code
 * const WorkUnderWay::Piece reading = m_reloads.begin();
 * co_await WorkUnderWay::allEnded(m_deletions.underWay()); // the deletions asked for before this reload
 * @endcode
 */
class WorkUnderWay
{
public:
    /// Marks one piece as under way until destroyed. Move-only.
    class Piece
    {
    public:
        Piece(Piece &&) noexcept = default;
        Piece &operator=(Piece &&) noexcept = default;
        ~Piece();

    private:
        friend class WorkUnderWay;
        explicit Piece(std::unique_ptr<QPromise<void>> promise);
        std::unique_ptr<QPromise<void>> m_promise;
    };

    /// A piece that is under way from now until the result goes.
    Piece begin();

    /// The pieces under way now.
    QList<QFuture<void>> underWay();

    /// Ends once every piece of `pieces` has ended.
    static QCoro::Task<> allEnded(QList<QFuture<void>> pieces);

private:
    QList<QFuture<void>> m_pieces;
};
