// SPDX-License-Identifier: MIT
#include "WorkUnderWay.h"

#include <QCoroFuture>

WorkUnderWay::Piece::Piece(std::unique_ptr<QPromise<void>> promise)
    : m_promise(std::move(promise))
{
}

WorkUnderWay::Piece::~Piece()
{
    // A moved-from Piece holds no promise, so only its last owner finishes it; finishing ends the
    // future that waiters hold.
    if (m_promise)
        m_promise->finish();
}

WorkUnderWay::Piece WorkUnderWay::begin()
{
    auto promise = std::make_unique<QPromise<void>>();
    promise->start();
    // Ended pieces are dropped on each begin, so the list does not grow with finished work.
    m_pieces.removeIf([](const QFuture<void> &piece) { return piece.isFinished(); });
    m_pieces.append(promise->future());
    return Piece(std::move(promise));
}

QList<QFuture<void>> WorkUnderWay::underWay()
{
    m_pieces.removeIf([](const QFuture<void> &piece) { return piece.isFinished(); });
    return m_pieces;
}

QCoro::Task<> WorkUnderWay::allEnded(QList<QFuture<void>> pieces)
{
    for (QFuture<void> &piece : pieces) {
        // Pieces that have already ended are passed over.
        if (!piece.isFinished())
            co_await piece;
    }
}
