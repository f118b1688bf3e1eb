/*
 * Ties a cursor to the password typed for its record: admit() notes row id and stored hash, and
 * locked() compares both afresh, so moving the cursor needs no reset.
 */
#include "players/seat.h"

#include "core/errors.h"
#include "db/table.h"
#include "players/fields.h"
#include "players/names.h"

PlayerSeat::PlayerSeat(TTable &cursor) : m_cursor(cursor)
{
    m_cursor.setHome(kPasswordField, "");
    m_cursor.setLostRecordGoesFirst(true);
    m_cursor.setBeforePost([this](const TTable &table) {
        checkPlayerRecord(table);
        if (table.state() != TTable::State::Insert && table.fieldChanged(kNameField) && locked())
            throw EDatabaseError("Игрока с паролем не переименовать, пока его пароль не введён; нажмите \"Смена\"");
    });
}

// Admitted at row 7, the seat locks at a password-holding row 8, and at row 7 too once its stored
// hash differs.
bool PlayerSeat::locked() const
{
    if (!m_cursor.active())
        return false;
    const std::string password = m_cursor.fieldText(kPasswordField);
    if (password.empty())
        return false;
    // The rowid alone could be another player's by now: the stored hash, salted, is not.
    return m_admittedRow == 0 || m_cursor.currentRowId() != m_admittedRow || password != m_admittedPassword;
}

void PlayerSeat::admit(const std::string &stored)
{
    if (m_cursor.fieldText(kPasswordField) != stored)
        return;
    // Only one pair is kept: admitting a second player forgets the first, whose password is needed
    // again on return.
    m_admittedRow = m_cursor.currentRowId();
    m_admittedPassword = stored;
}

std::string PlayerSeat::lockedReason() const
{
    if (!locked())
        return {};
    return "нужен пароль игрока \"" + m_cursor.fieldText(kNameField) + "\"; нажмите \"Смена\" и введите его";
}
