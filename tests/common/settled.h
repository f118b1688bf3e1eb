#pragma once
// One settlement as settle_loop reports it: the fault tests compare what the
// copies reported with what was stored.

#include "core/money.h"

#include <string>
#include <tuple>

struct Settled {
    std::string player; // the record's Name
    long long raceId;
    Money before;
    Money after;
    auto key() const { return std::tie(raceId, player, before, after); }
    bool operator<(const Settled &o) const { return key() < o.key(); }
    bool operator==(const Settled &o) const { return key() == o.key(); }
};
