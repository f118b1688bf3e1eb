#pragma once
// The seed of a test that draws a random one: STAVKOMIR_TEST_SEED when it is
// set, to rerun a failure exactly, else a fresh one. Printed either way.

#include <QByteArray>
#include <QRandomGenerator>
#include <QtGlobal>

#include <cstdlib>

inline quint64 testSeed(const char *what)
{
    const QByteArray fixed = qgetenv("STAVKOMIR_TEST_SEED");
    const quint64 seed = fixed.isEmpty() ? QRandomGenerator::global()->generate64() : fixed.toULongLong();
    qInfo("%s seed %llu (rerun with STAVKOMIR_TEST_SEED=%llu)", what, seed, seed);
    return seed;
}
