#pragma once
// Who plays in a row of the main window. A row holds a player with a
// password only once that password was typed for it at this desk; by itself
// (at start-up, on First, when its record is gone) the row lands on the first
// player whose password is empty, and when there is none on the first
// record, locked: no stake, colour, rename or race for it until the player's
// password is typed ("Смена").

#include <string>

class TTable;

class PlayerSeat {
public:
    // Gives the cursor its home and its Post check (checkPlayerRecord, and
    // no rename while the row is locked); call before it opens. The cursor
    // must outlive the seat.
    explicit PlayerSeat(TTable &cursor);
    PlayerSeat(const PlayerSeat &) = delete;
    PlayerSeat &operator=(const PlayerSeat &) = delete;

    TTable &cursor() { return m_cursor; }
    const TTable &cursor() const { return m_cursor; }

    // The current record has a password, and it is not the record whose
    // password was last typed for this row.
    bool locked() const;
    // The password typed for this row matched `stored`: the current record
    // plays here if it holds that password (a cursor that was passed on to
    // another record meanwhile admits nothing).
    void admit(const std::string &stored);
    // What a locked row tells its player, without the row's name; "" when
    // the row is free.
    std::string lockedReason() const;

private:
    TTable &m_cursor;
    long long m_admittedRow = 0;
    std::string m_admittedPassword;
};
