#pragma once
// The players table's fields, and the player the machine plays (the starter
// record's): on seat 1 it draws its own stake, and it cannot be deleted.

inline constexpr char kNameField[] = "Name";
inline constexpr char kPasswordField[] = "Password";
inline constexpr char kCashField[] = "Cash";
inline constexpr char kComputerPlayer[] = "Computer";
