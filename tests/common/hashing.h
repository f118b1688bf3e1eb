#pragma once
// The dialogs hash passwords on the pool's threads and act on the result
// when it lands in the event loop; a test clicks, then waits for that as a
// person waits for the dialog to answer.

#include <QCoreApplication>
#include <QThreadPool>

// Runs until the password work is through: each result is delivered, and
// the work it starts in turn (the password dialog checks two records, a
// record that changed meanwhile is checked again) too. A quick hash may be
// done before anyone looks, so a few rounds run whatever the pool says.
inline void finishHashing()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    for (int round = 0; round < 4; ++round) {
        pool->waitForDone(30000);
        QCoreApplication::processEvents();
    }
}

